// The monitor's arithmetic (see monitorprogress.h).

#include "monitorprogress.h"

#include <algorithm>

// A new run starts when the previous pass saw no job; before any pass previousJobs is 1, so a
// first pass that finds jobs keeps the constructor's start time and emits no (0, -1).
std::vector<MonitorReport> MonitorProgress::step(int jobs, std::time_t now)
{
    std::vector<MonitorReport> reports;
    if (jobs != 0) {
        const bool firstPass = previousJobs == 0;
        if (firstPass) {
            startTime = now;
            reports.push_back({0, -1});
        }
        maximumJobs = std::max(maximumJobs, jobs);
        // maximumJobs is at least jobs, which is at least 1 here, so there is no division by zero;
        // with a maximum of 8 and 6 jobs left, (8 - 6) * 1000 / 8 = 250.
        const int perMille = (maximumJobs - jobs) * 1000 / maximumJobs;
        if (perMille != lastPerMille) {
            const int done = maximumJobs - jobs;
            int secondsLeft = -1;
            if (done >= 1)
                secondsLeft = static_cast<int>(static_cast<double>(now - startTime) / done * jobs);
            lastPerMille = perMille;
            // On a run's first pass the (0, -1) pushed above stands for it, but lastPerMille is
            // still updated.
            if (!firstPass)
                reports.push_back({perMille, secondsLeft});
        }
    } else {
        // (1000, 0) is reported once, on the first idle pass after a busy one.
        if (previousJobs != 0)
            reports.push_back({1000, 0});
        maximumJobs = 0;
        startTime = 0;
    }
    previousJobs = jobs;
    stepped = true;
    return reports;
}

std::vector<MonitorReport> MonitorProgress::unseenRun()
{
    // Leaves lastPerMille at 0, where the (0, -1) report puts it, so the next run's first
    // per-mille differs from it unless that is 0 too.
    lastPerMille = 0;
    return {{0, -1}, {1000, 0}};
}
