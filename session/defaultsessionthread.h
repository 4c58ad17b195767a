#pragma once
// The base of the session's worker threads: a mutex that guards the subclass's request queue and
// the runtime the worker calls (not owned). Workers that serve a queue start on demand and end
// when they find it empty; requestQueued/workerFinishing decide both under the one mutex, so that a
// request queued while the worker is leaving its loop is never left waiting.
//
// Threads: requests are queued from the GUI thread; run() executes in the worker thread.

#include <atomic>
#include <mutex>

#include <QThread>

namespace Orvex {
class XalRuntime;
}

class DefaultSessionThread : public QThread
{
    Q_OBJECT

public:
    explicit DefaultSessionThread(Orvex::XalRuntime* runtime);
    // Waits until run() has returned.
    ~DefaultSessionThread() override;

    Orvex::XalRuntime* getRuntime();

    // QThread::wait(), and afterwards everything run() did is visible to the caller (also to
    // ThreadSanitizer, which does not see inside Qt's own wait).
    void waitForRun();

    // Drops every queued request and waits until the worker has finished the one in hand. GUI
    // thread only (the thread that queues requests).
    void drain();

protected:
    // Drops the queued requests; called with the mutex held.
    virtual void clearRequests() {}
    // With the mutex held, after a request was queued: starts the worker (low priority) unless it
    // is already serving the queue.
    void requestQueued();
    // With the mutex held, in the worker, when it found the queue empty: the worker is about to
    // leave run() and the next request has to start it again.
    void workerFinishing();
    // Called in the worker after it has given up the empty queue, just before run() returns
    // (without the mutex). Tests widen the worker's way out with it.
    virtual void leavingRun() {}
    // The last thing every run() does, for waitForRun.
    void runEnded() { runsEnded.fetch_add(1, std::memory_order_release); }
    // Whether the worker is serving the queue (mutex held).
    bool isServing() const { return serving; }

    // A standard mutex rather than a QMutex, so that ThreadSanitizer sees every hand-over.
    std::mutex mutex;

private:
    Orvex::XalRuntime* runtime;
    bool serving = false; // guarded by mutex
    std::atomic<unsigned> runsEnded{0};
};
