#pragma once
// XalSession: the one controller between the pages and the processing kernel. Exactly one exists;
// the main window creates it before any kernel object, and initRuntime starts the kernel. Every
// page keeps the session (XalWidget) and listens to its signals.
//
// Threads: the session lives in the GUI thread; every slot, accessor and signal runs there. The
// worker threads reach it only through queued connections, except that the thumbnail thread calls
// getDataImage. No exception leaves a slot: kernel failures (OxError) are caught, logged under
// "session" and shown through dialogs() where the user has to know.
//
// Ownership: the session owns the runtime (and with it the kernel), the XML storage driver, the
// task, the worker threads, the roadmap, the dialogs and every tree node. The destructor stops and
// waits for every worker thread before it deletes the runtime.
//
// Source files, by topic:
//   xalsession.cpp               construction, destruction, accessors, exit/about/wizard
//   xalsession_settings.cpp      settings.xml
//   xalsession_projects.cpp      projects, removal of test images, image import
//   xalsession_configuration.cpp configuration file and job file
//   xalsession_startup.cpp       kernel start-up
//   xalsession_queries.cpp       feature and algorithm trees, selection
//   xalsession_roadmap.cpp       roadmap, runs and progress
//   xalsession_report.cpp        run report
//   xalimages.cpp                images for display

#include <cstdarg>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QLockFile>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "loglevel.h"
#include "oxpproject.h" // XalDataGroup
#include "xalexternalref.h"

class QDomDocument;
class XalDialogs;
class XalFeatureTreeNode;
struct XalAlgorithmTreeNode;
class XalSessionMetadataManager;
class XalProjectSaver;
class IAsyncImageProvider;
class ImageUploadThread;
class ThumbnailComputationThread;
class CoreMonitorThread;

namespace cv {
class Mat;
}

namespace Orvex {
class XalRuntime;
class XalReadProject;
class OxConfiguration;
namespace Kernel {
class OxLogger;
class OxProcessingCore;
class OxAlgorithmManager;
class OxConfigurationManager;
class OxExecutionRoadMap;
class OxProject;
class OxTask;
} // namespace Kernel
namespace Storage {
class XmlDataStorage;
}
} // namespace Orvex

class XalSession : public QWidget
{
    Q_OBJECT
    friend class XalSessionMetadataManager; // fills algorithmNodes

public:
    // No kernel yet: reads the recent projects from settings.xml in the current folder.
    XalSession();
    ~XalSession() override;

    // ---- kernel start-up ---------------------------------------------------------------------
    // Starts the kernel, the worker threads and the trees; "ok" or the failure text.
    std::string initRuntime();
    // The title of the box that tells why initRuntime failed: a plug-in library whose code failed
    // is named as the problem ("Plug-in <file> failed"); anything else is an "Internal error".
    QString startFailureTitle() const { return kernelFailureTitle; }
    // Writes the node's parameter defaults into the configuration (all of them when overwrite,
    // otherwise only those it lacks).
    void setDefaultParameters(XalAlgorithmTreeNode& node, Orvex::OxConfiguration& configuration, bool overwrite);

    // ---- modal dialogs: Qt's by default, a scripted one in tests ------------------------------
    XalDialogs& dialogs();
    void setDialogs(std::unique_ptr<XalDialogs> dialogs);
    // Where the file and folder choosers start: the folder that held the user's last choice while
    // it exists, else the home folder; never the working folder, which moves into the open project.
    QString chooserFolder() const;
    // Remembers the folder that holds `path` (a chosen file, or the parent of a chosen folder);
    // an empty path changes nothing.
    void rememberChoice(const QString& path);

    // ---- application settings (settings.xml in the start folder) ------------------------------
    QString getSettingsFile();
    QString getAppSetting(const QString& key);
    QStringList getAppSettings(const QString& key);
    // Sets the setting `key` and lists the key in the list setting `listKey` (none when empty).
    void setAppSetting(const QString& listKey, const QString& key, const QString& value);

