// The main window: status texts, the tab chain from session modes, menus, quit deferral while
// busy, welcome gating, project titles, the help page, a kernel that does not start, and the
// application object's last-resort exception handling.

#include "fancytabbar.h"
#include "fancytabwidget.h"
#include "mainwindow.h"
#include "myapp.h"
#include "pageinfowidget.h"
#include "statustext.h"
#include "welcomewidget.h"

#include "session/sessiontestutil.h"
#include "shell/shelltestutil.h"

#include "oxerror.h"
#include "xalruntime.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

using namespace xalsessiontest;
using namespace xalshelltest;
using Core::Internal::FancyTabWidget;

namespace {

const QString readyHtml = QStringLiteral("<div style='background: #00ff00; color: #000000;'>Ready</div>");

QString busyHtml(const QString& left)
{
    return QStringLiteral("<div style='background: #ff0000; color: #ffffff; font-weight:bold;'>Busy ") + left +
           QStringLiteral("</div>");
}

// Throws what it is told from its event handler.
class ThrowingObject : public QObject
{
public:
    std::function<void()> thrower;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            thrower();
        return QObject::event(e);
    }
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void timeLeftTexts_data();
    void timeLeftTexts();
    void startsWithSixTabsOnData();
    void menusCallTheSession();
    void modesSelectTabsById();
    void busyStatusLine();
    void quitWaitsUntilIdle();
    void importAndSaveStatusLine();
    void statusLineStaysCurrent();
    void failedOpenClearsTheTitle();
    void lastWindowClosedQuits();
    void closingAsksWhenTheProjectCannotBeSaved();
    void closingDuringARunStopsItFirst();
    void dialogsOpenOverTheWindow();
    void welcomeGating_data();
    void welcomeGating();
    void welcomeRunsModallyUntilCancel();
    void loadedProjectSetsTitleAndTab();
    void helpPageShowsTheManual();
    void kernelThatDoesNotStart();
    void aFailingPluginIsTheBoxesTitle();
    void notifyTurnsExceptionsIntoBoxes();
};

void MainWindowTest::timeLeftTexts_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "...";
    QTest::newRow("negative") << -1 << "...";
    QTest::newRow("one") << 1 << "(1 secs)";
    QTest::newRow("a minute") << 60 << "(60 secs)";
    QTest::newRow("just over") << 61 << "(01:01)";
    QTest::newRow("over an hour") << 3725 << "(62:05)";
}

void MainWindowTest::timeLeftTexts()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(timeLeftText(seconds), text);
    QCOMPARE(busyStatusText(true, seconds), busyHtml(text));
    QCOMPARE(busyStatusText(false, seconds), readyHtml);
}

void MainWindowTest::startsWithSixTabsOnData()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    QVERIFY(w->isKernelStarted());
    QCOMPARE(MainWindow::instance, w.window.get());
    QCOMPARE(w->windowTitle(), QStringLiteral("Xalmira"));
    QCOMPARE(w->centralWidget(), w.tabs());

    const QStringList ids = {"page_data", "page_algos", "page_params", "page_run", "page_output", "page_export"};
    const QStringList labels = {"Data", "Features & Algorithms", "Parameters", "Compute!", "Output", "Export"};
    Core::Internal::FancyTabBar* bar = w.tabs()->getTabBar();
    QCOMPARE(bar->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(bar->tab(i).id, ids[i]);
        QCOMPARE(bar->tab(i).text, labels[i]);
        QVERIFY2(!bar->tab(i).icon.availableSizes().isEmpty(), qPrintable(ids[i]));
    }
    QCOMPARE(w.currentTabId(), QStringLiteral("page_data"));
    QCOMPARE(w->getStatusLabel()->text(), readyHtml);
    QCOMPARE(w.tabs()->statusBar()->property("p_styled").toBool(), true);
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    // The help page and the welcome dialog get no tab.
    QVERIFY(w->getHelpPage());
    QVERIFY(!w->getHelpPage()->parentWidget());
    QVERIFY(!w->getWelcomeDialog()->isVisible());
    // The logo stands below the action bar at the bottom of the side bar.
    QCOMPARE(w.tabs()->cornerWidgetCount(), 3);
    auto* logo = w.tabs()->findChild<QLabel*>(QStringLiteral("sideBarLogo"));
    QVERIFY(logo);
    QCOMPARE(logo->pixmap().width(), 65);
}

