// The run monitor (see coremonitorthread.h).

#include "coremonitorthread.h"

#include <chrono>
#include <list>
#include <string>
#include <utility>

#include "oxerror.h"
#include "xalruntime.h"
#include "xalstrings.h"

CoreMonitorThread::CoreMonitorThread(Orvex::XalRuntime* runtime) : DefaultSessionThread(runtime)
{
    start(QThread::LowPriority);
}

CoreMonitorThread::~CoreMonitorThread()
{
    fullStop();
    waitForRun();
}

void CoreMonitorThread::fullStop()
{
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        stopRequested = true;
    }
    wakeUp.notify_all();
}

void CoreMonitorThread::run()
{
    MonitorProgress progress(std::time(nullptr));
    while (!stopRequested) {
        pass(progress);
        std::unique_lock<std::mutex> lock(sleepMutex);
        wakeUp.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopRequested.load(); });
    }
    runEnded();
}

void CoreMonitorThread::pass(MonitorProgress& progress)
{
    Orvex::XalRuntime* runtime = getRuntime();
    if (runtime == nullptr)
        return;
    const bool idleBefore = progress.idle();
    bool idleNow = false;
    try {
        const int jobs = runtime->getCoreJobsRunning();
        idleNow = jobs == 0;
        for (const MonitorReport& report : progress.step(jobs, std::time(nullptr)))
            emit computationStatusChanged(report.perMille, report.secondsLeft);
    } catch (...) {
        std::string ignored;
        Orvex::currentErrorText(ignored);
    }
    try {
        std::list<std::pair<std::string, std::string>> finished;
        runtime->getCompletedFamilyIds(finished);
        // A run that started and ended between two passes was never seen running: report it
        // begun and done first, so that the session handles it like any run (saves the project,
        // reloads the pages). One still running now is seen by the next pass.
        if (!finished.empty() && idleBefore && idleNow && runtime->getCoreJobsRunning() == 0)
            for (const MonitorReport& report : progress.unseenRun())
                emit computationStatusChanged(report.perMille, report.secondsLeft);
        for (const auto& family : finished)
            emit familyComputed(fromKernel(family.first), fromKernel(family.second));
    } catch (...) {
        // This pass's list is dropped; the loop goes on.
        std::string ignored;
        Orvex::currentErrorText(ignored);
    }
}
