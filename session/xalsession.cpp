// Construction, destruction, accessors and the small slots of the session.

#include "xalsession.h"

#include <algorithm>
#include <clocale>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "executionroadmap.h"
#include "oxerror.h"
#include "oxpconfiguration.h"
#include "oxplogger.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"
#include "oxptask.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalprojectsaver.h"
#include "xalruntime.h"
#include "xalstrings.h"
#include "xmldatastorage.h"
#include "sessionthreads.h"

using Orvex::LogLevel;

namespace {
// The welcome dialog's help topic: the manual shipped in the start folder.
const char* const kHelpTopicsPage = "manual/index.html";
} // namespace

XalSession::XalSession() : QWidget(nullptr), dialogs_(std::make_unique<XalQtDialogs>())
{
    // Qt took the process locale from the desktop when the application was made. The kernel and
    // the plug-ins read and write numbers with strtod/printf: under a comma-decimal locale they
    // would read "0.5" as 0 and write "0,5" into project and configuration files.
    std::setlocale(LC_NUMERIC, "C");
    qRegisterMetaType<XalExternalRef>();
    qRegisterMetaType<std::string>("std::string");
    execPath = QDir::currentPath() + "/";

    resolveSettingsFile();
    loadRecentProjects();
    helpTopics.push_back(XalExternalRef{QStringLiteral("About the project"),
                                        QUrl::fromLocalFile(execPath + QString::fromLatin1(kHelpTopicsPage)).toString()});

    // A roadmap is bound to the project it was built for: a new or opened project gets its own,
    // before the pages hear of the project, and so does a project whose first images have just
    // come (an import reloads the pages without a user's load).
    // A report of the next action (an export, a run's end, why nothing runs) makes the outcome
    // of the last import old news; the note goes, so that the report has the room.
    connect(this, &XalSession::statusMessage, this, [this] {
        if (importNote.isEmpty() || isImporting())
            return;
        importNote.clear();
        updateStatusNote();
    });
    connect(this, &XalSession::projectLoaded, this, [this](bool userInitiated) {
        const bool imagesCame = roadmapAwaitsImages && getProject() && !getProject()->getSourceIds().empty();
        if (userInitiated || imagesCame)
            updateRoadmap(false);
    });
}

XalSession::~XalSession()
{
    // Every worker stops before the kernel it works on goes away; a project still being read is
    // not opened.
    if (opening && opening->reader.joinable())
        opening->reader.join();
    opening.reset();
    if (monitorThread) {
        monitorThread->fullStop();
        monitorThread->wait();
    }
    drainWorkers();
    delete monitorThread;
    delete uploadThread;
    delete thumbnailThread;
    projectSaver.reset(); // writes what was asked for, then ends its thread
    monitorThread = nullptr;
    uploadThread = nullptr;
    thumbnailThread = nullptr;

    for (auto& entry : featureNodes) {
        delete entry.second;
        entry.second = nullptr;
    }
    delete roadmap;
    roadmap = nullptr;
    delete currentTask;
    currentTask = nullptr;
    delete runtime; // saves and closes the open project, shuts the kernel down
    runtime = nullptr;
    delete formatter;
    formatter = nullptr;
    // The algorithm nodes and their parameters: the pages that showed them are gone by now.
    for (auto& entry : algorithmNodes) {
        if (entry.second)
            qDeleteAll(entry.second->parameters);
        delete entry.second;
        entry.second = nullptr;
    }
}

// ---- dialogs -------------------------------------------------------------------------------------

XalDialogs& XalSession::dialogs()
{
    return *dialogs_;
}

void XalSession::setDialogs(std::unique_ptr<XalDialogs> replacement)
{
    if (replacement)
        dialogs_ = std::move(replacement);
}

QString XalSession::chooserFolder() const
{
    if (!lastChosenFolder.isEmpty() && QFileInfo(lastChosenFolder).isDir())
        return lastChosenFolder;
    return QDir::homePath();
}

void XalSession::rememberChoice(const QString& path)
{
    if (path.trimmed().isEmpty())
        return;
    lastChosenFolder = QFileInfo(QDir::cleanPath(path)).absolutePath();
}

bool XalSession::refuseWhileBusy()
{
    if (!isBusy() && !isOpeningProject())
        return false;
    dialogs().warning(this, QStringLiteral("Xalmira is still busy"),
                      QStringLiteral("Please wait until previously assigned task is being executed..."),
                      QMessageBox::Ok);
    return true;
}

void XalSession::showInternalError(const QString& text)
{
    dialogs().warning(this, QStringLiteral("Internal error"), text, QMessageBox::Ok);
}