void MainWindowTest::menusCallTheSession()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    const QList<QAction*> menus = w->menuBar()->actions();
    QStringList captions;
    for (QAction* m : menus)
        captions << m->text();
    QCOMPARE(captions, QStringList({"File", "Edit", "Configuration", "Help"}));

    struct Entry
    {
        const char* text;
        const char* shortcut;
    };
    const QList<QList<Entry>> expected = {
        {{"New Project...", "Ctrl+N"}, {"Open Project...", "Ctrl+O"}, {"", ""}, {"Import Few Images", "Ctrl+U"},
         {"Import Bundle of Images", ""}, {"", ""}, {"Exit", ""}},
        {{"Empty test images list", ""}, {"Remove test images from project", ""}},
        {{"Open Configuration", "Ctrl+Alt+O"}, {"Save Configuration", "Ctrl+Alt+S"}, {"Options...", ""}},
        {{"About", ""}},
    };
    for (int m = 0; m < menus.size(); ++m) {
        const QList<QAction*> entries = menus[m]->menu()->actions();
        QCOMPARE(entries.size(), expected[m].size());
        for (int e = 0; e < entries.size(); ++e) {
            QCOMPARE(entries[e]->isSeparator(), QString(expected[m][e].text).isEmpty());
            QCOMPARE(entries[e]->text(), QString(expected[m][e].text));
            QCOMPARE(entries[e]->shortcut(), QKeySequence(QString(expected[m][e].shortcut)));
        }
    }

    // "About" reaches the session's box, "Options..." does nothing, "Exit" quits when idle.
    menuEntry(*w.window, "Help", "About")->trigger();
    QCOMPARE(w.dialogs->count("about"), 1);
    const size_t calls = w.dialogs->calls.size();
    menuEntry(*w.window, "Configuration", "Options...")->trigger();
    QCOMPARE(w.dialogs->calls.size(), calls);
    // "New Project..." asks for a location; cancelled, nothing happens.
    menuEntry(*w.window, "File", "New Project...")->trigger();
    QCOMPARE(w.dialogs->count("getSaveFileName"), 1);
    QVERIFY(!w->getSession()->getProject());
}

void MainWindowTest::modesSelectTabsById()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    QSignalSpy shown(w.tabs(), &FancyTabWidget::currentChanged);

    w->getSession()->raiseModeChange("page_run");
    QCOMPARE(w.currentTabId(), QStringLiteral("page_run"));
    QCOMPARE(shown.count(), 1);
    // The ids of the widgets inside the data and outputs stacks are not tab ids.
    for (const char* mode : {"page_datas", "page_outputs", "PAGE_DATA", "page_help", ""})
        w->handleModeChanged(QString::fromLatin1(mode));
    QCOMPARE(w.currentTabId(), QStringLiteral("page_run"));
    QCOMPARE(shown.count(), 1);
    w->handleModeChanged("page_output");
    QCOMPARE(w.tabs()->currentIndex(), 4);
    // The same tab again runs the chain again.
    w->handleModeChanged("page_output");
    QCOMPARE(shown.count(), 3);
}

void MainWindowTest::busyStatusLine()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    emit w->getSession()->busyStatusChanged(true, 61);
    QCOMPARE(w->getStatusLabel()->text(), busyHtml("(01:01)"));
    emit w->getSession()->busyStatusChanged(true, -1);
    QCOMPARE(w->getStatusLabel()->text(), busyHtml("..."));
    emit w->getSession()->busyStatusChanged(false, 12);
    QCOMPARE(w->getStatusLabel()->text(), readyHtml);
    QCOMPARE(w->quits, 0);
    // What an action reports shows in the status line, beside the busy indicator.
    emit w->getSession()->statusMessage("Exported 3 row(s) to /a/b.csv");
    QCOMPARE(w.tabs()->statusBar()->currentMessage(), QString("Exported 3 row(s) to /a/b.csv"));
    QCOMPARE(w->getStatusLabel()->text(), readyHtml);
    // A report taken back goes only while the line still shows it.
    emit w->getSession()->statusMessageWithdrawn("Preview failed: Root segmentation: bad");
    QCOMPARE(w.tabs()->statusBar()->currentMessage(), QString("Exported 3 row(s) to /a/b.csv"));
    emit w->getSession()->statusMessage("Preview failed: Root segmentation: bad");
    emit w->getSession()->statusMessageWithdrawn("Preview failed: Root segmentation: bad");
    QVERIFY(w.tabs()->statusBar()->currentMessage().isEmpty());
}

