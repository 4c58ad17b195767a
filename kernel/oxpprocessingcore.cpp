// The job engine's queue, threads and bookkeeping. What one job does is in
// oxpprocessingcore_job.cpp.

#include "oxpprocessingcore.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpconfigurationmanager.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpmemory.h"
#include "oxpproject.h"

namespace Orvex {
namespace Kernel {

namespace {

/// How much nicer than the thread that made the core a job thread runs.
const int kJobNiceIncrement = 5;

int currentThreadNice()
{
    errno = 0;
    int value = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return errno == 0 ? value : 0;
}

/// Job threads never get real-time scheduling: they run below the interface thread, as batch
/// work with a higher nice value. Failures leave the default scheduling in place.
void lowerOwnPriority(int baseNice)
{
#ifdef SCHED_BATCH
    sched_param param{};
    param.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
    int target = baseNice + kJobNiceIncrement;
    if (target > 19)
        target = 19;
    if (currentThreadNice() < target)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), target);
}

} // namespace

OxProcessingCore::ThreadCreator OxProcessingCore::threadCreator = &pthread_create;

void OxProcessingCore::logMsg(LogLevel const& level, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogTo(logger, "core", level, format, args);
    va_end(args);
}

void OxProcessingCore::stepError(OxProcessingCoreJob* job, std::string const& op, LogLevel const& level,
    std::string const& text, bool record, std::string const& message)
{
    // The line names the step once: the texts that plug-ins and this engine give do not name it.
    if (op.empty())
        logMsg(level, "%s; image (%s)", text.c_str(), job->familyId.c_str());
    else
        logMsg(level, "%s; step [%s], image (%s)", text.c_str(), op.c_str(), job->familyId.c_str());
    if (!record)
        return;
    job->stepFailed = true;
    OxStepFailure failure{job->familyId, op, message.empty() ? text : message};
    std::lock_guard<std::mutex> lock(coreMutex);
    failuresByTicket[job->roadmap.getTicket()].push_back(std::move(failure));
}

std::list<OxStepFailure> OxProcessingCore::getFailures(std::string const& ticket)
{
    std::lock_guard<std::mutex> lock(coreMutex);
    auto it = failuresByTicket.find(ticket);
    return it == failuresByTicket.end() ? std::list<OxStepFailure>() : it->second;
}

OxTransformOutcome OxProcessingCore::getTransformOutcome(std::string const& ticket)
{
    std::lock_guard<std::mutex> lock(coreMutex);
    auto it = transformOutcomes.find(ticket);
    return it == transformOutcomes.end() ? OxTransformOutcome() : it->second;
}

OxProcessingCore::OxProcessingCore(OxLogger* logger_, OxConfigurationManager* configurationManager_)
    : logger(logger_)
    , configurationManager(configurationManager_)
{
    if (logger == nullptr)
        printAndThrow("Can't work without logger!");
    srand(static_cast<unsigned>(time(nullptr)));
    baseNice = currentThreadNice();
    algorithmManager = new OxAlgorithmManager(logger);
}

int OxProcessingCore::dropQueuedJobs()
{
    std::list<OxProcessingCoreJob*> dropped;
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        dropped.swap(pendingJobs);
    }
    // Queued jobs are dropped without running (their records hold no plug-in objects).
    if (!dropped.empty())
        logMsg(LogLevel::LLWARNING, "%d queued job(s) dropped", static_cast<int>(dropped.size()));
    for (OxProcessingCoreJob* job : dropped)
        delete job;
    return static_cast<int>(dropped.size());
}

void OxProcessingCore::holdQueue(bool hold)
{
    OxProcessingCoreJob* unlaunched = nullptr;
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        held = hold;
        if (hold || stopping)
            return;
        // The jobs that would have started while the queue was held start now.
        while (runningJobs < threadPoolSize && !pendingJobs.empty()) {
            OxProcessingCoreJob* next = pendingJobs.front();
            pendingJobs.pop_front();
            if (!launchLocked(next)) {
                unlaunched = next;
                break;
            }
        }
    }
    if (unlaunched == nullptr)
        return;
    OxProcessingCoreJob* inlineJob = recoverFailedLaunch(unlaunched);
    while (inlineJob != nullptr)
        inlineJob = runJob(inlineJob);
}

void OxProcessingCore::drain(bool stop)
{
    if (stop) {
        std::lock_guard<std::mutex> lock(coreMutex);
        stopping = true; // nothing is queued after this
    }
    dropQueuedJobs();
    // Running jobs use the manager's plug-ins, the logger, the project and this core.
    std::unique_lock<std::mutex> lock(coreMutex);
    threadsDone.wait(lock, [this] { return liveThreads == 0; });
}

void OxProcessingCore::shutdown()
{
    drain(true);
}

