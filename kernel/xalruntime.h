#ifndef ORVEX_XALRUNTIME_H
#define ORVEX_XALRUNTIME_H

// The one door of the interface into the kernel. The facade owns the logger, the configuration
// manager and the processing core (which owns the algorithm manager and with it the plug-ins),
// holds the one open project with its XML storage, keeps the current and the remembered
// configuration, and turns every kernel failure into a false (or empty) result plus a last-error
// text that the interface reads back with getLastError. Nothing in the kernel calls the
// interface: the interface polls the facade (getCoreJobsRunning, getCompletedFamilyIds).

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "executionroadmap.h"
#include "oxpconfiguration.h"
#include "oxpfilesbelow.h"

namespace Orvex {

namespace Kernel {
class OxLogger;
class OxProcessingCore;
class OxConfigurationManager;
class OxProject;
class IDataStorage;
class OxProcessingCoreJob;
struct OxStepFailure;
struct OxTransformOutcome;
} // namespace Kernel
namespace Storage {
struct CsvTableSummary;
} // namespace Storage

/// What an image export put into its folder, and what it found there and left as it was.
struct XalImageExport {
    /// A copy put in place: its path relative to the export folder, what it is on disk, and
    /// whether it took the place of a file standing there.
    struct Copy {
        std::string relative;
        Kernel::FileIdentity identity;
        bool replaced = false;
    };
    std::list<Copy> copies;
    /// Copies not made because something that may not be replaced stands at their path (a file
    /// that is not one of the replaceable ones as it was, a link...): it stays as it is.
    std::list<std::string> kept;
};

/// What one import did: how many new image families it added, and the chosen paths it left out
/// (files that are missing, empty, not regular, or not images), each logged with its reason.
struct XalImportReport {
    int taken = 0;
    int already = 0; ///< images found that the project holds already (not imported again)
    /// Each path left out with why: "empty", "missing", "not a regular file", "not an image", and
    /// for a file the program wrote itself Kernel::kOwnProjectFile or Kernel::kOwnOutputFile.
    std::list<std::pair<std::string, std::string>> skipped;
};

/// A project read from its folder and not open yet (XalRuntime::readProject); deleting it frees
/// what was read.
class XalReadProject {
public:
    ~XalReadProject();
    XalReadProject(XalReadProject const&) = delete;
    XalReadProject& operator=(XalReadProject const&) = delete;

private:
    friend class XalRuntime;
    XalReadProject() = default;
    Kernel::OxProject* project = nullptr;
    Kernel::IDataStorage* storage = nullptr;
    std::string folder; ///< absolute, with its trailing '/'
};

class XalRuntime {
public:
    /// Builds the kernel in the working directory: the logger (xal.log), the configuration
    /// manager with the configuration "default", and the processing core, which loads every
    /// plug-in from "algorithms/". When that fails, the reason is logged, everything built so
    /// far is freed, getInstance() stays as it was and the failure is thrown on (as OxError when
    /// it carries a message text).
    XalRuntime();
    /// Waits for the running jobs (queued ones are dropped), writes back the cached data and
    /// saves the open project, then releases the project, its storage, the core (which closes
    /// the plug-ins), the configuration manager and, last, the logger.
    virtual ~XalRuntime();

    XalRuntime(XalRuntime const&) = delete;
    XalRuntime& operator=(XalRuntime const&) = delete;

    /// The facade once it is built and until it is destroyed; null otherwise.
    static XalRuntime* getInstance() { return instance.load(); }

    Kernel::OxProcessingCore* getCore() { return core; }
    Kernel::OxProject* getProject() { return project; }
    Kernel::OxLogger* getLogger() { return logger; }
    /// The current configuration itself (not a copy): parameter editors change it in place.
    /// Code that edits it while other threads may run should hold getConfigurationMutex().
    OxConfiguration* getConfiguration() { return &currentConfiguration; }
    OxConfiguration* getPtrConfiguration() { return &currentConfiguration; }
    /// Guards the current configuration while the facade copies it (runs, project switches).
    std::mutex& getConfigurationMutex() { return configurationMutex; }
    /// The text of the most recent failure; empty when there was none.
    std::string getLastError();