void MainWindowTest::quitWaitsUntilIdle()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    w->busyStatusChanged(true, 30);
    w->handleLastWindowClosed();
    QVERIFY(w->isQuitRequested());
    QCOMPARE(w->quits, 0);
    w->busyStatusChanged(true, 20);
    QCOMPARE(w->quits, 0);
    w->busyStatusChanged(false, 0);
    QCOMPARE(w->getStatusLabel()->text(), readyHtml);
    QCOMPARE(w->quits, 1);

    WindowUnderTest idle;
    idle->handleLastWindowClosed();
    QCOMPARE(idle->quits, 1);
}

// While images are imported the indicator says so (not "Ready"), and closing the window waits
// for the import; the session's note (import outcome, unsaved project) stands beside it.
void MainWindowTest::importAndSaveStatusLine()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    XalSession* session = w->getSession();
    w.dialogs->answerFile(folder.file("roots"));
    session->handleCreateProject();
    w.dialogs->answerPaths({xalsessiontest::sourcePath("runtime/samples/B_osr_0091.jpg"), folder.file("notes.txt")});
    session->handleUploadImages();
    QVERIFY(w->getStatusLabel()->text().contains("Importing..."));
    QCOMPARE(w->getStatusNoteLabel()->text(), QString("Importing images..."));
    w->handleLastWindowClosed();
    QCOMPARE(w->quits, 0);
    QTRY_COMPARE(w->quits, 1);
    QCOMPARE(w->getStatusLabel()->text(), readyHtml);
    QCOMPARE(w->getStatusNoteLabel()->text(),
             QString("Imported 1 image; skipped 1 that cannot be imported: notes.txt (missing)"));
    emit session->statusNoteChanged("The project is not saved!");
    QCOMPARE(w->getStatusNoteLabel()->text(), QString("The project is not saved!"));
}

