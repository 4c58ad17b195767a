// The algorithms page over the reference plug-ins (and, where a feature needs two producers, the
// pages' fixture threshold): the check rules of the feature tree, the features implied by the
// roadmap, the choice of algorithm and the descriptions.

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "executionroadmap.h"
#include "featuretreeitem.h"
#include "pagealgorithmswidget.h"
#include "pagestestutil.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"

using namespace pagestest;
using PageAlgorithmsNS::FeatureTreeItem;
using PageAlgorithmsNS::PageAlgorithmsWidget;

namespace {

// Descriptions of the fixture: a short one, one of 51 characters, a page by url, and a feature
// description with a relative image.
const QByteArray kMetadata = R"(<xal_meta_data>
  <xal_algorithm id="pages_threshold"><screen_name>Plain threshold</screen_name>
    <description>A plain grey-level threshold.</description></xal_algorithm>
  <xal_algorithm id="root_mask_traits">
    <description>123456789012345678901234567890123456789012345678901</description></xal_algorithm>
  <xal_algorithm id="root_skeletonization"><url>info/skeleton_page.html</url></xal_algorithm>
  <xal_data_type id="rootmaskimage"><description>&lt;p&gt;The mask&lt;/p&gt;&lt;img src="mask.png"&gt;</description></xal_data_type>
</xal_meta_data>)";

struct AlgorithmsFixture
{
    SampleProject p;
    std::unique_ptr<PageAlgorithmsWidget> page;

    bool open(const QStringList& fixtures = {})
    {
        p.folder.writeFile(QStringLiteral("info/zz_pages.xml"), kMetadata);
        p.folder.writeFile(QStringLiteral("info/skeleton_page.html"), "<html><body>Skeleton page</body></html>");
        QImage dot(4, 4, QImage::Format_RGB32);
        dot.fill(Qt::red);
        dot.save(p.folder.file(QStringLiteral("info/mask.png")));
        if (!p.open(fixtures))
            return false;
        page = std::make_unique<PageAlgorithmsWidget>(p.session());
        return true;
    }

    XalSession* session() const { return p.session(); }
    QTreeWidget* tree() const { return page->findChild<QTreeWidget*>(QStringLiteral("featureTree")); }
    XalFeatureTreeNode* node(const char* id) const { return p.session()->getFeatureTreeNode(id); }

    // The first item that shows the node.
    FeatureTreeItem* item(const char* id) const
    {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
            auto* item = static_cast<FeatureTreeItem*>(*it);
            if (item->getNodeId() == id)
                return item;
        }
        return nullptr;
    }
    Qt::CheckState shown(const char* id) const { return item(id)->checkState(0); }

    // Lets the queued roadmap signal reach the page.
    void settle() const { QCoreApplication::processEvents(); }
};

QStringList childIds(QTreeWidgetItem* item)
{
    QStringList ids;
    for (int i = 0; i < item->childCount(); ++i)
        ids << QString::fromStdString(static_cast<FeatureTreeItem*>(item->child(i))->getNodeId());
    return ids;
}

} // namespace

class PagesAlgorithmsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>(); }

    void treeMirrorsTheFeatureTree()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open());
        QCOMPARE(f.page->getId(), QString("page_algos"));
        QTreeWidget* tree = f.tree();
        XalFeatureTreeNode* root = f.session()->getFeaturesTreeRootNode();
        QCOMPARE(tree->topLevelItemCount(), int(root->getChildren().size()));
        QCOMPARE(static_cast<FeatureTreeItem*>(tree->topLevelItem(0))->getNodeId(), std::string("basic2d"));
        // Children sorted by their text; features registered as representatives, groups not.
        QTreeWidgetItem* basic = tree->topLevelItem(0);
        QStringList texts;
        for (int i = 0; i < basic->childCount(); ++i)
            texts << basic->child(i)->text(0);
        QStringList sorted = texts;
        sorted.sort();
        QCOMPARE(texts, sorted);
        QCOMPARE(f.node("networkarea")->getRepresentatives().count(f.item("networkarea")), size_t(1));
        QVERIFY(f.node("basic2d")->getRepresentatives().empty());
        QCOMPARE(f.item("networkarea")->flags(),
                 Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QVERIFY(f.item("basic2d")->isExpanded());

        // A page made after another one went shows the states through its own items only.
        f.page = std::make_unique<PageAlgorithmsWidget>(f.session());
        QCOMPARE(f.node("networkarea")->getRepresentatives().size(), size_t(1));
        f.item("networkarea")->setCheckState(0, Qt::Checked);
        emit f.session()->configurationLoaded();
        QCOMPARE(f.shown("networkarea"), Qt::Checked);
    }

    void checkRules()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open());
        QSignalSpy rebuilt(f.session(), &XalSession::roadmapUpdated);

        // A feature under an unchecked group: one rebuild; the group shows partial and its node
        // is marked checked without a rebuild.
        f.item("networkarea")->setCheckState(0, Qt::Checked);
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(f.node("networkarea")->getChecked(), Qt::Checked);
        QCOMPARE(f.shown("networkarea"), Qt::Checked);
        QCOMPARE(f.shown("basic2d"), Qt::PartiallyChecked);
        QCOMPARE(f.node("basic2d")->getChecked(), Qt::Checked);
        QCOMPARE(f.shown("totalrootlength"), Qt::Unchecked);

        // The group entry clicked while its node is already checked: nothing is pushed down.
        f.item("basic2d")->setCheckState(0, Qt::Checked);
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(f.node("totalrootlength")->getChecked(), Qt::Unchecked);

        // An unchecked group: every feature below it is selected, one rebuild each, and
        // unchecking pushes down the same way.
        const QStringList tech = childIds(f.item("tech2d"));
        QVERIFY(tech.contains("skeletonimage"));
        rebuilt.clear();
        f.item("tech2d")->setCheckState(0, Qt::Checked);
        QCOMPARE(rebuilt.count(), tech.size());
        for (const QString& id : tech) {
            QCOMPARE(f.node(qPrintable(id))->getChecked(), Qt::Checked);
            QCOMPARE(f.shown(qPrintable(id)), Qt::Checked);
        }
        rebuilt.clear();
        f.item("tech2d")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(rebuilt.count(), tech.size());
        for (const QString& id : tech)
            QCOMPARE(f.shown(qPrintable(id)), Qt::Unchecked);

        // The session's own state reaches the entries when a configuration was loaded.
        f.node("roottipcount")->setChecked(Qt::Checked);
        emit f.session()->configurationLoaded();
        QCOMPARE(f.shown("roottipcount"), Qt::Checked);
    }

    void impliedInputsFollowTheRoadmap()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open());
        f.item("totalrootlength")->setCheckState(0, Qt::Checked);
        QCOMPARE(f.shown("skeletonimage"), Qt::Unchecked);  // the roadmap signal is queued
        f.settle();
        for (const char* input : {"croppedimage", "rootmaskimage", "skeletonimage"}) {
            QCOMPARE(f.shown(input), Qt::PartiallyChecked);
            QCOMPARE(f.node(input)->getChecked(), Qt::PartiallyChecked);
            QVERIFY(f.node(input)->impliedByRoadmap);
        }
        QVERIFY(!f.node("totalrootlength")->impliedByRoadmap);

        // Another trait instead: the skeleton is no longer needed, the mask still is.
        f.item("networkarea")->setCheckState(0, Qt::Checked);
        f.item("totalrootlength")->setCheckState(0, Qt::Unchecked);
        f.settle();
        QCOMPARE(f.shown("skeletonimage"), Qt::Unchecked);
        QVERIFY(!f.node("skeletonimage")->impliedByRoadmap);
        QCOMPARE(f.shown("rootmaskimage"), Qt::PartiallyChecked);

        // A roadmap without steps changes nothing.
        f.item("networkarea")->setCheckState(0, Qt::Unchecked);
        f.settle();
        QVERIFY(f.session()->getRoadmap()->getSteps().empty());
        QCOMPARE(f.shown("rootmaskimage"), Qt::PartiallyChecked);

        // A partial entry clicked becomes checked, and the session selects it.
        QSignalSpy rebuilt(f.session(), &XalSession::roadmapUpdated);
        f.item("rootmaskimage")->setCheckState(0, Qt::Checked);
        QCOMPARE(f.node("rootmaskimage")->getChecked(), Qt::Checked);
        QCOMPARE(rebuilt.count(), 1);
        f.settle();
        QCOMPARE(f.shown("rootmaskimage"), Qt::Checked);
        QVERIFY(!f.session()->getRoadmap()->getSteps().empty());
    }

    void choosingTheAlgorithm()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open({"pages_threshold"}));
        auto* caption = f.page->findChild<QLabel*>("algorithmCaption");
        auto* combo = f.page->findChild<QComboBox*>("algorithmCombo");
        auto* stack = f.page->findChild<QStackedWidget*>("algorithmStack");
        auto* label = f.page->findChild<QLabel*>("algorithmLabel");
        auto* algorithmView = f.page->findChild<QTextBrowser*>("algorithmView");
        auto* featureView = f.page->findChild<QTextBrowser*>("featureView");
        QCOMPARE(caption->text(), QString("Choose algorithm"));
        QSignalSpy chosen(f.page.get(), &PageAlgorithmsWidget::algorithmSelected);

        // One producer: its name in the label; the choice is reported at once.
        f.tree()->setCurrentItem(f.item("networkarea"));
        QCOMPARE(caption->text(), QString("Algorithm:"));
        QCOMPARE(stack->currentIndex(), 1);
        QCOMPARE(label->text(), f.session()->getAlgorithmTreeNode("root_mask_traits")->screenName);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).value<std::string>(), std::string("networkarea"));
        QCOMPARE(chosen.at(0).at(1).value<std::string>(), std::string("root_mask_traits"));
        QCOMPARE(f.node("networkarea")->getUserPreferredAlgorithm(), std::string("root_mask_traits"));
        // 51 characters of description: shown.
        QVERIFY(!algorithmView->isHidden());
        QVERIFY(algorithmView->toPlainText().startsWith("1234567890"));

        // Two producers: the combo at the first entry, the program's own, its default (although
        // the fixture's name sorts first).
        chosen.clear();
        f.tree()->setCurrentItem(f.item("rootmaskimage"));
        QCOMPARE(caption->text(), QString("Choose algorithm:"));
        QCOMPARE(stack->currentIndex(), 0);
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemData(0).toString(), QString("root_segmentation"));
        QCOMPARE(combo->itemData(1).toString(), QString("pages_threshold"));
        QCOMPARE(combo->itemText(1), QString("Plain threshold"));
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(f.node("rootmaskimage")->getUserPreferredAlgorithm(), std::string("root_segmentation"));
        QVERIFY(!algorithmView->isHidden());
        // The user's choice: reported, and shown again at the next selection (reported twice,
        // once by the combo and once directly); its short description: shown.
        combo->setCurrentIndex(1);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(f.node("rootmaskimage")->getUserPreferredAlgorithm(), std::string("pages_threshold"));
        QVERIFY(!algorithmView->isHidden());
        QCOMPARE(algorithmView->toPlainText(), QString("A plain grey-level threshold."));
        chosen.clear();
        f.tree()->setCurrentItem(f.item("networkarea"));
        chosen.clear();
        f.tree()->setCurrentItem(f.item("rootmaskimage"));
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.last().at(1).value<std::string>(), std::string("pages_threshold"));

        // A group: combo and feature view emptied, the rest left as it was.
        const QString before = algorithmView->toPlainText();
        f.tree()->setCurrentItem(f.item("tech2d"));
        QCOMPARE(combo->count(), 0);
        QVERIFY(featureView->toPlainText().isEmpty());
        QCOMPARE(caption->text(), QString("Choose algorithm:"));
        QCOMPARE(algorithmView->toPlainText(), before);

        // A producer without an algorithm node is left out and logged.
        f.node("roottipcount")->setProducers({"ghost_algorithm", "root_skeleton_traits"});
        f.tree()->setCurrentItem(f.item("roottipcount"));
        QCOMPARE(combo->count(), 1);
        QCOMPARE(caption->text(), QString("Choose algorithm:"));  // two producers counted
        QCOMPARE(logged("Algorithm [ghost_algorithm] producing {roottipcount} disappeared?"), 1);
    }

    // The algorithm the page shows for the trait on view is the session's choice, whoever made
    // it: a configuration opened (its description too), or the Compute! page. Showing it chooses
    // nothing again.
    void theShownAlgorithmFollowsTheSessionsChoice()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open({"pages_threshold"}));
        auto* combo = f.page->findChild<QComboBox*>("algorithmCombo");
        auto* algorithmView = f.page->findChild<QTextBrowser*>("algorithmView");
        f.tree()->setCurrentItem(f.item("rootmaskimage"));
        QCOMPARE(combo->currentData().toString(), QString("root_segmentation"));
        QVERIFY(!algorithmView->isHidden());
        const QString segmentation = algorithmView->toPlainText();
        QSignalSpy chosen(f.page.get(), &PageAlgorithmsWidget::algorithmSelected);

        struct Choice {
            const char* algorithm;
            bool byConfiguration; // else by the Compute! page
            bool own;             // the program's own, with its long description
        } const choices[] = {
            {"pages_threshold", true, false},
            {"root_segmentation", true, true},
            {"pages_threshold", false, false},
            {"root_segmentation", false, true},
        };
        for (const Choice& c : choices) {
            const QString what = QString("%1 by %2").arg(c.algorithm, c.byConfiguration ? "a configuration" : "the Compute! page");
            if (c.byConfiguration) {
                Orvex::OxConfiguration file;
                file.setParameter<std::string>("gui", "targets", "rootmaskimage");
                file.setParameter<std::string>("algorithm_manager_defaults", "rootmaskimage", c.algorithm);
                const QString path = f.p.folder.file("chosen.xml");
                file.write(path.toStdString(), nullptr);
                f.p.s.dialogs->answerFile(path);
                f.session()->handleOpenConfiguration();
            } else {
                f.session()->handleAlgorithmSelected("rootmaskimage", c.algorithm);
            }
            f.settle();
            QCOMPARE(f.session()->getDefaultAlgorithms().at("rootmaskimage"), std::string(c.algorithm));
            QVERIFY2(combo->currentData().toString() == c.algorithm, qPrintable(what));
            QVERIFY2(!algorithmView->isHidden(), qPrintable(what));
            QCOMPARE(algorithmView->toPlainText(), c.own ? segmentation : QString("A plain grey-level threshold."));
        }
        QCOMPARE(chosen.count(), 0);
        QCOMPARE(f.tree()->currentItem(), f.item("rootmaskimage"));
    }

    // An algorithm's description is shown whatever its length; only one without any (or with
    // blanks alone) leaves the algorithm view hidden.
    void descriptionsOfAnyLengthAreShown()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open());
        auto* algorithmView = f.page->findChild<QTextBrowser*>("algorithmView");
        XalAlgorithmTreeNode* traits = f.session()->getAlgorithmTreeNode("root_mask_traits");
        QVERIFY(traits && traits->url.isEmpty());
        const struct {
            QString description;
            bool shown;
        } cases[] = {
            {"Otsu.", true},
            {"Measures the mask's area, as counted pixels.", true},
            {QString(50, QChar('x')), true},
            {QString(51, QChar('x')), true},
            {"", false},
            {"   ", false},
        };
        for (const auto& c : cases) {
            traits->description = c.description;
            f.tree()->setCurrentItem(f.item("rootmaskimage"));
            f.tree()->setCurrentItem(f.item("networkarea")); // its one producer: root_mask_traits
            QVERIFY2(algorithmView->isHidden() == !c.shown, qPrintable(c.description));
            if (c.shown)
                QCOMPARE(algorithmView->toPlainText(), c.description);
        }
    }

    void descriptionsResolveAgainstTheStartFolder()
    {
        AlgorithmsFixture f;
        QVERIFY(f.open());
        const QString start = f.session()->getExecPath();
        auto* algorithmView = f.page->findChild<QTextBrowser*>("algorithmView");
        auto* featureView = f.page->findChild<QTextBrowser*>("featureView");
        // Whatever the working directory is now.
        QDir::setCurrent(f.p.folder.file("project"));

        // An algorithm with a url: the local page below the start folder.
        f.tree()->setCurrentItem(f.item("skeletonimage"));
        QCOMPARE(algorithmView->source(), QUrl::fromLocalFile(start + "info/skeleton_page.html"));
        QVERIFY(algorithmView->toPlainText().contains("Skeleton page"));
        QVERIFY(!algorithmView->isHidden());

        // A feature's HTML with a relative image: resolved against the start folder's info page.
        f.tree()->setCurrentItem(f.item("rootmaskimage"));
        QVERIFY(featureView->toPlainText().contains("The mask"));
        QCOMPARE(featureView->document()->baseUrl(), QUrl::fromLocalFile(start + "info/info.html"));
        const QVariant image = featureView->document()->resource(QTextDocument::ImageResource, QUrl("mask.png"));
        QVERIFY(image.isValid());
        QCOMPARE(image.value<QImage>().size(), QSize(4, 4));
    }
};

QTEST_MAIN(PagesAlgorithmsTest)
#include "pages_algorithms_test.moc"
