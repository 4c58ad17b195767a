#pragma once
// The monitor: polls the runtime every 250 ms for the running and pending jobs of the processing
// core, turns them into progress (per mille, with an estimate of the seconds left) and reports
// every image family that a run has finished. A run so short that no poll saw it running is
// reported as begun and done (0, then 1000) before its families. It starts at construction and runs until fullStop.
// Its signals are emitted in the monitor thread; the session receives them through queued
// connections.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QString>

#include "defaultsessionthread.h"
#include "monitorprogress.h"

class CoreMonitorThread : public DefaultSessionThread
{
    Q_OBJECT

public:
    // Starts the thread at once, at low priority.
    explicit CoreMonitorThread(Orvex::XalRuntime* runtime);
    ~CoreMonitorThread() override;

    // Asks the loop to end; it leaves at the start of its next pass (at once when it is asleep).
    // Any thread. The caller then waits for it.
    void fullStop();

signals:
    // percent holds per mille (0..1000); secondsLeft is -1 while no estimate is possible.
    void computationStatusChanged(int percent, int secondsLeft);
    void familyComputed(QString roadmapId, QString familyId);

protected:
    void run() override;

private:
    // One poll of the runtime: progress, then the finished families.
    void pass(MonitorProgress& progress);

    std::atomic<bool> stopRequested{false};
    std::mutex sleepMutex;
    std::condition_variable wakeUp;
};
