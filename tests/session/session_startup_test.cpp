// Kernel start-up of the session: the feature tree built from fixture metadata and from the
// shipped info/ folder, the start-up configuration, parameter defaults, and a kernel that fails
// to start.

#include <sys/stat.h>

#include <chrono>
#include <vector>

#include <QSignalSpy>
#include <QTest>

#include "oddlibraries.h"
#include "oxpconfiguration.h"
#include "session/sessiontestutil.h"
#include "sessionthreads.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"
#include "xalsessionmetadatamanager.h"

using namespace xalsessiontest;

namespace {

// What follows a failing plug-in's text when the program cannot start.
const QString kWillClose = QStringLiteral(
    "\nThe program will close. Remove that file from the algorithms folder (or fix the plug-in) and start the program again.");

// The group nodes that hold the node (several when the tree is wrong).
QStringList parentsOf(XalSession* session, const std::string& id)
{
    QStringList out;
    const XalFeatureTreeNode* node = session->getFeatureTreeNode(id);
    for (const XalFeatureTreeNode* group : session->getFeaturesTreeRootNode()->getChildren())
        for (const XalFeatureTreeNode* child : group->getChildren())
            if (child == node)
                out << QString::fromStdString(group->getNodeId());
    return out;
}

// The session plug-ins declare the outputs outa, outb (sess_alpha, sess_beta, sess_gamma) and
// outc, outlier (sess_delta); the file gives them categories and names.
void prepareFeatures(SessionTestFolder& folder, const QByteArray& dataTypes)
{
    folder.linkPlugins(testPluginFolder("session_plugins"));
    folder.writeFile("info/types.xml", "<xal_meta_data>" + dataTypes + "</xal_meta_data>");
}

QByteArray dataType(const char* id, const char* category, const char* screenName = nullptr)
{
    QByteArray xml = QByteArray("<xal_data_type id=\"") + id + "\">";
    if (category)
        xml += QByteArray("<category>") + category + "</category>";
    if (screenName)
        xml += QByteArray("<screen_name>") + screenName + "</screen_name>";
    return xml + "</xal_data_type>";
}

// Starts the session while watching the named pipes (a start-up that waits on one fails the test),
// and gives the text of the one box it shows, "Plug-ins".
void startBesidePipes(SessionUnderTest& s, const std::vector<std::string>& pipes, QString& boxText)
{
    {
        xaltest::PipeRelease release(pipes, std::chrono::milliseconds(3000));
        QCOMPARE(s.start(), QString("ok"));
        QVERIFY2(!release.released(), "the start-up waited on a named pipe");
    }
    QCOMPARE(s.dialogs->calls.size(), size_t(1));
    QCOMPARE(s.dialogs->calls.front().title, QString("Plug-ins"));
    // Every note is in the details when the text does not hold them all.
    const QString details = s.dialogs->calls.front().details;
    boxText = details.isEmpty() ? s.dialogs->calls.front().text : "\n" + details;
}

// Starts the session, which shows one box at start-up, the plug-ins' warning: `box` gets it.
void startToThePluginsBox(SessionUnderTest& s, ScriptedDialogs::Call& box)
{
    QCOMPARE(s.start(), QString("ok"));
    QCOMPARE(s.dialogs->calls.size(), size_t(1));
    box = s.dialogs->calls.front();
    QCOMPARE(box.title, QString("Plug-ins"));
    QCOMPARE(box.kind, QString("warning"));
}

// Skips the test in a build that leaves the lab's test plug-ins out.
#define REQUIRE_LAB_PLUGINS()                                                                           \
    if (!QFile::exists(testPluginFolder("lab_plugins") + "/liblab_clash.so"))                          \
    QSKIP("the lab test plug-ins are not built in this configuration")

} // namespace