void XalSession::logSession(const LogLevel& level, const char* format, ...)
{
    Orvex::Kernel::OxLogger* target = logger ? logger : getLogger();
    if (!target)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = Orvex::vformatText(format, args);
    va_end(args);
    target->log("session", level, "%s", text.c_str());
}

// ---- accessors -----------------------------------------------------------------------------------

std::vector<XalExternalRef>* XalSession::getRecentProjects()
{
    return &recentProjects;
}

std::vector<XalExternalRef>* XalSession::getHelpTopics()
{
    return &helpTopics;
}

Orvex::Kernel::OxProcessingCore* XalSession::getProcessingCore()
{
    return processingCore;
}

Orvex::Storage::XmlDataStorage* XalSession::getFormatter()
{
    return formatter;
}

Orvex::Kernel::OxTask* XalSession::getCurrentTask()
{
    return currentTask;
}

ThumbnailComputationThread* XalSession::getThumbnailComputationThread()
{
    return thumbnailThread;
}

IAsyncImageProvider* XalSession::getThumbnailProvider()
{
    return thumbnailProvider;
}

void XalSession::setThumbnailProvider(IAsyncImageProvider* provider)
{
    thumbnailProvider = provider;
}

void XalSession::setSelectedAlgorithmParametersPage(XalAlgorithmTreeNode* node)
{
    selectedParametersPage = node;
}

XalAlgorithmTreeNode* XalSession::getSelectedAlgorithmParametersPage()
{
    return selectedParametersPage;
}

bool XalSession::isBusy()
{
    return busy;
}

Orvex::XalRuntime* XalSession::getRuntime()
{
    return runtime;
}

Orvex::OxConfiguration* XalSession::getPtrConfiguration()
{
    return runtime ? runtime->getPtrConfiguration() : nullptr;
}

Orvex::OxConfiguration& XalSession::getConfiguration()
{
    return *runtime->getConfiguration();
}

Orvex::Kernel::OxAlgorithmManager* XalSession::getAlgorithmManager()
{
    return processingCore ? processingCore->getAlgorithmManager() : nullptr;
}

Orvex::Kernel::OxConfigurationManager* XalSession::getConfigurationManager()
{
    return processingCore ? processingCore->getConfigurationManager() : nullptr;
}

Orvex::Kernel::OxLogger* XalSession::getLogger()
{
    return processingCore ? processingCore->getLogger() : nullptr;
}

Orvex::Kernel::OxProject* XalSession::getProject()
{
    return runtime ? runtime->getProject() : nullptr;
}

QString XalSession::getExecPath()
{
    return execPath;
}

QList<XalFeatureTreeNode*> XalSession::getAllFeatures()
{
    QList<XalFeatureTreeNode*> result;
    for (const auto& entry : featureNodes)
        if (entry.second && entry.second->getIsFeature())
            result.append(entry.second);
    return result;
}

QList<XalAlgorithmTreeNode*> XalSession::getAllAlgorithms()
{
    QList<XalAlgorithmTreeNode*> result;
    for (const auto& entry : algorithmNodes)
        if (entry.second && !entry.second->isTransform)
            result.append(entry.second);
    return result;
}

Orvex::Kernel::XalDataGroup XalSession::getCurrentGroup()
{
    return currentGroup;
}

void XalSession::setCurrentGroup(const Orvex::Kernel::XalDataGroup& group)
{
    currentGroup = group;
}

void XalSession::clearCurrentGroup()
{
    currentGroup.ids.clear();
}

void XalSession::raiseModeChange(const QString& mode)
{
    emit modeChanged(mode);
}

void XalSession::raiseTrackedDataChanged()
{
    emit trackedDataChanged();
}

void XalSession::restoreConfiguration()
{
    if (!runtime)
        return;
    runtime->restoreConfiguration();
    emit configurationLoaded();
    for (const auto& entry : algorithmNodes)
        if (entry.second)
            entry.second->readConfig(getConfiguration());
}

// ---- small slots ---------------------------------------------------------------------------------

