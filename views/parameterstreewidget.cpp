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
#include <QSlider>

#include <algorithm>

using Orvex::LogLevel;

namespace {

const char* const kMetadataSection = "%metadata%";

int readInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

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
            const int bound = session->getConfiguration().getParameter<int>(kMetadataSection, info->tie, 1000);
            slider->setRange(0, bound);
        } else if (info->values.size() == 2) {
            slider->setRange(readInt(info->values[0]), readInt(info->values[1]));
        } else {
            logError("Int parameter [%s] has invalid value range (should be min/max only", info->id);
            ranged = false;
        }
        if (ranged)
            slider->setValue(readInt(info->value));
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
        handleParameterChanged(info, true);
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
    if (type == "int")
        configuration->setParameter<int>(algorithmId, info->id, readInt(value));
    else if (type == "range")
        configuration->setParameter<std::string>(algorithmId, info->id, toKernel(value));
    else if (type == "float")
        configuration->setParameter<float>(algorithmId, info->id, value.toFloat());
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

    fillingRow = true;
    row->setData(0, Qt::DisplayRole, info->screenName);
    row->setData(1, Qt::EditRole, info->value);
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    fillingRow = false;
    static_cast<MyTreeWidgetItem*>(row)->lock();

    if (!silent && info->id != "metric_scale")
        emit parameterChanged(algorithmId, info->id);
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
}