class SessionStartupTest : public QObject
{
    Q_OBJECT

private slots:
    // A new category makes one group, however it is spelled on later features; features without
    // a category share one "other" group.
    void categoriesAndOther()
    {
        SessionTestFolder folder;
        prepareFeatures(folder, dataType("outa", "Roots") + dataType("outb", "Roots") + dataType("outc", nullptr)
                                    + dataType("outlier", ""));
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        XalFeatureTreeNode* top = s->getFeaturesTreeRootNode();
        QCOMPARE(featureChildIds(top), (QStringList{"basic2d", "tech2d", "roots", "other"}));
        QCOMPARE(top->getChildren()[2]->screenName, QString("Roots"));
        QCOMPARE(top->getChildren()[0]->screenName, QString("Quantitative 2D Root Traits"));
        QCOMPARE(top->getChildren()[1]->screenName, QString("Auxiliary 2D Root Traits"));
        QCOMPARE(top->getChildren()[3]->screenName, QString("Other"));
        QCOMPARE(featureChildIds(top->getChildren()[2]), (QStringList{"outa", "outb"}));
        QCOMPARE(featureChildIds(top->getChildren()[3]), (QStringList{"outc", "outlier"}));
        // One "Roots" group: the second one made for outb could not be attached (its id was taken).
        QVERIFY(!top->getChildren()[2]->getIsFeature());
    }

    // Fixed groups, a feature without a screen name, and categories that differ only in case:
    // they match without case (one group, the first spelling as its label), and each differing
    // spelling is told once at start-up with the file and the word.
    void fixedGroupsAndOutcasts()
    {
        SessionTestFolder folder;
        prepareFeatures(folder, dataType("outa", "tech2d") + dataType("outb", "Basic2D")
                                    + dataType("outc", "basic2d", "") + dataType("outlier", "basic2d"));
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        XalFeatureTreeNode* top = s->getFeaturesTreeRootNode();
        QCOMPARE(featureChildIds(top), (QStringList{"basic2d", "tech2d"})); // no "other", no "Basic2D"
        QCOMPARE(featureChildIds(s->getFeatureTreeNode("tech2d")), QStringList{"outa"});
        QCOMPARE(featureChildIds(s->getFeatureTreeNode("basic2d")), (QStringList{"outb", "outlier"}));
        // Without a screen name a feature stays known, under no group.
        QVERIFY(s->getFeatureTreeNode("outc"));
        QVERIFY(parentsOf(s.session.get(), "outc").isEmpty());
        QCOMPARE(s->getAllFeatures().size(), 4);
        QCOMPARE(s.dialogs->count("warning"), 1);
        QCOMPARE(s.dialogs->last("warning")->title, QString("Plug-ins"));
        QVERIFY2(s.dialogs->last("warning")->text.contains(
                     "info/types.xml: the category [Basic2D] differs only in case from [basic2d]; it is taken as [basic2d]"),
                 qPrintable(s.dialogs->last("warning")->text));
    }

    void categoriesMatchWithoutCase()
    {
        SessionTestFolder folder;
        folder.linkPlugins(testPluginFolder("session_plugins"));
        folder.writeFile("info/a.xml", "<xal_meta_data>" + dataType("outa", "Lab Traits", "A") + "</xal_meta_data>");
        folder.writeFile("info/b.xml", "<xal_meta_data>" + dataType("outb", "lab traits", "B")
                                           + dataType("outc", "LAB TRAITS", "C") + dataType("outlier", "TECH2D", "D")
                                           + "</xal_meta_data>");
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        XalFeatureTreeNode* top = s->getFeaturesTreeRootNode();
        QCOMPARE(featureChildIds(top), (QStringList{"basic2d", "tech2d", "lab traits"}));
        QCOMPARE(top->getChildren()[2]->screenName, QString("Lab Traits"));
        QCOMPARE(featureChildIds(top->getChildren()[2]), (QStringList{"outa", "outb", "outc"}));
        QCOMPARE(featureChildIds(s->getFeatureTreeNode("tech2d")), QStringList{"outlier"});
        QCOMPARE(logged("messed up"), 0);
        QCOMPARE(s.dialogs->count("warning"), 1);
        const QString text = s.dialogs->last("warning")->text;
        for (const char* word : {"[lab traits]", "[LAB TRAITS]", "[TECH2D]"})
            QVERIFY2(text.contains(QStringLiteral("info/b.xml: the category ") + word), qPrintable(text));
        QVERIFY2(!text.contains("info/a.xml"), qPrintable(text));
    }

