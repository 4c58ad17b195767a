// The parameters page over the reference plug-ins on reduced sample photographs (with the pages'
// fixture alternatives to the segmentation where a choice is needed): the step table, the
// before/after preview, parameter edits, the "choose" menus, the action combo, held images, and
// previews that fail without writing production data.

#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTextBrowser>

#include "algorithmtreeitem.h"
#include "datagraphicsview.h"
#include "executionroadmap.h"
#include "pageparameterswidget.h"
#include "pagerunreportwidget.h"
#include "pagestestutil.h"
#include "parameterstreewidget.h"
#include "simpledeferredimageprovider.h"
#include "views/fakeimageprovider.h"
#include "thumbnailcomputationthread.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"

using namespace pagestest;
using PageParametersNS::AlgorithmTreeItem;
using PageParametersNS::PageParametersWidget;

namespace {

struct ParametersFixture : ParametersPage
{
    QTableWidget* table() const { return page->findChild<QTableWidget*>("stepsTable"); }
    QComboBox* combo(const char* name) const { return page->findChild<QComboBox*>(name); }
    DataGraphicsView* view(const char* name) const { return page->findChild<DataGraphicsView*>(name); }

    QStringList rows() const
    {
        QStringList ids;
        for (int r = 0; r < table()->rowCount(); ++r) {
            if (auto* item = dynamic_cast<AlgorithmTreeItem*>(table()->item(r, 0)))
                ids << QString::fromStdString(item->getAlgorithmId());
        }
        return ids;
    }
    QStringList entries(const char* comboName) const
    {
        QStringList texts;
        for (int i = 0; i < combo(comboName)->count(); ++i)
            texts << combo(comboName)->itemText(i);
        return texts;
    }
    XalAlgorithmParameterInfo* parameter(const char* algorithm, const char* id) const
    {
        for (XalAlgorithmParameterInfo* info : session()->getAlgorithmTreeNode(algorithm)->parameters)
            if (info->id == id)
                return info;
        return nullptr;
    }
    // Ids of the live data of a role in all families.
    int count(Orvex::DataRole role) const
    {
        int n = 0;
        for (const std::string& family : project()->getSourceIds())
            n += int(project()->getSourceDataIds(family, role).size());
        return n;
    }
};

} // namespace

class PagesParametersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>(); }

    // The first show: the steps with parameters, the first selected, the combos filled, and one
    // preview of both sides on the project's first family, shown once computed.
    void firstShowAndPreview()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        QCOMPARE(f.page->getId(), QString("page_params"));
        QVERIFY(f.rows().isEmpty());  // nothing before the first show
        const int production = f.count(Orvex::dr_prod);

        f.page->show();
        QCOMPARE(f.rows(), (QStringList{"root_segmentation", "root_skeletonization"}));
        QCOMPARE(f.table()->rowCount(), 100);
        QCOMPARE(f.table()->currentRow(), 0);
        QCOMPARE(f.session()->getSelectedAlgorithmParametersPage(), f.session()->getAlgorithmTreeNode("root_segmentation"));
        QCOMPARE(f.page->findChild<ParametersTreeWidget*>("parameterTree")->getAlgorithmId(),
                 std::string("root_segmentation"));
        // The entries read as the metadata files name the types.
        QCOMPARE(f.entries("inputCombo"), QStringList{"Cropped image"});
        QCOMPARE(f.entries("outputCombo"), (QStringList{"Cropped image", "Root mask", "Root skeleton"}));
        QCOMPARE(f.combo("outputCombo")->currentText(), QString("Root mask"));
        QCOMPARE(f.combo("outputCombo")->currentData().toString(), QString("rootmaskimage"));
        QCOMPARE(f.page->getPreviewInputType(), std::string("croppedimage"));
        QCOMPARE(f.page->getPreviewOutputType(), std::string("rootmaskimage"));
        QCOMPARE(f.page->getPreviewFamilyId(), f.project()->getSourceIds().front());
        QVERIFY(!f.page->getPendingInputId().empty());
        QCOMPARE(f.page->getPendingOutputId(), f.page->getPendingInputId());

        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
        QCOMPARE(f.project()->getTypeName(f.page->getInputResultId()), std::string("croppedimage"));
        QCOMPARE(f.project()->getTypeName(f.page->getOutputResultId()), std::string("rootmaskimage"));
        QCOMPARE(f.view("outputView")->getDataId(), f.page->getPreviewFamilyId());
        QVERIFY(!f.view("outputView")->getPixmapItem()->pixmap().isNull());
        // Preview data only.
        QCOMPARE(f.count(Orvex::dr_prod), production);
        QVERIFY(f.count(Orvex::dr_preview) >= 2);

        // A production result for the preview family (its ticket is not pending) is ignored.
        const std::string output = f.page->getOutputResultId();
        emit f.session()->familyComputed("job_other", QString::fromStdString(f.page->getPreviewFamilyId()));
        QCOMPARE(f.page->getOutputResultId(), output);

        // Showing the page again without a change refills nothing and starts no preview.
        const std::string ticket = f.page->getPendingOutputId();
        f.page->hide();
        f.page->show();
        QCOMPARE(f.page->getPendingOutputId(), ticket);
        // A roadmap change while hidden waits for the next show.
        f.page->hide();
        f.session()->selectFeature("networkarea");
        QCOMPARE(f.page->getPendingOutputId(), ticket);
        f.page->show();
        QVERIFY(f.page->getPendingOutputId() != ticket);
    }

    // A parameter edit discards the preview data of the edited algorithm and recomputes the
    // output side only; the input view keeps its image, and the page keeps knowing which it is.
    void parameterEditRecomputesTheOutputSide()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        f.page->show();
        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
        const std::string family = f.page->getPreviewFamilyId();
        const std::string oldMask = f.page->getOutputResultId();
        const std::string inputTicket = f.page->getPendingInputId();
        QGraphicsPixmapItem* inputImage = f.view("inputView")->getPixmapItem();

        f.parameter("root_segmentation", "min_particle_size")->handleValueChanged(QString("20"));
        QCOMPARE(f.session()->getConfiguration().getParameter<std::string>("root_segmentation", "min_particle_size"),
                 std::string("20"));
        QVERIFY(f.project()->getProperDataFromFamily(family, "rootmaskimage", Orvex::dr_preview).empty());
        QCOMPARE(f.page->getPendingInputId(), inputTicket);
        QVERIFY(f.page->getPendingOutputId() != inputTicket);
        QTRY_VERIFY_WITH_TIMEOUT(!f.page->getOutputResultId().empty() && f.page->getOutputResultId() != oldMask,
                                 kRunTimeoutMs);
        QTRY_VERIFY(f.view("outputView")->getPixmapItem());
        QCOMPARE(f.view("inputView")->getPixmapItem(), inputImage);
        // The page knows the cropped image of now (the run made it again as it was): was none.
        const std::string croppedNow = f.project()->getProperDataFromFamily(family, "croppedimage", Orvex::dr_preview);
        QVERIFY(!croppedNow.empty());
        QCOMPARE(f.page->getInputResultId(), croppedNow);
        QCOMPARE(f.project()->getTypeName(f.page->getOutputResultId()), std::string("rootmaskimage"));
    }

    // Both sides show what the project has now, also when they come from separate runs and when
    // the images arrive late (held by the provider until the test hands them over).
    void eachSideShowsThePreviewOfNow()
    {
        FakeImageProvider held; // outlives the page, which cancels its requests on it
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        f.page->show();
        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        f.session()->setThumbnailProvider(&held);
        const std::string family = f.project()->getSourceIds().back();
        auto current = [&](const char* type) {
            return f.project()->getProperDataFromFamily(family, type, Orvex::dr_preview);
        };
        // Waits for the answer of the run last started for a side (it shows another datum).
        auto answered = [&](std::string (PageParametersWidget::*side)() const, const std::string& before) {
            QTRY_VERIFY_WITH_TIMEOUT(!((*f.page).*side)().empty() && ((*f.page).*side)() != before, kRunTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(f.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        };
        auto shows = [&](const char* view, const std::string& id) {
            QGraphicsPixmapItem* item = f.view(view)->getPixmapItem();
            return item && item->pixmap().toImage() == FakeImageProvider::image(QString::fromStdString(id));
        };

        // Another image clicked: both views empty until their images come. The edit's run for the
        // "after" side answers while the "before" image is still on its way; it comes later.
        const std::string firstFamilyCropped = f.page->getInputResultId();
        f.page->handlePreviewDataChanged(
            QString::fromStdString(f.project()->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod)),
            Qt::LeftButton);
        answered(&PageParametersWidget::getInputResultId, firstFamilyCropped);
        const std::string cropped = f.page->getInputResultId();
        const std::string firstMask = f.page->getOutputResultId();
        f.parameter("root_segmentation", "min_particle_size")->handleValueChanged(QString("20"));
        answered(&PageParametersWidget::getOutputResultId, firstMask);
        QVERIFY(f.page->getPendingInputId() != f.page->getPendingOutputId()); // two runs
        held.deliver(QString::fromStdString(firstMask));                      // too late: not shown
        held.deliver(QString::fromStdString(cropped));
        held.deliver(QString::fromStdString(f.page->getInputResultId()));     // the run may have made it anew
        QCOMPARE(held.deliver(QString::fromStdString(f.page->getOutputResultId())), 1);
        QVERIFY(f.view("inputView")->getPixmapItem()); // was empty
        QCOMPARE(f.page->getInputResultId(), current("croppedimage"));
        QVERIFY(shows("outputView", f.page->getOutputResultId()));

        // The cropped image the "before" side shows is discarded (as an edit of the step that makes
        // it discards it); the edit's run makes it anew, and the "before" side takes that one.
        QGraphicsPixmapItem* before = f.view("inputView")->getPixmapItem();
        f.project()->removeHeader(f.page->getInputResultId(), false);
        const std::string mask = f.page->getOutputResultId();
        f.parameter("root_segmentation", "min_particle_size")->handleValueChanged(QString("30"));
        answered(&PageParametersWidget::getOutputResultId, mask);
        QVERIFY(!current("croppedimage").empty());
        QCOMPARE(f.page->getInputResultId(), current("croppedimage")); // was none
        QCOMPARE(f.page->getOutputResultId(), current("rootmaskimage"));
        QCOMPARE(held.deliver(QString::fromStdString(f.page->getOutputResultId())), 1);
        QVERIFY(shows("outputView", current("rootmaskimage")));
        QCOMPARE(f.view("inputView")->getPixmapItem(), before); // made as it was: the same picture

        // The cropped image chosen as the output too: its run makes it anew, and both sides show
        // that one.
        f.combo("outputCombo")->setCurrentIndex(f.combo("outputCombo")->findData(QString("croppedimage")));
        answered(&PageParametersWidget::getOutputResultId, f.page->getOutputResultId());
        QCOMPARE(f.page->getOutputResultId(), current("croppedimage"));
        QCOMPARE(f.page->getInputResultId(), current("croppedimage")); // was none
        QVERIFY(held.deliver(QString::fromStdString(current("croppedimage"))) >= 1);
        QVERIFY(shows("outputView", current("croppedimage")));
        // Both sides from one run: both show the one image.
        f.page->update(3);
        QCOMPARE(f.page->getPendingInputId(), f.page->getPendingOutputId());
        answered(&PageParametersWidget::getOutputResultId, f.page->getOutputResultId());
        QCOMPARE(f.page->getInputResultId(), f.page->getOutputResultId());
        QVERIFY(held.deliver(QString::fromStdString(f.page->getOutputResultId())) >= 1);
        QVERIFY(shows("inputView", f.page->getInputResultId()));
        QVERIFY(shows("outputView", f.page->getOutputResultId())); // was the image before
    }

    // Alternatives offered by a "choose" menu; choosing one rebuilds the roadmap and keeps the row.
    void chooseAnotherAlgorithm()
    {
        ParametersFixture f;
        f.p.folder.writeFile("info/zz_pages.xml", R"(<xal_meta_data>
  <xal_algorithm id="pages_threshold"><screen_name>Plain threshold</screen_name>
    <parameter id="level" screen_name="Level" value_type="int" category="Threshold" default_value="128">
      <value>0</value><value>255</value></parameter></xal_algorithm>
</xal_meta_data>)");
        QVERIFY(f.open({"pages_threshold"}, {"totalrootlength"}));
        f.page->show();
        // The program's own producer of the mask is its default, the fixture an alternative,
        // although the fixture's name sorts first.
        QCOMPARE(f.rows(), (QStringList{"root_segmentation", "root_skeletonization"}));
        auto* button = qobject_cast<QPushButton*>(f.table()->cellWidget(0, 1));
        QVERIFY(button);
        QCOMPARE(button->text(), QString("choose"));
        QVERIFY(!f.table()->cellWidget(1, 1));  // the skeleton has no alternative
        QMenu* menu = button->menu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        QAction* threshold = menu->actions().at(0);
        QCOMPARE(threshold->text(), QString("Plain threshold"));
        QCOMPARE(menu->actions().at(1)->data().toString(), QString("root_segmentation"));

        f.table()->setCurrentCell(1, 0);
        QSignalSpy rebuilt(f.session(), &XalSession::roadmapUpdated);
        QPointer<QPushButton> oldButton(button);
        QPointer<QMenu> oldMenu(menu);
        threshold->trigger();  // as from inside the open menu
        QCOMPARE(rebuilt.count(), 1);  // one output type, one rebuild
        QVERIFY(oldButton && oldMenu);  // not deleted under the open menu
        QCOMPARE(f.session()->getDefaultAlgorithms().at("rootmaskimage"), std::string("pages_threshold"));
        QCOMPARE(f.rows(), (QStringList{"pages_threshold", "root_skeletonization"}));
        QCOMPARE(f.table()->currentRow(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!oldButton && !oldMenu);
        QVERIFY(qobject_cast<QPushButton*>(f.table()->cellWidget(0, 1)));
    }

    void actionCombo()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        f.page->show();
        QComboBox* actions = f.combo("actionCombo");
        QCOMPARE(f.entries("actionCombo"),
                 (QStringList{"Change", "Restore defaults", "Load configuration", "Save configuration"}));

        // Restore defaults: the values come back and the current step stays selected.
        f.table()->setCurrentCell(1, 0);
        XalAlgorithmParameterInfo* spur = f.parameter("root_skeletonization", "min_spur_length");
        spur->handleValueChanged(QString("3"));
        QCOMPARE(f.session()->getConfiguration().getParameter<std::string>("root_skeletonization", "min_spur_length"),
                 std::string("3"));
        actions->setCurrentIndex(1);
        QCOMPARE(actions->currentIndex(), 0);
        QCOMPARE(spur->value, spur->defaultValue);
        QCOMPARE(f.session()->getConfiguration().getParameter<std::string>("root_skeletonization", "min_spur_length"),
                 spur->defaultValue.toStdString());
        QCOMPARE(f.table()->currentRow(), 1);

        // A cancelled file dialog: the combo is back on "Change" all the same.
        const int opened = f.p.s.dialogs->count("getOpenFileName");
        const int saved = f.p.s.dialogs->count("getSaveFileName");
        actions->setCurrentIndex(2);
        QCOMPARE(f.p.s.dialogs->count("getOpenFileName"), opened + 1);
        QCOMPARE(actions->currentIndex(), 0);
        actions->setCurrentIndex(3);
        QCOMPARE(f.p.s.dialogs->count("getSaveFileName"), saved + 1);
        QCOMPARE(actions->currentIndex(), 0);

        QSignalSpy modes(f.session(), &XalSession::modeChanged);
        f.page->findChild<QPushButton*>("detailedViewButton")->click();
        QCOMPARE(modes.count(), 1);
        QCOMPARE(modes.at(0).at(0).toString(), QString("page_algos"));
    }

    // Held images choose the preview family; a ruler click, with any button, too.
    void heldImagesChooseTheFamily()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"networkarea"}));
        f.page->show();
        const std::list<std::string> families = f.project()->getSourceIds();
        QCOMPARE(f.page->getPreviewFamilyId(), families.front());

        const std::string last = families.back();
        const std::string raw = f.project()->getProperDataFromFamily(last, "rawimage", Orvex::dr_prod);
        QVERIFY(f.project()->trackData(raw));
        const std::string ticket = f.page->getPendingOutputId();
        f.session()->raiseTrackedDataChanged();
        QCOMPARE(f.page->getPreviewFamilyId(), last);
        QCOMPARE(f.page->getPendingOutputId(), ticket);  // a visible page waits for the next show
        f.page->hide();
        f.page->show();
        QVERIFY(f.page->getPendingOutputId() != ticket);

        QTRY_VERIFY_WITH_TIMEOUT(f.view("outputView")->getPixmapItem(), kRunTimeoutMs);
        const std::string second = *std::next(families.begin());
        const std::string secondRaw = f.project()->getProperDataFromFamily(second, "rawimage", Orvex::dr_prod);
        f.page->handlePreviewDataChanged(QString::fromStdString(secondRaw), Qt::RightButton);
        QCOMPARE(f.page->getPreviewFamilyId(), second);
        QVERIFY(!f.view("outputView")->getPixmapItem());
        QVERIFY(!f.view("inputView")->getPixmapItem());
        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
    }

    // A preview never writes production data: not when its algorithm fails, not when its
    // roadmap cannot be built, not without images.
    void failedPreviewsWriteNoProductionData()
    {
        ParametersFixture f;
        QVERIFY(f.open({"pages_failing"}, {"totalrootlength"}));
        f.session()->handleAlgorithmSelected("rootmaskimage", "pages_failing"); // an alternative: chosen
        const int production = f.count(Orvex::dr_prod);
        QSignalSpy families(f.session(), &XalSession::familyComputed);
        QSignalSpy status(f.session(), &XalSession::statusMessage);
        f.page->show();
        QCOMPARE(f.rows().first(), QString("root_skeletonization"));  // the failing one has no parameters
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 1, kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        QVERIFY(f.page->getOutputResultId().empty());
        QVERIFY(!f.view("outputView")->getPixmapItem());
        QCOMPARE(f.count(Orvex::dr_prod), production);
        // The throwing step is told on the status line, by name and with its reason.
        QCOMPARE(status.count(), 1);
        const QString told = status.first().first().toString();
        QVERIFY2(told.startsWith("Preview failed: ") && told.contains("fails on purpose"), qPrintable(told));

        // A type that nothing produces: the roadmap cannot be built and nothing starts.
        const std::string ticket = f.page->getPendingOutputId();
        f.combo("outputCombo")->addItem("nosuchimage");
        f.combo("outputCombo")->setCurrentIndex(f.combo("outputCombo")->count() - 1);
        QCOMPARE(f.page->getPreviewOutputType(), std::string("nosuchimage"));
        QCOMPARE(f.page->getPendingOutputId(), ticket);
        QCOMPARE(f.session()->getRuntime()->getCoreJobsRunning(), 0);
        QCOMPARE(f.count(Orvex::dr_prod), production);
    }

    // An edit out of its range makes the preview fail: the status line says so with the step's
    // screen name and the reason, without a box; the next preview that works takes it back, and a
    // preview that works says nothing.
    void aFailedPreviewIsToldOnTheStatusLine()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        QSignalSpy status(f.session(), &XalSession::statusMessage);
        QSignalSpy withdrawn(f.session(), &XalSession::statusMessageWithdrawn);
        f.page->show();
        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        QCOMPARE(status.count(), 0);
        QCOMPARE(withdrawn.count(), 0);

        const std::size_t boxes = f.p.s.dialogs->calls.size();
        f.parameter("root_segmentation", "fixed_threshold")->handleValueChanged(QString("300"));
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, kRunTimeoutMs);
        const QString told = status.first().first().toString();
        QVERIFY2(told.startsWith("Preview failed: Root segmentation: ") && told.contains("fixed_threshold") &&
                     told.contains("300"),
                 qPrintable(told));
        QCOMPARE(f.p.s.dialogs->calls.size(), boxes);
        QCOMPARE(withdrawn.count(), 0);

        f.parameter("root_segmentation", "fixed_threshold")->handleValueChanged(QString("40"));
        QTRY_COMPARE_WITH_TIMEOUT(withdrawn.count(), 1, kRunTimeoutMs);
        QCOMPARE(withdrawn.first().first().toString(), told);
        QTRY_VERIFY_WITH_TIMEOUT(f.view("outputView")->getPixmapItem(), kRunTimeoutMs);
        QCOMPARE(status.count(), 1);
    }

    // A configuration value the plug-ins read as an integer ("300.0") or refuse by name (beyond
    // int) stays as it is while the page shows it; the user's edit is what writes.
    void showingTheParametersRewritesNothing()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        Orvex::OxConfiguration& configuration = f.session()->getConfiguration();
        configuration.setParameter<std::string>("root_segmentation", "min_particle_size", "300.0");
        configuration.setParameter<std::string>("root_segmentation", "fixed_threshold", "99999999999");
        f.session()->getAlgorithmTreeNode("root_segmentation")->readConfig(configuration);
        auto stored = [&](const char* algorithm, const char* key) {
            return configuration.getParameter<std::string>(algorithm, key);
        };
        f.page->show();
        auto* tree = f.page->findChild<ParametersTreeWidget*>("parameterTree");
        QCOMPARE(tree->getAlgorithmId(), std::string("root_segmentation"));
        auto* slider = qobject_cast<QSlider*>(tree->itemWidget(tree->rowOf(f.parameter("root_segmentation", "min_particle_size")), 2));
        QVERIFY(slider);
        QCOMPARE(slider->value(), 300);
        f.table()->setCurrentCell(1, 0);
        QCOMPARE(tree->getAlgorithmId(), std::string("root_skeletonization"));
        f.table()->setCurrentCell(0, 0);
        QCOMPARE(stored("root_segmentation", "min_particle_size"), std::string("300.0"));
        QCOMPARE(stored("root_segmentation", "fixed_threshold"), std::string("99999999999"));

        slider = qobject_cast<QSlider*>(tree->itemWidget(tree->rowOf(f.parameter("root_segmentation", "min_particle_size")), 2));
        slider->setValue(301);
        QCOMPARE(stored("root_segmentation", "min_particle_size"), std::string("301"));
    }

    // File > New after a preview of project 1, then an import of photographs: nothing of project 1
    // stays on the page, an edit on the empty project starts nothing and blames nothing, and the
    // import brings the roadmap, the steps, a preview of the new project's first family and the
    // run report's activities.
    void aNewProjectIsFollowed()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"totalrootlength"}));
        PageRunReportNS::PageRunReportWidget run(f.session());
        run.show();
        auto* activities = run.findChild<QTextBrowser*>("activitiesView");
        QVERIFY(!activities->toPlainText().contains("No activities"));
        f.page->show();
        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        const std::string oldFamily = f.page->getPreviewFamilyId();

        f.p.s.dialogs->answerFile(f.p.folder.file("second"));
        f.session()->handleCreateProject();
        QVERIFY(f.project()->getSourceIds().empty());
        QVERIFY(f.rows().isEmpty());  // an empty project's roadmap has no steps
        auto* tree = f.page->findChild<ParametersTreeWidget*>("parameterTree");
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(f.page->getPreviewFamilyId().empty());
        QVERIFY(!f.view("inputView")->getPixmapItem());
        QVERIFY(!f.view("outputView")->getPixmapItem());
        QVERIFY(f.page->getPendingOutputId().empty());
        QVERIFY(activities->toPlainText().contains("No activities"));
        f.parameter("root_segmentation", "min_particle_size")->handleValueChanged(QString("20"));
        QVERIFY(f.page->getPendingOutputId().empty());
        QCOMPARE(logged("recursion"), 0);

        // Other photographs: the last of the samples alone.
        const QFileInfoList photos =
            QDir(f.p.folder.file("samples")).entryInfoList({"*.jpg"}, QDir::Files, QDir::Name);
        QVERIFY(photos.size() >= 2);
        f.p.s.dialogs->answerPaths({photos.last().absoluteFilePath()});
        f.session()->handleUploadImages();
        QTRY_VERIFY_WITH_TIMEOUT(!f.session()->getRoadmap()->getSteps().empty(), kRunTimeoutMs);
        QCOMPARE(f.rows(), (QStringList{"root_segmentation", "root_skeletonization"}));
        QCOMPARE(tree->getAlgorithmId(), std::string("root_segmentation"));
        QVERIFY(!activities->toPlainText().contains("No activities"));
        const std::string first = f.project()->getSourceIds().front();
        QVERIFY(first != oldFamily);
        QCOMPARE(f.page->getPreviewFamilyId(), first);
        QVERIFY(!f.page->getPendingOutputId().empty());
        QTRY_VERIFY_WITH_TIMEOUT(f.view("inputView")->getPixmapItem() && f.view("outputView")->getPixmapItem(),
                                 kRunTimeoutMs);
        QCOMPARE(f.view("outputView")->getDataId(), first);
        QCOMPARE(f.project()->getTypeName(f.page->getOutputResultId()), std::string("rootmaskimage"));
        QCOMPARE(logged("recursion"), 0);
    }

    void noImagesNoPreview()
    {
        ParametersFixture f;
        QVERIFY(f.open({}, {"networkarea"}, false));
        f.page->show();
        f.page->update(3);
        QVERIFY(f.page->getPendingOutputId().empty());
        QVERIFY(f.page->getPreviewFamilyId().empty());
    }
};

QTEST_MAIN(PagesParametersTest)
#include "pages_parameters_test.moc"
