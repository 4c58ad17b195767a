#pragma once
// The parameters of one algorithm or transform as rows of a three-column tree: "Parameter" (the
// screen name), "Value" (the value text, editable) and "Tweak" (a typed editor: combo box, check
// box or slider). Every change, typed or made with an editor, is written at once into the
// session's current configuration (section = algorithm id, key = parameter id) and reported by
// parameterChanged; the metric scale is written but never reported there (a user's edit of it is
// told by metricScaleEdited). Showing a value writes nothing.
// The parameter infos belong to their algorithm node; the tree only points to them. The rows and
// their editors belong to the tree. GUI thread only; every connection is direct.

#include <QList>
#include <QRect>
#include <QTreeWidget>

#include <map>
#include <string>

class XalAlgorithmParameterInfo;
class XalSession;
class QWidget;

namespace Orvex {
class OxConfiguration;
}

class ParametersTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    ParametersTreeWidget(XalSession* session, QWidget* parent = nullptr);

    // An integer parameter's value text as a number for an editor: "12" and "12.0" are both 12
    // (white space around ignored), a number beyond int's range is bounded to it, 0 for no number.
    static int intShown(const QString& text);

    // Shows the parameters of that algorithm or transform: at top level when flat, otherwise
    // under one row per category. An unknown id leaves the tree empty.
    void setAlgorithm(const std::string& algorithmId, bool flat);
    // Empties the tree; no algorithm is shown.
    void clean();
    // Writes a rectangle drawn on the image into the rows "cropping_top", "cropping_left",
    // "cropping_height", "cropping_width" (silently) and "metric_scale" (its longer side).
    void setCroppingRect(QRect rect);
    // Gives the sliders of parameters tied to "%width%" or "%height%" the size of the image now
    // shown (the "%metadata%" section); values are kept and nothing is written or reported.
    void updateTiedRanges();
    // The first top-level row whose text is the category, created when there is none.
    QTreeWidgetItem* getParameterCategory(const QString& category);

    const std::string& getAlgorithmId() const { return algorithmId; }
    // The row of a parameter shown, or null.
    QTreeWidgetItem* rowOf(XalAlgorithmParameterInfo* info) const;

signals:
    void parameterChanged(std::string algorithmId, std::string parameterId);
    // "metric_scale" was changed by the user (typed or with its slider), not by a drawn line.
    void metricScaleEdited(int pixels);

public slots:
    void handleParameterChanged(XalAlgorithmParameterInfo* sender, bool silent);
    void handleItemChanged(QTreeWidgetItem* item, int column);

private:
    // The editor of the parameter's value type, set to its value and connected to the info;
    // null for an unknown type.
    QWidget* createEditor(XalAlgorithmParameterInfo* info);
    void logError(const char* format, const std::string& first, const std::string& second = std::string());
    // Whether the configuration already holds the value text the row shows.
    bool alreadyStored(XalAlgorithmParameterInfo* info, QTreeWidgetItem* row) const;
    void writeValue(XalAlgorithmParameterInfo* info);
    // The row's texts and flags from the info; locks the row.
    void fillRow(XalAlgorithmParameterInfo* info, QTreeWidgetItem* row);
    // The upper bound of a slider tied to "%width%" or "%height%".
    int tiedBound(const std::string& tie) const;

    std::map<XalAlgorithmParameterInfo*, QTreeWidgetItem*> rows;
    QList<XalAlgorithmParameterInfo*> shown; // in the order of the algorithm's parameter list
    std::string algorithmId;
    Orvex::OxConfiguration* configuration = nullptr;
    XalSession* session = nullptr;
    bool fillingRow = false; // the tree itself is writing a row: not a user's edit
    bool pushingRect = false; // setCroppingRect is writing: the metric scale follows a drawn line
};
