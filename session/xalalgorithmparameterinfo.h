#pragma once
// One parameter of an algorithm as its metadata file declares it (value type, declared values,
// default) with its current value as text. Editor widgets of the parameter editor feed the slots;
// every change of the value is reported by parameterChanged. GUI thread only.

#include <string>

#include <QObject>
#include <QString>
#include <QStringList>

class XalAlgorithmParameterInfo : public QObject
{
    Q_OBJECT
public:
    explicit XalAlgorithmParameterInfo(QObject* parent = nullptr);

    std::string id;     // key within the algorithm's configuration section
    QString screenName; // label
    QString valueType;  // "int", "float", "bool" or "range"
    QStringList values; // "int"/"float": minimum then maximum; "range": the choices
    QString category;   // grouping text
    QString defaultValue;
    QString value;      // current value; starts as the default
    std::string tie;    // optional "tie" attribute, empty when absent

    // The value text for a float slider position (0..10000) mapped onto the declared range
    // [values[0], values[1]]; a missing bound counts as 0.
    static QString floatSliderText(const QStringList& values, int position);

signals:
    void parameterChanged(XalAlgorithmParameterInfo* sender, bool silent);

public slots:
    void handleValueChanged(QString text, bool silent = false);
    void handleValueChanged(int _value, bool silent = false);
    void handleFloatValueChanged(int _value, bool silent = false);
    void handleBoolValueChanged(int _value, bool silent = false);

private:
    // Takes the text as the value and reports it, unless it equals the current value.
    void changeValue(const QString& text, bool silent);
};
