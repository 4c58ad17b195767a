// Saving and opening configuration files, and the job file beside them.

#include <QSignalSpy>
#include <QTest>

#include "executionroadmap.h"
#include "oxpconfiguration.h"
#include "oxpproject.h"
#include "sessiontestutil.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"

using namespace xalsessiontest;

namespace {

// Builds the expected job file byte for byte: CRLF line ends, a commented upload line and the
// compute types. The config and project paths go in as UTF-8 without escaping, so callers pass
// "&amp;" themselves. targets is the ';'-joined id list, empty when nothing is a target.
QByteArray jobFile(const QString& config, const QString& project, const QString& targets)
{
    return "<?xml version=\"1.0\"?>\r\n<job config=\"" + config.toUtf8() + "\" driver=\"xml\" connection_string=\"" +
           project.toUtf8() + "\">\r\n    <!--upload connection_string=\"folder containing images to analyze\" /-->\r\n"
           "    <compute types=\"" + targets.toUtf8() + "\" />\r\n</job>\r\n";
}

// Lists the ids of fully checked features in getAllFeatures order; partially checked ones are left
// out.
QStringList checkedFeatures(XalSession* s)
{
    QStringList ids;
    for (XalFeatureTreeNode* node : s->getAllFeatures())
        if (node->getChecked() == Qt::Checked)
            ids << QString::fromStdString(node->getNodeId());
    return ids;
}

// The fixture for each test: a scratch folder with the reference plug-ins linked and the reference
// info copied, then a started session. Members are destroyed in reverse order, so the session goes
// before its folder.
struct Setup
{
    SessionTestFolder folder;
    SessionUnderTest s;
    bool start(bool withProject)
    {
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        // start() returns "ok" on success; any other text fails the set-up.
        if (s.start() != "ok")
            return false;
        // With a project, it is created in the folder's "project" subfolder. Tests below expect
        // its file at project/project.xml.
        return !withProject || s->getRuntime()->createProject(folder.file("project").toStdString());
    }
};

} // namespace

class SessionConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void saveWritesConfigurationAndJobFile()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        s->selectFeature("networkarea");
        s->getFeatureTreeNode("solidity")->setChecked(Qt::PartiallyChecked); // saved as a target
        s->handleAlgorithmSelected("totalrootlength", "my_skeleton_traits");
        // The ampersand in the folder name checks escaping: the job file's config attribute must
        // read "a&amp;b", while the files on disk use "a&b".
        QDir().mkpath(t.folder.file("a&b"));
        const QString path = t.folder.file("a&b/setup.xml");
        t.s.dialogs->answerFile(path);
        s->handleSaveConfiguration();

        const auto* chooser = t.s.dialogs->last("getSaveFileName");
        QCOMPARE(chooser->title, QString("Save configuration"));
        QCOMPARE(chooser->text, QDir(QDir::homePath()).filePath("configuration.xml")); // no choice made before
        QCOMPARE(chooser->filter, QString("Xal configuration (*.xml);;All files (*)"));
        // The job file sits beside the configuration and is named "job-" plus the configuration's
        // file name. Its targets list networkarea before solidity.
        QCOMPARE(t.folder.readFile("a&b/job-setup.xml"),
                 jobFile(t.folder.file("a&amp;b/setup.xml"), t.folder.file("project/project.xml"),
                         "networkarea;solidity"));
        QCOMPARE(t.s.dialogs->count("warning"), 0);

        Orvex::OxConfiguration saved;
        saved.read(path.toStdString(), nullptr);
        QCOMPARE(saved.getParameterString("gui", "targets"), std::string("networkarea;solidity"));
        // networkarea was never given an algorithm, yet its default root_mask_traits is saved. The
        // explicit choice for totalrootlength is saved, and root_segmentation keeps its default
        // threshold_method of otsu.
        QCOMPARE(saved.getParameterString("algorithm_manager_defaults", "networkarea"), std::string("root_mask_traits"));
        QCOMPARE(saved.getParameterString("algorithm_manager_defaults", "totalrootlength"),
                 std::string("my_skeleton_traits"));
        QCOMPARE(saved.getParameterString("root_segmentation", "threshold_method"), std::string("otsu"));
        // The live configuration keeps the entries, and the file is exactly that configuration.
        QCOMPARE(s->getConfiguration().getParameterString("gui", "targets"), std::string("networkarea;solidity"));
        // Writing the live configuration with the same writer gives a reference file. Byte
        // equality shows the saved file is exactly the configuration in force.
        Orvex::OxConfiguration live = s->getConfiguration();
        live.write(t.folder.file("expected.xml").toStdString(), nullptr);
        QCOMPARE(t.folder.readFile("a&b/setup.xml"), t.folder.readFile("expected.xml"));

        // Saving again replaces both files.
        s->deselectFeature("networkarea");
        s->getFeatureTreeNode("solidity")->setChecked(Qt::Unchecked);
        t.s.dialogs->answerFile(path);
        s->handleSaveConfiguration();
        // With both features unchecked the compute types attribute becomes "".
        QCOMPARE(t.folder.readFile("a&b/job-setup.xml"),
                 jobFile(t.folder.file("a&amp;b/setup.xml"), t.folder.file("project/project.xml"), ""));
        // Exactly the two files are left after replacing: no copies or backups.
        QCOMPARE(QDir(t.folder.file("a&b")).entryList(QDir::Files), (QStringList{"job-setup.xml", "setup.xml"}));
    }

    // Save and Open say on the status line what they did, naming the files; a name typed without
    // an extension gets ".xml", and an existing file of that name is replaced only when the user
    // agrees.
    void saveAndOpenSayWhatTheyDid()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        QSignalSpy status(s, &XalSession::statusMessage);
        t.s.dialogs->answerFile(t.folder.file("fixed40"));
        s->handleSaveConfiguration();
        QVERIFY(QFile::exists(t.folder.file("fixed40.xml")));
        QVERIFY(QFile::exists(t.folder.file("job-fixed40.xml")));
        // The typed name without an extension is never written; ".xml" is added to both the
        // configuration and the job file.
        QVERIFY(!QFile::exists(t.folder.file("fixed40")));
        QVERIFY(!QFile::exists(t.folder.file("job-fixed40")));
        QCOMPARE(status.last().at(0).toString(), "Configuration saved to " + t.folder.file("fixed40.xml") +
                                                     ", with its job file " + t.folder.file("job-fixed40.xml"));
        // A first save to a new name asks no question.
        QCOMPARE(t.s.dialogs->count("confirm"), 0);

        // Typed again: the file with ".xml" exists, and the chooser did not ask about it.
        const QByteArray before = t.folder.readFile("fixed40.xml");
        s->selectFeature("networkarea");
        t.s.dialogs->answerFile(t.folder.file("fixed40"));
        // Cancel on the replace question leaves the file's bytes unchanged and posts no status
        // message, so the count stays at 1.
        t.s.dialogs->answerButton(QMessageBox::Cancel);
        s->handleSaveConfiguration();
        QCOMPARE(t.s.dialogs->count("confirm"), 1);
        QCOMPARE(t.s.dialogs->last("confirm")->text, t.folder.file("fixed40.xml") + " exists already. Replace it?");
        QCOMPARE(t.folder.readFile("fixed40.xml"), before);
        QCOMPARE(status.count(), 1);
        t.s.dialogs->answerFile(t.folder.file("fixed40"));
        t.s.dialogs->answerButton(QMessageBox::Ok);
        // With Ok the file is replaced. networkarea, selected since the first save, makes the new
        // content differ.
        s->handleSaveConfiguration();
        QVERIFY(t.folder.readFile("fixed40.xml") != before);
        QCOMPARE(status.count(), 2);

        // Another extension is the user's choice.
        t.s.dialogs->answerFile(t.folder.file("fixed41.conf"));
        s->handleSaveConfiguration();
        // A name with its own extension is kept as typed, with no ".xml" added.
        QVERIFY(QFile::exists(t.folder.file("fixed41.conf")));

        t.s.dialogs->answerFile(t.folder.file("fixed40.xml"));
        s->handleOpenConfiguration();
        QCOMPARE(status.last().at(0).toString(), "Configuration opened from " + t.folder.file("fixed40.xml"));
    }

    void saveWithoutProjectSkipsTheJobFile()
    {
        Setup t;
        QVERIFY(t.start(false));
        QSignalSpy status(t.s.session.get(), &XalSession::statusMessage);
        t.s.dialogs->answerFile(t.folder.file("c.xml"));
        t.s->handleSaveConfiguration();
        QVERIFY(QFile::exists(t.folder.file("c.xml")));
        QVERIFY(!QFile::exists(t.folder.file("job-c.xml")));
        // Without a project, one log line mentions the job file, and the status line says why none
        // was written.
        QCOMPARE(logged("the job file"), 1);
        QCOMPARE(status.last().at(0).toString(),
                 "Configuration saved to " + t.folder.file("c.xml") + " (no project is open: no job file written)");
        // No file is answered for this chooser, so the save stops there and logs nothing more.
        t.s->handleSaveConfiguration(); // cancelled: nothing
        QCOMPARE(logged("the job file"), 1);
    }

    void saveToAnUnwritablePlaceShowsInternalError()
    {
        Setup t;
        QVERIFY(t.start(true));
        // The folders do not exist, so writing fails. The box is titled as an internal error, and
        // no job file appears.
        t.s.dialogs->answerFile(t.folder.file("missing/folder/c.xml"));
        t.s->handleSaveConfiguration();
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Internal error"));
        QVERIFY(!QFile::exists(t.folder.file("missing/folder/job-c.xml")));
    }

    void openRestoresChecksPreferencesAndParameters()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        s->selectFeature("networkarea");
        s->getFeatureTreeNode("solidity")->setChecked(Qt::PartiallyChecked);
        s->handleAlgorithmSelected("totalrootlength", "root_skeleton_traits");
        // polarity is the first parameter of root_segmentation. It is changed both in the tree
        // node and in the configuration, so the saved file holds "darker" and opening must bring
        // it back.
        XalAlgorithmParameterInfo* polarity = s->getAlgorithmTreeNode("root_segmentation")->parameters.first();
        polarity->handleValueChanged(QString("darker"));
        s->getConfiguration().setParameter<std::string>("root_segmentation", "polarity", "darker");
        t.s.dialogs->answerFile(t.folder.file("c.xml"));
        s->handleSaveConfiguration();

        // Change everything, then open the file again.
        s->deselectFeature("networkarea");
        s->getFeatureTreeNode("solidity")->setChecked(Qt::Unchecked);
        s->selectFeature("convexarea");
        s->getFeatureTreeNode("basic2d")->setChecked(Qt::Checked);
        // An empty id clears the preferred algorithm, so opening must restore
        // root_skeleton_traits.
        s->getFeatureTreeNode("totalrootlength")->setUserPreferredAlgorithm("");
        polarity->handleValueChanged(QString("auto"));
        s->getConfiguration().setParameter<std::string>("root_segmentation", "polarity", "auto");

        QSignalSpy loaded(s, &XalSession::configurationLoaded);
        QSignalSpy updated(s, &XalSession::roadmapUpdated);
        t.s.dialogs->answerFile(t.folder.file("c.xml"));
        s->handleOpenConfiguration();
        const auto* chooser = t.s.dialogs->last("getOpenFileName");
        QCOMPARE(chooser->title, QString("Open configuration"));
        QCOMPARE(chooser->filter, QString("Xal configuration (*.xml);;All files (*)"));
        QCOMPARE(loaded.count(), 1);
        // Exactly one roadmapUpdated follows the open.
        QCOMPARE(updated.count(), 1); // a run computes what is checked now
        QCOMPARE(checkedFeatures(s), (QStringList{"networkarea", "solidity"}));
        // basic2d, checked after the save, is unchecked by opening: the check states come from the
        // file alone.
        QCOMPARE(s->getFeatureTreeNode("basic2d")->getChecked(), Qt::Unchecked); // groups cleared
        QCOMPARE(s->getFeatureTreeNode("totalrootlength")->getUserPreferredAlgorithm(), std::string("root_skeleton_traits"));
        QCOMPARE(polarity->value, QString("darker"));
        QCOMPARE(t.s.dialogs->count("warning"), 0);
    }

    void openEdgeCases()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        // Targets naming an unknown feature, one twice, one in capitals (ids match exactly).
        Orvex::OxConfiguration file;
        // The targets name an unknown feature, networkarea twice, SOLIDITY in capitals and an
        // empty entry after the last ';'. Only networkarea ends up checked, once.
        file.setParameter<std::string>("gui", "targets", "ghost;networkarea;networkarea;SOLIDITY;");
        // Both defaults are keyed by ids no feature has: "NetworkArea" does not match
        // "networkarea", so networkarea keeps root_mask_traits.
        file.setParameter<std::string>("algorithm_manager_defaults", "NetworkArea", "other_traits");
        file.setParameter<std::string>("algorithm_manager_defaults", "ghost", "x");
        file.write(t.folder.file("odd.xml").toStdString(), nullptr);
        t.s.dialogs->answerFile(t.folder.file("odd.xml"));
        s->handleOpenConfiguration();
        QCOMPARE(checkedFeatures(s), QStringList{"networkarea"});
        // An algorithm no plug-in here has is not taken (the next test says how that is told).
        QCOMPARE(s->getFeatureTreeNode("networkarea")->getUserPreferredAlgorithm(), std::string("root_mask_traits"));
    }

    // A configuration that chooses, for a trait, an algorithm not installed here (a lab's library
    // it was saved with) or one that does not compute that trait: opening it says which and what
    // is used instead (status line and box), and the set-up in force uses that one, so that the
    // algorithms page, the Compute! page and the run agree. Choices that can be kept are kept.
    void openTellsAndReplacesAlgorithmsThatCannotBeUsed()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        QVERIFY(s->getRuntime()->uploadImages({sourcePath("runtime/samples/B_osr_0095.jpg").toStdString()}));
        Orvex::OxConfiguration file;
        file.setParameter<std::string>("gui", "targets", "networkarea;convexarea;totalrootlength");
        // Three choices: lab_netarea is not installed, root_skeleton_traits does not compute
        // convexarea, and root_skeleton_traits for totalrootlength is valid. Two are replaced and
        // one is kept.
        file.setParameter<std::string>("algorithm_manager_defaults", "networkarea", "lab_netarea");
        file.setParameter<std::string>("algorithm_manager_defaults", "convexarea", "root_skeleton_traits");
        file.setParameter<std::string>("algorithm_manager_defaults", "totalrootlength", "root_skeleton_traits");
        const QString path = t.folder.file("lab.xml");
        file.write(path.toStdString(), nullptr);
        QSignalSpy status(s, &XalSession::statusMessage);

        t.s.dialogs->answerFile(path);
        s->handleOpenConfiguration();
        const QString missing = "the algorithm [lab_netarea] it chooses for \"Network area\" is not installed; Root "
                                "mask traits [root_mask_traits] is used instead";
        const QString other = "the algorithm [root_skeleton_traits] it chooses for \"Convex area\" does not compute "
                              "that trait; Root mask traits [root_mask_traits] is used instead";
        // With two replacements the status line gives only their count. The box lists each as its
        // own "\n- " line, exactly two.
        QCOMPARE(status.last().at(0).toString(), "Configuration opened from " + path + ", but 2 algorithms it chooses "
                                                 "are not used here; the traits' default algorithms compute them "
                                                 "instead");
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        const auto* box = t.s.dialogs->last("warning");
        QCOMPARE(box->title, QString("Configuration opened with other algorithms"));
        QVERIFY2(box->text.contains("\n- " + missing) && box->text.contains("\n- " + other), qPrintable(box->text));
        QCOMPARE(box->text.count("\n- "), 2);

        // The page, the configuration in force and the roadmap a run takes all name the same.
        const std::map<std::string, std::string> chosen = s->getDefaultAlgorithms();
        QCOMPARE(chosen.at("networkarea"), std::string("root_mask_traits"));
        QCOMPARE(chosen.at("convexarea"), std::string("root_mask_traits"));
        QCOMPARE(chosen.at("totalrootlength"), std::string("root_skeleton_traits"));
        Orvex::OxConfiguration& live = s->getConfiguration();
        QCOMPARE(live.getParameterString("algorithm_manager_defaults", "networkarea"), std::string("root_mask_traits"));
        QCOMPARE(live.getParameterString("algorithm_manager_defaults", "convexarea"), std::string("root_mask_traits"));
        QCOMPARE(live.getParameterString("algorithm_manager_defaults", "totalrootlength"),
                 std::string("root_skeleton_traits"));
        QStringList steps;
        for (const auto& step : s->getRoadmap()->getSteps())
            steps << QString::fromStdString(step.getOperatorId());
        QVERIFY2(steps.contains("root_mask_traits") && steps.contains("root_skeleton_traits"),
                 qPrintable(steps.join(",")));

        // One choice that cannot be kept: the status line names it.
        file.setParameter<std::string>("algorithm_manager_defaults", "convexarea", "root_mask_traits");
        file.write(path.toStdString(), nullptr);
        t.s.dialogs->answerFile(path);
        s->handleOpenConfiguration();
        QCOMPARE(status.last().at(0).toString(), "Configuration opened from " + path + ", but " + missing);
        QCOMPARE(t.s.dialogs->count("warning"), 2);
    }

    // A file saved with no targets opens without error and leaves the check states alone.
    void openWithoutTargets()
    {
        Setup t;
        QVERIFY(t.start(false));
        Orvex::OxConfiguration none;
        // The file holds only one parameter and no gui targets entry.
        none.setParameter<std::string>("root_segmentation", "fixed_threshold", "77");
        none.write(t.folder.file("none.xml").toStdString(), nullptr);
        t.s->selectFeature("convexarea");
        QSignalSpy loaded(t.s.session.get(), &XalSession::configurationLoaded);
        t.s.dialogs->answerFile(t.folder.file("none.xml"));
        t.s->handleOpenConfiguration();
        QCOMPARE(loaded.count(), 1);
        // With no targets entry, convexarea, checked before opening, stays checked.
        QCOMPARE(checkedFeatures(t.s.session.get()), QStringList{"convexarea"});
        // The third parameter of root_segmentation takes the file's value, 77, as text.
        QCOMPARE(t.s->getAlgorithmTreeNode("root_segmentation")->parameters.at(2)->value, QString("77"));
        QCOMPARE(t.s.dialogs->count("warning"), 0);
    }

    // A configuration saved with no feature checked opens with none checked, whatever was saved
    // or checked since; the next run computes what it names.
    void openChecksExactlyTheSavedFeatures()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        // A save with nothing checked still writes an empty targets entry. Unlike the hand-written
        // file above, opening it unchecks everything.
        t.s.dialogs->answerFile(t.folder.file("none.xml"));
        s->handleSaveConfiguration();
        s->selectFeature("networkarea");
        s->selectFeature("totalrootlength");
        t.s.dialogs->answerFile(t.folder.file("two.xml"));
        s->handleSaveConfiguration();
        s->deselectFeature("networkarea");
        s->deselectFeature("totalrootlength");
        s->selectFeature("roottipcount");

        t.s.dialogs->answerFile(t.folder.file("none.xml"));
        s->handleOpenConfiguration();
        QCOMPARE(checkedFeatures(s), QStringList()); // was networkarea and totalrootlength
        // With nothing checked, the roadmap has no steps.
        QVERIFY(s->getRoadmap()->getSteps().empty());

        t.s.dialogs->answerFile(t.folder.file("two.xml"));
        s->handleOpenConfiguration();
        QCOMPARE(checkedFeatures(s), (QStringList{"networkarea", "totalrootlength"}));
        t.s.dialogs->answerFile(t.folder.file("none.xml"));
        s->handleOpenConfiguration();
        QCOMPARE(checkedFeatures(s), QStringList());
        QCOMPARE(t.s.dialogs->count("warning"), 0);

        // Only that file saved: opening it unchecks what was checked since.
        Setup u;
        QVERIFY(u.start(false));
        u.s.dialogs->answerFile(u.folder.file("none.xml"));
        u.s->handleSaveConfiguration();
        u.s->selectFeature("convexarea");
        u.s.dialogs->answerFile(u.folder.file("none.xml"));
        u.s->handleOpenConfiguration();
        QCOMPARE(checkedFeatures(u.s.session.get()), QStringList()); // was convexarea
    }

    // A file that is not a configuration (the chooser offers the project file) is refused with a
    // box and changes nothing.
    void openRefusesAFileThatIsNoConfiguration()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        s->selectFeature("networkarea");
        t.s.dialogs->answerFile(t.folder.file("saved.xml"));
        s->handleSaveConfiguration();
        s->deselectFeature("networkarea");
        s->selectFeature("convexarea");
        // Changed after the save, so the snapshot differs from saved.xml, and a refused open must
        // leave this value in place.
        s->getConfiguration().setParameter<std::string>("root_segmentation", "min_particle_size", "77");
        QVERIFY(QFile::exists(t.folder.file("project/project.xml")));
        const Orvex::OxConfiguration before = s->getConfiguration();
        QSignalSpy loaded(s, &XalSession::configurationLoaded);

        // project.xml is XML but not a configuration. The box is titled "Open configuration", and
        // configurationLoaded is never emitted.
        t.s.dialogs->answerFile(t.folder.file("project/project.xml"));
        s->handleOpenConfiguration();
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Open configuration"));
        QVERIFY(t.s.dialogs->last("warning")->text.contains("is not a configuration file"));
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(checkedFeatures(s), QStringList{"convexarea"}); // was networkarea
        QVERIFY(s->getConfiguration().getSections() == before.getSections());
    }

    void openFailuresChangeNothing()
    {
        Setup t;
        QVERIFY(t.start(true));
        XalSession* s = t.s.session.get();
        const Orvex::OxConfiguration before = s->getConfiguration();
        QSignalSpy loaded(s, &XalSession::configurationLoaded);

        // A file the user picked that is missing, broken, empty or no XML at all is the user's
        // file: the box says the configuration was not loaded, not that the program failed.
        t.folder.writeFile("broken.xml", "<configuration><section");
        t.folder.writeFile("empty.xml", "");
        t.folder.writeFile("notes.xml", "parameters: none yet\n");
        const QStringList files = {"does-not-exist.xml", "broken.xml", "empty.xml", "notes.xml"};
        for (const QString& file : files) {
            t.s.dialogs->answerFile(t.folder.file(file));
            s->handleOpenConfiguration();
            // The box count grows by one per file. empty.xml, for instance, is at index 2 and must
            // give the third box.
            QCOMPARE(t.s.dialogs->count("warning"), files.indexOf(file) + 1);
            QCOMPARE(t.s.dialogs->last("warning")->title, QString("Configuration not loaded"));
            QVERIFY2(t.s.dialogs->last("warning")->text.contains("could not be loaded"),
                     qPrintable(t.s.dialogs->last("warning")->text));
        }
        QCOMPARE(loaded.count(), 0);
        // None of the four failures touched the configuration or emitted configurationLoaded.
        QVERIFY(s->getConfiguration().getSections() == before.getSections());

        s->handleOpenConfiguration(); // cancelled
        // Five choosers: four answered with files, plus this cancelled one.
        QCOMPARE(t.s.dialogs->count("getOpenFileName"), 5);

        // These arguments mark the session busy. Opening is then refused before any chooser, so
        // the count stays at 5.
        s->handleComputationStatusChanged(0, -1); // busy: refused before the chooser
        s->handleOpenConfiguration();
        QCOMPARE(t.s.dialogs->count("getOpenFileName"), 5);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Xalmira is still busy"));
        QCOMPARE(t.s.dialogs->last("warning")->text, QString("Please wait until previously assigned task is being executed..."));
    }
};

// QTEST_MAIN provides main; the .moc include is needed because this Q_OBJECT class is defined in
// the .cpp file.
QTEST_MAIN(SessionConfigurationTest)
#include "session_configuration_test.moc"