// What the status line says is about now: a report goes when the next action starts, the note of
// an import when the next action reports or another project opens; long texts are whole in the
// tool tips.
void MainWindowTest::statusLineStaysCurrent()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    folder.writeFile("empty.jpg", QByteArray());
    WindowUnderTest w;
    XalSession* session = w->getSession();
    QStatusBar* bar = w.tabs()->statusBar();
    QLabel* note = w->getStatusNoteLabel();
    w.dialogs->answerFile(folder.file("roots"));
    session->handleCreateProject();
    const auto importSample = [&](const QString& photo) {
        w.dialogs->answerPaths({xalsessiontest::sourcePath("runtime/samples/" + photo), folder.file("empty.jpg")});
        session->handleUploadImages();
        QTRY_VERIFY(!session->isImporting());
        QTRY_VERIFY(note->text().startsWith("Imported"));
    };
    importSample("B_osr_0091.jpg");
    const QString imported = QString("Imported 1 image; skipped 1 that cannot be imported: empty.jpg (empty)");
    QCOMPARE(note->text(), imported);
    QCOMPARE(note->toolTip(), imported);

    // "Nothing to compute" goes when a trait is checked.
    session->handleRunStopComputation();
    QVERIFY2(bar->currentMessage().startsWith("Nothing to compute: no trait is checked"), qPrintable(bar->currentMessage()));
    QCOMPARE(bar->toolTip(), bar->currentMessage());
    // The report of that action made the import's outcome old news.
    QCOMPARE(note->text(), QString());
    session->selectFeature("networkarea");
    QCOMPARE(bar->currentMessage(), QString());
    QCOMPARE(bar->toolTip(), QString());

    // A long report is whole in the tool tip; a computation that starts takes it away.
    const QString longReport = "Exported 13 row(s) to /a/very/long/folder/name/xalmira_results.csv (13 row(s) without a "
                               "metric scale, their values in pixels); 0 image file(s) copied to /a/very/long/folder/";
    emit session->statusMessage(longReport);
    QCOMPARE(bar->currentMessage(), longReport);
    QCOMPARE(bar->toolTip(), longReport);
    // The line draws what fits of it cut with an ellipsis, never a part that reads as if whole:
    // the room is up to the first permanent widget (the note, the indicator).
    w->resize(900, 600);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    int right = bar->width() - 12;
    for (const QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            right = std::min(right, child->x() - 2);
    const QString shown = bar->fontMetrics().elidedText(longReport, Qt::ElideRight, right - 6);
    QVERIFY2(shown != longReport && shown.endsWith(QChar(0x2026)), qPrintable(shown));
    const QImage drawn = bar->grab().toImage();
    bar->showMessage(shown);
    QCOMPARE(bar->grab().toImage(), drawn);
    bar->showMessage(longReport.left(shown.size() - 1));
    QVERIFY(bar->grab().toImage() != drawn); // the comparison tells the two apart
    // So is a long note (the files an import skipped), whole in its tool tip.
    bar->clearMessage();
    const QString longNote = "Imported 1 image; skipped 5 that cannot be imported: "
        + QString("drought_experiment_2024_spring_greenhouse_C_plate9_photograph.jpg (empty), ").repeated(5);
    emit session->statusNoteChanged(longNote);
    QCOMPARE(note->toolTip(), longNote);
    QTest::qWait(50); // the line is laid out again
    const QRect room = note->contentsRect().adjusted(note->margin(), 0, -note->margin(), 0);
    const QString noted = note->fontMetrics().elidedText(longNote, Qt::ElideRight, room.width());
    QVERIFY2(noted != longNote && noted.endsWith(QChar(0x2026)), qPrintable(noted));
    const QImage noteDrawn = note->grab().toImage();
    note->setText(noted); // drawn before the line is laid out again
    QCOMPARE(note->grab().toImage(), noteDrawn);
    note->setText(longNote.left(noted.size() - 1));
    QVERIFY(note->grab().toImage() != noteDrawn);
    emit session->statusNoteChanged(QString());
    emit session->statusMessage(longReport);
    emit session->busyStatusChanged(true, -1);
    QCOMPARE(bar->currentMessage(), QString());
    emit session->busyStatusChanged(false, 0);

    // Another project: neither the last report nor the previous project's import stays.
    importSample("B_osr_0095.jpg");
    QCOMPARE(note->text(), imported);
    bar->showMessage("Exported 1 row(s) to /a/b.csv");
    w.dialogs->answerFile(folder.file("other"));
    session->handleCreateProject();
    QCOMPARE(note->text(), QString());
    QCOMPARE(note->toolTip(), QString());
    QCOMPARE(bar->currentMessage(), QString());

    // A run's start replaces the note of the import before it: the note tells what the run
    // computes while it runs, and nothing afterwards.
    importSample("B_osr_0091.jpg");
    QCOMPARE(note->text(), imported);
    QSignalSpy notes(session, &XalSession::statusNoteChanged);
    session->selectFeature("networkarea");
    session->handleRunStopComputation();
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() && notes.last().at(0).toString().isEmpty() && !session->isBusy(), 60000);
    QCOMPARE(notes.first().at(0).toString(), QString("Computing 1 image..."));
    QCOMPARE(note->text(), QString());
    QVERIFY2(bar->currentMessage().startsWith("Computed 1 image in "), qPrintable(bar->currentMessage()));

    // A preview keeps the kernel busy a moment too, but is no run: the import's note stays, and
    // nothing claims that the last run's images are being computed again.
    importSample("B_osr_0095.jpg");
    QCOMPARE(note->text(), imported);
    session->handleComputationStatusChanged(500, -1);
    QCOMPARE(note->text(), imported);
    session->handleComputationStatusChanged(1000, 0);
    QCOMPARE(note->text(), imported);
}

// A project the kernel closed before the next one failed to open no longer names the window.
void MainWindowTest::failedOpenClearsTheTitle()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    folder.writeFile("damaged/project.xml", "<?xml version='1.0'?><project><data id=");
    WindowUnderTest w;
    XalSession* session = w->getSession();
    w.dialogs->answerFile(folder.file("roots"));
    session->handleCreateProject();
    QCOMPARE(w->windowTitle(), "[" + folder.file("roots") + "/project.xml] - Xalmira");
    w.dialogs->answerFile(folder.file("damaged"));
    session->handleLoadExistingProject();
    session->waitForProjectOpening();
    QVERIFY(session->getProject() == nullptr);
    QCOMPARE(w->windowTitle(), QString("Xalmira"));
}

