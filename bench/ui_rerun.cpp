// A large experiment run three times through the session, as the run page starts it: N generated
// small photographs (default 2,000) in 40 folders, every trait computed on all of them (both
// categories ticked; "four" computes four numerical traits) with the reference plug-ins, while
// the Outputs page shows the tiles of every image type, as the window shows it after an import.
// The first run computes; the later ones are re-runs of a project that has results. For each run
// it prints how often project.xml was written while the run went on and how many bytes that was,
// the run's time, how long the interface thread held the user waiting (another thread posts an
// event to it every 10 ms: the longest wait and the number of waits of 100 ms or more, in the
// whole run and around its end, from one second before the end until two seconds after it), and
// the project folder's size once the run's saves are done. The folder should not grow from run
// to run by more than a tenth, and a re-run should hold the window no 100 ms or more.
//
// Usage: bench_ui_rerun [photographs=2000] [runs=3] [traits=all|four]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include <QListWidget>
#include <QTimer>

#include "oxplogger.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "pageoutputs.h"
#include "session/sessiontestutil.h"
#include "executionroadmap.h"
#include "generatedplates.h"
#include "oxpproject.h"
#include "uibench.h"
#include "xalfeaturetreenode.h"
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

    const bool allTraits = argc <= 3 || std::string(argv[3]) != "four";
    if (allTraits)
        for (XalFeatureTreeNode* node : session->getAllFeatures())
            session->selectFeature(node->getNodeId());

    // The Outputs page in a window of the size of a laptop's screen, showing the tiles of every
    // image type.
    QWidget window;
    window.resize(1366, 768);
    auto* outputs = new PageDatasNS::PageOutputs(session.get(), &window);
    outputs->resize(window.size());
    // The list of traits does not take the focus (which would choose its first trait): the page
    // shows the tiles, as the window shows them after an import.
    outputs->getPageOutputsWidget()->typeList()->setFocusPolicy(Qt::NoFocus);
    window.show();
    session->doReloadProject();
    xalbench::pumpFor(1000);

    ProjectFileWatch watch(projectFolder);
    QElapsedTimer clock;
    clock.start();
    xalbench::HoldProbe probe(clock);
    qint64 endedAt = -1;
    QObject::connect(session.get(), &XalSession::busyStatusChanged, [&](bool busy, int) {
        if (!busy)
            endedAt = clock.elapsed();
    });

    std::printf("%zu photographs in 40 folders, %s, %zu steps; the Outputs page shows %zu tile groups\n", families,
                allTraits ? "every trait" : "4 traits",
                session->getRoadmap() ? session->getRoadmap()->getSteps().size() : 0,
                outputs->getPageOutputsWidget()->layoutManager()
                    ? outputs->getPageOutputsWidget()->layoutManager()->getGroups().size()
                    : size_t(0));
    long long firstSize = 0;
    int status = 0;
    for (int run = 1; run <= runs; ++run) {
        endedAt = -1;
        watch.saves.store(0);
        watch.bytes.store(0);
        watch.counting.store(true);
        const qint64 start = clock.elapsed();
        probe.start();
        session->handleRunStopComputation();
        for (const auto& call : under.dialogs->calls)
            std::printf("box: %s\n", qPrintable(call.text));
        under.dialogs->calls.clear();
        while (endedAt < 0 && clock.elapsed() - start < 3600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = (clock.elapsed() - start) / 1000.0;
        xalbench::pumpFor(2000);
        watch.counting.store(false);
        probe.stop();
        const xalbench::HoldProbe::Holds whole = probe.holds(start, clock.elapsed());
        const xalbench::HoldProbe::Holds atEnd = probe.holds(endedAt - 1000, endedAt + 2000);
        session->waitForProjectSaves();
        QCoreApplication::processEvents();
        const long long size = folderBytes(projectFolder);
        if (run == 1)
            firstSize = size;
        struct stat st{};
        stat((projectFolder + "/project.xml").c_str(), &st);
        std::printf("run %d (%s): %.1f s; project.xml written %d times during the run, %.1f MB in all (%.1f MB now); "
                    "the window held at most %lld ms in the whole run, %d times 100 ms or more; at most %lld ms "
                    "around the run's end, %d times 100 ms or more; project folder %.1f MB\n",
                    run, run == 1 ? "first" : "re-run", seconds, watch.saves.load(), watch.bytes.load() / 1e6,
                    st.st_size / 1e6, static_cast<long long>(whole.longest), whole.count,
                    static_cast<long long>(atEnd.longest), atEnd.count, size / 1e6);
        if (const PageDatasNS::GraphicsViewLayoutManager* tiles = outputs->getPageOutputsWidget()->layoutManager()) {
            std::printf("  the Outputs page shows");
            for (const std::string& group : tiles->getGroups())
                std::printf(" %s (%zu)", group.c_str(), tiles->getGroup(group)->getTiles().size());
            std::printf("\n");
        }
        {
            std::map<std::string, int> types;
            for (const auto& entry : session->getProject()->getDataEntries(nullptr))
                ++types[entry.type];
            std::printf("  data:");
            for (const auto& t : types)
                std::printf(" %s %d", t.first.c_str(), t.second);
            std::printf("\n");
        }
        if (run > 1 && whole.count > 0) {
            std::printf("re-run %d held the window 100 ms or more (target: never): NOT met\n", run);
            status = 2;
        }
        if (run == runs && runs > 1) {
            const double growth = firstSize > 0 ? 100.0 * (size - firstSize) / firstSize : 0;
            std::printf("folder after %d runs: %+.1f %% of its size after one (target: within 10 %%): %s\n", runs,
                        growth, growth <= 10.0 ? "met" : "NOT met");
            if (growth > 10.0)
                status = 2;
        }
    }
    delete outputs; // the page goes before the session
    session.reset();
    return status;
}
