#pragma once
// The program's one top-level window. Its constructor builds the whole shell in a fixed order:
// the session (no kernel yet), the side-bar tab widget with its action bar and status line, the
// menus wired to session slots, then (continueCoreInit) the kernel start-up and every page, and
// last the welcome dialog, run modally before the window is shown. Afterwards it follows three
// session signals: a loaded project (title, tab, closing the welcome dialog), a mode change (tab
// by page id), the busy state (status line, deferred quit) and an exit waiting for a run.
//
// Ownership: the window owns the session and the tab widget (and through it every tab page), the
// welcome dialog and the help page. GUI thread only.

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QLabel;
#include "xaldialogs.h"
class XalSession;
class PageExport;
class PageInfoWidget;

namespace Core {
namespace Internal {
class FancyActionBar;
class FancyTabWidget;
} // namespace Internal
} // namespace Core
namespace PageRunReportNS {
class PageRunReportWidget;
}
namespace PageDatasNS {
class PageDatas;
class PageOutputs;
} // namespace PageDatasNS
namespace WelcomeWidgetNS {
class WelcomeWidget;
}
namespace PageAlgorithmsNS {
class PageAlgorithmsWidget;
}
namespace PageParametersNS {
class PageParametersWidget;
}

// How the window is built; the program uses the defaults, tests script the dialogs and keep the
// welcome dialog from blocking.
struct MainWindowOptions
{
    // The session's modal dialogs; Qt's own when null.
    std::unique_ptr<XalDialogs> dialogs;
    // False: the welcome dialog, when due, is shown without entering its own event loop.
    bool welcomeModal = true;
    // Starts the kernel and returns "ok" or the failure text; when empty, XalSession::initRuntime
    // unless the session has a kernel already.
    std::function<std::string(XalSession&)> startKernel;
    // A session to work with instead of a new one (the screenshot tool's, with its project open);
    // the caller keeps it, and the options' dialogs are not installed on it.
    XalSession* session = nullptr;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    MainWindow(QWidget* parent, MainWindowOptions options);
    ~MainWindow() override;

    // Set while a window exists; nothing in the program reads it.
    static MainWindow* instance;

    // False when the kernel did not start: the user was told, and no page exists.
    bool isKernelStarted() const { return kernelStarted; }

    XalSession* getSession() const { return session; }
    Core::Internal::FancyTabWidget* getTabWidget() const { return tabWidget; }
    QLabel* getStatusLabel() const { return statusLabel; }
    // Beside the indicator: an import's outcome, a project that is not saved.
    QLabel* getStatusNoteLabel() const { return statusNoteLabel; }
    WelcomeWidgetNS::WelcomeWidget* getWelcomeDialog() const { return welcomeDialog; }
    PageInfoWidget* getHelpPage() const { return helpPage; }
    bool isQuitRequested() const { return quitRequested; }

public slots:
    void handleProjectLoaded(bool userInitiated);
    void handleModeChanged(const QString& mode);
    void busyStatusChanged(bool busy, int secondsLeft);
    void importStatusChanged(bool importing);
    void handleLastWindowClosed();

protected:
    // Ends the event loop; tests replace it.
    virtual void quitApplication();
    // Closing the window is File > Exit: while a run or an import is busy "Confirm Exit" asks
    // first, and the window stays, telling that the run stops and the project is saved, until
    // the session quits. A project whose changes cannot be saved asks; the user who stays keeps
    // the window.
    void closeEvent(QCloseEvent* event) override;

private:
    void continueCoreInit(const std::function<std::string(XalSession&)>& startKernel);
    void createMenus(QMenuBar* bar);
    // The indicator: busy with a run, importing, or ready.
    void showIndicator();

    Core::Internal::FancyTabWidget* tabWidget = nullptr;
    Core::Internal::FancyActionBar* actionBar = nullptr;
    PageRunReportNS::PageRunReportWidget* runPage = nullptr;
    PageDatasNS::PageDatas* dataPage = nullptr;
    PageDatasNS::PageOutputs* outputsPage = nullptr;
    WelcomeWidgetNS::WelcomeWidget* welcomeDialog = nullptr;
    PageAlgorithmsNS::PageAlgorithmsWidget* algorithmsPage = nullptr;
    PageParametersNS::PageParametersWidget* parametersPage = nullptr;
    PageExport* exportPage = nullptr;
    PageInfoWidget* helpPage = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* statusNoteLabel = nullptr;
    XalSession* session = nullptr;
    bool quitRequested = false;
    bool askingToQuit = false; // the deferred quit's question is open
    bool sessionBusy = false;
    bool sessionImporting = false;
    int busySecondsLeft = 0;
    bool kernelStarted = false;
    bool ownsSession = true;
};