void MainWindowTest::lastWindowClosedQuits()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    WindowUnderTest w;
    w->quitForReal = true;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // The application reports its last window closed only inside its event loop.
    QTimer::singleShot(0, w.window.get(), [&w] { w->close(); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(w->quits, 1);
    QVERIFY(w->isQuitRequested());
}

// Closing the window with changes that cannot be saved asks as File > Exit does: No keeps the
// window open, Yes closes it. While a run is busy "Confirm Exit" comes first and the window
// stays; the question comes when the run is done.
void MainWindowTest::closingAsksWhenTheProjectCannotBeSaved()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    // A project with an image imported and not saved yet, whose project.xml is a folder now.
    auto unsavable = [&folder](WindowUnderTest& w, const QString& name) {
        XalSession* session = w->getSession();
        w.dialogs->answerFile(folder.file(name));
        session->handleCreateProject();
        QVERIFY(session->getProject());
        QVERIFY(QFile::remove(folder.file(name + "/project.xml")));
        QVERIFY(QDir().mkpath(folder.file(name + "/project.xml/in-the-way")));
        QVERIFY(session->getRuntime()->uploadImages({sourcePath("runtime/samples/B_osr_0091.jpg").toStdString()}));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    };

    WindowUnderTest w;
    unsavable(w, "roots");
    w.dialogs->answerButton(QMessageBox::No);
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QCOMPARE(w.dialogs->count("question"), 1);
    const auto* question = w.dialogs->last("question");
    QCOMPARE(question->title, QString("Project not saved"));
    QVERIFY2(question->text.startsWith("The project could not be saved: ("), qPrintable(question->text));
    QVERIFY2(question->text.endsWith("Quit anyway?"), qPrintable(question->text));
    QCOMPARE(w->quits, 0);
    w.dialogs->answerButton(QMessageBox::Yes);
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    QCOMPARE(w.dialogs->count("question"), 2);

    // Closed while a run is busy: "Confirm Exit" first, and the window stays until the run has
    // ended; then the program saves and asks before it quits. No brings the window back as it
    // was, and the next close asks again.
    WindowUnderTest running;
    unsavable(running, "busy");
    XalSession* session = running->getSession();
    session->handleComputationStatusChanged(0, -1); // a run starts
    running.dialogs->answerButton(QMessageBox::Ok);
    // A failed save may be told in a warning box of its own at any time.
    const auto confirmExits = [](const WindowUnderTest& w) {
        int n = 0;
        for (const auto& call : w.dialogs->calls)
            n += call.title == QLatin1String("Confirm Exit") ? 1 : 0;
        return n;
    };
    QVERIFY(!running->close());
    QVERIFY(running->isVisible());
    QCOMPARE(confirmExits(running), 1);
    QCOMPARE(running->getStatusLabel()->text(), closingStatusText());
    running.dialogs->answerButton(QMessageBox::No);
    session->handleComputationStatusChanged(1000, 0); // the run ends
    QTRY_COMPARE(running.dialogs->count("question"), 1);
    QVERIFY2(running.dialogs->last("question")->text.startsWith("The project could not be saved: ("),
             qPrintable(running.dialogs->last("question")->text));
    QVERIFY(running.dialogs->last("question")->text.endsWith("Quit anyway?"));
    QVERIFY(running->isVisible());
    QVERIFY(!session->isExitPending());
    QCOMPARE(running->getStatusLabel()->text(), readyHtml);
    QCOMPARE(running.tabs()->statusBar()->currentMessage(), QString("Xalmira stays open: the project is not saved"));
    running.dialogs->answerButton(QMessageBox::Yes);
    QVERIFY(running->close());
    QCOMPARE(running.dialogs->count("question"), 2);
    QCOMPARE(confirmExits(running), 1); // no run now: no second "Confirm Exit"
    running->handleLastWindowClosed();
    QCOMPARE(running->quits, 1);
    QCOMPARE(running.dialogs->count("question"), 2); // agreed once, not asked again

    // Cancel keeps the window and the run.
    WindowUnderTest stays;
    unsavable(stays, "stays");
    stays->getSession()->handleComputationStatusChanged(0, -1);
    stays.dialogs->answerButton(QMessageBox::Cancel);
    QVERIFY(!stays->close());
    QVERIFY(stays->isVisible());
    QVERIFY(!stays->getSession()->isExitPending());
    QCOMPARE(stays.dialogs->count("question"), 0);
    stays->getSession()->handleComputationStatusChanged(1000, 0);
}

