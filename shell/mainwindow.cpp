#include "mainwindow.h"

#include "fancyactionbar.h"
#include "fancytabwidget.h"
#include "pagedatas.h"
#include "pageinfowidget.h"
#include "pageoutputs.h"
#include "statusline.h"
#include "statustext.h"
#include "welcomewidget.h"
#include "xaldialogs.h"
#include "xalsession.h"
#include "xalstrings.h"

#include "oxpproject.h"
#include "pagealgorithmswidget.h"
#include "pageexport.h"
#include "pageparameterswidget.h"
#include "pagerunreportwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QStyle>

using Core::Internal::FancyActionBar;
using Core::Internal::FancyTabWidget;

MainWindow* MainWindow::instance = nullptr;


MainWindow::MainWindow(QWidget* parent)
    : MainWindow(parent, MainWindowOptions())
{
}

MainWindow::MainWindow(QWidget* parent, MainWindowOptions options)
    : QMainWindow(parent)
{
    instance = this;
    if (options.session) {
        session = options.session;
        ownsSession = false;
    } else {
        session = new XalSession;
        if (options.dialogs)
            session->setDialogs(std::move(options.dialogs));
    }

    auto* bar = new QMenuBar;
    tabWidget = new FancyTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("mainTabWidget"));
    actionBar = new FancyActionBar(tabWidget);
    statusLabel = new QLabel(tr("Starting..."));
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    tabWidget->addCornerWidget(actionBar);
    QStatusBar* status = tabWidget->statusBar();
    status->setProperty("p_styled", true);
    // The style sheet selects on the property: have it looked at again.
    status->style()->unpolish(status);
    status->style()->polish(status);
    // A long note (the files an import skipped) is cut with an ellipsis; its tool tip holds it.
    statusNoteLabel = new Core::Internal::ElidingLabel;
    statusNoteLabel->setObjectName(QStringLiteral("statusNoteLabel"));
    statusNoteLabel->setTextFormat(Qt::PlainText); // file names are shown as they are
    // Permanent, so that the reports shown in the status bar's message area do not hide it.
    status->addPermanentWidget(statusNoteLabel, 0);
    status->addPermanentWidget(statusLabel, 0);

    setCentralWidget(tabWidget);
    setWindowTitle(QStringLiteral("Xalmira"));
    setDockNestingEnabled(true);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    setMinimumSize(500, 300);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));

    setMenuBar(bar);
    createMenus(bar);

    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QApplication::lastWindowClosed, this, &MainWindow::handleLastWindowClosed);

    continueCoreInit(options.startKernel);
    if (!kernelStarted)
        return;

    if (session->getAppSetting(QStringLiteral("dont_show_welcome_screen")) != QLatin1String("true")) {
        if (options.welcomeModal)
            welcomeDialog->exec();
        else
            welcomeDialog->show();
    }
}

MainWindow::~MainWindow()
{
    instance = nullptr;
    // Pages first, while the session and the kernel they may reach on their way out still exist.
    delete welcomeDialog;
    delete helpPage;
    delete tabWidget;
    tabWidget = nullptr;
    if (ownsSession)
        delete session;
    session = nullptr;
}

void MainWindow::createMenus(QMenuBar* bar)
{
    auto add = [this](QMenu* menu, const QString& text, void (XalSession::*slot)(), const char* shortcut) {
        QAction* action = menu->addAction(text);
        action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        connect(action, &QAction::triggered, session, slot);
        return action;
    };

    QMenu* file = bar->addMenu(tr("File"));
    add(file, tr("New Project..."), &XalSession::handleCreateProject, "Ctrl+N");
    add(file, tr("Open Project..."), &XalSession::handleLoadExistingProject, "Ctrl+O");
    file->addSeparator();
    add(file, tr("Import Few Images"), &XalSession::handleUploadImages, "Ctrl+U");
    add(file, tr("Import Bundle of Images"), &XalSession::handleUploadFolders, "");
    file->addSeparator();
    QAction* exit = add(file, tr("Exit"), &XalSession::handleExit, "");
    // The indicator tells that the program is closing once the run stops.
    connect(exit, &QAction::triggered, this, &MainWindow::showIndicator);

    QMenu* edit = bar->addMenu(tr("Edit"));
    add(edit, tr("Empty test images list"), &XalSession::handleEmptySelected, "");
    add(edit, tr("Remove test images from project"), &XalSession::handleRemoveSelected, "");

    QMenu* configuration = bar->addMenu(tr("Configuration"));
    add(configuration, tr("Open Configuration"), &XalSession::handleOpenConfiguration, "Ctrl+Alt+O");
    add(configuration, tr("Save Configuration"), &XalSession::handleSaveConfiguration, "Ctrl+Alt+S");
    configuration->addAction(tr("Options...")); // exists and does nothing

    QMenu* help = bar->addMenu(tr("Help"));
    add(help, tr("About"), &XalSession::handleAbout, "");
}