namespace {
// What "Confirm Exit" says: what OK stops and what that leaves. `waiting` images of a run that
// stores results have not begun (they are dropped), `inHand` are being computed (they are
// finished); `importsWaiting` chosen files or folders are queued behind the one being imported.
QString exitQuestion(bool computing, bool storesResults, int waiting, int inHand, bool importing, int importsWaiting)
{
    QStringList parts;
    if (computing && !storesResults) {
        parts << QStringLiteral("A preview is being computed: OK stops it and closes Xalmira.");
    } else if (computing && waiting > 0) {
        parts << QStringLiteral("OK stops the run and closes Xalmira. %1 not computed yet: %2 earlier results, if "
                                "any.")
                     .arg(waiting == 1 ? QStringLiteral("1 image is") : QStringLiteral("%1 images are").arg(waiting))
                     .arg(waiting == 1 ? QStringLiteral("it keeps its") : QStringLiteral("they keep their"));
        if (inHand > 0)
            parts << QStringLiteral("The %1 being computed now %2 finished first.")
                         .arg(inHand == 1 ? QStringLiteral("image") : QStringLiteral("%1 images").arg(inHand))
                         .arg(inHand == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    } else if (computing && inHand > 0) {
        parts << QStringLiteral("The run is computing its last %1: OK lets %2 finish and closes Xalmira.")
                     .arg(inHand == 1 ? QStringLiteral("image") : QStringLiteral("%1 images").arg(inHand))
                     .arg(inHand == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    } else if (computing) {
        parts << QStringLiteral("The run is ending: OK closes Xalmira once it has ended.");
    }
    if (importing && importsWaiting > 0) {
        parts << QStringLiteral("OK ends the import: what is being imported now is finished, and %1 chosen for "
                                "import %2 not imported.")
                     .arg(importsWaiting == 1 ? QStringLiteral("1 more file or folder")
                                              : QStringLiteral("%1 more files or folders").arg(importsWaiting))
                     .arg(importsWaiting == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    } else if (importing) {
        parts << QStringLiteral("OK lets the import finish what it is importing now.");
    }
    parts << QStringLiteral("The project is saved before the program closes.");
    return parts.join(QLatin1Char(' '));
}
} // namespace

void XalSession::handleExit()
{
    if (exitPending)
        return; // agreed already: the run is being stopped
    // A queued or running import is work in hand as a run is.
    const bool computing = busy || (runtime != nullptr && runtime->getCoreJobsRunning() > 0);
    if (computing || isImporting()) {
        // No queued image starts, nor a queued import, while the user reads how many wait: OK
        // leaves exactly those.
        if (processingCore != nullptr)
            processingCore->holdQueue(true);
        if (uploadThread != nullptr)
            uploadThread->holdQueue(true);
        const int waiting = processingCore != nullptr ? processingCore->getNumberOfPendingJobs() : 0;
        const int inHand = processingCore != nullptr ? processingCore->getNumberOfRunningJobs() : 0;
        const int importsWaiting = std::max(0, importsQueued - importsDone - 1);
        const auto answer = dialogs().warning(
            nullptr, QStringLiteral("Confirm Exit"),
            exitQuestion(computing, !reportedTickets.empty(), waiting, inHand, isImporting(), importsWaiting),
            QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) {
            if (processingCore != nullptr)
                processingCore->holdQueue(false);
            if (uploadThread != nullptr)
                uploadThread->holdQueue(false);
            return;
        }
        // The imports the question counted as not imported are not.
        if (uploadThread != nullptr) {
            const int dropped = uploadThread->dropQueued();
            uploadThread->holdQueue(false);
            if (dropped > 0)
                logSession(LogLevel::LLINFO, "Exit: %d file(s) or folder(s) chosen for import are not imported",
                           dropped);
        }
    }
    // The program never computes on without its window: the run stops first, and its end quits.
    // The run may have ended while the question was open.
    if (busy || (runtime != nullptr && runtime->getCoreJobsRunning() > 0)) {
        stopRunForExit();
        return;
    }
    if (processingCore != nullptr)
        processingCore->holdQueue(false); // a user who stays (the save failed) can run again
    finishExit();
}

void XalSession::stopRunForExit()
{
    exitPending = true;
    imagesDroppedForExit = processingCore ? processingCore->dropQueuedJobs() : 0;
    if (processingCore)
        processingCore->holdQueue(false); // nothing is queued now: later runs start as before
    logSession(LogLevel::LLINFO, "Exit: the run stops (%d queued image(s) dropped)", imagesDroppedForExit);
    emit exitPendingChanged(true);
    emit statusMessage(QStringLiteral("Stopping the run before Xalmira closes: the images in hand are finished, "
                                      "then the project is saved"));
}

void XalSession::finishExit()
{
    if (!saveBeforeQuit()) {
        emit statusMessage(QStringLiteral("Xalmira stays open: the project is not saved"));
        if (exitPending) {
            exitPending = false;
            emit exitPendingChanged(false);
        }
        return;
    }
    quitConfirmed = true;
    quitApplication();
}

bool XalSession::hasWorkInHand()
{
    return busy || isImporting() || (runtime != nullptr && runtime->getCoreJobsRunning() > 0);
}

QString XalSession::logFilePath() const
{
    return QDir(execPath).filePath(QStringLiteral("xal.log"));
}

bool XalSession::confirmQuit()
{
    if (quitConfirmed)
        return true;
    quitConfirmed = saveBeforeQuit();
    return quitConfirmed;
}

bool XalSession::saveBeforeQuit()
{
    // A project being opened is opened first: what the opening found is saved with it.
    waitForProjectOpening();
    if (uploadThread != nullptr && uploadThread->isImporting()) {
        // The paths still queued are not imported; the one in hand is finished and saved below.
        uploadThread->drain();
        logSession(LogLevel::LLWARNING, "Exit: the images still queued for import are not imported");
        importsQueued = importsDone; // the report of the one finished may still come
        importNote = QStringLiteral("Import stopped: the images still queued were not imported");
        updateStatusNote();
        emit importStatusChanged(false);
    }
    if (runtime == nullptr || getProject() == nullptr)
        return true;
    saveProjectChanges();
    waitForProjectSaves();
    if (!projectSaver || !projectSaver->lastSaveFailed())
        return true;
    const QString error = fromKernel(projectSaver->lastError());
    logSession(LogLevel::LLERROR, "Exit: the project could not be saved: %s", toKernel(error).c_str());
    const auto answer = dialogs().question(
        nullptr, QStringLiteral("Project not saved"),
        QStringLiteral("The project could not be saved: %1\nWhat was not saved is lost when Xalmira quits. Quit anyway?")
            .arg(error),
        QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void XalSession::handleProjectSaveOutcome(bool saved, const QString& error)
{
    if (saved) {
        if (projectUnsaved) {
            projectUnsaved = false;
            saveFailureTold = false;
            logSession(LogLevel::LLINFO, "The project is saved again");
            updateStatusNote();
        }
        // A save sweeps the folder: what it found that stays is told once.
        tellOwnFilesNotice();
        return;
    }
    if (getProject() == nullptr)
        return; // about a project that is closed by now
    if (!projectUnsaved) {
        projectUnsaved = true;
        updateStatusNote();
    }
    // One box for a run of failures: progress reports keep asking for saves.
    if (saveFailureTold)
        return;
    saveFailureTold = true;
    logSession(LogLevel::LLERROR, "The project could not be saved: %s", toKernel(error).c_str());
    dialogs().warning(this, QStringLiteral("Project not saved"),
                      QStringLiteral("The project could not be saved: %1\nThe results stay in memory, and every "
                                     "change tries to save them again: %2")
                          .arg(error, projectSaveAdvice()),
                      QMessageBox::Ok);
}

void XalSession::showRunNote(bool running)
{
    // Only a run the user started counts: a preview keeps the session busy a moment too, and says
    // nothing here. What was imported before is old news once a run starts.
    const bool aRun = running && !reportedTickets.empty();
    if (aRun && !isImporting())
        importNote.clear();
    runNote = running && isRunInHand() ? QStringLiteral("Computing %1...")
                                          .arg(runImages == 1 ? QStringLiteral("1 image")
                                                              : QStringLiteral("%1 images").arg(runImages))
                                    : QString();
    updateStatusNote();
}

void XalSession::updateStatusNote()
{
    QStringList parts;
    if (projectUnsaved)
        parts << QStringLiteral("The project is not saved!");
    if (!runNote.isEmpty())
        parts << runNote;
    if (!openingNote.isEmpty())
        parts << openingNote;
    if (!importNote.isEmpty())
        parts << importNote;
    if (!fileCheckNote.isEmpty())
        parts << fileCheckNote;
    const QString note = parts.join(QStringLiteral("  "));
    if (note == statusNote)
        return;
    statusNote = note;
    emit statusNoteChanged(note);
}

void XalSession::quitApplication()
{
    QCoreApplication::quit();
}

void XalSession::handleAbout()
{
    dialogs().about(nullptr, QStringLiteral("About"),
                    QStringLiteral("Xalmira measures the traits of plant root systems in 2D photographs: "
                                   "import the images, choose the traits, run the analysis and export "
                                   "the results."));
}

void XalSession::handleLaunchWizard()
{
    dialogs().information(this, QStringLiteral("Not yet implemented"),
                          QStringLiteral("Sorry, this feature is under development. Check this out later."),
                          QMessageBox::Ok);
}
