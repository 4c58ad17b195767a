// A large experiment run three times through the session, as the run page starts it: N generated
// small photographs (default 2,000) in 40 folders, four traits computed on all of them with the
// reference plug-ins. For each run it prints how often project.xml was written while the run went
// on and how many bytes that was, the run's time, the longest hold of the interface thread around
// the run's end (a timer ticks every 2 ms in that thread; the longest gap between two ticks from one
// second before the end until two seconds after it), and the project folder's size once the run's
// saves are done. The folder should not grow from run to run by more than a tenth.
//
// Usage: bench_ui_rerun [photographs=2000] [runs=3]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "oxplogger.h"
#include "session/sessiontestutil.h"
#include "executionroadmap.h"
#include "generatedplates.h"
#include "oxpproject.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace {

// Bytes of the files under `folder`.
long long folderBytes(const std::string& folder)
{
    long long total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (it->is_regular_file(error))
            total += static_cast<long long>(it->file_size(error));
    }
    return total;
}

// Counts the times project.xml is put in place (a save renames its new file over the old one)
// and adds up their sizes, while `counting` is set.
class ProjectFileWatch
{
public:
    explicit ProjectFileWatch(const std::string& folder) : folder(folder)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0)
            inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO);
        worker = std::thread([this] { run(); });
    }
    ~ProjectFileWatch()
    {
        stop.store(true);
        worker.join();
        if (fd >= 0)
            close(fd);
    }
    std::atomic<bool> counting{false};
    std::atomic<int> saves{0};
    std::atomic<long long> bytes{0};

private:
    void run()
    {
        alignas(inotify_event) char buffer[8192];
        while (!stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (fd < 0 || poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name) == "project.xml" && counting.load()) {
                    struct stat st{};
                    if (stat((folder + "/project.xml").c_str(), &st) == 0) {
                        ++saves;
                        bytes += st.st_size;
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    std::string folder;
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

} // namespace

int main(int argc, char** argv)
{
    xalbench::RunBench bench(argc, argv);
    const size_t families = bench.families;
    if (families == 0)
        return 1;
    const int runs = xalbench::countArg(argc, argv, 2, 3);
    xalsessiontest::SessionUnderTest& under = bench.experiment.under;
    std::unique_ptr<xalsessiontest::TestSession>& session = under.session;
    const std::string projectFolder = toKernel(bench.experiment.root + "/project");

    ProjectFileWatch watch(projectFolder);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qint64, qint64>> gaps; // (tick time, gap before it)
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gaps.emplace_back(now, now - lastTick);
        lastTick = now;
    });
    qint64 endedAt = -1;
    QObject::connect(session.get(), &XalSession::busyStatusChanged, [&](bool busy, int) {
        if (!busy)
            endedAt = clock.elapsed();
    });

    std::printf("%zu photographs in 40 folders, 4 traits, %zu steps\n", families,
                session->getRoadmap() ? session->getRoadmap()->getSteps().size() : 0);
    long long firstSize = 0;
    int status = 0;
    for (int run = 1; run <= runs; ++run) {
        gaps.clear();
        endedAt = -1;
        watch.saves.store(0);
        watch.bytes.store(0);
        watch.counting.store(true);
        const qint64 start = clock.elapsed();
        lastTick = start;
        ticker.start();
        session->handleRunStopComputation();
        for (const auto& call : under.dialogs->calls)
            std::printf("box: %s\n", qPrintable(call.text));
        under.dialogs->calls.clear();
        while (endedAt < 0 && clock.elapsed() - start < 3600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = (clock.elapsed() - start) / 1000.0;
        xalbench::pumpFor(2000);
        watch.counting.store(false);
        ticker.stop();
        qint64 longestAtEnd = 0, longest = 0, longestAt = 0;
        for (const auto& g : gaps) {
            if (g.second > longest)
                longestAt = g.first - start;
            longest = std::max(longest, g.second);
            if (g.first >= endedAt - 1000 && g.first - g.second <= endedAt + 2000)
                longestAtEnd = std::max(longestAtEnd, g.second);
        }
        session->waitForProjectSaves();
        QCoreApplication::processEvents();
        const long long size = folderBytes(projectFolder);
        if (run == 1)
            firstSize = size;
        struct stat st{};
        stat((projectFolder + "/project.xml").c_str(), &st);
        std::printf("run %d: %.1f s; project.xml written %d times during the run, %.1f MB in all (%.1f MB now); "
                    "interface thread held at most %lld ms around the run's end (%lld ms in the whole run, %.1f s in); "
                    "project folder %.1f MB\n",
                    run, seconds, watch.saves.load(), watch.bytes.load() / 1e6, st.st_size / 1e6,
                    static_cast<long long>(longestAtEnd), static_cast<long long>(longest), longestAt / 1000.0,
                    size / 1e6);
        if (run == runs && runs > 1) {
            const double growth = firstSize > 0 ? 100.0 * (size - firstSize) / firstSize : 0;
            std::printf("folder after %d runs: %+.1f %% of its size after one (target: within 10 %%): %s\n", runs,
                        growth, growth <= 10.0 ? "met" : "NOT met");
            if (growth > 10.0)
                status = 2;
        }
    }
    session.reset();
    return status;
}