    // ---- accessors and forwarders --------------------------------------------------------------
    std::vector<XalExternalRef>* getRecentProjects();
    std::vector<XalExternalRef>* getHelpTopics();
    Orvex::Kernel::OxProcessingCore* getProcessingCore();
    Orvex::Storage::XmlDataStorage* getFormatter();
    Orvex::Kernel::OxTask* getCurrentTask();
    ThumbnailComputationThread* getThumbnailComputationThread();
    IAsyncImageProvider* getThumbnailProvider();
    void setThumbnailProvider(IAsyncImageProvider* provider);
    void setSelectedAlgorithmParametersPage(XalAlgorithmTreeNode* node);
    XalAlgorithmTreeNode* getSelectedAlgorithmParametersPage();
    bool isBusy();
    // Whether imports are queued or running.
    bool isImporting();
    // A run, an import, or jobs the kernel counts (a run just started, not yet reported busy).
    bool hasWorkInHand();
    // Whether a project is being opened: its file and folder are read on a worker thread, and no
    // project is open until projectOpeningChanged(false).
    bool isOpeningProject() const { return opening != nullptr; }
    // Returns once the project being opened, if any, is open (or its failure told), as
    // projectOpeningChanged(false) says; the window's thread waits meanwhile, so only what must
    // have the project (the program's end, tests, benchmarks) calls it.
    void waitForProjectOpening();
    // Whether the imported photographs are being compared with what their import recorded (after
    // an opening).
    bool isCheckingFiles();
    // Whether the last save of the open project failed (until one succeeds).
    bool isProjectUnsaved() const { return projectUnsaved; }
    // The main window is being closed: as File > Exit, saves what is in the project and, when
    // that fails, asks whether to quit anyway; false when the user stays. True without asking
    // once the user agreed to quit (the quit closes the window too).
    bool confirmQuit();
    // File > Exit (or the window's close) came during a run: the queued images were dropped, and
    // once the images in hand are done the project is saved and the program quits.
    bool isExitPending() const { return exitPending; }
    // The user agreed to quit (File > Exit or the window's close): the program is ending.
    bool isQuitConfirmed() const { return quitConfirmed; }
    // The log file's whole path (xal.log in the start folder), as boxes and the status line name it.
    QString logFilePath() const;
    // Why no log could be written (the system's text); empty while the log is written.
    QString logFileProblem() const;
    // What the status line says besides busy and ready: the run in progress, the import in
    // progress or its outcome, and that the project is not saved. Empty when there is nothing to
    // say.
    QString getStatusNote() const { return statusNote; }
    // While a run is busy: shows "Xalmira is still busy" and returns true.
    bool refuseWhileBusy();
    Orvex::XalRuntime* getRuntime();
    Orvex::OxConfiguration* getPtrConfiguration();
    Orvex::OxConfiguration& getConfiguration();
    Orvex::Kernel::OxAlgorithmManager* getAlgorithmManager();
    Orvex::Kernel::OxConfigurationManager* getConfigurationManager();
    Orvex::Kernel::OxLogger* getLogger();
    // The open project; null when none is open. Never keep it across a project change.
    Orvex::Kernel::OxProject* getProject();
    // Raised at every creation or opening of a project (failed ones too: the project that was
    // open may be closed). A page that keeps something of a project compares this count, since a
    // new project may take the address of the one closed before it.
    quint64 getProjectLoads() const { return projectLoads; }
    // True while projectLoaded(false) goes out for a run's progress report or its end. What a
    // run changes reaches the pages family by family (familyComputed, as each family is done),
    // so a page that follows those has nothing to reload then.
    bool isReportingRun() const { return reportingRun; }
    QString getExecPath();
    QList<XalFeatureTreeNode*> getAllFeatures();
    QList<XalAlgorithmTreeNode*> getAllAlgorithms();
    Orvex::Kernel::XalDataGroup getCurrentGroup();
    void setCurrentGroup(const Orvex::Kernel::XalDataGroup& group);
    void clearCurrentGroup();
    void raiseModeChange(const QString& mode);
    void raiseTrackedDataChanged();
    // The configuration remembered at start-up becomes current; emits configurationLoaded().
    void restoreConfiguration();