// Closing the window during a real run is File > Exit: the question first, then the window stays
// and tells that the run stops (its queued images dropped) and the project is saved; only then
// does the program quit. Nothing computes on afterwards.
void MainWindowTest::closingDuringARunStopsItFirst()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    SessionUnderTest s;
    MainWindowOptions options;
    options.session = s.session.get();
    TestWindow window(nullptr, std::move(options));
    QVERIFY(window.isKernelStarted());
    xaltest::clearLog();
    s->getLogger()->subscribe(xaltest::collectLog, Orvex::LogLevel::LLDEBUG);
    s.dialogs->answerFile(folder.file("roots"));
    s->handleCreateProject();
    QVERIFY(s->getProject());
    s->getConfiguration().setParameter<int>("core", "thread_pool_size", 1); // the other images wait
    // Twelve photographs, so that most of them still wait when the window is closed.
    QVERIFY(QDir().mkpath(folder.file("photos")));
    for (int copy = 0; copy < 4; ++copy)
        for (const char* name : {"B_osr_0091", "B_osr_0095", "B_osr_0101"})
            QVERIFY(QFile::copy(sourcePath(QString("runtime/samples/%1.jpg").arg(name)),
                                folder.file(QString("photos/%1_%2.jpg").arg(name).arg(copy))));
    QVERIFY(s->getRuntime()->uploadImages({folder.file("photos").toStdString()}));
    QCOMPARE(s->getProject()->getSourceIds().size(), size_t(12));
    s->selectFeature("networkarea");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStatusBar* bar = window.getTabWidget()->statusBar();

    s->handleRunStopComputation();
    QTRY_VERIFY_WITH_TIMEOUT(s->isBusy(), 20000);
    s.dialogs->answerButton(QMessageBox::Ok);
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(s.dialogs->count("warning"), 1);
    QCOMPARE(s.dialogs->last("warning")->title, QString("Confirm Exit"));
    // The question says what OK does and leaves: the images not computed yet, counted.
    const QRegularExpressionMatch asked =
        QRegularExpression("^OK stops the run and closes Xalmira\\. ([0-9]+) images? (is|are) not computed yet: "
                           "(it keeps its|they keep their) earlier results, if any\\. The image being computed now "
                           "is finished first\\. The project is saved before the program closes\\.$")
            .match(s.dialogs->last("warning")->text);
    QVERIFY2(asked.hasMatch(), qPrintable(s.dialogs->last("warning")->text));
    const int notComputed = asked.captured(1).toInt();
    QVERIFY(notComputed >= 1);
    QCOMPARE(bar->currentMessage(), QString("Stopping the run before Xalmira closes: the images in hand are "
                                            "finished, then the project is saved"));
    QCOMPARE(window.getStatusLabel()->text(), closingStatusText());
    QVERIFY(!window.close()); // asked once: the window waits for the run
    QCOMPARE(s.dialogs->count("warning"), 1);
    QCOMPARE(s.session->quitRequests, 0);

    QTRY_COMPARE_WITH_TIMEOUT(s.session->quitRequests, 1, 120000);
    QCOMPARE(s->getRuntime()->getCoreJobsRunning(), 0);
    QVERIFY(!s->isBusy());
    QVERIFY(window.isVisible()); // until the program's quit ends it
    const QString stopped = bar->currentMessage();
    QCOMPARE(stopped, QString("Run stopped, %1 not computed; saving the project before Xalmira closes...")
                          .arg(notComputed == 1 ? QString("1 image") : QString("%1 images").arg(notComputed)));
    QCOMPARE(logged("queued job(s) dropped"), 1);
    QVERIFY(folder.readFile("roots/project.xml").contains("B_osr_0091_0.jpg"));
    QVERIFY(window.close()); // the quit closes the window without asking again
    QCOMPARE(s.dialogs->count("warning"), 1);
    QCOMPARE(s.dialogs->count("question"), 0);
    s->getLogger()->unsubscribe(xaltest::collectLog);
}