void MainWindow::continueCoreInit(const std::function<std::string(XalSession&)>& startKernel)
{
    std::string started = "ok";
    if (startKernel)
        started = startKernel(*session);
    else if (!session->getRuntime())
        started = session->initRuntime();
    if (started != "ok") {
        // Every page needs a running kernel: none is built, and the program ends (see main).
        session->dialogs().warning(nullptr, session->startFailureTitle(), fromKernel(started),
                                   QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    kernelStarted = true;

    dataPage = new PageDatasNS::PageDatas(session, nullptr);
    outputsPage = new PageDatasNS::PageOutputs(session, nullptr);
    dataPage->getPageDatasWidget()->setTypeNameCriteria("rawimage");
    welcomeDialog = new WelcomeWidgetNS::WelcomeWidget(session, nullptr);
    welcomeDialog->setObjectName(QStringLiteral("welcomeDialog"));
    algorithmsPage = new PageAlgorithmsNS::PageAlgorithmsWidget(session, nullptr);
    parametersPage = new PageParametersNS::PageParametersWidget(session, nullptr);
    runPage = new PageRunReportNS::PageRunReportWidget(session, nullptr);
    exportPage = new PageExport(session, nullptr);
    helpPage = new PageInfoWidget(session, nullptr);

    const QString icons = QStringLiteral("images/tarnel_PNG/");
    auto insert = [this, &icons](int index, QWidget* page, const char* icon, const QString& label,
                                 const QString& id) {
        tabWidget->insertTab(index, page, QIcon(icons + QLatin1String(icon)), label, id);
    };
    insert(0, dataPage, "folder_bookmark.png", tr("Data"), QStringLiteral("page_data"));
    insert(1, algorithmsPage, "folder_developers.png", algorithmsPage->getLabel(), algorithmsPage->getId());
    insert(2, parametersPage, "folder_utily.png", parametersPage->getLabel(), parametersPage->getId());
    insert(3, runPage, "folder_cmd.png", runPage->getLabel(), runPage->getId());
    insert(4, outputsPage, "folder_games.png", tr("Output"), QStringLiteral("page_output"));
    insert(5, exportPage, "folder_byte.png", exportPage->getLabel(), exportPage->getId());

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("sideBarLogo"));
    const QPixmap logoImage(QStringLiteral("images/xalmira_logo.png"));
    if (!logoImage.isNull()) // a missing logo leaves the label empty
        logo->setPixmap(logoImage.scaledToWidth(65, Qt::SmoothTransformation));
    tabWidget->addCornerWidget(logo);

    handleModeChanged(QStringLiteral("page_data"));

    connect(session, &XalSession::projectLoaded, this, &MainWindow::handleProjectLoaded);
    connect(session, &XalSession::modeChanged, this, &MainWindow::handleModeChanged);
    connect(session, &XalSession::busyStatusChanged, this, &MainWindow::busyStatusChanged);
    connect(session, &XalSession::importStatusChanged, this, &MainWindow::importStatusChanged);
    connect(session, &XalSession::exitPendingChanged, this, &MainWindow::showIndicator);
    // The window shows that a project opens (the welcome dialog makes way for it) and answers
    // meanwhile; the pages show the project once it is open.
    connect(session, &XalSession::projectOpeningChanged, this, [this](bool opening) {
        if (opening && welcomeDialog)
            welcomeDialog->accept();
        showIndicator();
    });
    // Long notes and reports are cut by the window's width: the tool tip holds the whole text.
    const auto showNote = [this](const QString& note) {
        statusNoteLabel->setText(note);
        statusNoteLabel->setToolTip(note);
    };
    connect(session, &XalSession::statusNoteChanged, statusNoteLabel, showNote);
    showNote(session->getStatusNote());
    QStatusBar* statusBar = tabWidget->statusBar();
    connect(statusBar, &QStatusBar::messageChanged, statusBar, &QStatusBar::setToolTip);
    // What an action did, why a run did not start, how one ended: shown until the next action
    // starts (traits or algorithms change, a computation or an import starts, another project).
    connect(session, &XalSession::statusMessage, statusBar, [statusBar](const QString& text) {
        statusBar->showMessage(text);
    });
    connect(session, &XalSession::roadmapUpdated, statusBar, &QStatusBar::clearMessage);
    connect(session, &XalSession::statusMessageWithdrawn, statusBar, [statusBar](const QString& text) {
        if (statusBar->currentMessage() == text)
            statusBar->clearMessage();
    });
    connect(session, &XalSession::busyStatusChanged, statusBar, [statusBar](bool busy, int) {
        if (busy)
            statusBar->clearMessage();
    });
    connect(session, &XalSession::importStatusChanged, statusBar, [statusBar](bool importing) {
        if (importing)
            statusBar->clearMessage();
    });
    busyStatusChanged(false, 0);
}

void MainWindow::handleProjectLoaded(bool userInitiated)
{
    if (welcomeDialog)
        welcomeDialog->accept();
    if (userInitiated)
        tabWidget->statusBar()->clearMessage(); // about the project that was open
    if (Orvex::Kernel::OxProject* project = session->getProject())
        setWindowTitle(QStringLiteral("[") + fromKernel(project->getConnectionString()) + QStringLiteral("] - Xalmira"));
    else
        setWindowTitle(QStringLiteral("Xalmira")); // the project it named is closed
    if (userInitiated)
        handleModeChanged(QStringLiteral("page_data"));
}

void MainWindow::handleModeChanged(const QString& mode)
{
    tabWidget->setCurrent(mode);
}

void MainWindow::busyStatusChanged(bool busy, int secondsLeft)
{
    sessionBusy = busy;
    busySecondsLeft = secondsLeft;
    showIndicator();
    if (!busy && quitRequested)
        handleLastWindowClosed();
}

void MainWindow::importStatusChanged(bool importing)
{
    sessionImporting = importing;
    showIndicator();
    if (!importing && quitRequested)
        handleLastWindowClosed();
}

void MainWindow::showIndicator()
{
    if (session && session->isExitPending())
        statusLabel->setText(closingStatusText());
    else if (!sessionBusy && session && session->isOpeningProject())
        statusLabel->setText(openingStatusText());
    else if (!sessionBusy && sessionImporting)
        statusLabel->setText(importingStatusText());
    else
        statusLabel->setText(busyStatusText(sessionBusy, busySecondsLeft));
}

void MainWindow::handleLastWindowClosed()
{
    // Images being imported are finished (and saved) before the program ends, as a run is.
    quitRequested = true;
    if (sessionBusy || sessionImporting || askingToQuit)
        return;
    // A quit deferred while busy saves and asks as File > Exit does (a window closed while idle
    // has asked already, and is not asked again). The user who stays gets the window back.
    if (kernelStarted && session) {
        askingToQuit = true;
        const bool quit = session->confirmQuit();
        askingToQuit = false;
        if (!quit) {
            quitRequested = false;
            show();
            return;
        }
    }
    quitApplication();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!kernelStarted || !session || session->isQuitConfirmed()) {
        QMainWindow::closeEvent(event);
        return;
    }
    if (sessionBusy || sessionImporting || session->hasWorkInHand() || session->isExitPending()) {
        // File > Exit: "Confirm Exit" first; the window stays while the run stops and the
        // project is saved, and the session quits the program at the end.
        event->ignore();
        session->handleExit();
        showIndicator();
        return;
    }
    if (!session->confirmQuit()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::quitApplication()
{
    QCoreApplication::quit();
}
