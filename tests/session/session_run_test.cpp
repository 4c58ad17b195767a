// Roadmap, runs and progress, and the run report, with the reference plug-ins on (reduced copies
// of) the sample photographs.

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "executionroadmap.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"
#include "sessiontestutil.h"
#include "thumbnailcomputationthread.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"

using namespace xalsessiontest;
using Orvex::Kernel::OxProject;

namespace {

const int kRunTimeoutMs = 240000; // sanitizer builds are slow

// Copies of the sample photographs, a quarter of their size, in folder/samples.
QStringList writeSmallSamples(SessionTestFolder& folder)
{
    QDir(folder.path()).mkpath("samples");
    QStringList written;
    const QFileInfoList photos = QDir(sourcePath("runtime/samples")).entryInfoList({"*.jpg"}, QDir::Files, QDir::Name);
    for (const QFileInfo& photo : photos) {
        cv::Mat image = cv::imread(photo.absoluteFilePath().toStdString(), cv::IMREAD_COLOR);
        if (image.empty())
            continue;
        cv::Mat small;
        cv::resize(image, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
        const QString target = folder.file("samples/" + photo.fileName());
        if (cv::imwrite(target.toStdString(), small))
            written << target;
    }
    return written;
}

// A started session with the reference plug-ins and a new project holding the small samples.
struct SampleProject
{
    SessionTestFolder folder;
    SessionUnderTest s;
    QStringList photos;

    // The session started, the small samples written; no project yet.
    bool start()
    {
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        photos = writeSmallSamples(folder);
        return photos.size() == 3 && s.start() == "ok";
    }
    bool open()
    {
        if (!start())
            return false;
        s.dialogs->answerFile(folder.file("project"));
        s->handleCreateProject();
        if (!s->getProject())
            return false;
        return s->getRuntime()->uploadImages({folder.file("samples").toStdString()}) &&
               s->getProject()->getSourceIds().size() == 3;
    }
    OxProject* project() { return s->getProject(); }
};

QStringList stepIds(Orvex::Kernel::OxExecutionRoadMap* roadmap)
{
    QStringList ids;
    for (const auto& step : roadmap->getSteps())
        ids << QString::fromStdString(step.getOperatorId());
    return ids;
}

// Result ids of a type for each family of the project, production role.
int familiesWith(OxProject* project, const std::string& type)
{
    int n = 0;
    for (const std::string& family : project->getSourceIds())
        n += project->getProperDataFromFamily(family, type, Orvex::dr_prod).empty() ? 0 : 1;
    return n;
}

} // namespace

class SessionRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>(); }

    void selectRebuildAndRunOnAllThenOnHeldImages()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        QSignalSpy updated(s, &XalSession::roadmapUpdated);
        QSignalSpy busy(s, &XalSession::busyStatusChanged);
        QSignalSpy reloads(s, &XalSession::projectLoaded);
        QSignalSpy progress(s, &XalSession::computationStatusChange);
        QSignalSpy families(s, &XalSession::familyComputed);

        s->selectFeature("networkarea");
        QCOMPARE(updated.count(), 1);
        QCOMPARE(stepIds(s->getRoadmap()), (QStringList{"root_cropping", "root_segmentation", "root_mask_traits"}));
        QCOMPARE(s->getRoadmap()->getScope(), std::string("query=all"));

        s->handleRunStopComputation();
        QVERIFY(s->getRoadmap()->isTicketAssigned());
        // Finished families are always reported; a run this long is also seen by the monitor's
        // polling, which opens and closes the busy state.
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 3 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(busy.count() >= 2, kRunTimeoutMs);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        QVERIFY(!s->isBusy());
        QCOMPARE(progress.last().at(1).toInt(), 1000);
        QVERIFY(!reloads.isEmpty());
        QCOMPARE(reloads.last().at(0).toBool(), false); // the end of a run reloads the pages
        QCOMPARE(familiesWith(p.project(), "networkarea"), 3);
        QCOMPARE(families.count(), 3);
        QCOMPARE(families.at(0).at(0).toString(), QString::fromStdString(s->getRoadmap()->getTicket()));

        // Hold one image and compute a further feature on it alone.
        const std::string held = p.project()->getSourceDataIds(p.project()->getSourceIds().back(), Orvex::dr_prod).front();
        QVERIFY(p.project()->trackData(held));
        s->selectFeature("totalrootlength");
        const std::string allTicket = s->getRoadmap()->getTicket();
        families.clear();
        busy.clear();
        s->handleRunStopSubsetComputation();
        // Its earlier steps are done already: the run may end between two polls of the monitor,
        // so it is followed through the finished families.
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 1 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        QCOMPARE(familiesWith(p.project(), "totalrootlength"), 1);
        QVERIFY(!p.project()->getProperDataFromFamily(p.project()->getDataFamilyId(held), "totalrootlength",
                                                      Orvex::dr_prod).empty());
        QCOMPARE(families.count(), 1);
        QCOMPARE(families.at(0).at(1).toString(), QString::fromStdString(p.project()->getDataFamilyId(held)));
        // The session's own roadmap keeps its scope; the copy ran under another ticket.
        QCOMPARE(s->getRoadmap()->getScope(), std::string("query=all"));
        QVERIFY(families.at(0).at(0).toString().toStdString() != allTicket);

        // The results reach project.xml (the progress reports save in the background).
        s->waitForProjectSaves();
        QTRY_VERIFY_WITH_TIMEOUT(p.folder.readFile("project/project.xml").contains("totalrootlength"), 10000);
    }

    void runsThatHaveNothingToDo()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        QSignalSpy status(s, &XalSession::statusMessage);
        // No feature checked: the roadmap of the new project has no steps; nothing starts.
        s->handleRunStopComputation();
        QCOMPARE(logged("Nothing to compute"), 1);
        s->selectFeature("networkarea");
        // No test images held.
        s->handleRunStopSubsetComputation();
        QCOMPARE(logged("no test images"), 1);
        QCOMPARE(s->getRuntime()->getCoreJobsRunning(), 0);
        QVERIFY(!s->getRoadmap()->isTicketAssigned());

        // Each time the user is told why, in a box and on the status line.
        QList<ScriptedDialogs::Call> warnings;
        for (const ScriptedDialogs::Call& call : p.s.dialogs->calls)
            if (call.kind == "warning")
                warnings << call;
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.at(0).title, QString("Nothing to compute"));
        QVERIFY(warnings.at(0).text.contains("no trait is checked"));
        QCOMPARE(warnings.at(1).title, QString("Nothing to compute"));
        QVERIFY(warnings.at(1).text.contains("no test images are held"));
        QCOMPARE(status.count(), 2);
        QVERIFY(status.at(1).at(0).toString().startsWith("Nothing to compute: no test images"));
    }

    // Images the analysis failed on are counted and named when the run ends, each with the
    // reason its image could not be read.
    void aRunTellsWhichImagesFailed()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        // A photograph that is no picture at all, and one cut short (as a copy interrupted
        // halfway leaves it), imported with the others.
        p.folder.writeFile("broken/broken.jpg", QByteArray(4096, 'x'));
        QFile whole(p.photos.first());
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        p.folder.writeFile("broken/cut.jpg", bytes.left(bytes.size() / 2));
        QVERIFY(s->getRuntime()->uploadImages({p.folder.file("broken").toStdString()}));
        QCOMPARE(p.project()->getSourceIds().size(), size_t(5));
        s->selectFeature("networkarea");
        QSignalSpy families(s, &XalSession::familyComputed);
        QSignalSpy status(s, &XalSession::statusMessage);
        s->handleRunStopComputation();
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 5 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(p.s.dialogs->count("warning") == 1, 10000);
        const auto* box = p.s.dialogs->last("warning");
        QCOMPARE(box->title, QString("Run finished with failures"));
        QVERIFY2(box->text.contains("The analysis failed on 2 images, whose results"), qPrintable(box->text));
        QVERIFY2(box->text.contains("broken.jpg ("), qPrintable(box->text));
        // The failed step as the metadata files name it.
        QVERIFY2(box->text.contains("broken.jpg (Cropping)"), qPrintable(box->text));
        QVERIFY2(!box->text.contains("(root_"), qPrintable(box->text));
        // The log by its whole path, in the box and on the status line (whose tool tip holds it all).
        const QString log = p.folder.file("xal.log");
        QVERIFY2(box->text.contains("(see " + log + " for every step)"), qPrintable(box->text));
        // The line of the cut photograph says what is wrong with its file, not what the step
        // that could not get it complained of.
        QString cutLine;
        for (const QString& line : box->text.split('\n'))
            if (line.startsWith("broken/cut.jpg ("))
                cutLine = line;
        QVERIFY2(cutLine.contains("/broken/cut.jpg) is incomplete: it ends before its image does"),
                 qPrintable(box->text));
        QVERIFY2(!box->text.contains("Null data supplied"), qPrintable(box->text));
        for (const QString& photo : p.photos)
            QVERIFY2(!box->text.contains(QFileInfo(photo).fileName()), qPrintable(box->text));
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().at(0).toString(), "The run failed on 2 images, see " + log);
        QCOMPARE(familiesWith(p.project(), "networkarea"), 3);
    }

    // Every step that failed on an image is told, the images in the order of their labels (not
    // of their paths, nor of the order they finished in); the steps that could not run because
    // an earlier one failed are not told again.
    void aRunTellsEveryFailingStepInLabelOrder()
    {
        if (!QFile::exists(testPluginFolder("lab_plugins") + "/liblab_failing_one.so"))
            QSKIP("the lab test plug-ins are not built in this configuration");
        SampleProject p;
        p.folder.linkPlugins(testPluginFolder("lab_plugins"), {"lab_failing_one", "lab_failing_two"});
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        // Two more photographs whose labels ("zz/a.jpg", "aa/b.jpg") sort the other way round
        // than their paths.
        QFile photo(p.photos.first());
        QVERIFY(photo.open(QIODevice::ReadOnly));
        const QByteArray bytes = photo.readAll();
        p.folder.writeFile("more/p/zz/a.jpg", bytes);
        p.folder.writeFile("more/q/aa/b.jpg", bytes);
        QVERIFY(s->getRuntime()->uploadImages({p.folder.file("more").toStdString()}));
        QCOMPARE(p.project()->getSourceIds().size(), size_t(5));
        s->selectFeature("labfailone");
        s->selectFeature("labfailtwo");
        QSignalSpy families(s, &XalSession::familyComputed);
        s->handleRunStopComputation();
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 5 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(p.s.dialogs->count("warning") == 1, 10000);
        const auto* box = p.s.dialogs->last("warning");
        QCOMPARE(box->title, QString("Run finished with failures"));
        QVERIFY2(box->text.contains("The analysis failed on 5 images, whose results"), qPrintable(box->text));
        QStringList labels;
        for (const QString& photoPath : p.photos)
            labels << "samples/" + QFileInfo(photoPath).fileName();
        labels.prepend("aa/b.jpg");
        labels.append("zz/a.jpg");
        QStringList expected;
        for (const QString& label : labels)
            for (const char* step : {"lab_failing_one", "lab_failing_two"})
                expected << QStringLiteral("%1 (%2): Algorithm crashed: %2 cannot measure this image").arg(label, step);
        QStringList shown;
        for (const QString& line : box->text.split('\n'))
            if (line.contains(" cannot measure this image"))
                shown << line;
        QCOMPARE(shown, expected);
    }

    // A transform applied from its panel that fails on an image is told in the run's box, its
    // step named once by its screen name: the plug-in's text does not name it again.
    void aFailingTransformIsToldNamingItsStepOnce()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        s->getConfiguration().setParameter<int>("transform_manual_cropping", "cropping_left", 100000);
        s->getConfiguration().setParameter<int>("transform_manual_cropping", "cropping_width", 10);
        s->getConfiguration().setParameter<int>("transform_manual_cropping", "cropping_height", 10);
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(s->createRoadmap());
        QVERIFY(roadmap);
        const std::string raw = p.project()->getProperDataFromFamily(p.project()->getSourceIds().front(), "rawimage",
                                                                     Orvex::dr_prod);
        roadmap->setScopeData(raw);
        roadmap->transformData("transform_manual_cropping", raw, true);
        QSignalSpy families(s, &XalSession::familyComputed);
        QVERIFY(!s->computeOutput(roadmap.get()).empty());
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 1 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(p.s.dialogs->count("warning") == 1, 10000);
        const auto* box = p.s.dialogs->last("warning");
        QCOMPARE(box->title, QString("Run finished with failures"));
        QVERIFY2(box->text.contains("(Manual cropping): cropping rectangle (100000 0 10 10) lies outside the image"),
                 qPrintable(box->text));
        QCOMPARE(box->text.count("cropping rectangle"), 1);
        QVERIFY2(!box->text.contains("transform_manual_cropping"), qPrintable(box->text));
    }

    // A roadmap built before there was anything to resolve it on (no project, no images) is
    // rebuilt when the run starts.
    void stepsAreRebuiltWhenTheRunStarts()
    {
        SampleProject p;
        QVERIFY(p.start());
        SessionTestFolder& folder = p.folder;
        SessionUnderTest& s = p.s;
        s->selectFeature("networkarea"); // no project yet: the kernel cannot resolve, logged
        QCOMPARE(logged("Roadmap error"), 1);
        s.dialogs->answerFile(folder.file("project"));
        s->handleCreateProject();
        QVERIFY(s->getRoadmap()->getSteps().empty()); // an empty project: nothing to resolve on
        s->handleRunStopComputation();                // and nothing to run on: the user is told
        QVERIFY(s.dialogs->last("warning"));
        QCOMPARE(s.dialogs->last("warning")->text, QString("Nothing to compute: the project holds no images. "
                                                           "Import images first."));
        QVERIFY(s->getRuntime()->uploadImages({folder.file("samples").toStdString()}));
        QSignalSpy families(s.session.get(), &XalSession::familyComputed);
        s->handleRunStopComputation();
        QCOMPARE(stepIds(s->getRoadmap()).size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 3 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        QCOMPARE(familiesWith(s->getProject(), "networkarea"), 3);
    }

    // A roadmap asked for while the project has no images (traits checked before File > New, or
    // a configuration loaded into the new project) waits for them: the import that brings them
    // rebuilds it, and the kernel is never asked to resolve steps on nothing.
    void stepsAreRebuiltWhenImagesArrive_data()
    {
        QTest::addColumn<bool>("byConfiguration");
        QTest::newRow("traits checked before the new project") << false;
        QTest::newRow("configuration loaded into the new project") << true;
    }
    void stepsAreRebuiltWhenImagesArrive()
    {
        QFETCH(bool, byConfiguration);
        SampleProject p;
        QVERIFY(p.start());
        SessionTestFolder& folder = p.folder;
        SessionUnderTest& s = p.s;
        s.dialogs->answerFile(folder.file("first"));
        s->handleCreateProject();
        QVERIFY(s->getRuntime()->uploadImages({folder.file("samples").toStdString()}));
        s->selectFeature("networkarea");
        QCOMPARE(stepIds(s->getRoadmap()).size(), 3);
        if (byConfiguration) {
            s.dialogs->answerFile(folder.file("setup.xml"));
            s->handleSaveConfiguration();
            s->deselectFeature("networkarea");
        }

        s.dialogs->answerFile(folder.file("second"));
        s->handleCreateProject();
        if (byConfiguration) {
            s.dialogs->answerFile(folder.file("setup.xml"));
            s->handleOpenConfiguration();
            QCOMPARE(s->getFeatureTreeNode("networkarea")->getChecked(), Qt::Checked);
        }
        QVERIFY(s->getRoadmap()->getSteps().empty()); // nothing to resolve on yet
        QCOMPARE(logged("recursion"), 0);
        QCOMPARE(logged("Roadmap error"), 0);

        QSignalSpy updated(s.session.get(), &XalSession::roadmapUpdated);
        s.dialogs->answerPaths({folder.file("samples")});
        s->handleUploadImages();
        QTRY_COMPARE_WITH_TIMEOUT(stepIds(s->getRoadmap()).size(), 3, kRunTimeoutMs);
        QCOMPARE(updated.count(), 1);
        // Later reloads of the project keep the roadmap as it is.
        s->doReloadProject();
        QCOMPARE(updated.count(), 1);
    }

    // Progress reports with a project open: busy state, signals, reloads.
    void progressReports_data()
    {
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<QList<bool>>("reloads"); // whether each report reloaded the pages
        QTest::newRow("a run") << QList<int>{0, 300, 350, 500, 1000} << QList<bool>{false, true, false, true, true};
        QTest::newRow("100 apart is not enough") << QList<int>{0, 100, 201, 301} << QList<bool>{false, false, true, false};
        QTest::newRow("the end of a run always reloads") << QList<int>{0, 950, 1000}
                                                         << QList<bool>{false, true, true};
    }
    void progressReports()
    {
        QFETCH(QList<int>, reports);
        QFETCH(QList<bool>, reloads);
        SessionTestFolder folder;
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        QVERIFY(s->getRuntime()->createProject(folder.file("project").toStdString()));
        QSignalSpy loaded(s.session.get(), &XalSession::projectLoaded);
        // The pages are told that these reloads are a run's reports, and only while they go out.
        QList<bool> reporting;
        QObject::connect(s.session.get(), &XalSession::projectLoaded, s.session.get(),
                         [&] { reporting << s->isReportingRun(); });
        for (int i = 0; i < reports.size(); ++i) {
            loaded.clear();
            s->handleComputationStatusChanged(reports[i], 5);
            QCOMPARE(loaded.count(), reloads[i] ? 1 : 0);
            QCOMPARE(s->isBusy(), reports[i] != 1000);
            QVERIFY(!s->isReportingRun());
        }
        QVERIFY(!reporting.isEmpty() && !reporting.contains(false));
        s->doReloadProject();
        QCOMPARE(reporting.last(), false);
    }

    void busySignalsOpenAndCloseARun()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QSignalSpy status(s.session.get(), &XalSession::computationStatusChange);
        QSignalSpy busy(s.session.get(), &XalSession::busyStatusChanged);
        QSignalSpy loaded(s.session.get(), &XalSession::projectLoaded);
        s->handleComputationStatusChanged(1000, 0); // the monitor's first pass while idle
        QCOMPARE(busy.count(), 0);
        QCOMPARE(status.count(), 1);
        s->handleComputationStatusChanged(0, -1);
        s->handleComputationStatusChanged(500, 20);
        s->handleComputationStatusChanged(1000, 0);
        QCOMPARE(busy.count(), 2);
        QCOMPARE(busy.at(0), (QList<QVariant>{true, -1}));
        QCOMPARE(busy.at(1), (QList<QVariant>{false, 0}));
        QCOMPARE(status.at(2), (QList<QVariant>{true, 500, 20}));
        QCOMPARE(loaded.count(), 0); // no project: no reloads
    }

    // What changed during a run reaches project.xml with the next report (written in the
    // background); a report of 0 saves nothing.
    void progressReportsSaveTheProject()
    {
        SampleProject p;
        QVERIFY(p.open()); // one path imported: not saved yet
        QVERIFY(!p.folder.readFile("project/project.xml").contains("B_osr_0091"));
        p.s->handleComputationStatusChanged(0, -1);
        p.s->waitForProjectSaves();
        QVERIFY(!p.folder.readFile("project/project.xml").contains("B_osr_0091"));
        p.s->handleComputationStatusChanged(40, 10); // saved in the background
        p.s->waitForProjectSaves();
        QVERIFY(p.folder.readFile("project/project.xml").contains("B_osr_0091"));
    }

    void runReport()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        QString activities, warnings;
        s->getInfoAboutRun(activities, warnings); // empty roadmap
        QCOMPARE(activities, QString("<h2>Activities</h2><ul><p>3 images of which 0 are test images to be processed "
                                     "by:</p><li>No activities</li></ul>"));
        QCOMPARE(warnings, QString("<font color='red'><h2>Warnings</h2></font><ul><li>Not all input data has scale "
                                   "assigned!</li></ul>"));

        s->selectFeature("networkarea");
        p.project()->trackData(p.project()->getSourceDataIds(p.project()->getSourceIds().front(), Orvex::dr_prod).front());
        s->getInfoAboutRun(activities, warnings);
        QCOMPARE(activities, QString("<h2>Activities</h2><ul><p>3 images of which 1 is a test image to be processed "
                                     "by:</p><li>Cropping</li><li>Root segmentation</li><li>Root mask traits</li></ul>"));
        QCOMPARE(warnings, QString("<font color='red'><h2>Warnings</h2></font><ul><li>Not all input data has scale "
                                   "assigned!</li><li>Default configuration not changed for:</li><ul><li>Root "
                                   "segmentation</li></ul></ul>"));

        // A changed parameter takes the algorithm off the list.
        s->getAlgorithmTreeNode("root_segmentation")->parameters.first()->handleValueChanged(QString("darker"));
        s->getInfoAboutRun(activities, warnings);
        QCOMPARE(warnings, QString("<font color='red'><h2>Warnings</h2></font><ul><li>Not all input data has scale "
                                   "assigned!</li></ul>"));

        // A step without a node is left out of the report (and logged by the look-up).
        s->getRoadmap()->getSteps().push_back(Orvex::Kernel::ExecutionStep("gone_algorithm"));
        s->getInfoAboutRun(activities, warnings);
        QVERIFY(activities.endsWith("<li>Root mask traits</li></ul>"));
        QCOMPARE(logged("Algorithm id [gone_algorithm] not found"), 1);
        QCOMPARE(s->getRoadmapAlgorithmsInfo(*s->getRoadmap()).size(), 4);
        QVERIFY(s->getRoadmapAlgorithmsInfo(*s->getRoadmap()).last() == nullptr);
    }

    void emptySelected()
    {
        SampleProject p;
        QVERIFY(p.open());
        QSignalSpy tracked(p.s.session.get(), &XalSession::trackedDataChanged);
        p.project()->trackData(p.project()->getSourceDataIds(p.project()->getSourceIds().front(), Orvex::dr_prod).front());
        p.s->handleEmptySelected();
        QVERIFY(p.project()->trackedData().empty());
        QCOMPARE(tracked.count(), 1);
    }

    // The project inside the tree it imports from (exp1/project, photographs in exp1): importing
    // the tree again after a run takes the new photographs and the one the user keeps in the
    // project folder, never the project's own data files and thumbnails, nor the images an export
    // inside the tree copied; the note counts them by why.
    void importLeavesTheProgramsOwnFilesOut()
    {
        SampleProject p;
        QVERIFY(p.start());
        XalSession* s = p.s.session.get();
        const QString tree = p.folder.file("samples");
        const QString projectFolder = tree + "/project";
        p.s.dialogs->answerFile(projectFolder);
        s->handleCreateProject();
        QVERIFY(s->getProject());
        const auto importTree = [&]() -> QString {
            p.s.dialogs->answerPaths({tree});
            s->handleUploadFolders();
            if (!QTest::qWaitFor([&] { return !s->isImporting(); }, 60000))
                return QStringLiteral("(still importing)");
            return s->getStatusNote();
        };
        QCOMPARE(importTree(), QString("Imported 3 images"));

        s->selectFeature("networkarea");
        QSignalSpy families(s, &XalSession::familyComputed);
        s->handleRunStopComputation();
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 3 && s->getRuntime()->getCoreJobsRunning() == 0, kRunTimeoutMs);
        s->waitForProjectSaves();
        // Thumbnails of the photographs and of a result, cached in the project folder.
        // Counted on this thread: the provider thread emits from its own.
        int computed = 0;
        QObject context;
        connect(s->getThumbnailComputationThread(), &GenericImageProviderThread::imageComputed, &context,
                [&computed] { ++computed; }, Qt::QueuedConnection);
        QStringList pictures;
        for (const std::string& family : p.project()->getSourceIds()) {
            pictures << QString::fromStdString(p.project()->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));
            pictures << QString::fromStdString(p.project()->getProperDataFromFamily(family, "rootmaskimage", Orvex::dr_prod));
        }
        for (const QString& id : pictures)
            s->getThumbnailComputationThread()->computeImage(id, true);
        QTRY_COMPARE(computed, pictures.size());
        // The images exported into a folder of the tree.
        int copied = 0;
        QVERIFY2(s->getRuntime()->exportResultsImg((tree + "/export").toStdString(), {}, "query=all", &copied),
                 s->getRuntime()->getLastError().c_str());
        QVERIFY(copied >= 6);

        // What a write cut short by a kill leaves: an empty file of the project, not an empty photograph.
        p.folder.writeFile("samples/project/B_osr_0091.jpg_rootmaskimage_tpz0000zz.part.png", QByteArray());
        const QStringList images{"*.jpg", "*.png", "*.bmp", "*.tif", "*.tiff", "*.jpeg"};
        const int projectFiles = QDir(projectFolder).entryList(images, QDir::Files).size();
        QVERIFY2(projectFiles >= 6 + 3, qPrintable(QString::number(projectFiles))); // results, thumbnails
        QVERIFY(QFile::exists(projectFolder + "/_" + pictures.front() + ".bmp"));
        int exported = 0;
        QDirIterator walk(tree + "/export", images, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            walk.next();
            ++exported;
        }
        QCOMPARE(exported, copied);

        // A photograph the user keeps in the project folder, and a new plate.
        QVERIFY(QFile::copy(p.photos[0], projectFolder + "/B_osr_0093_day2.jpg"));
        QVERIFY(QDir().mkpath(tree + "/plate3"));
        QVERIFY(QFile::copy(p.photos[1], tree + "/plate3/photo.jpg"));
        QCOMPARE(importTree(), QStringLiteral("Imported 2 images; 3 were already in the project; skipped %1 files of "
                                              "the project itself; skipped %2 images named as the program's output")
                                   .arg(projectFiles)
                                   .arg(exported));
        QStringList names;
        for (const std::string& family : p.project()->getSourceIds())
            names << QDir(tree).relativeFilePath(QDir::cleanPath(QString::fromStdString(family)));
        names.sort();
        QStringList expected;
        for (const QString& photo : p.photos)
            expected << QFileInfo(photo).fileName();
        expected << "plate3/photo.jpg"
                 << "project/B_osr_0093_day2.jpg";
        expected.sort();
        QCOMPARE(names, expected);
        QCOMPARE(logged("is not imported: it is a file of the project"), projectFiles);
        QCOMPARE(logged("is not imported: it is named as the program's output"), exported);
    }

    // Quitting during a run says what OK does and leaves: how many images are not computed yet,
    // and that they keep their earlier results. No image starts while the question is open, so
    // OK leaves exactly those; Cancel lets the run compute them all.
    void quittingDuringARunCountsTheImagesItLeaves()
    {
        SampleProject p;
        QVERIFY(p.start());
        p.s.dialogs->answerFile(p.folder.file("project"));
        p.s->handleCreateProject();
        XalSession* s = p.s.session.get();
        QVERIFY(s->getProject());
        s->getConfiguration().setParameter<int>("core", "thread_pool_size", 1); // one image at a time
        QVERIFY(QDir().mkpath(p.folder.file("plate")));
        for (int copy = 0; copy < 4; ++copy)
            for (const QString& photo : p.photos)
                QVERIFY(QFile::copy(photo, p.folder.file(QString("plate/%1_%2").arg(copy).arg(QFileInfo(photo).fileName()))));
        QVERIFY(s->getRuntime()->uploadImages({p.folder.file("plate").toStdString()}));
        QCOMPARE(p.project()->getSourceIds().size(), size_t(12));
        s->selectFeature("networkarea");
        auto scripted = std::make_unique<BusyDialogs>();
        BusyDialogs* dialogs = scripted.get();
        s->setDialogs(std::move(scripted));
        Orvex::Kernel::OxProcessingCore* core = s->getProcessingCore();
        const QRegularExpression question(
            "^OK stops the run and closes Xalmira\\. ([0-9]+) images are not computed yet: they keep their earlier "
            "results, if any\\. The image being computed now is finished first\\. The project is saved before the "
            "program closes\\.$");
        // The images waiting while the user reads, after long enough for one to be done.
        int waitingThen = -1;
        dialogs->whileAsking = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            waitingThen = core->getNumberOfPendingJobs();
        };

        // Cancel: the run goes on and computes every image.
        QSignalSpy busy(s, &XalSession::busyStatusChanged);
        s->handleRunStopComputation();
        dialogs->answerButton(QMessageBox::Cancel);
        s->handleExit();
        QCOMPARE(dialogs->count("warning"), 1);
        QCOMPARE(dialogs->last("warning")->title, QString("Confirm Exit"));
        QRegularExpressionMatch told = question.match(dialogs->last("warning")->text);
        QVERIFY2(told.hasMatch(), qPrintable(dialogs->last("warning")->text));
        QVERIFY(told.captured(1).toInt() >= 2);
        QCOMPARE(told.captured(1).toInt(), waitingThen);
        QCOMPARE(p.s.session->quitRequests, 0);
        QTRY_VERIFY_WITH_TIMEOUT(familiesWith(p.project(), "networkarea") == 12 && busy.count() >= 2 &&
                                     !busy.last().at(0).toBool() && s->getRuntime()->getCoreJobsRunning() == 0,
                                 kRunTimeoutMs);
        const std::list<std::string> families = p.project()->getSourceIds();
        std::map<std::string, std::string> before;
        for (const std::string& family : families)
            before[family] = p.project()->getProperDataFromFamily(family, "networkarea", Orvex::dr_prod);

        // OK: the images waiting are exactly those left, and they keep their earlier results.
        QSignalSpy status(s, &XalSession::statusMessage);
        s->handleRunStopComputation();
        dialogs->answerButton(QMessageBox::Ok);
        s->handleExit();
        told = question.match(dialogs->last("warning")->text);
        QVERIFY2(told.hasMatch(), qPrintable(dialogs->last("warning")->text));
        const int left = told.captured(1).toInt();
        QCOMPARE(left, waitingThen);
        QTRY_COMPARE_WITH_TIMEOUT(p.s.session->quitRequests, 1, kRunTimeoutMs);
        QCOMPARE(status.last().at(0).toString(),
                 QString("Run stopped, %1 images not computed; saving the project before Xalmira closes...").arg(left));
        int kept = 0;
        for (const std::string& family : families) {
            const std::string now = p.project()->getProperDataFromFamily(family, "networkarea", Orvex::dr_prod);
            QVERIFY(!now.empty());
            kept += now == before[family] ? 1 : 0;
        }
        QCOMPARE(kept, left);
    }

    void computeOutputStampsTheRoadmap()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        QSignalSpy families(s, &XalSession::familyComputed);
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> preview(s->createRoadmap());
        const std::string family = p.project()->getSourceIds().front();
        preview->setScopeFamily(family);
        preview->setDataRole(Orvex::dr_preview);
        preview->compute(std::list<std::string>{"croppedimage"}, s->getDefaultAlgorithms());
        const std::string ticket = s->computeOutput(preview.get());
        QCOMPARE(preview->getTicket(), ticket);
        QTRY_VERIFY_WITH_TIMEOUT(!families.isEmpty(), kRunTimeoutMs);
        QCOMPARE(families.at(0), (QList<QVariant>{QString::fromStdString(ticket), QString::fromStdString(family)}));
        std::list<std::string> results;
        s->getRuntime()->getResults(ticket, family, results);
        QCOMPARE(results.size(), size_t(1));
    }

    // A pool size asked for by the configuration is kept between 1 and 4 times the cores, and the
    // change is logged, before the run starts its jobs.
    void poolSizeIsBounded()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        s->getConfiguration().setParameter<int>("core", "thread_pool_size", 100000);
        s->selectFeature("networkarea");
        s->handleRunStopComputation();
        QTRY_VERIFY_WITH_TIMEOUT(s->getProcessingCore()->getThreadPoolSize() > 0
                                     && s->getRuntime()->getCoreJobsRunning() == 0,
                                 kRunTimeoutMs);
        const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        QCOMPARE(long(s->getProcessingCore()->getThreadPoolSize()), 4 * cores);
        QCOMPARE(logged("thread_pool_size 100000 is more than 4 times"), 1);
        QCOMPARE(familiesWith(p.project(), "networkarea"), 3);
    }

    // As the README says: a configuration with [core] thread_pool_size, named by the setting
    // "startupconfig", gives the runs that many analysis threads.
    void theStartupConfigurationSetsThePoolSize()
    {
        SampleProject p;
        p.folder.writeFile("cores.xml", "<?xml version=\"1.0\"?>\n<configuration>\n  <core>\n"
                                        "    <property name=\"thread_pool_size\" value=\"3\"/>\n"
                                        "  </core>\n</configuration>\n");
        p.folder.writeFile("settings.xml", "<?xml version='1.0'?><appSettings><setting id=\"startupconfig\">" +
                                               p.folder.file("cores.xml").toUtf8() + "</setting></appSettings>");
        QVERIFY(p.open());
        XalSession* s = p.s.session.get();
        s->selectFeature("networkarea");
        s->handleRunStopComputation();
        QTRY_VERIFY_WITH_TIMEOUT(s->getProcessingCore()->getThreadPoolSize() > 0 &&
                                     s->getRuntime()->getCoreJobsRunning() == 0,
                                 kRunTimeoutMs);
        QCOMPARE(s->getProcessingCore()->getThreadPoolSize(), 3);
        QCOMPARE(familiesWith(p.project(), "networkarea"), 3);
    }
};

QTEST_MAIN(SessionRunTest)
#include "session_run_test.moc"
