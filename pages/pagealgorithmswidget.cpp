/*
 * Builds the algorithms page and keeps its chooser and check boxes in step with the session. The
 * constructor lays out the widgets, wires the tree, the combo and the session's signals, and fills
 * the tree once through update. Picking a tree item fills the chooser from the node's producers
 * and emits algorithmSelected, which the session receives. The session's queued roadmapUpdated and
 * its configurationLoaded then bring the shown choice and the check marks back to the session's
 * state. currentFeature is the state the handlers share: handleAlgorithmClicked and
 * showSessionChoice do nothing while it is null.
 */
#include "pagealgorithmswidget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <set>

#include "executionroadmap.h"
#include "featuretreeitem.h"
#include "pagehelpers.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalguard.h"
#include "xalstrings.h"

namespace PageAlgorithmsNS {

PageAlgorithmsWidget::PageAlgorithmsWidget(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Features & Algorithms"), QStringLiteral("page_algos"))
{
    featuresCaption = new QLabel(QStringLiteral("Features"));
    featureCaption = new QLabel(QStringLiteral("Information about feature"));
    featureTree = new QTreeWidget;
    featureTree->setObjectName(QStringLiteral("featureTree"));
    featureTree->setColumnCount(1);
    featureTree->setHeaderHidden(true);
    featureTree->setAlternatingRowColors(true);
    featureTree->setSortingEnabled(false);
    featureView = new QTextBrowser;
    featureView->setObjectName(QStringLiteral("featureView"));
    featureView->setOpenExternalLinks(true);
    algorithmCaption = new QLabel(QStringLiteral("Choose algorithm"));
    algorithmCaption->setObjectName(QStringLiteral("algorithmCaption"));
    algorithmCombo = new QComboBox;
    algorithmCombo->setObjectName(QStringLiteral("algorithmCombo"));
    algorithmCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    algorithmCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    algorithmLabel = new QLabel;
    algorithmLabel->setObjectName(QStringLiteral("algorithmLabel"));
    algorithmView = new QTextBrowser;
    algorithmView->setObjectName(QStringLiteral("algorithmView"));
    algorithmView->setOpenExternalLinks(true);
    algorithmStack = new QStackedWidget;
    algorithmStack->setObjectName(QStringLiteral("algorithmStack"));
    // Stack page 0 is the combo and page 1 is the label. handleFeatureItemSelected switches
    // between them by these indexes.
    algorithmStack->addWidget(algorithmCombo);
    algorithmStack->addWidget(algorithmLabel);
    algorithmStack->setCurrentIndex(0);

    // The previous item is dropped. A null current item reaches handleFeatureItemSelected, which
    // empties the chooser.
    connect(featureTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { handleFeatureItemSelected(current); });
    // currentIndexChanged also fires for changes made by code, such as clear, the first addItem or
    // setCurrentIndex. handleAlgorithmClicked ignores these while currentFeature is null, and
    // showSessionChoice blocks them.
    connect(algorithmCombo, &QComboBox::currentIndexChanged, this, &PageAlgorithmsWidget::handleAlgorithmClicked);
    connect(this, &PageAlgorithmsWidget::algorithmSelected, session, &XalSession::handleAlgorithmSelected);
    // Queued, so the marking runs on a later turn of the event loop, after the code that rebuilt
    // the roadmap has returned.
    connect(session, &XalSession::roadmapUpdated, this, &PageAlgorithmsWidget::handleRoadmapUpdated,
            Qt::QueuedConnection);
    connect(session, &XalSession::configurationLoaded, this, &PageAlgorithmsWidget::handleConfigurationLoaded);

    auto* left = PagesNS::tight(new QVBoxLayout);
    left->addWidget(featuresCaption, 0, Qt::AlignLeft);
    left->addWidget(featureTree);
    auto* algorithmRow = PagesNS::tight(new QHBoxLayout);
    algorithmRow->addWidget(algorithmCaption);
    algorithmRow->addSpacing(10);
    algorithmRow->addWidget(algorithmStack, 1, Qt::AlignLeft);
    algorithmRow->addSpacing(1);
    auto* right = PagesNS::tight(new QVBoxLayout);
    right->addWidget(featureCaption, 0, Qt::AlignLeft);
    right->addWidget(featureView, 1);
    right->addSpacing(10);
    right->addLayout(algorithmRow);
    right->addWidget(algorithmView, 2);
    auto* page = PagesNS::tight(new QHBoxLayout(this));
    page->addLayout(left, 1);
    page->addSpacing(10);
    page->addLayout(right, 2);

    update();
}

void PageAlgorithmsWidget::update()
{
    PagesNS::logGui(getSession(), Orvex::LogLevel::LLINFO, "Algorithms page update");
    // The root itself gets no item. Each of its children becomes a top-level item whose
    // constructor builds the whole subtree below it.
    XalFeatureTreeNode* root = getSession()->getFeaturesTreeRootNode();
    if (!root)
        return;
    for (XalFeatureTreeNode* child : root->getChildren()) {
        auto* item = new FeatureTreeItem(getSession(), child->getNodeId());
        featureTree->addTopLevelItem(item);
        // The top-level items keep the root's order because the tree's own sorting is off; only
        // the children are sorted by their display text.
        item->sortChildren(0, Qt::AscendingOrder);
    }
    featureTree->expandAll();
}

namespace {
// Any one of the items that show the node; null when none does.
FeatureTreeItem* oneRepresentative(XalFeatureTreeNode* node)
{
    const auto items = node->getRepresentatives();
    // Any one representative is enough: handleCheckedStateChanged on it refreshes every item that
    // shows the node.
    return items.empty() ? nullptr : static_cast<FeatureTreeItem*>(*items.begin());
}
} // namespace

void PageAlgorithmsWidget::handleConfigurationLoaded()
{
    // The chooser follows the loaded configuration first; then the check boxes are brought back to
    // their nodes' states.
    showSessionChoice();
    PagesNS::forEachFeatureNode(getSession(), [](XalFeatureTreeNode* node) {
        // Group nodes are skipped because only feature items register as representatives, so
        // oneRepresentative would find none for them.
        if (!node->getIsFeature())
            return;
        if (FeatureTreeItem* item = oneRepresentative(node))
            item->handleCheckedStateChanged();
    });
}

void PageAlgorithmsWidget::handleRoadmapUpdated()
{
    runGuarded(getSession(), "Marking the implied features", [&] {
        showSessionChoice();
        Orvex::Kernel::OxExecutionRoadMap* roadmap = getSession()->getRoadmap();
        // With no roadmap or an empty one, no marks are added or undone; they stay as the last
        // rebuild left them.
        if (!roadmap || roadmap->getSteps().empty())
            return;
        std::set<std::string> inputs;
        // The union of all inputs of the roadmap's algorithms. Null entries are skipped, and the
        // set drops duplicate ids.
        for (XalAlgorithmTreeNode* algorithm : getSession()->getRoadmapAlgorithmsInfo(*roadmap)) {
            if (algorithm)
                inputs.insert(algorithm->inputs.begin(), algorithm->inputs.end());
        }
        PagesNS::forEachFeatureNode(getSession(), [&inputs](XalFeatureTreeNode* node) {
            if (!node->getIsFeature())
                return;
            const bool needed = inputs.count(node->getNodeId()) != 0;
            bool changed = false;
            // Only a PartiallyChecked mark that this handler set is undone. A feature the user
            // checked stays Checked whether or not it is needed.
            if (node->impliedByRoadmap && !needed && node->getChecked() == Qt::PartiallyChecked) {
                node->setChecked(Qt::Unchecked);
                changed = true;
            } else if (needed && node->getChecked() == Qt::Unchecked) {
                node->setChecked(Qt::PartiallyChecked);
                changed = true;
            }
            node->impliedByRoadmap = needed;
            if (changed) {
                // The node was set first, so each item's setData finds its state equal to the
                // node's. It selects nothing in the session, and only the parents' marks follow.
                if (FeatureTreeItem* item = oneRepresentative(node))
                    item->handleCheckedStateChanged();
            }
        });
    });
}

void PageAlgorithmsWidget::handleFeatureItemSelected(QTreeWidgetItem* item)
{
    auto* featureItem = dynamic_cast<FeatureTreeItem*>(item);
    XalFeatureTreeNode* node = featureItem ? featureItem->getNode() : nullptr;
    // currentFeature is cleared before clear and the addItem calls, so the index changes these
    // emit reach handleAlgorithmClicked with nothing to emit.
    currentFeature = nullptr;
    algorithmCombo->clear();
    if (!node)
        return;
    // A group node empties the feature view. A foreign item or a vanished node leaves both views
    // as they were.
    if (!node->getIsFeature()) {
        featureView->setHtml(QString());
        return;
    }
    const std::list<std::string> producers = node->getProducers();
    int index = -1;
    for (const std::string& producer : producers) {
        XalAlgorithmTreeNode* algorithm = getSession()->getAlgorithmTreeNode(producer);
        if (!algorithm) {
            PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "Algorithm [%s] producing {%s} disappeared?",
                            producer.c_str(), node->getNodeId().c_str());
            continue;
        }
        // The label ends up with the last producer found. That is the only one when the label is
        // shown.
        algorithmLabel->setText(algorithm->screenName);
        algorithmCombo->addItem(QIcon(), algorithm->screenName, fromKernel(producer));
        // Entries are counted in the combo, not in producers, because a missing algorithm adds no
        // entry.
        const int entry = algorithmCombo->count() - 1;
        // The user's preference wins over the configuration's, whatever their order. For producers
        // A, B and C with the configuration naming A and the user C, A sets index 0 and then C
        // sets 2.
        if (node->getUserPreferredAlgorithm() == producer)
            index = entry;
        else if (index == -1 && node->getConfigSpecifiedAlgorithm() == producer)
            index = entry;
    }
    // With two or more producers the combo is shown, and its first entry is used when neither
    // choice matched. Otherwise the label is shown and index 0 is used.
    if (producers.size() >= 2) {
        algorithmStack->setCurrentIndex(0);
        algorithmCaption->setText(QStringLiteral("Choose algorithm:"));
        if (index == -1)
            index = 0;
    } else {
        algorithmStack->setCurrentIndex(1);
        algorithmCaption->setText(QStringLiteral("Algorithm:"));
        index = 0;
    }
    currentFeature = node;
    // setCurrentIndex emits nothing when the index is already current (0 after the first addItem).
    // The direct call makes sure the session hears the choice in that case too.
    algorithmCombo->setCurrentIndex(index);
    handleAlgorithmClicked(index);
    showDescription(featureView, node->url, node->description);
}

void PageAlgorithmsWidget::handleAlgorithmClicked(int index)
{
    if (!currentFeature)
        return;
    // The id comes from the data given to addItem, stored in the UserRole.
    const QVariant data = algorithmCombo->itemData(index, Qt::UserRole);
    const std::string algorithmId = toKernel(data.toString());
    emit algorithmSelected(currentFeature->getNodeId(), algorithmId);
    showAlgorithmDescription(algorithmId);
}

void PageAlgorithmsWidget::showAlgorithmDescription(const std::string& algorithmId)
{
    XalAlgorithmTreeNode* algorithm = getSession()->getAlgorithmTreeNode(algorithmId);
    // Any description is shown, however short ("Otsu's threshold."); only an algorithm with
    // none has its view hidden.
    if (algorithm && (!algorithm->url.isEmpty() || !algorithm->description.trimmed().isEmpty())) {
        showDescription(algorithmView, algorithm->url, algorithm->description);
        algorithmView->show();
    } else {
        algorithmView->setHtml(QString());
        algorithmView->hide();
    }
}

void PageAlgorithmsWidget::showSessionChoice()
{
    if (!currentFeature)
        return;
    const std::string chosen = currentFeature->getProducingAlgorithm();
    // For example, if the session now chooses B at entry 1 while the combo shows A at entry 0,
    // entry 1 is shown with signals blocked, and then B's description. If the chosen id is not in
    // the combo, findData gives -1 and nothing changes.
    const int index = algorithmCombo->findData(fromKernel(chosen));
    // The combo is all there is to follow: with one producer (the label shown instead) the one
    // entry is the current one already.
    if (index < 0 || index == algorithmCombo->currentIndex())
        return;
    {
        // Shown, not chosen again: the session holds that choice already.
        const QSignalBlocker quiet(algorithmCombo);
        algorithmCombo->setCurrentIndex(index);
    }
    showAlgorithmDescription(chosen);
}

void PageAlgorithmsWidget::showDescription(QTextBrowser* view, const QString& url, const QString& html)
{
    // The url is appended to the start folder string as it stands.
    const QString start = getSession()->getExecPath();
    if (!url.isEmpty()) {
        // With a url the page is loaded from that file, and the HTML text is not used.
        view->setSource(QUrl::fromLocalFile(start + url));
        return;
    }
    // The kernel moves the working directory into the project folder: relative links and images
    // resolve against the start folder's info page, an absolute address.
    view->document()->setBaseUrl(QUrl::fromLocalFile(start + QStringLiteral("info/info.html")));
    view->setHtml(html);
}

} // namespace PageAlgorithmsNS
