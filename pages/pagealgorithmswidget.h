#pragma once
// The algorithms page: the session's feature tree with a check box on every entry (checking
// selects the feature in the session, which rebuilds the roadmap), a description of the selected
// feature, the chooser of the algorithm that produces it and that algorithm's description. After
// every roadmap rebuild (queued) the features that the roadmap's algorithms need as inputs are
// shown PartiallyChecked; after a configuration was loaded every feature shows its node's state
// again. Descriptions are local HTML under the start folder. GUI thread only.

#include <QString>
#include <string>

#include "xalsession.h"
#include "xalwidget.h"

class QComboBox;
class QLabel;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class XalFeatureTreeNode;

namespace PageAlgorithmsNS {

class PageAlgorithmsWidget : public XalWidget
{
    Q_OBJECT
public:
    PageAlgorithmsWidget(XalSession* session, QWidget* parent = nullptr);

    // Fills the feature tree; called once, by the constructor.
    void update();

signals:
    void algorithmSelected(std::string featureId, std::string algorithmId);

public slots:
    void handleConfigurationLoaded();
    void handleFeatureItemSelected(QTreeWidgetItem* item);
    void handleAlgorithmClicked(int index);
    void handleRoadmapUpdated();

private:
    // Shows a description: the page at the start folder + url when there is a url, otherwise the
    // HTML text against the start folder's info/info.html.
    void showDescription(QTextBrowser* view, const QString& url, const QString& html);
    // The description of the algorithm, or none (the view hidden) for a placeholder.
    void showAlgorithmDescription(const std::string& algorithmId);
    // The algorithm the session chooses now for the feature shown, and its description, without
    // choosing anything: a configuration opened or another page may have chosen another.
    void showSessionChoice();

    QLabel* featuresCaption = nullptr;
    QLabel* featureCaption = nullptr;
    QTreeWidget* featureTree = nullptr;
    QTextBrowser* featureView = nullptr;
    QLabel* algorithmCaption = nullptr;
    QComboBox* algorithmCombo = nullptr;
    QLabel* algorithmLabel = nullptr;
    QTextBrowser* algorithmView = nullptr;
    QStackedWidget* algorithmStack = nullptr;
    XalFeatureTreeNode* currentFeature = nullptr;  // not owned
};

} // namespace PageAlgorithmsNS