void OxProcessingCore::waitForJobs()
{
    drain(false);
}

OxProcessingCore::~OxProcessingCore()
{
    shutdown();
    delete algorithmManager;
    algorithmManager = nullptr;
    logMsg(LogLevel::LLINFO, "Core freed successfully");
    resultIds.clear();
    completedFamilies.clear();
    threadsByTicket.clear();
}

OxAlgorithmManager* OxProcessingCore::getAlgorithmManager()
{
    return algorithmManager;
}

OxLogger* OxProcessingCore::getLogger()
{
    return logger;
}

OxConfigurationManager* OxProcessingCore::getConfigurationManager()
{
    return configurationManager;
}

std::string OxProcessingCore::registerRoadmap(OxExecutionRoadMap* roadmap)
{
    roadmap->setTicket(OxHelper::generateObjectId("job"));
    return roadmap->getTicket();
}

std::list<std::unique_ptr<OxProcessingCoreJob>> OxProcessingCore::prepareJobs(OxProject* project,
    OxExecutionRoadMap& roadmap, OxProcessingCoreCallback callback, std::string const& configurationName,
    IDataStorage* storage, int tag, bool async)
{
    std::string ticket = roadmap.getTicket();
    bool finished;
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        finished = completedFamilies.count(ticket) != 0;
    }
    if (finished)
        printAndThrow(formatText("Unregistered/Aborted roadmap! [%s]", ticket.c_str()));

    std::list<std::unique_ptr<OxProcessingCoreJob>> jobs;
    for (std::string const& family : project->getFamilyIdsInScope(roadmap.getScope())) {
        auto job = std::make_unique<OxProcessingCoreJob>();
        job->core = this;
        job->project = project;
        job->roadmap = roadmap;
        job->callback = callback;
        job->async = async;
        job->storage = storage;
        job->tag = tag;
        job->configurationName = configurationName;
        job->familyId = family;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void OxProcessingCore::computeOutput(OxProject* project, OxExecutionRoadMap& roadmap,
    OxProcessingCoreCallback callback, std::string const& configurationName, IDataStorage* storage, int tag)
{
    std::list<std::unique_ptr<OxProcessingCoreJob>> jobs =
        prepareJobs(project, roadmap, callback, configurationName, storage, tag, true);
    if (jobs.empty())
        return;
    // The jobs are queued one by one, and the first may end before the last is queued: until then
    // the run is outstanding work, and the engine comes to rest once, after it.
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        ++queueingRuns;
    }
    bool rest = false;
    try {
        for (auto& job : jobs)
            startJobAsync(job.release());
    } catch (...) {
        std::lock_guard<std::mutex> lock(coreMutex);
        --queueingRuns;
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        --queueingRuns;
        rest = runningJobs + static_cast<int>(pendingJobs.size()) + queueingRuns == 0;
    }
    // Every job ended while the run was being queued: the caller (the window's thread) only
    // queues; the engine comes to rest on a thread of its own, as after a run's last job.
    if (rest)
        restOnOwnThread(roadmap, project, storage);
}

namespace {

/// What a rest thread needs: the run it ends.
struct RestWork {
    OxProcessingCore* core;
    OxExecutionRoadMap roadmap;
    OxProject* project;
    IDataStorage* storage;
};

} // namespace

void OxProcessingCore::restOnOwnThread(OxExecutionRoadMap const& roadmap, OxProject* project, IDataStorage* storage)
{
    auto* work = new RestWork{this, roadmap, project, storage};
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        if (stopping) {
            delete work;
            return;
        }
        // A live thread: waitForJobs and shutdown wait for it as for a job, so that the project it
        // saves is not released under it.
        pthread_t thread;
        if (startThreadLocked(&OxProcessingCore::restMain, work, thread))
            return;
    }
    // No thread to be had: as with a job whose thread could not be created, the caller does it.
    logMsg(LogLevel::LLERROR, "Could not create a thread for the end of a run");
    std::unique_ptr<RestWork> owned(work);
    comeToRest(owned->roadmap, owned->project, owned->storage);
}

void* OxProcessingCore::restMain(void* arg)
{
    std::unique_ptr<RestWork> work(static_cast<RestWork*>(arg));
    OxProcessingCore* core = work->core;
    lowerOwnPriority(core->baseNice);
    try {
        core->comeToRest(work->roadmap, work->project, work->storage);
    } catch (...) {
        std::string ignored;
        currentErrorText(ignored);
    }
    work.reset();
    core->signOff();
    return nullptr;
}

void OxProcessingCore::computeOutputSync(OxProject* project, OxExecutionRoadMap& roadmap,
    OxProcessingCoreCallback callback, std::string const& configurationName, IDataStorage* storage)
{
    for (auto& job : prepareJobs(project, roadmap, callback, configurationName, storage, 0, false))
        startJob(job.release());
}

