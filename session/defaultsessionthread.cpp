// The worker threads' base (see defaultsessionthread.h).

#include "defaultsessionthread.h"

DefaultSessionThread::DefaultSessionThread(Orvex::XalRuntime* runtime) : QThread(nullptr), runtime(runtime) {}

DefaultSessionThread::~DefaultSessionThread()
{
    wait();
}

Orvex::XalRuntime* DefaultSessionThread::getRuntime()
{
    return runtime;
}

void DefaultSessionThread::drain()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        clearRequests();
    }
    wait();
}

void DefaultSessionThread::requestQueued()
{
    if (serving)
        return;
    serving = true;
    // A worker that has already given up the queue may still be on its way out of run(): it no
    // longer touches the mutex, so waiting for it here is short and cannot deadlock.
    if (isRunning())
        wait();
    start(QThread::LowPriority);
}

void DefaultSessionThread::workerFinishing()
{
    serving = false;
}
