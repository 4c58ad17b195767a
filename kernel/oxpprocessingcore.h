#ifndef ORVEX_OXPPROCESSINGCORE_H
#define ORVEX_OXPPROCESSINGCORE_H

// The job engine: runs an execution roadmap over the families of a project, one job per family,
// on a bounded pool of POSIX threads (or in the caller's thread), and records per run (ticket)
// which families finished and which result objects each family produced.

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <pthread.h>

#include "executionroadmap.h"
#include "oxpprocessingstate.h"

namespace Orvex {

class OxAlgorithm;
class OxConfiguration;
class LogLevel;

namespace Kernel {

class OxLogger;
class OxConfigurationManager;
class OxAlgorithmManager;
class OxProject;
class IDataStorage;
class OxProcessingCore;
class OxProcessingCoreJob;

/// One failed step of a run: the image (the family's id, its raw image's path) the step ran on,
/// the operator, and what went wrong.
struct OxStepFailure {
    std::string imagePath;
    std::string algorithm;
    std::string message;
};

/// What the transform steps of a run did to the data they set (a scale, a crop rectangle):
/// the families that held the very value already and kept it, with everything made from it
/// (nothing was stored for them), and how many data made from the values replaced went with
/// them (previews aside; the next run computes them again).
struct OxTransformOutcome {
    std::set<std::string> unchanged;
    size_t dropped = 0;
};

/// Completion callback of a run: called once per job after its work, on the job's thread.
typedef void (*OxProcessingCoreCallback)(OxProcessingCoreJob*);

/// One family of one run. Owned by whoever holds it: the maker until it is admitted or queued,
/// then the core's queue, then the job's thread (or startJob in the caller's thread for a
/// synchronous job), which deletes it at the end of startJob.
class OxProcessingCoreJob {
public:
    OxProcessingCore* core = nullptr;
    OxProject* project = nullptr;              ///< not owned
    OxExecutionRoadMap roadmap;                ///< the caller's roadmap, copied when the job is made
    OxProcessingCoreCallback callback = nullptr;
    bool async = false;                        ///< true: own thread (computeOutput)
    IDataStorage* storage = nullptr;           ///< not owned; used by the save at the end of a batch
    int tag = 0;                               ///< stored, never read by the kernel
    std::string configurationName;             ///< configuration (in the manager) the operators get
    std::string familyId;                      ///< the family this job processes
    std::shared_ptr<DataSetWrapper> dataSet;   ///< filled by performJob
    bool stepFailed = false;                   ///< a step of this job recorded a failure (job thread only)
};

class OxProcessingCore {
public:
    /// Throws OxError "Can't work without logger!" (printed first) when logger is null.
    /// Creates the algorithm manager, which loads the plug-ins.
    OxProcessingCore(OxLogger* logger, OxConfigurationManager* configurationManager);
    /// Stops admitting jobs, drops the queued ones, waits for the running ones, then deletes the
    /// algorithm manager (which closes the plug-in libraries).
    virtual ~OxProcessingCore();

    /// Stops admitting jobs, drops the queued ones and waits until every job thread has ended.
    /// The core stays usable for queries; later runs are not started. Called by the destructor;
    /// the owner calls it first when it must release what jobs use (the project) before the core.
    /// Must not be called from a job's callback.
    void shutdown();
    /// Drops the queued jobs and waits until every job thread has ended; unlike shutdown, later
    /// runs are admitted as before. The owner calls it before it releases a project that jobs
    /// may use. Must not be called from a job's callback.
    void waitForJobs();
    /// Drops the queued jobs and returns at once with their number; the running jobs go on to
    /// their end, and later runs are admitted as before. Any thread but a job's callback.
    int dropQueuedJobs();
    /// Held (`hold`), no queued job starts and every new job is queued, while the running jobs go
    /// on to their end: the queue stays as it is while the user is asked about it. Let go, the
    /// queued jobs start as the pool has room. Any thread but a job's callback.
    void holdQueue(bool hold);