    // A lab's libraries that the program does not use, or not in full, are told once at start-up
    // in one box, each with its file and why; the program's own plug-ins keep their traits.
    void labLibrariesAreToldOnceAtStartUp()
    {
        REQUIRE_LAB_PLUGINS();
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        folder.linkPlugins(testPluginFolder("lab_plugins"), {"lab_clash", "lab_nofactory", "lab_volume", "lab_meangrey"});
        SessionUnderTest s;
        ScriptedDialogs::Call box;
        startToThePluginsBox(s, box);
        if (QTest::currentTestFailed())
            return;
        const QStringList expected{
            folder.file("algorithms/liblab_clash.so") + ": its algorithm [root_mask_traits] is not used: the program's own library "
                + folder.file("algorithms/libxal_root_mask_traits.so") + " has that name",
            folder.file("algorithms/liblab_nofactory.so") + ": it exports no factory function (newAlgorithm or newTransform)",
            folder.file("algorithms/liblab_volume.so") + ": its data type [labvolume] is tagged scalable, but its unit tag [cubic] is none the program knows",
        };
        for (const QString& line : expected)
            QVERIFY2(box.text.contains("- " + line), qPrintable(box.text));
        QVERIFY2(!box.text.contains("liblab_meangrey"), qPrintable(box.text));
        QCOMPARE(box.text.count("\n- "), 3);
        // The program's own traits are all there, from its own library.
        for (const char* trait : {"networkarea", "convexarea", "solidity", "networkperimeter"})
            QCOMPARE(stringList(s->getFeatureTreeNode(trait)->getProducers()), QStringList{"root_mask_traits"});
        QVERIFY(s->getFeatureTreeNode("labmeangrey"));
        QVERIFY(!s->getFeatureTreeNode("labarea"));
    }