void OxProcessingCore::getResults(std::string const& ticket, std::string const& familyId, std::list<std::string>& out)
{
    std::lock_guard<std::mutex> lock(coreMutex);
    out.clear();
    auto t = resultIds.find(ticket);
    if (t == resultIds.end())
        return;
    auto f = t->second.find(familyId);
    if (f != t->second.end())
        out = f->second;
}

void OxProcessingCore::getCompletedFamilyIds(std::list<std::pair<std::string, std::string>>& out)
{
    std::lock_guard<std::mutex> lock(coreMutex);
    out.clear();
    for (auto& entry : completedFamilies) {
        for (std::string const& family : entry.second)
            out.emplace_back(entry.first, family);
        entry.second.clear();
    }
}

int OxProcessingCore::getNumberOfPendingJobs()
{
    std::lock_guard<std::mutex> lock(coreMutex);
    return static_cast<int>(pendingJobs.size());
}

int OxProcessingCore::getNumberOfRunningJobs()
{
    std::lock_guard<std::mutex> lock(coreMutex);
    return runningJobs;
}

int OxProcessingCore::getNumberOfOutstandingJobs()
{
    std::lock_guard<std::mutex> lock(coreMutex);
    return runningJobs + static_cast<int>(pendingJobs.size()) + queueingRuns;
}

int OxProcessingCore::getThreadPoolSize()
{
    std::lock_guard<std::mutex> lock(coreMutex);
    return threadPoolSize;
}

int OxProcessingCore::poolSizeFrom(OxConfiguration const& configuration, OxLogger* target)
{
    int size = 1;
    try {
        size = configuration.getParameter<int>("core", "thread_pool_size", 1);
    } catch (...) {
        std::string text;
        currentErrorText(text);
        logTo(target, "core", LogLevel::LLWARNING, "Invalid thread_pool_size in configuration: %s; using 1", text.c_str());
        return 1;
    }
    // Every job is a thread of its own: a pool far beyond the cores only adds threads that wait.
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1)
        cores = 1;
    const int most = static_cast<int>(std::min<long>(4 * cores, 4096));
    if (size < 1) {
        logTo(target, "core", LogLevel::LLWARNING, "thread_pool_size %d is below 1; using 1", size);
        return 1;
    }
    if (size > most) {
        logTo(target, "core", LogLevel::LLWARNING, "thread_pool_size %d is more than 4 times the %ld cores; using %d",
               size, cores, most);
        return most;
    }
    return size;
}

void OxProcessingCore::initThreadPool(std::string const& configurationName)
{
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        if (threadPoolSize != 0)
            return;
    }
    // The configuration is read outside the core's mutex: no other lock is taken under it.
    int size = 1;
    if (configurationManager != nullptr)
        size = poolSizeFrom(configurationManager->getConfiguration(configurationName), logger);
    // Job threads come and go (one per job): with few allocator arenas, what a finished job and the
    // evicted results freed is reused by the next jobs. More arenas do not make the jobs faster;
    // they only keep more freed memory out of reach.
    configureAllocatorForJobs(size);
    std::lock_guard<std::mutex> lock(coreMutex);
    if (threadPoolSize == 0)
        threadPoolSize = size;
}

bool OxProcessingCore::startThreadLocked(void* (*entry)(void*), void* arg, pthread_t& thread)
{
    ++liveThreads;
    pthread_attr_t attr;
    const bool attrOk = pthread_attr_init(&attr) == 0;
    if (attrOk)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int rc = threadCreator(&thread, attrOk ? &attr : nullptr, entry, arg);
    if (attrOk)
        pthread_attr_destroy(&attr);
    if (rc != 0) {
        --liveThreads;
        return false;
    }
    if (!attrOk)
        pthread_detach(thread);
    return true;
}

void OxProcessingCore::signOff()
{
    std::lock_guard<std::mutex> lock(coreMutex);
    --liveThreads;
    threadsDone.notify_all();
}

bool OxProcessingCore::launchLocked(OxProcessingCoreJob* job)
{
    ++runningJobs;
    pthread_t thread;
    if (!startThreadLocked(&OxProcessingCore::threadMain, job, thread)) {
        --runningJobs;
        return false;
    }
    threadsByTicket[job->roadmap.getTicket()] = thread;
    return true;
}

OxProcessingCoreJob* OxProcessingCore::recoverFailedLaunch(OxProcessingCoreJob* job)
{
    logMsg(LogLevel::LLERROR, "Could not create a thread for the job of [%s]", job->familyId.c_str());
    std::lock_guard<std::mutex> lock(coreMutex);
    if (stopping) {
        delete job;
        return nullptr;
    }
    if (runningJobs > 0) {
        // A running job takes it from the queue when it finishes; it waits in arrival order.
        pendingJobs.push_back(job);
        return nullptr;
    }
    // Nothing else runs: the caller runs it itself, counted as running.
    ++runningJobs;
    return job;
}