// The program's own dialogs open centred over the main window, also those the session asks with
// a parent that is never shown (itself) or with none: the Open Project chooser, "Project not saved".
void MainWindowTest::dialogsOpenOverTheWindow()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    MainWindowOptions options;
    options.dialogs = std::make_unique<XalQtDialogs>();
    TestWindow window(nullptr, std::move(options));
    window.setGeometry(60, 50, 700, 500); // within the offscreen screen (800 x 600), off its centre
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    XalSession* session = window.getSession();

    struct Seen
    {
        QString title;
        bool overWindow; // over the window, or over a box open over it (a failure told while a question is open)
        QPoint centre;
    };
    QList<Seen> seen;
    // Closes every modal dialog as it opens (Escape: "No", "Cancel"), noting where it stood.
    QTimer closer;
    closer.setInterval(20);
    connect(&closer, &QTimer::timeout, &window, [&seen, &window] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        QWidget* parent = dialog->parentWidget();
        const bool owned = parent == &window || (parent && parent->parentWidget() == &window);
        seen.append({dialog->windowTitle(), owned, dialog->frameGeometry().center()});
        dialog->reject();
    });
    closer.start();
    const QPoint centre = window.frameGeometry().center();
    const auto overTheWindow = [&](const Seen& dialog) {
        return dialog.overWindow && (dialog.centre - centre).manhattanLength() <= 40;
    };

    session->handleLoadExistingProject();
    session->waitForProjectOpening();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QString("Specify the project directory"));
    QVERIFY2(overTheWindow(seen[0]), qPrintable(QString("at (%1, %2), the window's centre (%3, %4)")
                                                    .arg(seen[0].centre.x()).arg(seen[0].centre.y())
                                                    .arg(centre.x()).arg(centre.y())));

    // A project whose changes cannot be saved: closing asks "Project not saved" (No: stays).
    seen.clear();
    QDir().mkpath(folder.file("roots"));
    QVERIFY(session->getRuntime()->createProject(folder.file("roots").toStdString()));
    QVERIFY(QFile::remove(folder.file("roots/project.xml")));
    QVERIFY(QDir().mkpath(folder.file("roots/project.xml/in-the-way")));
    QVERIFY(session->getRuntime()->uploadImages({sourcePath("runtime/samples/B_osr_0091.jpg").toStdString()}));
    QVERIFY(!window.close());
    QTRY_VERIFY(!seen.isEmpty());
    for (const Seen& dialog : seen) {
        QCOMPARE(dialog.title, QString("Project not saved"));
        QVERIFY2(overTheWindow(dialog), qPrintable(QString("at (%1, %2), the window's centre (%3, %4)")
                                                       .arg(dialog.centre.x()).arg(dialog.centre.y())
                                                       .arg(centre.x()).arg(centre.y())));
    }
    closer.stop();
    QDir(folder.file("roots/project.xml")).removeRecursively();
}

void MainWindowTest::welcomeGating_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("shown");
    QTest::newRow("true") << settingsWith({{"dont_show_welcome_screen", "true"}}) << false;
    QTest::newRow("True") << settingsWith({{"dont_show_welcome_screen", "True"}}) << true;
    QTest::newRow("1") << settingsWith({{"dont_show_welcome_screen", "1"}}) << true;
    QTest::newRow("false") << settingsWith({{"dont_show_welcome_screen", "false"}}) << true;
    QTest::newRow("missing") << QByteArray() << true;
}

void MainWindowTest::welcomeGating()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, shown);
    StartFolder folder;
    if (!settings.isEmpty())
        folder.writeFile("settings.xml", settings);
    WindowUnderTest w;
    QCOMPARE(w->getWelcomeDialog()->isVisible(), shown);
}

void MainWindowTest::welcomeRunsModallyUntilCancel()
{
    StartFolder folder;
    bool wasModal = false;
    QTimer::singleShot(0, [&wasModal] {
        auto* dialog = qobject_cast<WelcomeWidgetNS::WelcomeWidget*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The window is built (kernel, tabs) but not shown yet.
        wasModal = MainWindow::instance && MainWindow::instance->getTabWidget()->getTabBar()->count() == 6 &&
                   !MainWindow::instance->isVisible();
        dialog->findChild<QPushButton*>(QStringLiteral("welcomeCancelButton"))->click();
    });
    WindowUnderTest w(true);
    QVERIFY(wasModal);
    QVERIFY(!w->getWelcomeDialog()->isVisible());
    QCOMPARE(w->getWelcomeDialog()->result(), int(QDialog::Accepted));
}

