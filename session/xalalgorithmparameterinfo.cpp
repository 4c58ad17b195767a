/*
 * Turns what the editor widgets give (text, integer, float slider position, check state) into the
 * parameter's value text, and reports each change through changeValue.
 */
#include "xalalgorithmparameterinfo.h"

XalAlgorithmParameterInfo::XalAlgorithmParameterInfo(QObject* parent) : QObject(parent)
{
}

QString XalAlgorithmParameterInfo::floatSliderText(const QStringList& values, int position)
{
    // Text that is not a number, and a bound that is not declared, read as 0.
    const double min = values.size() > 0 ? values.at(0).toDouble() : 0.0;
    const double max = values.size() > 1 ? values.at(1).toDouble() : 0.0;
    // With values ["0", "2"] and position 2500: 0 + 0.25 * 2 = 0.5, shown as "0.5".
    const double v = min + (position / 10000.0) * (max - min);
    return QString::number(v, 'g', 6);
}

void XalAlgorithmParameterInfo::changeValue(const QString& text, bool silent)
{
    // Setting the text the parameter already holds emits nothing, so repeating a value is not
    // reported again.
    if (text == value)
        return;
    value = text;
    emit parameterChanged(this, silent);
}

void XalAlgorithmParameterInfo::handleValueChanged(QString text, bool silent)
{
    changeValue(text, silent);
}

void XalAlgorithmParameterInfo::handleValueChanged(int _value, bool silent)
{
    changeValue(QString::number(_value), silent);
}

void XalAlgorithmParameterInfo::handleFloatValueChanged(int _value, bool silent)
{
    changeValue(floatSliderText(values, _value), silent);
}

void XalAlgorithmParameterInfo::handleBoolValueChanged(int _value, bool silent)
{
    // Only Qt::Checked gives "true"; unchecked and partially checked both give "false".
    changeValue(_value == Qt::Checked ? QStringLiteral("true") : QStringLiteral("false"), silent);
}