    OxProcessingCore(OxProcessingCore const&) = delete;
    OxProcessingCore& operator=(OxProcessingCore const&) = delete;

    OxAlgorithmManager* getAlgorithmManager();
    OxLogger* getLogger();
    OxConfigurationManager* getConfigurationManager();

    /// Gives the roadmap a fresh ticket (prefix "job") and returns it.
    std::string registerRoadmap(OxExecutionRoadMap* roadmap);

    /// Starts or queues one asynchronous job per family in the roadmap's scope; returns at once.
    /// Throws OxError "Unregistered/Aborted roadmap! [ticket]" when a job of the ticket finished.
    void computeOutput(OxProject* project, OxExecutionRoadMap& roadmap, OxProcessingCoreCallback callback,
        std::string const& configurationName, IDataStorage* storage, int tag);
    /// Runs one job per family in the caller's thread, one after the other.
    void computeOutputSync(OxProject* project, OxExecutionRoadMap& roadmap, OxProcessingCoreCallback callback,
        std::string const& configurationName, IDataStorage* storage);

    /// out becomes a copy of the result ids stored for (ticket, family); empty when none.
    void getResults(std::string const& ticket, std::string const& familyId, std::list<std::string>& out);
    /// Hands out and forgets the finished (ticket, family) pairs, tickets in ascending order.
    void getCompletedFamilyIds(std::list<std::pair<std::string, std::string>>& out);
    /// The failed steps of a run so far, in the order they failed; empty when none failed. Job
    /// threads add to them while a run goes on.
    std::list<OxStepFailure> getFailures(std::string const& ticket);
    /// What the run's transform steps set and kept so far (see OxTransformOutcome).
    OxTransformOutcome getTransformOutcome(std::string const& ticket);
    int getNumberOfPendingJobs();
    int getNumberOfRunningJobs();
    /// Running plus pending jobs, read under one lock: a job being handed from the queue to a
    /// thread is always counted, so the core never looks idle while work remains.
    int getNumberOfOutstandingJobs();
    /// The pool size; 0 until the first job reached admission.
    int getThreadPoolSize();

    /// Reads the pool size ([core] thread_pool_size of the named configuration, 1 when absent)
    /// once, bounded as poolSizeFrom bounds it.
    void initThreadPool(std::string const& configurationName);
    /// The pool size a configuration asks for ([core] thread_pool_size, 1 when absent or
    /// unreadable), kept between 1 and 4 times the number of cores. A changed value is logged
    /// under "core" when a logger is given.
    static int poolSizeFrom(OxConfiguration const& configuration, OxLogger* logger);
    /// Admission: starts the job on a thread of its own now, or queues it.
    void startJobAsync(OxProcessingCoreJob* job);
    /// Body of a job thread; also runs a synchronous job in the caller's thread.
    static void* startJob(void* job);

    /// Creates the job threads (pthread_create). Replaceable so that a failing thread creation can
    /// be simulated; set it only while no job is being admitted.
    typedef int (*ThreadCreator)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);
    static ThreadCreator threadCreator;