    /// Closes the open project (waiting for its running jobs, dropping its queued ones, saving
    /// it), then creates a new one in `folder` (with any missing parent folders) and saves it.
    /// False with the last error when a save fails: the open project then stays open.
    bool createProject(std::string const& folder);
    /// Closes the open project as createProject does, then opens folder/project.xml, which must
    /// exist and be a project file. When opening fails no project is open.
    bool loadProject(std::string const& folder);
    /// The steps of loadProject one by one, so that the reading can run on another thread:
    /// closeProject saves and closes the open project (false with the last error when the save
    /// fails: it then stays open); readProject reads folder/project.xml and what the project
    /// folder holds into a project that is not open (null, with `error`, when it cannot be read;
    /// nothing of the open project or of the facade is touched, so any thread may call it);
    /// openReadProject makes a project read the open one (false with the last error while
    /// another is open).
    bool closeProject();
    std::unique_ptr<XalReadProject> readProject(std::string const& folder, std::string& error);
    bool openReadProject(std::unique_ptr<XalReadProject> read);
    /// Writes the data files that results held in memory still need, then saves the open
    /// project's changes into its project.xml; false with the last error when the file was not
    /// written or a data file could not be (that datum stays out of project.xml, the one it
    /// replaced stays in, and the next save tries again).
    bool saveChanges();
    /// Imports image files or folder trees into the open project; saves when two or more paths
    /// were given (false with the last error when that save fails; the imported images stay in
    /// the project). May run on another thread: a project switch waits until it is done.
    bool uploadImages(std::list<std::string> const& paths);
    /// Imports as uploadImages does, without saving, and only what can be an image: a chosen file
    /// or a file found in a chosen folder that is missing, not a regular file or empty is left
    /// out, and so is a chosen file of no image type (other files met in folders are passed over
    /// as before), and every file the program wrote itself (OxProject::takeOutOwnFiles). `report`
    /// tells what was taken and left. False with the last error when there
    /// is no project or the import failed.
    bool importImages(std::list<std::string> const& paths, XalImportReport& report);
    /// Full path of a data object's data file; empty when the id has no header.
    std::string getDataImageFilename(std::string const& id);
    /// The type names of the given data ids (the empty text for an unknown id).
    std::set<std::string> getDataRoles(std::list<std::string> const& ids);

    /// A new empty roadmap bound to the algorithm manager and the open project; the caller owns
    /// it. Without an open project the last error becomes "No active project".
    Kernel::OxExecutionRoadMap* createRoadmap();
    /// Gives the roadmap a fresh ticket and returns it.
    std::string registerRoadmap(Kernel::OxExecutionRoadMap* roadmap);
    /// Starts one job per family of the roadmap's scope on a copy of the current configuration;
    /// true when the run was started. The roadmap needs a fresh ticket from registerRoadmap
    /// first: a ticket whose jobs have finished fails with "Unregistered/Aborted roadmap! [..]".
    bool computeOutput(Kernel::OxExecutionRoadMap roadmap);
    /// Completion callback of production runs: saves the project when the last job is done.
    static void jobFinalization(Kernel::OxProcessingCoreJob* job);
    /// `list` becomes the result ids recorded for the ticket and family.
    void getResults(std::string const& ticket, std::string const& familyId, std::list<std::string>& list);
    /// (ticket, family id) pairs finished since the previous call.
    void getCompletedFamilyIds(std::list<std::pair<std::string, std::string>>& pairs);
    /// The failed steps of a run (ticket) so far: image, operator and reason of each, in the order
    /// they failed. Safe while the run's jobs go on.
    std::list<Kernel::OxStepFailure> getRunFailures(std::string const& ticket);
    /// What the transform steps of a run (ticket) kept and dropped so far: the images that held
    /// the value set already, and how many data went with the values replaced.
    Kernel::OxTransformOutcome getTransformOutcome(std::string const& ticket);
    /// Running plus pending jobs of the core, read under one lock.
    int getCoreJobsRunning();
    /// Placeholder for a direct preview computation; does nothing.
    bool computePreviewImage(std::string imageId, std::string typeName, Kernel::OxExecutionRoadMap roadmap,
                             OxConfiguration configuration, std::string& resultId);

    /// The remembered configuration becomes a copy of the current one.
    void rememberConfiguration();
    /// The current configuration becomes a copy of the remembered one.
    void restoreConfiguration();

    /// Compares the open project's imported files with what their import recorded
    /// (OxProject::noticeChangedFiles); reads every file whose time moved. False, with the last
    /// error, when no project is open or the check failed. Safe from a worker thread: the project
    /// is not switched while it runs.
    bool checkImportedFiles();