    // ---- feature and algorithm queries ---------------------------------------------------------
    XalFeatureTreeNode* getFeaturesTreeRootNode();
    // The node under the lower-cased id, or null.
    XalFeatureTreeNode* getFeatureTreeNode(const std::string& id);
    void addFeatureTreeNodeChild(std::string parentId, XalFeatureTreeNode* node);
    // The node, or null with "Algorithm id [%s] not found" logged.
    XalAlgorithmTreeNode* getAlgorithmTreeNode(const std::string& id);
    // The step as the metadata files name it ("Cropping", not "root_cropping"); its id when none does.
    QString stepScreenName(const std::string& algorithmId) const;
    void getAnalogousAlgorithms(const std::string& id, std::list<std::string>& result);
    QList<XalAlgorithmTreeNode*> getAllTransforms(const std::string& type);
    void selectFeature(std::string id);
    void deselectFeature(std::string id);
    // Feature id -> producing algorithm id ("" when none), for every feature node.
    std::map<std::string, std::string> getDefaultAlgorithms();

    // ---- roadmap and runs ----------------------------------------------------------------------
    // The current roadmap; an empty one (no manager, no project) when none was built yet.
    Orvex::Kernel::OxExecutionRoadMap* getRoadmap();
    // A new roadmap over the open project, owned by the caller.
    Orvex::Kernel::OxExecutionRoadMap* createRoadmap();
    // Rebuilds the current roadmap from the checked features; emits roadmapUpdated(). A project
    // without images leaves it without steps (there is nothing to resolve the steps on) and has
    // it rebuilt when images arrive (the next projectLoaded).
    void updateRoadmap(bool algorithmChosen);
    // Registers the roadmap (it keeps the new ticket), starts a run of a copy of it and returns
    // the ticket. The failures of a run that stores results (not a preview) are told when it ends.
    std::string computeOutput(Orvex::Kernel::OxExecutionRoadMap* roadmap);
    // Returns once the project changes that progress reports asked to save are written. Progress
    // reports save in the background; call it before the open project is closed or replaced.
    void waitForProjectSaves();

    // ---- run report ----------------------------------------------------------------------------
    QList<XalAlgorithmTreeNode*> getRoadmapAlgorithmsInfo(Orvex::Kernel::OxExecutionRoadMap& roadmap);
    void getInfoAboutRun(QString& activities, QString& warnings);

    // ---- images for display (called in the thumbnail thread) ------------------------------------
    static QImage convertMatToQImage(const cv::Mat* image);
    // With a null image, `refusal` (when given) says why (XalImages::dataImage).
    QImage getDataImage(const std::string& id, std::string* refusal = nullptr);
    QRect getCroppingRect(const std::string& id);

