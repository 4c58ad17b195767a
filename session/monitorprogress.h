#pragma once
// The monitor's arithmetic, apart from its thread: fed the job count of every pass with the time
// (seconds since the epoch), it says which progress reports to emit. Plain values; any thread.

#include <ctime>
#include <vector>

struct MonitorReport
{
    int perMille;
    int secondsLeft; // -1 while no estimate is possible

    bool operator==(const MonitorReport& other) const
    {
        return perMille == other.perMille && secondsLeft == other.secondsLeft;
    }
};

class MonitorProgress
{
public:
    // The monitor starts as if a job had been running, so that its first idle pass reports
    // (1000, 0) once.
    explicit MonitorProgress(std::time_t start) : startTime(start) {}

    // The reports of one pass that found `jobs` running or pending jobs at time `now`, in order.
    std::vector<MonitorReport> step(int jobs, std::time_t now);

    // Whether the last pass found no job; true before the first pass too, which saw none: a run
    // that began and ended before it is one that no pass saw running.
    bool idle() const { return !stepped || previousJobs == 0; }
    // The reports of a run that started and ended between two passes (its finished families are
    // reported while no pass saw a job): it began, and it is done.
    std::vector<MonitorReport> unseenRun();

private:
    int previousJobs = 1;
    bool stepped = false;
    std::time_t startTime;
    int maximumJobs = 0;
    int lastPerMille = -1;
};
