// The session object without and with a kernel, the page base and the settings file.

#include <functional>
#include <memory>

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "oxplogger.h"
#include "sessiontestutil.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"
#include "xalwidget.h"

using namespace xalsessiontest;

namespace {

// Builds the exact bytes expected of a saved settings file: a single-quoted declaration, an
// appSettings root, each given line indented four spaces, and a newline after every line. For
// example, {"<setting id=\"k\">v</setting>"} gives "<?xml version='1.0'?>\n<appSettings>\n
// <setting id=\"k\">v</setting>\n</appSettings>\n". An empty list gives only the declaration, the
// opening tag and the closing tag.
QByteArray settingsLines(const QStringList& settings)
{
    QByteArray text = "<?xml version='1.0'?>\n<appSettings>\n";
    for (const QString& line : settings)
        text += "    " + line.toUtf8() + "\n";
    return text + "</appSettings>\n";
}

} // namespace

// Each slot makes its own SessionTestFolder before its SessionUnderTest. The tests expect the
// session's exec path, and with it settings.xml, to lie in that folder.
class SessionCoreTest : public QObject
{
    Q_OBJECT

private slots:
    // ---- settings.xml ---------------------------------------------------------------------------

    void settingsFileIsInTheStartFolder()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QCOMPARE(s->getExecPath(), folder.path() + "/");
        // The exec path already ends in a slash, so appending "/settings.xml" gives a double
        // slash. The comparison pins that exact string.
        QCOMPARE(s->getSettingsFile(), folder.path() + "//settings.xml");
    }

    // setAppSetting(list, key, value) stores value under key and adds key to the
    // semicolon-separated list stored under list. The expected bytes show where each element goes
    // and which characters are escaped.
    void settingsWritesAreExactBytes()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        // When both elements are new, the value element is written before the list element, so
        // "123" precedes "recent_projects".
        s->setAppSetting("recent_projects", "123", "/data/roots a");
        QCOMPARE(folder.readFile("settings.xml"),
                 settingsLines({R"(<setting id="123">/data/roots a</setting>)",
                                R"(<setting id="recent_projects">123</setting>)"}));
        // The existing list element is updated in place to "123;456", while the new value element
        // goes to the end. In text only < and & are escaped; > and the double quotes stay as they
        // are.
        s->setAppSetting("recent_projects", "456", "/data/<b>&\"c\"");
        QCOMPARE(folder.readFile("settings.xml"),
                 settingsLines({R"(<setting id="123">/data/roots a</setting>)",
                                R"(<setting id="recent_projects">123;456</setting>)",
                                R"(<setting id="456">/data/&lt;b>&amp;"c"</setting>)"}));
        // Reading undoes the escaping and gives back exactly the string that was written.
        QCOMPARE(s->getAppSetting("456"), QString("/data/<b>&\"c\""));
        s->setAppSetting("general", "dont_log", "true");
        s->setAppSetting("general", "dont_log", "false");
        QCOMPARE(s->getAppSetting("general"), QString("dont_log")); // listed once, however often it changes
        // The later write replaces the earlier value in place.
        QCOMPARE(s->getAppSetting("dont_log"), QString("false"));
        // No temporary file is left behind.
        QCOMPARE(QDir(folder.path()).entryList({"settings*"}, QDir::Files), QStringList{"settings.xml"});
    }

    void settingsReads_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("list");
        // The first "k" is nested deeper but comes earlier in document order, so "first match"
        // means document order. The root here is <a>, not appSettings, and reads still work.
        const QByteArray nested = "<a><b><setting id='k'>first</setting></b><setting id='k'>second</setting>"
                                  "<setting id='l'>;x;;y;</setting><setting id='e'/></a>";
        QTest::newRow("nested, first match") << nested << "k" << "first" << QStringList{"first"};
        // getAppSetting returns the raw text, while getAppSettings splits it on ';' and drops the
        // empty parts, so ";x;;y;" gives {"x", "y"}.
        QTest::newRow("empty parts skipped") << nested << "l" << ";x;;y;" << QStringList{"x", "y"};
        // Ids compare case-sensitively: "K" does not find "k" and gives an empty string and an
        // empty list.
        QTest::newRow("case matters") << nested << "K" << "" << QStringList{};
        // A self-closing element reads the same as a missing key: an empty string and an empty
        // list.
        QTest::newRow("element without text") << nested << "e" << "" << QStringList{};
        QTest::newRow("unknown key") << nested << "zz" << "" << QStringList{};
        // The root is never closed, so nothing is read from the file, even though the "k" element
        // inside is complete.
        QTest::newRow("malformed file") << QByteArray("<appSettings><setting id='k'>v</setting>") << "k" << ""
                                        << QStringList{};
        // A null QByteArray makes the test skip writing settings.xml altogether.
        QTest::newRow("no file") << QByteArray() << "k" << "" << QStringList{};
    }
    void settingsReads()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, list);
        SessionTestFolder folder;
        // Only a null file skips the write. An empty but non-null array would still create an
        // empty settings.xml.
        if (!file.isNull())
            folder.writeFile("settings.xml", file);
        SessionUnderTest s;
        QCOMPARE(s->getAppSetting(key), value);
        QCOMPARE(s->getAppSettings(key), list);
    }

    // Both elements exist but hold no text. The write fills them rather than adding duplicates
    // that the first-match read would never reach.
    void settingsElementWithoutTextTakesAValueLater()
    {
        SessionTestFolder folder;
        folder.writeFile("settings.xml", "<?xml version='1.0'?><appSettings><setting id=\"k\"/>"
                                         "<setting id=\"list\"/></appSettings>");
        SessionUnderTest s;
        s->setAppSetting("list", "k", "value");
        QCOMPARE(s->getAppSetting("k"), QString("value"));
        QCOMPARE(s->getAppSettings("list"), QStringList{"k"});
    }

    // On a write, an unparsable settings.xml is kept byte for byte under a "settings.xml.damaged-"
    // name, and the new setting is still stored and read back.
    void malformedSettingsAreMovedAsideNotLost()
    {
        SessionTestFolder folder;
        const QByteArray broken = "<appSettings><setting id='k'>precious</setting>";
        folder.writeFile("settings.xml", broken);
        SessionUnderTest s;
        s->setAppSetting("recent_projects", "1", "/p");
        QCOMPARE(s->getAppSetting("1"), QString("/p"));
        // Only the prefix of the moved-aside name is checked, not what follows "damaged-".
        const QStringList aside = QDir(folder.path()).entryList({"settings.xml.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(folder.readFile(aside.first()), broken);
    }

    // A settings file that is a link (to a file of the user's elsewhere, as tools that keep
    // settings files in one place make them) is saved whole in the file the link names when the
    // program starts: relative or absolute, through a chain of links, or to a file not there yet.
    // The link stays a link, and the temporary file goes where the file is. Where that cannot be
    // done (a link that leads into a missing folder, one changed meanwhile, links in a circle),
    // nothing is written anywhere and a box says so, once.
    void settingsThroughALinkAreSavedInTheFileItNames()
    {
        // The user's own file, unindented, with one setting that every successful save must keep.
        const QByteArray theirs =
            "<?xml version='1.0'?><appSettings><setting id=\"k\">theirs</setting></appSettings>";
        // The bytes expected after the first write of "/p". Later, only the part before the
        // recent_projects line is compared, because the second write adds setting "2" and
        // lengthens the list.
        const QByteArray saved = settingsLines({R"(<setting id="k">theirs</setting>)", R"(<setting id="1">/p</setting>)",
                                                R"(<setting id="recent_projects">1</setting>)"});
        struct Case
        {
            const char* name;
            // Builds the files and links before the session is created.
            std::function<void(SessionTestFolder&)> make;
            QString written; // the file that gets the settings; empty: none is written
            QByteArray before; // what that file held
            std::function<void(SessionTestFolder&)> meanwhile = nullptr; // after the start
            QString told = QString(); // the box's text begins so (%1: the start folder)
        };
        // Creates a symlink named at inside the folder, with to as its literal target, so a
        // relative target is resolved against the link's own folder. A failing QVERIFY here
        // returns only from this lambda, so the case goes on and the failure is still recorded.
        const auto link = [](SessionTestFolder& folder, const QString& to, const QString& at) {
            QVERIFY(QFile::link(to, folder.file(at)));
        };
        const std::vector<Case> cases = {
            {"an absolute link",
             [&](SessionTestFolder& f) { link(f, f.file("elsewhere/settings.xml"), "settings.xml"); },
             "elsewhere/settings.xml", theirs},
            {"a relative link", [&](SessionTestFolder& f) { link(f, "elsewhere/settings.xml", "settings.xml"); },
             "elsewhere/settings.xml", theirs},
            {"a relative link that climbs above the root",
             [&](SessionTestFolder& f) {
                 // Takes one "../" for each slash in the folder path, plus two more, so the climb
                 // passes the filesystem root. It then appends the absolute target without its
                 // leading slash. For a folder /tmp/abc that is
                 // "../../../../tmp/abc/elsewhere/settings.xml", and the extra steps at the root
                 // stay at the root.
                 link(f, QString("../").repeated(f.path().count('/') + 2) + f.file("elsewhere/settings.xml").mid(1),
                      "settings.xml");
             },
             "elsewhere/settings.xml", theirs,
             [&](SessionTestFolder& f) { // the same file named otherwise is not a change of the link
                 // Removes the relative link and remakes it with an absolute target, so the link's
                 // text differs from what it was at start while it names the same file.
                 QVERIFY(QFile::remove(f.file("settings.xml")));
                 link(f, f.file("elsewhere/settings.xml"), "settings.xml");
             }},
            {"a link to a link",
             [&](SessionTestFolder& f) {
                 // settings.xml leads to elsewhere/link.xml, whose target "settings.xml" is
                 // resolved inside elsewhere. The chain ends two hops away at
                 // elsewhere/settings.xml.
                 link(f, "elsewhere/link.xml", "settings.xml");
                 link(f, "settings.xml", "elsewhere/link.xml"); // relative to its own folder
             },
             "elsewhere/settings.xml", theirs},
            {"a link through a linked folder, on to a file beside that folder's target",
             [&](SessionTestFolder& f) {
                 // "dots" is a link to elsewhere/deep, and settings.xml leads to dots/link.xml,
                 // whose target "../s.xml" must be resolved from the real folder elsewhere/deep.
                 // Resolving from dots' own place would reach the top-level s.xml, which the loop
                 // writes and later checks is unchanged.
                 QVERIFY(QDir().mkpath(f.file("elsewhere/deep")));
                 f.writeFile("elsewhere/s.xml", theirs);
                 link(f, f.file("elsewhere/deep"), "dots");
                 link(f, f.file("dots/link.xml"), "settings.xml");
                 link(f, "../s.xml", "elsewhere/deep/link.xml"); // elsewhere/s.xml, not s.xml beside dots
             },
             "elsewhere/s.xml", theirs},
            {"a link to a file not there yet",
             [&](SessionTestFolder& f) { link(f, f.file("elsewhere/new.xml"), "settings.xml"); },
             "elsewhere/new.xml", QByteArray()},
            {"a link into a folder that is not there",
             [&](SessionTestFolder& f) { link(f, "missing/settings.xml", "settings.xml"); }, QString(), QByteArray(),
             nullptr, QStringLiteral("The settings could not be saved in %1/missing/settings.xml: ")},
            {"a link changed meanwhile",
             [&](SessionTestFolder& f) { link(f, "elsewhere/settings.xml", "settings.xml"); }, QString(),
             QByteArray(),
             [&](SessionTestFolder& f) {
                 QVERIFY(QFile::remove(f.file("settings.xml")));
                 link(f, "elsewhere/other.xml", "settings.xml");
             },
             QStringLiteral("The settings could not be saved in %1/settings.xml: it is a link that now leads to "
                            "%1/elsewhere/other.xml, not to %1/elsewhere/settings.xml as when Xalmira started")},
            {"links in a circle",
             [&](SessionTestFolder& f) {
                 // settings.xml and loop.xml name each other, so resolving never ends on a file.
                 link(f, "loop.xml", "settings.xml");
                 link(f, "settings.xml", "loop.xml");
             },
             QString(), QByteArray(), nullptr,
             QStringLiteral("The settings could not be saved in %1/settings.xml: it is a link, and its links lead "
                            "round in a circle.")},
        };
        // Each case gets a fresh folder with three copies of the user's file. The checks after the
        // writes can then tell which file, if any, was written.
        for (const Case& c : cases) {
            // Names the case in the log, because the first failing check returns from the whole
            // test function.
            qInfo("%s", c.name);
            SessionTestFolder folder;
            folder.writeFile("elsewhere/settings.xml", theirs);
            folder.writeFile("elsewhere/other.xml", theirs);
            folder.writeFile("s.xml", theirs);
            c.make(folder);
            // The order is needed: make runs before the session exists, and meanwhile runs only
            // after it has started.
            SessionUnderTest s;
            if (c.meanwhile)
                c.meanwhile(folder);
            s->setAppSetting("recent_projects", "1", "/p");
            s->setAppSetting("recent_projects", "2", "/q"); // a second failure is not told again
            // In every case settings.xml is still a symlink after the writes, so saving replaced
            // the file the link names, never the link itself.
            QVERIFY(QFileInfo(folder.file("settings.xml")).isSymLink());
            QStringList boxes;
            // Gathers every box as "title: text" so its prefix can be compared and any unexpected
            // box shown on failure.
            for (const ScriptedDialogs::Call& call : s.dialogs->calls)
                boxes << call.title + ": " + call.text;
            if (!c.written.isEmpty()) {
                QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
                QCOMPARE(s->getAppSetting("1"), QString("/p"));
                QCOMPARE(s->getAppSetting("2"), QString("/q"));
                // The written file must be a regular file. For the chained cases this means the
                // end of the chain, not one of the links in between.
                QVERIFY(QFileInfo(folder.file(c.written)).isFile() && !QFileInfo(folder.file(c.written)).isSymLink());
                QVERIFY(folder.readFile(c.written).contains(R"(<setting id="2">/q</setting>)"));
                // Skipped when the target did not exist before. Otherwise the saved file must
                // start with the declaration, root and "k" line of the expected bytes, which shows
                // the user's setting was kept.
                if (!c.before.isEmpty())
                    QVERIFY(folder.readFile(c.written).startsWith(saved.left(saved.indexOf("    <setting id=\"recent"))));
            } else {
                // Two failed writes give exactly one box.
                QCOMPARE(boxes.size(), 1);
                // %1 becomes the start folder. Only the start of the text is compared, since a
                // told text such as the missing-folder one ends at ": ".
                QVERIFY2(boxes.first().startsWith("Settings not saved: " + c.told.arg(folder.path())),
                         qPrintable(boxes.first()));
                // After a refused save, the setting does not read back either.
                QCOMPARE(s->getAppSetting("1"), QString());
                // The save did not create the missing folder the link points into.
                QVERIFY(!QFileInfo::exists(folder.file("missing")));
            }
            // The user's other files are as they were, and no temporary file is left anywhere.
            if (c.written != "elsewhere/settings.xml")
                QCOMPARE(folder.readFile("elsewhere/settings.xml"), theirs);
            QCOMPARE(folder.readFile("elsewhere/other.xml"), theirs);
            QCOMPARE(folder.readFile("s.xml"), theirs);
            // QDir::System widens the search beyond plain files, so leftover entries of other
            // kinds are also caught.
            QCOMPARE(QDir(folder.path()).entryList({"*.tmp-*", "*.damaged-*"}, QDir::Files | QDir::System).size(), 0);
            QCOMPARE(QDir(folder.file("elsewhere")).entryList({"*.tmp-*", "*.damaged-*"}, QDir::Files | QDir::System)
                         .size(),
                     0);
        }
    }

    // A file with another root and an encoding in its declaration is rewritten with that root and
    // that encoding kept. The declaration gets single quotes, and each element gets its own
    // indented line.
    void foreignFileIsReformattedKeepingItsDeclaration()
    {
        SessionTestFolder folder;
        folder.writeFile("settings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><other><setting id=\"a\">1</setting></other>");
        SessionUnderTest s;
        // The new value element "b" is appended after the existing "a", and the list element "L"
        // comes last.
        s->setAppSetting("L", "b", "2");
        QCOMPARE(folder.readFile("settings.xml"),
                 QByteArray("<?xml version='1.0' encoding='UTF-8'?>\n<other>\n"
                            "    <setting id=\"a\">1</setting>\n    <setting id=\"b\">2</setting>\n"
                            "    <setting id=\"L\">b</setting>\n</other>\n"));
    }

    // ---- construction ---------------------------------------------------------------------------

    void recentProjectsFromSettings_data()
    {
        // Each row gives a settings file and the recent-project locations expected, in order.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no file") << QByteArray() << QStringList{};
        // The list is walked from its end: key 3 gives "/b/", key 1 gives "/a", and the missing
        // key 9 gives "". Key 2's "/b" is left out as the same folder as "/b/", and the earlier 1
        // as a repeat, giving {"/b/", "/a", ""}.
        QTest::newRow("most recent first, each folder once, missing keys kept")
            << settingsLines({R"(<setting id="1">/a</setting>)", R"(<setting id="2">/b</setting>)",
                              R"(<setting id="3">/b/</setting>)",
                              R"(<setting id="recent_projects">1;2;9;1;3</setting>)"})
            << QStringList{"/b/", "/a", ""};
    }
    void recentProjectsFromSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        SessionTestFolder folder;
        if (!file.isNull())
            folder.writeFile("settings.xml", file);
        SessionUnderTest s;
        QStringList names;
        // Every recent-project entry uses its location as its name.
        for (const XalExternalRef& ref : *s->getRecentProjects()) {
            QCOMPARE(ref.name, ref.location);
            names << ref.location;
        }
        QCOMPARE(names, expected);
        // Exactly one help topic exists, even when there is no settings file.
        QCOMPARE(s->getHelpTopics()->size(), size_t(1));
        QCOMPARE(s->getHelpTopics()->front().name, QString("About the project"));
        // The help topic is the manual shipped in the start folder.
        const QUrl help(s->getHelpTopics()->front().location);
        QVERIFY(help.isLocalFile());
        QCOMPARE(help.toLocalFile(), folder.file("manual/index.html"));
        // The manual must also exist under runFolder(), separately from the path the session
        // builds from its start folder.
        QVERIFY(QFile::exists(runFolder() + "/manual/index.html"));
    }

    // start() is never called here, so every getter that needs the kernel returns null or empty.
    // The roadmap is the exception: it is always present, with no steps.
    void sessionWithoutKernel()
    {
        SessionTestFolder folder;
        {
            SessionUnderTest s;
            QVERIFY(!s->isBusy());
            QVERIFY(s->getRuntime() == nullptr);
            QVERIFY(s->getProject() == nullptr);
            QVERIFY(s->getLogger() == nullptr);
            QVERIFY(s->getPtrConfiguration() == nullptr);
            QVERIFY(s->getThumbnailProvider() == nullptr);
            QVERIFY(s->getFeaturesTreeRootNode() == nullptr);
            QVERIFY(s->getAllFeatures().isEmpty());
            QVERIFY(s->getAllAlgorithms().isEmpty());
            QVERIFY(s->getRoadmap() != nullptr);
            QVERIFY(s->getRoadmap()->getSteps().empty());
            // warnings starts as "x" to show that getInfoAboutRun clears it rather than leaving it
            // untouched.
            QString activities, warnings = "x";
            s->getInfoAboutRun(activities, warnings);
            QCOMPARE(activities, QString("No opened project"));
            QCOMPARE(warnings, QString());
            // Slots that reach the kernel do nothing without it.
            s->handleRunStopComputation();
            s->handleRunStopSubsetComputation();
            s->handleEmptySelected();
            s->handleSaveConfiguration();
            s->handleOpenConfiguration();
            s->selectFeature("x");
            s->handleAlgorithmSelected("x", "y");
            // None of the slots above opened a box.
            QVERIFY(s.dialogs->calls.empty());
        } // destroying a session whose kernel never started is safe
    }

    // clearCurrentGroup empties the group's ids but keeps its name "g".
    void currentGroup()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        Orvex::Kernel::XalDataGroup group({"a", "b"});
        group.setGroupName("g");
        s->setCurrentGroup(group);
        QCOMPARE(s->getCurrentGroup().ids.size(), size_t(2));
        s->clearCurrentGroup();
        QVERIFY(s->getCurrentGroup().ids.empty());
        QCOMPARE(s->getCurrentGroup().getGroupName(), std::string("g"));
    }

    // Each raise call emits its signal exactly once. The mode signal carries the given id as its
    // argument.
    void raisersEmit()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QSignalSpy mode(s.session.get(), &XalSession::modeChanged);
        QSignalSpy tracked(s.session.get(), &XalSession::trackedDataChanged);
        s->raiseModeChange("page_datas");
        s->raiseTrackedDataChanged();
        QCOMPARE(mode.count(), 1);
        QCOMPARE(mode.at(0).at(0).toString(), QString("page_datas"));
        QCOMPARE(tracked.count(), 1);
    }

    void exitAboutWizard()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        s->handleExit(); // idle: quits without a question
        QCOMPARE(s.session->quitRequests, 1);
        QVERIFY(s.dialogs->calls.empty());

        // As the test uses them, (0, -1) makes the session busy and (1000, 0) ends the run.
        s->handleComputationStatusChanged(0, -1); // a computation starts that no run of the user's made
        QVERIFY(s->isBusy());
        // The answer is queued for the next box. Cancel abandons the exit, so no further quit is
        // requested.
        s.dialogs->answerButton(QMessageBox::Cancel);
        s->handleExit();
        QCOMPARE(s.session->quitRequests, 1);
        const auto* box = s.dialogs->last("warning");
        QVERIFY(box);
        QCOMPARE(box->title, QString("Confirm Exit"));
        QCOMPARE(box->text, QString("A preview is being computed: OK stops it and closes Xalmira. The project is saved "
                                    "before the program closes."));
        // The Confirm Exit box has no parent, unlike the wizard's box below.
        QVERIFY(box->parent == nullptr);
        // Going on stops the run: the program does not quit while it computes, and the status
        // line says what happens; the run's end saves and quits.
        QSignalSpy status(s.session.get(), &XalSession::statusMessage);
        // OK does not quit at once: the exit becomes pending until the run ends, and a status
        // message says why.
        s.dialogs->answerButton(QMessageBox::Ok);
        s->handleExit();
        QCOMPARE(s.session->quitRequests, 1);
        QVERIFY(s->isExitPending());
        QCOMPARE(status.last().at(0).toString(), QString("Stopping the run before Xalmira closes: the images in "
                                                         "hand are finished, then the project is saved"));
        s->handleExit(); // asked once
        // The two warnings are the Cancel box and the OK box. The third handleExit asked nothing.
        QCOMPARE(s.dialogs->count("warning"), 2);
        s->handleComputationStatusChanged(1000, 0);
        // The quit comes after the run's end rather than inside the call, so QTRY_COMPARE polls
        // the event loop until it arrives.
        QTRY_COMPARE(s.session->quitRequests, 2);
        QCOMPARE(s.dialogs->count("warning"), 2);

        // A run that ends while "Confirm Exit" is open: nothing is left to stop, the exit goes on.
        SessionUnderTest ended;
        // whileAsking runs while Confirm Exit is open and ends the run from inside the box. When
        // it closes, nothing is busy, so the quit goes ahead at once and no exit is left pending.
        auto busyDialogs = std::make_unique<BusyDialogs>();
        busyDialogs->whileAsking = [&ended] { ended->handleComputationStatusChanged(1000, 0); };
        ended->setDialogs(std::move(busyDialogs));
        ended->handleComputationStatusChanged(0, -1);
        ended->handleExit();
        QCOMPARE(ended.session->quitRequests, 1);
        QVERIFY(!ended->isExitPending());

        s->handleAbout();
        QCOMPARE(s.dialogs->last("about")->title, QString("About"));
        // The wizard's information box has the session as its parent.
        s->handleLaunchWizard();
        const auto* info = s.dialogs->last("information");
        QCOMPARE(info->title, QString("Not yet implemented"));
        QCOMPARE(info->text, QString("Sorry, this feature is under development. Check this out later."));
        QVERIFY(info->parent == s.session.get());
    }

    // A box that names images names the first ten in label order, an image's lines together, and
    // keeps every line in its details when the text does not hold them all.
    void imageBoxNamesTheFirstImagesInLabelOrder()
    {
        // Builds one entry per line for each label. With one line each, the text is empty; with
        // several, the text is "label: step i" for i from 0.
        const auto make = [](const QStringList& labels, int linesEach = 1) {
            std::vector<XalImageLine> lines;
            for (const QString& label : labels)
                for (int i = 0; i < linesEach; ++i)
                    lines.push_back({label, linesEach == 1 ? QString() : QString("%1: step %2").arg(label).arg(i)});
            return lines;
        };
        // Few: all in the text, in label order; no details.
        XalImageBoxText box = imageBoxText("Three.", make({"b/x.jpg", "a/z.jpg", "a/y.jpg"}));
        // The labels are sorted, and the text is the heading, a blank line and one label per line.
        QCOMPARE(box.text, QString("Three.\n\na/y.jpg\na/z.jpg\nb/x.jpg"));
        QCOMPARE(box.details, QString());

        // Eleven: ten named, one more in the details, which hold all.
        QStringList eleven;
        // Builds p10 down to p00. The zero padding to two digits makes string order match number
        // order.
        for (int i = 10; i >= 0; --i)
            eleven << QString("p%1.jpg").arg(i, 2, 10, QChar('0'));
        box = imageBoxText("Eleven.", make(eleven));
        QStringList sorted = eleven;
        sorted.sort();
        // Ten labels are shown, and the trailer counts the one left out and gives the full count
        // of 11.
        QCOMPARE(box.text, "Eleven.\n\n" + sorted.mid(0, 10).join('\n') + "\n... and 1 more image: the details list all 11.");
        QCOMPARE(box.details, sorted.join('\n'));

        // Several lines an image: never more than ten lines; the images not reached are counted.
        box = imageBoxText("Five.", make({"e", "d", "c", "b", "a"}, 3));
        // Five images of three lines make 15 lines. The text shows ten: three each for a, b and c,
        // plus d's first line. That is 2 newlines after the heading, 9 between the lines and 1
        // before the trailer; only e counts as not reached.
        QCOMPARE(box.text.count('\n'), 2 + 9 + 1);
        QVERIFY(box.text.contains("a: step 0\na: step 1\na: step 2\nb: step 0"));
        QVERIFY(box.text.endsWith("d: step 0\n... and 1 more image: the details list all 5."));
        // The details hold all 15 lines, so they contain 14 newlines.
        QCOMPARE(box.details.count('\n'), 14);
        box = imageBoxText("One.", make({"a"}, 12));
        // A single image of 12 lines shows steps 0 to 9. The trailer then points to the details,
        // which hold all 12 lines (11 newlines).
        QVERIFY(box.text.endsWith("a: step 9\n... the details list every line in full."));
        QCOMPARE(box.details.count('\n'), 11);

        // A line too long for the box is cut in it, and whole in the details.
        const QString longLine = "a.jpg: " + QString(300, 'x');
        box = imageBoxText("Long.", {{"a.jpg", longLine}});
        // Section 2 is the first line after the heading and the blank line. Its 307 characters are
        // cut to 200, ending in the QChar(0x2026) mark.
        QCOMPARE(box.text.section('\n', 2, 2).size(), 200);
        QVERIFY(box.text.section('\n', 2, 2).endsWith(QChar(0x2026)));
        QCOMPARE(box.details, longLine);
    }

    void pageBase()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        // The page is built from the session, a null parent, an empty icon, a label and an id.
        // Without a kernel it has no project.
        XalWidget page(s.session.get(), nullptr, QIcon(), "Data", "page_datas");
        QCOMPARE(page.getSession(), static_cast<XalSession*>(s.session.get()));
        QCOMPARE(page.getLabel(), QString("Data"));
        QCOMPARE(page.getId(), QString("page_datas"));
        QVERIFY(page.getIcon().isNull());
        QVERIFY(page.getProject() == nullptr);
        QVERIFY(page.parentWidget() == nullptr);
    }

    // ---- with a kernel ----------------------------------------------------------------------------

    void setLoggingFollowsDontLog_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("level");
        // Only the exact text "true" gives LLREPORT. "True" and a missing setting both leave
        // LLDEBUG.
        QTest::newRow("true") << "true" << Orvex::LogLevel::LLREPORT.getLevel();
        QTest::newRow("True") << "True" << Orvex::LogLevel::LLDEBUG.getLevel();
        QTest::newRow("missing") << "" << Orvex::LogLevel::LLDEBUG.getLevel();
    }
    void setLoggingFollowsDontLog()
    {
        QFETCH(QString, value);
        QFETCH(int, level);
        SessionTestFolder folder;
        // The "missing" row writes no settings file at all.
        if (!value.isEmpty())
            folder.writeFile("settings.xml", settingsLines({"<setting id=\"dont_log\">" + value + "</setting>"}));
        SessionUnderTest s;
        // start() reports success as the string "ok".
        QCOMPARE(s.start(), QString("ok"));
        QCOMPARE(s->getRuntime()->getLogger()->getVerboseLevel().getLevel(), level);
    }

    void restoreConfigurationEmitsBeforeTheNodesReadIt()
    {
        SessionTestFolder folder;
        // The reference plugins and info are needed for the "root_segmentation" algorithm node to
        // exist with parameters.
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        XalAlgorithmTreeNode* node = s->getAlgorithmTreeNode("root_segmentation");
        QVERIFY(node && !node->parameters.isEmpty());
        XalAlgorithmParameterInfo* parameter = node->parameters.first();
        const QString original = parameter->value;
        // The configuration and the node's parameter are both changed, so they agree on "changed"
        // before the restore.
        s->getConfiguration().setParameter<std::string>(node->id, parameter->id, "changed");
        parameter->handleValueChanged(QString("changed"));

        QList<QString> seenAtSignal;
        // Records the parameter's value at the moment configurationLoaded is emitted.
        connect(s.session.get(), &XalSession::configurationLoaded, this,
                [&] { seenAtSignal << parameter->value; });
        s->restoreConfiguration();
        // Receivers of the signal still see the old "changed" value, while after
        // restoreConfiguration returns, the node and the configuration both hold the original
        // again.
        QCOMPARE(seenAtSignal, QList<QString>{"changed"});
        QCOMPARE(parameter->value, original);
        QCOMPARE(QString::fromStdString(s->getConfiguration().getParameter<std::string>(node->id, parameter->id)), original);
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(SessionCoreTest)
#include "session_core_test.moc"