void MainWindowTest::loadedProjectSetsTitleAndTab()
{
    StartFolder folder;
    WindowUnderTest w;
    QVERIFY(w->getWelcomeDialog()->isVisible());
    XalSession* session = w->getSession();
    const QString project = folder.file("roots");

    // A project created through the session closes the welcome dialog and names the window.
    w.dialogs->answerFile(project);
    session->handleCreateProject();
    QVERIFY(session->getProject());
    QVERIFY(!w->getWelcomeDialog()->isVisible());
    QCOMPARE(w->getWelcomeDialog()->result(), int(QDialog::Accepted));
    const QString title = "[" + project + "/project.xml] - Xalmira";
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(w.currentTabId(), QStringLiteral("page_data"));

    // A reload keeps the current tab; a user's load goes back to the data tab.
    w->handleModeChanged("page_export");
    emit session->projectLoaded(false);
    QCOMPARE(w.currentTabId(), QStringLiteral("page_export"));
    QCOMPARE(w->windowTitle(), title);
    emit session->projectLoaded(true);
    QCOMPARE(w.currentTabId(), QStringLiteral("page_data"));
}

void MainWindowTest::helpPageShowsTheManual()
{
    StartFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"dont_show_welcome_screen", "true"}}));
    folder.writeFile("manual/index.html", "<html><body><h1>Working with roots</h1></body></html>");
    WindowUnderTest w;
    PageInfoWidget* help = w->getHelpPage();
    QCOMPARE(help->getId(), QStringLiteral("page_help"));
    QCOMPARE(help->getLabel(), QStringLiteral("Help"));
    QVERIFY(help->getWebView()->toPlainText().contains("Working with roots"));
}

void MainWindowTest::kernelThatDoesNotStart()
{
    StartFolder folder;
    WindowUnderTest w(true, [](XalSession&) { return std::string("no kernel today"); });
    QVERIFY(!w->isKernelStarted());
    QCOMPARE(w.dialogs->count("warning"), 1);
    QCOMPARE(w.dialogs->last("warning")->title, QStringLiteral("Internal error"));
    QCOMPARE(w.dialogs->last("warning")->text, QStringLiteral("no kernel today"));
    QCOMPARE(w.tabs()->getTabBar()->count(), 0);
    QVERIFY(!w->getWelcomeDialog());
}

// A plug-in whose prepare() fails at start-up: the box's title says that it is that plug-in's
// problem, not an internal error of the program.
void MainWindowTest::aFailingPluginIsTheBoxesTitle()
{
    if (!QFile::exists(xalsessiontest::testPluginFolder("lab_plugins") + "/liblab_throwing.so"))
        QSKIP("the lab test plug-ins are not built in this configuration");
    StartFolder folder;
    folder.linkPlugins(xalsessiontest::testPluginFolder("lab_plugins"), {"lab_throwing"});
    WindowUnderTest w(true);
    QVERIFY(!w->isKernelStarted());
    QCOMPARE(w.dialogs->count("warning"), 1);
    QCOMPARE(w.dialogs->last("warning")->title, QStringLiteral("Plug-in liblab_throwing.so failed"));
    QVERIFY(w.dialogs->last("warning")->text.startsWith("lab_throwing cannot prepare (plug-in library "));
}

void MainWindowTest::notifyTurnsExceptionsIntoBoxes()
{
    auto* app = static_cast<MyApp*>(QCoreApplication::instance());
    ScriptedDialogs dialogs;
    app->setDialogs(&dialogs);
    ThrowingObject target;
    QEvent event(QEvent::User);

    target.thrower = [] { throw std::string("disk full"); };
    QCOMPARE(QCoreApplication::sendEvent(&target, &event), false);
    target.thrower = [] { throw Orvex::OxError("project file damaged"); };
    QCOMPARE(QCoreApplication::sendEvent(&target, &event), false);
    target.thrower = [] { throw 42; };
    QCOMPARE(QCoreApplication::sendEvent(&target, &event), false);
    target.thrower = [] {};
    QCOMPARE(QCoreApplication::sendEvent(&target, &event), true);
    app->setDialogs(nullptr);

    QCOMPARE(dialogs.calls.size(), size_t(3));
    QCOMPARE(dialogs.calls[0].title, QStringLiteral("An error occurred"));
    QCOMPARE(dialogs.calls[0].text, QStringLiteral("disk full"));
    QCOMPARE(dialogs.calls[1].title, QStringLiteral("An error occurred"));
    QCOMPARE(dialogs.calls[1].text, QStringLiteral("project file damaged"));
    QCOMPARE(dialogs.calls[2].title, QStringLiteral("An unexpected error occurred"));
    QCOMPARE(dialogs.calls[2].text, QStringLiteral("This is likely a bug."));
}

int main(int argc, char** argv)
{
    MyApp app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainwindow_test.moc"