void OxProcessingCore::startJobAsync(OxProcessingCoreJob* job)
{
    if (job == nullptr)
        return;
    bool needPool;
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        needPool = threadPoolSize == 0;
    }
    if (needPool)
        initThreadPool(job->configurationName);

    {
        std::lock_guard<std::mutex> lock(coreMutex);
        if (stopping) {
            delete job;
            return;
        }
        bool preview = job->roadmap.getDataRole() == dr_preview;
        bool admitted = !held && (runningJobs < threadPoolSize || (preview && runningJobs < 2 * threadPoolSize));
        if (!admitted) {
            pendingJobs.push_back(job);
            return;
        }
        if (launchLocked(job))
            return;
    }
    OxProcessingCoreJob* inlineJob = recoverFailedLaunch(job);
    while (inlineJob != nullptr)
        inlineJob = runJob(inlineJob);
}

void* OxProcessingCore::threadMain(void* arg)
{
    OxProcessingCoreJob* job = static_cast<OxProcessingCoreJob*>(arg);
    OxProcessingCore* core = job->core;
    lowerOwnPriority(core->baseNice);
    // runJob guards the job's work; this guard covers its bookkeeping, so that nothing leaves
    // the thread and the thread always signs off.
    try {
        while (job != nullptr)
            job = core->runJob(job);
    } catch (...) {
        std::string text;
        if (!currentErrorText(text))
            text = "unknown error";
        try {
            core->logMsg(LogLevel::LLERROR, "Job thread failed: %s", text.c_str());
        } catch (...) {
        }
    }
    core->signOff();
    return nullptr;
}

void* OxProcessingCore::startJob(void* arg)
{
    OxProcessingCoreJob* job = static_cast<OxProcessingCoreJob*>(arg);
    if (job == nullptr)
        return nullptr;
    OxProcessingCore* core = job->core;
    while (job != nullptr)
        job = core->runJob(job);
    return nullptr;
}

OxProcessingCoreJob* OxProcessingCore::runJob(OxProcessingCoreJob* job)
{
    // Nothing may leave a job: every failure is logged and the bookkeeping always runs.
    try {
        bool performed = false;
        try {
            performJob(job);
            performed = true;
        } catch (...) {
            std::string text;
            if (currentErrorText(text))
                stepError(job, "", LogLevel::LLERROR, formatText("Job halted. %s", text.c_str()), true);
            else
                stepError(job, "", LogLevel::LLERROR, "Job halted.", true);
        }
        if (performed && job->callback != nullptr) {
            try {
                job->callback(job);
            } catch (...) {
                std::string ignored;
                currentErrorText(ignored);
                logMsg(LogLevel::LLERROR, "User callback failed on [%s]", job->familyId.c_str());
            }
        }
    } catch (...) {
        std::string ignored;
        currentErrorText(ignored);
    }

    OxProcessingCoreJob* next = nullptr;
    bool launchFailed = false;
    int stillRunning = 0;
    {
        std::lock_guard<std::mutex> lock(coreMutex);
        completedFamilies[job->roadmap.getTicket()].push_back(job->familyId);
        if (job->async) {
            --runningJobs;
            threadsByTicket.erase(job->roadmap.getTicket());
            if (!stopping && !held && runningJobs < threadPoolSize && !pendingJobs.empty()) {
                // Handed over under this one hold of the mutex: the job is counted throughout.
                next = pendingJobs.front();
                pendingJobs.pop_front();
                if (launchLocked(next)) {
                    next = nullptr;
                } else {
                    launchFailed = true;
                    ++runningJobs; // this thread runs it itself
                }
            }
        }
        stillRunning = runningJobs + static_cast<int>(pendingJobs.size()) + queueingRuns;
    }
    if (launchFailed)
        logMsg(LogLevel::LLERROR, "Could not create a thread for the job of [%s]", next->familyId.c_str());
    if (job->async && next == nullptr && stillRunning == 0)
        comeToRest(job->roadmap, job->project, job->storage);
    delete job;
    return next;
}

void OxProcessingCore::comeToRest(OxExecutionRoadMap const& roadmap, OxProject* project, IDataStorage* storage)
{
    releaseFreeMemory();
    if (!roadmap.dontSave() || roadmap.getDataRole() == dr_preview || project == nullptr)
        return;
    try {
        project->fillStorage(storage, false, false);
    } catch (...) {
        std::string text;
        if (!currentErrorText(text))
            text = "unknown error";
        logMsg(LogLevel::LLERROR, "Saving the project after the run failed: %s", text.c_str());
    }
}

} // namespace Kernel
} // namespace Orvex