    /// Writes the project's live production results (no previews, nothing archived or removed) as
    /// one CSV table to `path`: a row for every image, with empty cells where values are missing.
    /// `options` maps a column name to its title. False (with the last error) when the file cannot
    /// be written; otherwise `summary`, when given, tells what the table holds.
    bool exportResults(std::string const& path, std::list<std::string> const& types, std::string const& scope,
                       std::map<std::string, std::string> const& options,
                       Storage::CsvTableSummary* summary = nullptr);
    /// Copies the data files of the production image data (a type whose name holds "image", an
    /// object tagged "image"; a number is never taken for a file) of the families in `scope` (only the
    /// given types, every type when the list is empty) into the folder `destination` (with or
    /// without its trailing '/'). A copy goes into the sub-folders that the folder part of its
    /// image's label names (OxHelper::imageLabel among the project's families: "exp1/plate1/"),
    /// the same for every image of one folder of photographs, and keeps
    /// its data file's name, which starts with the photograph's file name and holds the result's
    /// id: "exp1/plate1/a.jpg_rootmaskimage_<id>.png" belongs to the CSV row whose source_id ends
    /// with "exp1/plate1/a.jpg". Every copy stays inside `destination`, and only files inside the
    /// project folder are copied (links that lead out of it are not followed).
    /// Nothing is written through a link below `destination` (a folder or a file replaced by a
    /// link), and nothing standing there is overwritten or removed: a copy is written into a
    /// temporary file and renamed into place, and takes the place of a file standing at its path
    /// only when `replaceable` names that path with the file's identity as it still is; anything
    /// else there is kept as it is (`outcome.kept`). False, with the last error, when any item
    /// could not be copied (each one is logged); a copy that could not be written completely
    /// leaves what stood there.
    /// With `journal`, each copy's temporary file and what it is once written are told to the
    /// journal before the copy takes its name (see Kernel::PutJournal); a journal without sync
    /// has the copies synced to the disk all at once after the last one, and only then the files
    /// they replaced removed (a failure of the sync fails the export). `progress`, when given, is told how many of how many items were done, from
    /// the calling thread.
    bool exportResultsImg(std::string const& destination, std::list<std::string> const& types,
                          std::string const& scope, std::map<std::string, Kernel::FileIdentity> const& replaceable,
                          XalImageExport& outcome, Kernel::PutJournal const* journal = nullptr,
                          std::function<void(int done, int total)> const& progress = {});
    /// As above, replacing nothing: `copiedFiles`, when given, counts the files copied;
    /// `writtenFiles`, when given, gets their paths relative to `destination`.
    bool exportResultsImg(std::string const& destination, std::list<std::string> const& types,
                          std::string const& scope, int* copiedFiles = nullptr,
                          std::list<std::string>* writtenFiles = nullptr);
    /// The paths, relative to the export folder, that exportResultsImg gives the copies of the
    /// same types and scope (whether or not their files can be read); empty without a project.
    std::list<std::string> imageExportTargets(std::list<std::string> const& types, std::string const& scope);

private:
    void setLastError(std::string const& text);
    /// Records the exception in flight as the last error (inside a catch block).
    void recordCurrentError();
    /// Saves the open project into its storage; false with the last error when the project file
    /// was not written (what was not written stays staged for the next save), or, with
    /// dataFilesToo, when data files could not be written.
    bool saveProject(bool dataFilesToo = true);
    /// Saves and releases the open project; logs the two lines when `verbose`. When the save
    /// fails the project stays open, with its unsaved work, and the result is false.
    bool closeProject(bool verbose);
    /// A copy of the current configuration, taken under the configuration mutex.
    OxConfiguration copyConfiguration();
    /// Closes the open project, then creates (`create`) or opens the one in `folder`; false with
    /// the last error when opening fails, and then no project is open.
    bool switchProject(std::string const& folder, bool create);
    /// A new project (`create`) or the one read from `folder`, not open yet; throws when it
    /// cannot be read.
    std::unique_ptr<XalReadProject> makeProject(std::string const& folder, bool create);
    /// The project made becomes the open one (a new one is saved first); throws when that save
    /// fails, and then no project is open.
    void putInPlace(std::unique_ptr<XalReadProject> made, bool create);
    /// Frees a project that failed to be put in place, and its storage: no project is open then.
    void dropHalfMadeProject();
    void logMsg(char const* format, ...) __attribute__((format(printf, 2, 3)));
    /// One image file an export copies: its data's id, its file's path in the project folder (the
    /// "value" property, as stored) and the copy's path relative to the export folder.
    struct ImageExportItem {
        std::string id;
        std::string value;
        std::string relative;
    };
    /// The image files an export of `types` in `scope` copies (see exportResultsImg).
    std::list<ImageExportItem> imageExportItems(std::list<std::string> const& types, std::string const& scope);

    static std::atomic<XalRuntime*> instance;

    Kernel::OxProject* project = nullptr;
    Kernel::OxLogger* logger = nullptr;
    Kernel::OxProcessingCore* core = nullptr;
    Kernel::OxConfigurationManager* configurationManager = nullptr;
    OxConfiguration currentConfiguration;
    OxConfiguration rememberedConfiguration;
    Kernel::IDataStorage* storage = nullptr;
    std::string lastError;
    std::mutex lastErrorMutex;
    std::mutex configurationMutex;
    /// Held while the open project is switched, imported into or released: an import (on the
    /// interface's upload thread) never sees its project deleted, and a switch waits for the
    /// import in flight.
    std::mutex projectUseMutex;
};

} // namespace Orvex

#endif