    /// Runs every step of the job's roadmap on its family. An algorithm's output whose type is not
    /// the key it was declared under is refused (logged; nothing stored, nothing archived). A
    /// transform's result (not a preview) that holds what the family's current datum of its type
    /// holds is not stored: the family keeps that datum and everything made from it
    /// (OxProject::sameAsCurrent), which stands as the step's result.
    void performJob(OxProcessingCoreJob* job);
    /// Hands the algorithm the data set's object of every input type it requires.
    void supplyRequiredInputs(OxAlgorithm* algorithm, OxProcessingCoreJob* job, std::shared_ptr<DataSetWrapper> dataSet);

private:
    /// One job per family in the roadmap's scope, after checking that the ticket has no finished
    /// job (throws OxError "Unregistered/Aborted roadmap! [ticket]", printed first).
    std::list<std::unique_ptr<OxProcessingCoreJob>> prepareJobs(OxProject* project, OxExecutionRoadMap& roadmap,
        OxProcessingCoreCallback callback, std::string const& configurationName, IDataStorage* storage, int tag,
        bool async);
    /// The engine comes to rest after a run of `roadmap` on `project`: what the run freed goes back
    /// to the system, and a run that does not save as it goes has the project saved to `storage`.
    void comeToRest(OxExecutionRoadMap const& roadmap, OxProject* project, IDataStorage* storage);
    /// comeToRest on a thread of the engine's own (counted live, so that draining waits for it);
    /// in the caller's thread only when no thread can be created.
    void restOnOwnThread(OxExecutionRoadMap const& roadmap, OxProject* project, IDataStorage* storage);
    /// The rest thread's entry: comeToRest, then it signs off.
    static void* restMain(void* work);
    /// Work of one job and its bookkeeping; returns a further job, already counted as running,
    /// that the calling thread must run itself (thread creation failed), or null.
    OxProcessingCoreJob* runJob(OxProcessingCoreJob* job);
    /// With coreMutex held: starts a detached thread running entry(arg), counted live (draining
    /// waits for it to sign off); false, and not counted, when it cannot be created.
    bool startThreadLocked(void* (*entry)(void*), void* arg, pthread_t& thread);
    /// A thread started by startThreadLocked is done: called last, after it the core may be
    /// destroyed.
    void signOff();
    /// With coreMutex held: counts the job as running and starts its thread. On failure the
    /// count is undone and false returned.
    bool launchLocked(OxProcessingCoreJob* job);
    /// Placement of a job whose thread could not be created (coreMutex not held, job not
    /// counted): re-queued when other jobs run, otherwise returned counted, to be run inline.
    OxProcessingCoreJob* recoverFailedLaunch(OxProcessingCoreJob* job);
    /// The job thread's entry: lowers its priority, runs jobs, then signs off.
    static void* threadMain(void* job);
    /// Drops the queued jobs and waits for the job threads; with `stop`, admits nothing after.
    void drain(bool stop);
    /// Builds or finds the min/max aggregates of a sequence; false when the job must end.
    bool applyAggregateRule(OxProcessingCoreJob* job, std::shared_ptr<DataSetWrapper> const& dataSet);
    void logMsg(LogLevel const& level, char const* format, ...) __attribute__((format(printf, 3, 4)));
    /// A log line of a failed step: `text` followed by the operator and the image. With `record`
    /// the failure also enters the run's list (`message` there, `text` when it is empty).
    void stepError(OxProcessingCoreJob* job, std::string const& op, LogLevel const& level, std::string const& text,
        bool record, std::string const& message = std::string());

    std::map<std::string, pthread_t> threadsByTicket;
    std::map<std::string, std::list<std::string>> completedFamilies;
    std::map<std::string, std::map<std::string, std::list<std::string>>> resultIds;
    std::map<std::string, std::list<OxStepFailure>> failuresByTicket;
    std::map<std::string, OxTransformOutcome> transformOutcomes;
    std::list<OxProcessingCoreJob*> pendingJobs;
    std::mutex coreMutex;
    int runningJobs = 0;
    int queueingRuns = 0;             ///< runs whose jobs are being queued: counted as outstanding
    OxAlgorithmManager* algorithmManager = nullptr;
    OxLogger* logger = nullptr;
    OxConfigurationManager* configurationManager = nullptr;
    int threadPoolSize = 0;

    bool stopping = false;            ///< set by the destructor: nothing is admitted any more
    bool held = false;                ///< holdQueue: queued jobs do not start
    int liveThreads = 0;              ///< job threads that have not signed off yet
    std::condition_variable threadsDone;
    std::mutex aggregateMutex;        ///< one job at a time builds a sequence's aggregates
    int baseNice = 0;                 ///< nice value of the thread that made the core
};

} // namespace Kernel
} // namespace Orvex

#endif
