// The worker threads' base (see defaultsessionthread.h).

#include "defaultsessionthread.h"

DefaultSessionThread::DefaultSessionThread(Orvex::XalRuntime* runtime) : QThread(nullptr), runtime(runtime) {}

DefaultSessionThread::~DefaultSessionThread()
{
    waitForRun();
}

Orvex::XalRuntime* DefaultSessionThread::getRuntime()
{
    return runtime;
}

void DefaultSessionThread::waitForRun()
{
    wait();
    runsEnded.load(std::memory_order_acquire);
}

void DefaultSessionThread::drain()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        clearRequests();
    }
    waitForRun();
}

void DefaultSessionThread::requestQueued()
{
    if (serving)
        return;
    serving = true;
    // A worker that has already given up the queue may still be on its way out of run(): it no
    // longer touches the mutex, so waiting for it here is short and cannot deadlock.
    waitForRun(); // returns at once when no worker ran or it is gone
    start(QThread::LowPriority);
}

void DefaultSessionThread::workerFinishing()
{
    serving = false;
}
