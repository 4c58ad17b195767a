#include "parameterstreewidget.h"

#include "mytreewidgetitem.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalsession.h"
#include "xalstrings.h"

#include "loglevel.h"
#include "oxpconfiguration.h"
#include "oxplogger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

using Orvex::LogLevel;

namespace {

const char* const kMetadataSection = "%metadata%";

// An integer value text read as the plug-ins read it: white space around it is ignored, and
// "12" and "12.0" are both 12. `number` tells whether the text is a number at all; the result
// is false when it is no number, not whole, or beyond the range of int. `shown` is the value for
// an editor: the number bounded to int (0 for no number).
bool readInt(const QString& text, int* shown = nullptr, bool* number = nullptr)
{
    const std::string trimmed = text.trimmed().toStdString();
    char* end = nullptr;
    errno = 0;
    const double parsed = trimmed.empty() ? 0.0 : std::strtod(trimmed.c_str(), &end);
    const bool isNumber = !trimmed.empty() && end != nullptr && *end == '\0' && !std::isnan(parsed);
    if (number)
        *number = isNumber;
    if (shown)
        *shown = !isNumber ? 0 : static_cast<int>(std::clamp(parsed, double(INT_MIN), double(INT_MAX)));
    return isNumber && errno != ERANGE && parsed == std::floor(parsed) && parsed >= INT_MIN && parsed <= INT_MAX;
}

} // namespace

int ParametersTreeWidget::intShown(const QString& text)
{
    int shown = 0;
    readInt(text, &shown);
    return shown;
}

ParametersTreeWidget::ParametersTreeWidget(XalSession* session_, QWidget* parent)
    : QTreeWidget(parent), configuration(session_ ? session_->getPtrConfiguration() : nullptr), session(session_)
{
    setObjectName("parametersTree");
    setColumnCount(3);
    setHeaderLabels({tr("Parameter"), tr("Value"), tr("Tweak")});
    setSortingEnabled(true);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void ParametersTreeWidget::logError(const char* format, const std::string& first, const std::string& second)
{
    Orvex::Kernel::OxLogger* logger = session ? session->getLogger() : nullptr;
    if (logger)
        logger->log("config", LogLevel::LLERROR, format, first.c_str(), second.c_str());
}

void ParametersTreeWidget::clean()
{
    clear();
    rows.clear();
    shown.clear();
    algorithmId.clear();
}

QTreeWidgetItem* ParametersTreeWidget::rowOf(XalAlgorithmParameterInfo* info) const
{
    const auto it = rows.find(info);
    return it == rows.end() ? nullptr : it->second;
}

QTreeWidgetItem* ParametersTreeWidget::getParameterCategory(const QString& category)
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        if (row->data(0, Qt::DisplayRole).toString() == category)
            return row;
    }
    auto* row = new QTreeWidgetItem(QStringList{category});
    addTopLevelItem(row);
    return row;
}

QWidget* ParametersTreeWidget::createEditor(XalAlgorithmParameterInfo* info)
{
    const QString& type = info->valueType;
    if (type == "range") {
        auto* combo = new QComboBox;
        combo->addItems(info->values);
        const int index = info->values.indexOf(info->value); // exact, case-sensitive
        if (index >= 0)
            combo->setCurrentIndex(index);
        connect(combo, &QComboBox::currentTextChanged, info,
                [info](const QString& text) { info->handleValueChanged(text); });
        return combo;
    }
    if (type == "bool") {
        auto* check = new QCheckBox;
        check->setChecked(info->value.toLower() == "true");
        connect(check, &QCheckBox::stateChanged, info, [info](int state) { info->handleBoolValueChanged(state); });
        return check;
    }
    if (type == "int") {
        auto* slider = new QSlider(Qt::Horizontal);
        bool ranged = true;
        if (info->tie == "%width%" || info->tie == "%height%") {
            slider->setRange(0, tiedBound(info->tie));
        } else if (info->values.size() == 2) {
            slider->setRange(intShown(info->values[0]), intShown(info->values[1]));
        } else {
            logError("Int parameter [%s] has invalid value range (should be min/max only", info->id);
            ranged = false;
        }
        if (ranged)
            slider->setValue(intShown(info->value));
        connect(slider, &QSlider::valueChanged, info, [info](int v) { info->handleValueChanged(v); });
        return slider;
    }
    if (type == "float") {
        auto* slider = new QSlider(Qt::Horizontal);
        if (info->values.size() == 2) {
            slider->setRange(0, 10000);
            const double low = info->values[0].toDouble(), high = info->values[1].toDouble();
            const double position = high == low ? 0.0 : (info->value.toDouble() - low) / (high - low) * 10000.0;
            slider->setValue(static_cast<int>(std::clamp(position, -1e9, 1e9)));
        } else {
            logError("Float parameter [%s] has invalid value range (should be min/max only", info->id);
        }
        connect(slider, &QSlider::valueChanged, info, [info](int v) { info->handleFloatValueChanged(v); });
        return slider;
    }
    logError("Unknown parameter [%s] type (%s)", info->id, toKernel(type));
    return nullptr;
}