    // ---- files ----------------------------------------------------------------------------------
    /// Whether `path` is a symbolic link; `to` gets what the link says (as written in it), empty
    /// when it cannot be read.
    static bool isLink(const QString& path, QString& to);

signals:
    void modeChanged(const QString& mode);
    void projectLoaded(bool userInitiated);
    void roadmapUpdated();
    // percent is per mille (0..1000); secondsLeft -1 while no estimate is possible.
    void computationStatusChange(bool isRunning, int percent, int secondsLeft);
    // The same reports while a run the user started (Compute on all or on test images) is in
    // hand, the last with isRunning false at its end; none for previews or a transform panel's
    // apply alone. What the run page's bar shows.
    void runStatusChange(bool isRunning, int percent, int secondsLeft);
    void familyComputed(const QString& roadmapId, const QString& familyId);
    void busyStatusChanged(bool busy, int secondsLeft);
    void trackedDataChanged();
    void configurationLoaded();
    // Imports were queued (true) or the last queued one is done (false).
    void importStatusChanged(bool importing);
    // The standing note beside the indicator (getStatusNote) changed.
    void statusNoteChanged(const QString& note);
    // The pictures of these data ids changed: a photograph replaced on disk, or gone (their
    // thumbnails kept in memory are stale).
    void picturesChanged(const QStringList& ids);
    // A short report for the status line: what an action did and where, why a run did not
    // start, how a run ended.
    void statusMessage(const QString& text);
    // A report that no longer holds (a preview that failed works again): the status line drops
    // it if it still shows it.
    void statusMessageWithdrawn(const QString& text);
    // An exit began waiting for the run to stop (true), or it ended without quitting (false).
    void exitPendingChanged(bool pending);
    // A project began to open (true: the project open before is closed, and the new one is read
    // on a worker thread), or the opening is over (false): the project is open and the pages have
    // heard of it, or the failure was told.
    void projectOpeningChanged(bool opening);

public slots:
    void handleCreateProject();
    void handleLoadProject(XalExternalRef item);
    void handleLoadExistingProject();
    void handleAlgorithmSelected(std::string featureId, std::string algorithmId);
    void handleLaunchWizard();
    void handleUploadImages();
    void handleUploadFolders();
    void doReloadProject();
    void handleRunStopComputation();
    void handleRunStopSubsetComputation();
    void handleComputationStatusChanged(int percent, int secondsLeft);
    void handleFamilyComputed(const QString& roadmapId, const QString& familyId);
    void handleOpenConfiguration();
    void handleSaveConfiguration();
    void handleEmptySelected();
    void handleRemoveSelected();
    void handleAbout();
    void handleExit();
    void setLogging();
    // The check of the imported files queued at an opening is done (from the upload thread).
    void handleFilesChecked(bool ok, const QString& error);
    // One queued import path is done (from the upload thread).
    void handleImportDone(const QString& path, bool ok, int taken, int already, const QStringList& skipped,
                          const QString& error);
    // A save of the open project was attempted: tells the first failure after a good save.
    void handleProjectSaveOutcome(bool saved, const QString& error);

protected:
    // Quits the application; tests replace it.
    virtual void quitApplication();

private:
    // The "Internal error" warning box with the given text.
    void showInternalError(const QString& text);
    // Logs under "session" (formatted here, with a bound); nothing before the kernel exists.
    void logSession(const Orvex::LogLevel& level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The current roadmap, rebuilt first when features are checked but it has no steps (it was
    // built before there was a project or an image to resolve it on); null, with the reason
    // logged, when there is nothing to compute.
    Orvex::Kernel::OxExecutionRoadMap* roadmapToRun();
    // Starts a registered copy of the roadmap and remembers its ticket for the report at the
    // run's end; tells the kernel's reason (box, status line, log) when it refuses.
    bool startRun(Orvex::Kernel::OxExecutionRoadMap& roadmap, std::size_t images);
    // Remembers a started run's ticket (and its images) for the report at the end of the runs;
    // the first since the last report starts the clock.
    void awaitRunReport(const std::string& ticket, std::size_t images);
    // A configuration about to be put in force: every trait's algorithm it chooses that no plug-in
    // here has (or that does not compute that trait) becomes the trait's default producer in it.
    // One line per replacement (logged), saying what was chosen, for which trait and what is used.
    QStringList replaceMissingAlgorithms(Orvex::OxConfiguration& configuration);
    // Why nothing runs: a warning box titled "Nothing to compute" and the status line.
    void tellNothingToCompute(const QString& reason);
    // At the end of a run: the images whose analysis failed in the runs started since the last
    // report, counted and named in a box (with "see xal.log") and on the status line.
    void reportRunFailures();
    // At the end of runs that all went through: "Computed N images in S s" on the status line,
    // S from the milliseconds they took.
    void tellRunCompleted(qint64 milliseconds);
    // Has the open project's changes written into project.xml in the background; a paced save
    // (progress during a run) may wait a few seconds after the previous one.
    void saveProjectChanges(bool paced = false);
    // Empties the upload and thumbnail queues and waits until both threads have finished.
    void drainWorkers();
    // Before the open project changes: shows "Xalmira is still busy" and returns true while a
    // run is busy, an import is queued or running, or the kernel counts a job.
    bool refuseProjectSwitch();
    // Drains the workers, then creates (create) or opens the project in folder; shows the
    // "Internal error" box with the kernel's text and returns false when that fails. A target
    // that cannot be opened or created is told in plain words first, and the open project stays.
    // A project is created at once; an opening closes the open project and reads the new one on
    // a worker thread (true: it began), and finishOpening ends it.
    bool switchProject(const QString& folder, bool create);
    // What a project switch leaves once the kernel's part is done (switched: the project in
    // folder is open): the folder's lock goes with the project, and what the user must know of
    // the new project, or of the failure, is told.
    struct SwitchTarget {
        QString folder;
        bool create = false;
        bool hadProject = false;   // a project was open before
        bool relocking = false;    // the open project's own folder, locked already
        std::unique_ptr<QLockFile> lock;
        QString lockFolder;
        QString unlocked;          // why the folder holds no lock (lockProjectFolder)
        bool closeTold = false;    // the pages heard that the project open before is closed
    };
    void settleSwitch(SwitchTarget& target, bool switched, const QString& failure);
    // The opening `serial` has read its project (or failed): the project becomes the open one,
    // the pages hear of it and the check of its photographs starts; projectOpeningChanged(false).
    // Nothing when that opening is over already.
    void finishOpening(quint64 serial);
    // Why the folder cannot take (create) or give (open) a project, as the user reads it; empty
    // when it can be tried.
    QString projectTargetProblem(const QString& folder, bool create);
    // One program per project: the lock file ("project.lock") of the project folder, taken for
    // this program (takeProjectLock); a lock that no program holds any more is taken over. Null
    // when the project may not be opened (`refusal`: what is in the lock's place and what the user
    // can do) or when the folder can hold no lock file (`unlocked`: why, and what that means; the
    // project opens unlocked and a box says so once it is open).
    std::unique_ptr<QLockFile> lockProjectFolder(const QString& folder, QString& refusal, QString& unlocked);
    // Records the project folder as the most recent one: one entry per folder, the newest
    // kRecentProjectsKept kept.
    void recordRecentProject(const QString& folder);
    // Fills the recent-project list from the settings: most recently recorded first, each folder
    // once, the newest kRecentProjectsKept; a key without its own setting gives an empty entry.
    void loadRecentProjects();
    // Without an open project: says so and returns true (before any chooser opens).
    bool refuseImportWithoutProject();
    // Asks for the files (or folders) to import and hands them to the upload thread; the status
    // line says an import runs.
    void chooseAndQueueImports(const QString& title, bool files);
    // Where the import choosers start: the folder of the last import's choice (the setting
    // "import_folder") while it exists, else chooserFolder().
    QString importChooserFolder();
    // The import chooser's filter: the image files the project imports, then all files.
    QString importFilter();
    // The photographs that the project found changed on disk since their import (at an import
    // or an opening): their cached thumbnails go, and their tiles and those of photographs that
    // are gone are made again (picturesChanged). Called before the pages reload, so that they
    // never show a thumbnail kept of what the photograph was. Returns their file names.
    QStringList forgetChangedPhotographs();
    // Saves the project and names the changed photographs in a box (none: does nothing).
    void tellChangedFiles(const QStringList& names);
    // While the upload thread works, the status note tells how far a check of the imported files
    // has come (it reads each file whose time moved); polled, so short checks say nothing.
    void followFileCheck();
    // Before quitting: drops queued imports, saves what is in the project and, when that fails,
    // asks whether to quit anyway; false when the user stays.
    bool saveBeforeQuit();
    // The run goes no further than the images in hand: the queued ones are dropped, the status
    // line says so, and the run's end finishes the exit (finishExit).
    void stopRunForExit();
    // Saves (asking when that fails) and quits; the user who stays gets the window back.
    void finishExit();
    // The run's end while an exit waits: what was done and that the project is saved next.
    void tellRunStoppedForExit(qint64 milliseconds);
    // Whether a run the user started is among the computations in hand (a preview or a transform
    // panel's apply counts no images): until the report at its end has gone out.
    bool isRunInHand() const { return !reportedTickets.empty() && runImages > 0; }
    // A run started (the note says what it computes, instead of an earlier import's outcome) or
    // ended (the note says nothing of it).
    void showRunNote(bool running);
    /// Tells the user, in a box, what the project has to say about the files of its folder that the
    /// program does not remove (OxProject::takeOwnFilesNotice), when it has anything to say.
    void tellOwnFilesNotice();
    void updateStatusNote();
    // The settings as last parsed from the file, parsed anew when the file changed.
    const QHash<QString, QString>& settingsValues();
    // Reads the settings document (moving a damaged file aside), applies the change and writes it.
    void changeSettings(const std::function<void(QDomDocument&)>& change);
    // Resolves the settings file once: when settings.xml is a link (a chain of links), the file
    // it names is where the settings are saved. Made at construction.
    void resolveSettingsFile();
    // Where the settings are written now: the file resolved at construction, while settings.xml
    // still leads there; empty with `problem` set when it does not (a link that changed
    // meanwhile is not written through) or never did (links that lead round in a circle).
    QString settingsWriteTarget(QString& problem);
    // What the user can do when the open project's saves fail: replace a project file that is a
    // link, else make room or make the folder writable.
    QString projectSaveAdvice();
    // Tells that a change of the settings was not saved: logged each time, a box once a session.
    void tellSettingsNotSaved(const QString& file, const QString& why);

    Orvex::Kernel::OxLogger* logger = nullptr;
    Orvex::Kernel::OxProcessingCore* processingCore = nullptr;
    Orvex::Storage::XmlDataStorage* formatter = nullptr;
    Orvex::Kernel::OxTask* currentTask = nullptr;
    Orvex::XalRuntime* runtime = nullptr;
    ImageUploadThread* uploadThread = nullptr;
    ThumbnailComputationThread* thumbnailThread = nullptr;
    CoreMonitorThread* monitorThread = nullptr;
    IAsyncImageProvider* thumbnailProvider = nullptr;
    int lastPercent = 0;
    bool busy = false;
    bool reportingRun = false;
    bool quitConfirmed = false; // File > Exit or the window's close agreed to quit
    bool exitPending = false;   // see isExitPending()
    int imagesDroppedForExit = 0;
    quint64 projectLoads = 0;
    Orvex::Kernel::XalDataGroup currentGroup;
    std::vector<XalExternalRef> recentProjects;
    std::vector<XalExternalRef> helpTopics;
    std::map<std::string, XalFeatureTreeNode*> featureNodes;
    std::map<std::string, XalAlgorithmTreeNode*> algorithmNodes;
    Orvex::Kernel::OxExecutionRoadMap* roadmap = nullptr;
    std::string lastRoadmapError;            // why the last roadmap could not be built; empty when it was
    QString kernelFailureTitle = QStringLiteral("Internal error"); // see startFailureTitle
    std::vector<std::string> reportedTickets; // runs started and not yet reported on
    std::size_t runImages = 0;                // the images of those runs
    QElapsedTimer runClock;                   // since the first of them started
    bool roadmapAwaitsImages = false; // built on a project without images: rebuilt when they come
    XalAlgorithmTreeNode* selectedParametersPage = nullptr;
    QString execPath;
    QString lastChosenFolder; // see chooserFolder()
    std::unique_ptr<XalDialogs> dialogs_;
    std::unique_ptr<XalProjectSaver> projectSaver; // made with the first save request
    // Settings read cache (settingsValues).
    QHash<QString, QString> settingsCache;
    Orvex::Kernel::FileIdentity settingsFileIdentity;
    bool settingsRead = false;
    // What settings.xml led to at construction (resolveSettingsFile): the file itself when it is
    // no link; empty with settingsResolveProblem set when its links lead nowhere.
    QString settingsResolved;
    QString settingsResolveProblem;
    bool settingsFailureTold = false; // a box said that the settings are not saved
    // Imports since the last time none was running.
    int importsQueued = 0;
    int importsDone = 0;
    int importsTaken = 0;
    int importsAlready = 0; // images found that the project held already
    QStringList importsSkipped;
    bool importFailureTold = false;
    QString importNote;
    QString runNote; // while a run is busy: "Computing 10 images..."
    QString fileCheckNote;               // how far the check of the imported files has come
    class QTimer* fileCheckTimer = nullptr; // polls that progress while the upload thread works
    // Save failures: the status line says so until a save succeeds; the box is shown once.
    bool projectUnsaved = false;
    bool saveFailureTold = false;
    QString statusNote;
    // The lock of the open project's folder (lockProjectFolder), held until the project closes
    // or the session ends (after the runtime's last save); null when no project is open or its
    // folder could hold no lock file. projectLockFolder: that folder, its links resolved.
    std::unique_ptr<QLockFile> projectLock;
    QString projectLockFolder;
    // The project being opened: the folder's part of the switch, and the worker that reads the
    // project (it sets `read` or `error`, then ends; both are read after it is joined).
    struct Opening {
        SwitchTarget target;
        quint64 serial = 0;
        std::thread reader;
        std::unique_ptr<Orvex::XalReadProject> read;
        std::string error;
    };
    std::unique_ptr<Opening> opening;
    quint64 openings = 0;
    QString openingNote; // "Opening the project ..." while one opens
};