    // A library whose algorithm's constructor crashes is told in the box and the program starts; a
    // library that prints a banner while it loads is used. Where no log can be written (here a
    // folder stands at its name), the box says so instead of sending the user to it.
    void aCrashingConstructorIsToldAndNoLogIsNamedThatIsNotThere()
    {
        REQUIRE_LAB_PLUGINS();
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        folder.linkPlugins(testPluginFolder("lab_plugins"), {"lab_crashing", "lab_chatty"});
        QVERIFY(QDir(folder.path()).mkdir("xal.log"));
        SessionUnderTest s;
        ScriptedDialogs::Call box;
        startToThePluginsBox(s, box);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.text, "A plug-in or its info file needs attention:\n\n- " + folder.file("algorithms/liblab_crashing.so")
                               + ": it cannot be loaded: its factory function (the algorithm's constructor) brings the "
                                 "program down (signal 11, Segmentation fault). Fix the plug-in, or remove it from the "
                                 "algorithms folder.\n\nEverything else works as usual. No log could be written ("
                               + s->logFilePath() + ": Is a directory).");
        QVERIFY(s->getFeatureTreeNode("labchattyratio"));
        QVERIFY(!s->getFeatureTreeNode("labcrashratio"));
    }

    // A lab's algorithm that also produces one of the program's traits, whether its name sorts
    // before or after the program's own: the start-up box says so, the program's own stays the
    // trait's default and is first in "Choose algorithm", the lab's is offered beside it. An
    // output declared in a class of the lab's own under the program's type name is refused, with
    // the reason.
    void alternativeProducersAreToldAtStartUp()
    {
        REQUIRE_LAB_PLUGINS();
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        folder.linkPlugins(testPluginFolder("lab_plugins"), {"a_netarea", "zz_netarea", "lab_ownarea"});
        SessionUnderTest s;
        ScriptedDialogs::Call box;
        startToThePluginsBox(s, box);
        if (QTest::currentTestFailed())
            return;
        for (const char* line : {"algorithms/liba_netarea.so: its algorithm [lab_netarea]",
                                 "algorithms/libzz_netarea.so: its algorithm [zz_netarea]"})
            QVERIFY2(box.text.contains(folder.file(line) + " also produces \"Network area\", a trait of the program's "
                                                          "own; the program's own algorithm (Root mask traits) stays the "
                                                          "default, and \"Choose algorithm\" on the algorithms page "
                                                          "offers both"),
                     qPrintable(box.text));
        QVERIFY2(box.text.contains(folder.file("algorithms/liblab_ownarea.so")
                                   + ": its algorithm [lab_ownarea] is not used for [networkarea]: it declares that data "
                                     "type in a class of its own (lab::LabNumber)"),
                 qPrintable(box.text));
        QCOMPARE(box.text.count("\n- "), 3);

        XalFeatureTreeNode* area = s->getFeatureTreeNode("networkarea");
        QCOMPARE(stringList(area->getProducers()), (QStringList{"root_mask_traits", "lab_netarea", "zz_netarea"}));
        QCOMPARE(area->getProducingAlgorithm(), std::string("root_mask_traits"));
        QCOMPARE(s->getDefaultAlgorithms().at("networkarea"), std::string("root_mask_traits"));
        s->handleAlgorithmSelected("networkarea", "lab_netarea");
        QCOMPARE(s->getDefaultAlgorithms().at("networkarea"), std::string("lab_netarea"));
    }

    // What lies in the algorithms folder under a library's name but is none: the program starts
    // (a named pipe held it in open() for good), and the start-up box tells each file once, with
    // its one true reason and what to do.
    void oddLibraryFilesAreToldForWhatTheyAre()
    {
        const QString both = testPluginFolder("loader_plugins") + "/liblp_both.so";
        if (!QFile::exists(both))
            QSKIP("the loader test plug-ins are not built in this configuration");
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        const std::vector<xaltest::OddLibrary> odd = xaltest::makeOddLibraries(
            folder.file("algorithms").toStdString(), both.toStdString(), folder.file("pipe").toStdString());

        SessionUnderTest s;
        QString box;
        startBesidePipes(s, {folder.file("algorithms/liblab_fifo.so").toStdString(), folder.file("pipe").toStdString()},
                         box);
        if (QTest::currentTestFailed())
            return;
        for (const xaltest::OddLibrary& file : odd) {
            const QString line = "\n- " + folder.file("algorithms/" + QString::fromStdString(file.name)) + ": ";
            QCOMPARE(box.count(line), 1);
            const QString reason = box.mid(box.indexOf(line) + line.size()).section('\n', 0, 0);
            QVERIFY2(xaltest::givesReason(file, reason.toStdString()), qPrintable(reason));
        }
        QVERIFY2(!box.contains("file too short") && !box.contains("factory"), qPrintable(box));
        QCOMPARE(box.count("\n- "), int(odd.size()));
        QVERIFY(s->getFeatureTreeNode("totalrootlength")); // the program's own plug-ins work
    }

    // However many notes there are, the box names the first ones in the order met, says how many
    // there are and keeps every one whole in its details: it never grows taller than the screen.
    // An info file put beside its library in the algorithms folder is among them, told where info
    // files are read from.
    void manyNotesKeepTheBoxOnTheScreen()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        // The info file is met as the folder is listed, before any library is tried.
        folder.writeFile("algorithms/libzz_lab.xml", "<xal_meta_data><xal_algorithm id=\"lab\">"); // broken too
        QStringList files{folder.file("algorithms/libzz_lab.xml")};
        for (int i = 1; i <= 28; ++i) {
            const QString name = QStringLiteral("algorithms/libnote%1.so").arg(i, 2, 10, QChar('0'));
            folder.writeFile(name, "no library\n");
            files << folder.file(name);
        }

        SessionUnderTest s;
        ScriptedDialogs::Call box;
        startToThePluginsBox(s, box);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(box.text.startsWith("Plug-ins or their info files need attention (29 notes):\n"), qPrintable(box.text));
        // The first notes, in the order met, as many as the box holds.
        const int named = box.text.count("\n- ");
        QVERIFY2(named >= 3 && named <= XalSessionMetadataManager::kWarningsNamedInBox, qPrintable(box.text));
        QVERIFY2(box.text.contains("\n- " + files[0] + ": it is not read"), qPrintable(box.text));
        for (int i = 1; i < named; ++i)
            QVERIFY2(box.text.contains("\n- " + files[i] + ": it cannot be loaded: it is no library"), qPrintable(box.text));
        QVERIFY2(box.text.contains(QString("\n... and %1 more: the details list all 29.\n").arg(29 - named)),
                 qPrintable(box.text));
        QVERIFY2(box.text.endsWith("Everything else works as usual. The log (" + s->logFilePath() + ") tells more."),
                 qPrintable(box.text));
        // The box's height follows its text, which stays short whatever the notes.
        QVERIFY2(box.text.size() < XalSessionMetadataManager::kWarningsTextInBox + 2 * XalSessionMetadataManager::kLongestWarningInBox,
                 qPrintable(box.text));
        const QStringList details = box.details.split('\n');
        QCOMPARE(details.size(), 29);
        for (int i = 0; i < 29; ++i)
            QVERIFY2(details[i].startsWith("- " + files[i] + ": "), qPrintable(details[i]));
        QCOMPARE(details.first(), "- " + files.first() + ": it is not read: info files are read from the info folder "
                                                       "(info/ beside the algorithms folder), not from the algorithms "
                                                       "folder. Move it into the info folder.");
        // The box's lines are of a height the screen holds, whatever the paths and reasons.
        for (const QString& line : box.text.split('\n'))
            QVERIFY2(line.size() <= XalSessionMetadataManager::kLongestWarningInBox + 2, qPrintable(line));
    }

    // Info files that cannot be used are in the start-up box beside the plug-ins: a broken one
    // with the reader's reason and where it broke, a folder or a named pipe named like one (never
    // opened: a named pipe would hold the start-up).
    void infoFilesThatCannotBeUsedAreTold()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        folder.writeFile("info/aa_broken.xml", "<xal_meta_data>\n<xal_data_type id=\"networkarea\">\n"
                                               "<screen_name>Area of the network</screen_name>\n");
        QVERIFY(::mkfifo(folder.file("info/zz_pipe.xml").toUtf8().constData(), 0600) == 0);
        QVERIFY(QDir(folder.path()).mkpath("info/folder.xml"));

        SessionUnderTest s;
        QString box;
        startBesidePipes(s, {folder.file("info/zz_pipe.xml").toStdString()}, box);
        if (QTest::currentTestFailed())
            return;
        for (const char* line :
             {"\n- info/aa_broken.xml: it is broken at line 4, column 0 (Premature end of document), so what follows "
              "there is not used. Mend the file (or put the one that came with the plug-in back) and start the "
              "program again.",
              "\n- info/folder.xml: it is a folder, not an info file, so it is not read. Remove it from the info "
              "folder.",
              "\n- info/zz_pipe.xml: it is no regular file (a named pipe, a socket or a device, or a link to one), not "
              "an info file, so it is not read. Remove it from the info folder."})
            QVERIFY2(box.contains(line), qPrintable(box));
        QCOMPARE(box.count("\n- "), 3);
    }

    // The shipped metadata and reference plug-ins: every feature with a name is filed under one
    // group, and every parameter's default is in the configuration and remembered.
    void shippedMetadata()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        QVERIFY(s->getRuntime());
        QVERIFY(s->getThumbnailComputationThread());
        QVERIFY(s->getFormatter());
        QVERIFY(s->getCurrentTask());
        QCOMPARE(featureChildIds(s->getFeaturesTreeRootNode()).mid(0, 2), (QStringList{"basic2d", "tech2d"}));
        QVERIFY(featureChildIds(s->getFeatureTreeNode("basic2d")).contains("totalrootlength"));
        QVERIFY(featureChildIds(s->getFeatureTreeNode("tech2d")).contains("rootmaskimage"));
        for (XalFeatureTreeNode* feature : s->getAllFeatures())
            if (!feature->screenName.isEmpty())
                QCOMPARE(parentsOf(s.session.get(), feature->getNodeId()).size(), 1);

        Orvex::OxConfiguration& configuration = s->getConfiguration();
        QCOMPARE(configuration.getParameter<std::string>("root_segmentation", "fixed_threshold"), std::string("40"));
        QCOMPARE(configuration.getParameter<std::string>("transform_setscale", "reference_length"), std::string("1"));
        configuration.setParameter<std::string>("root_segmentation", "fixed_threshold", "99");
        s->getRuntime()->restoreConfiguration();
        QCOMPARE(configuration.getParameter<std::string>("root_segmentation", "fixed_threshold"), std::string("40"));
    }

    // The start-up configuration named in the settings is read after the defaults; the
    // parameters show its values, and it is what the session remembers. A broken or missing file
    // changes nothing, and the user is told that it was not loaded.
    void startupConfiguration_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("told");
        QTest::newRow("read") << QByteArray("write") << QString("77") << false;
        QTest::newRow("broken") << QByteArray("<configuration><section") << QString("40") << true;
        QTest::newRow("empty") << QByteArray(" ") << QString("40") << true;
        QTest::newRow("missing") << QByteArray() << QString("40") << true;
    }
    void startupConfiguration()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(bool, told);
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        const QString path = folder.file("start.xml");
        if (content == "write") {
            Orvex::OxConfiguration written;
            written.setParameter<std::string>("root_segmentation", "fixed_threshold", "77");
            written.write(path.toStdString(), nullptr);
        } else if (!content.isEmpty()) {
            folder.writeFile("start.xml", content);
        }
        folder.writeFile("settings.xml", "<?xml version='1.0'?><appSettings><setting id=\"startupconfig\">"
                                             + path.toUtf8() + "</setting></appSettings>");
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        const ScriptedDialogs::Call* box = s.dialogs->last("warning");
        QCOMPARE(box != nullptr, told);
        if (told) {
            QCOMPARE(box->title, QString("Configuration not loaded"));
            QVERIFY2(box->text.contains(path) && box->text.contains("default parameters"), qPrintable(box->text));
        }
        Orvex::OxConfiguration& configuration = s->getConfiguration();
        QCOMPARE(QString::fromStdString(configuration.getParameter<std::string>("root_segmentation", "fixed_threshold")),
                 expected);
        XalAlgorithmTreeNode* node = s->getAlgorithmTreeNode("root_segmentation");
        QVERIFY(node);
        bool found = false;
        for (XalAlgorithmParameterInfo* parameter : node->parameters)
            if (parameter->id == "fixed_threshold") {
                QCOMPARE(parameter->value, expected);
                QCOMPARE(parameter->defaultValue, QString("40"));
                found = true;
            }
        QVERIFY(found);
        configuration.setParameter<std::string>("root_segmentation", "fixed_threshold", "5");
        s->getRuntime()->restoreConfiguration();
        QCOMPARE(QString::fromStdString(configuration.getParameter<std::string>("root_segmentation", "fixed_threshold")),
                 expected);
    }

    void defaultParameters()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        XalAlgorithmTreeNode node;
        node.id = "algo";
        XalAlgorithmParameterInfo a;
        a.id = "a";
        a.defaultValue = "1";
        XalAlgorithmParameterInfo b;
        b.id = "b";
        b.defaultValue = "two";
        node.parameters = {&a, &b};

        Orvex::OxConfiguration configuration;
        configuration.setParameter<std::string>("algo", "a", "kept");
        s->setDefaultParameters(node, configuration, false);
        QCOMPARE(configuration.getParameter<std::string>("algo", "a"), std::string("kept"));
        QCOMPARE(configuration.getParameter<std::string>("algo", "b"), std::string("two"));
        configuration.setParameter<std::string>("algo", "b", "changed");
        s->setDefaultParameters(node, configuration, true);
        QCOMPARE(configuration.getParameter<std::string>("algo", "a"), std::string("1"));
        QCOMPARE(configuration.getParameter<std::string>("algo", "b"), std::string("two"));
    }

    // A kernel that cannot start: its text comes back, and the session has no kernel and stays
    // safe to use and to destroy.
    void kernelThatFailsToStart()
    {
        if (!QFile::exists(testPluginFolder("loader_plugins") + "/liblp_nullproto.so"))
            QSKIP("the loader test plug-ins are not built in this configuration");
        SessionTestFolder folder;
        folder.linkPlugins(testPluginFolder("loader_plugins"), {"lp_nullproto"});
        SessionUnderTest s;
        QCOMPARE(s.start(), "VERY WRONG behavior! Algo [lp_nullproto] messed up! (plug-in library "
                                + folder.file("algorithms/liblp_nullproto.so") + ")" + kWillClose);
        QVERIFY(s->getRuntime() == nullptr);
        QVERIFY(s->getThumbnailComputationThread() == nullptr);
        QVERIFY(s->getProject() == nullptr);
        s->handleCreateProject(); // nothing to do without a kernel
        s->handleUploadImages();
        QCOMPARE(s.dialogs->calls.size(), size_t(0));
    }

    // A plug-in whose prepare() throws: the text that the user sees says that the program will
    // close and which file to remove; the log names the file too.
    void aFailingPluginIsNamed()
    {
        REQUIRE_LAB_PLUGINS();
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.linkPlugins(testPluginFolder("lab_plugins"), {"lab_throwing"});
        const QString named =
            "lab_throwing cannot prepare (plug-in library " + folder.file("algorithms/liblab_throwing.so") + ")";
        {
            SessionUnderTest s;
            QCOMPARE(s.start(), named + kWillClose);
            // The box that tells it says whose problem it is.
            QCOMPARE(s->startFailureTitle(), QString("Plug-in liblab_throwing.so failed"));
        }
        QVERIFY(folder.readFile("xal.log").contains(("The kernel could not be started: " + named).toUtf8()));
    }
};

QTEST_MAIN(SessionStartupTest)
#include "session_startup_test.moc"