void ParametersTreeWidget::setAlgorithm(const std::string& id, bool flat)
{
    clean();
    XalAlgorithmTreeNode* node = session ? session->getAlgorithmTreeNode(id) : nullptr;
    if (node == nullptr)
        return; // the session has logged the unknown id
    algorithmId = id;

    for (XalAlgorithmParameterInfo* info : node->parameters) {
        auto* row = new MyTreeWidgetItem;
        rows[info] = row;
        shown.append(info);
        QWidget* editor = createEditor(info);
        if (flat)
            addTopLevelItem(row);
        else
            getParameterCategory(info->category)->addChild(row);
        if (editor) {
            // Rows as high as their editors, so that sliders and combo boxes are not cut.
            row->setSizeHint(2, editor->sizeHint());
            setItemWidget(row, 2, editor);
        }
        connect(info, &XalAlgorithmParameterInfo::parameterChanged, this,
                &ParametersTreeWidget::handleParameterChanged, Qt::UniqueConnection);
        // Showing a value writes nothing: the configuration keeps the text it holds (a key
        // that is missing gets the value shown).
        if (configuration && !configuration->hasParameter(algorithmId, info->id))
            writeValue(info);
        fillRow(info, row);
    }
    expandAll();
    connect(this, &QTreeWidget::itemChanged, this, &ParametersTreeWidget::handleItemChanged, Qt::UniqueConnection);
    if (!node->parameters.isEmpty())
        handleParameterChanged(node->parameters.first(), false);
}

bool ParametersTreeWidget::alreadyStored(XalAlgorithmParameterInfo* info, QTreeWidgetItem* row) const
{
    if (row->data(1, Qt::DisplayRole).toString() != info->value)
        return false;
    // A missing key counts as a different value.
    if (configuration == nullptr || !configuration->hasParameter(algorithmId, info->id))
        return false;
    return configuration->getParameterString(algorithmId, info->id) == toKernel(info->value);
}

void ParametersTreeWidget::writeValue(XalAlgorithmParameterInfo* info)
{
    if (configuration == nullptr)
        return;
    const QString& type = info->valueType;
    const QString& value = info->value;
    if (type == "int") {
        // A whole number is stored as the integer; another number (beyond int, or with a
        // fraction) as it was typed, for the plug-in to refuse by name; no number as 0.
        int parsed = 0;
        bool number = false;
        if (readInt(value, &parsed, &number))
            configuration->setParameter<int>(algorithmId, info->id, parsed);
        else if (number)
            configuration->setParameter<std::string>(algorithmId, info->id, toKernel(value));
        else
            configuration->setParameter<int>(algorithmId, info->id, 0);
    } else if (type == "range")
        configuration->setParameter<std::string>(algorithmId, info->id, toKernel(value));
    else if (type == "float")
        configuration->setParameter<double>(algorithmId, info->id, value.toDouble()); // every digit typed
    else if (type == "bool")
        configuration->setParameter<bool>(algorithmId, info->id, value.toLower() == "true" || value == "1");
}

void ParametersTreeWidget::handleParameterChanged(XalAlgorithmParameterInfo* info, bool silent)
{
    QTreeWidgetItem* row = rowOf(info);
    if (row == nullptr)
        return; // shown by another tree, or for another algorithm
    if (alreadyStored(info, row))
        return;
    writeValue(info);
    fillRow(info, row);

    if (!silent && info->id != "metric_scale")
        emit parameterChanged(algorithmId, info->id);
    if (!silent && info->id == "metric_scale" && !pushingRect)
        emit metricScaleEdited(intShown(info->value));
}

void ParametersTreeWidget::fillRow(XalAlgorithmParameterInfo* info, QTreeWidgetItem* row)
{
    fillingRow = true;
    row->setData(0, Qt::DisplayRole, info->screenName);
    row->setData(1, Qt::EditRole, info->value);
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    fillingRow = false;
    static_cast<MyTreeWidgetItem*>(row)->lock();
}

int ParametersTreeWidget::tiedBound(const std::string& tie) const
{
    return session->getConfiguration().getParameter<int>(kMetadataSection, tie, 1000);
}

void ParametersTreeWidget::updateTiedRanges()
{
    for (XalAlgorithmParameterInfo* info : shown) {
        if (info->valueType != "int" || (info->tie != "%width%" && info->tie != "%height%"))
            continue;
        auto* slider = qobject_cast<QSlider*>(itemWidget(rowOf(info), 2));
        if (slider == nullptr)
            continue;
        // Moving the handle to the new range is no edit: the value stays as it is.
        const QSignalBlocker quiet(slider);
        slider->setRange(0, tiedBound(info->tie));
        slider->setValue(intShown(info->value));
    }
}

void ParametersTreeWidget::handleItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != 1 || fillingRow)
        return;
    const auto it = std::find_if(rows.begin(), rows.end(), [item](const auto& entry) { return entry.second == item; });
    if (it == rows.end())
        return;
    XalAlgorithmParameterInfo* info = it->first;
    // Straight into the info: its editor is not moved and it reports nothing itself.
    info->value = item->data(1, Qt::EditRole).toString();
    handleParameterChanged(info, false);
}

void ParametersTreeWidget::setCroppingRect(QRect rect)
{
    // The rectangle lies on the image shown: the sliders take its size before they take the
    // rectangle, so that it is stored as drawn.
    updateTiedRanges();
    pushingRect = true;
    const int top = rect.top(), left = rect.left();
    const int height = rect.bottom() - rect.top() + 1, width = rect.right() - rect.left() + 1;
    auto push = [this](XalAlgorithmParameterInfo* info, int value, bool silent) {
        auto* slider = qobject_cast<QSlider*>(itemWidget(rowOf(info), 2));
        if (slider == nullptr)
            return; // only integer parameters with a slider take a rectangle
        info->handleValueChanged(value, silent);
        slider->setValue(value);
    };
    for (XalAlgorithmParameterInfo* info : shown) {
        if (info->id == "cropping_top")
            push(info, top, true);
        else if (info->id == "cropping_left")
            push(info, left, true);
        else if (info->id == "cropping_height")
            push(info, height, true);
        else if (info->id == "cropping_width")
            push(info, width, true);
    }
    for (XalAlgorithmParameterInfo* info : shown) {
        if (info->id == "metric_scale")
            push(info, width > height ? width : height, false);
    }
    pushingRect = false;
}
