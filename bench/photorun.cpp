// A whole analysis run through the runtime facade, as the program does it: a new project in a
// temporary folder, the photographs imported, a roadmap for every root trait run on the thread
// pool, the CSV exported. Prints the wall time of import, run and export, images per second and
// the peak memory of the process.
//
// Usage: bench_photorun [photo folder] [thread pool size=2] [repeat the folder n times=1]
//                       [cache memory limit in MB=500]
// BENCH_PHOTORUN_CSV=<file> in the environment keeps a copy of the exported table there.
// Without a folder (or with ""): the shared photograph set beside the repository when it is
// there, else the sample set in runtime/samples.

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "benchutil.h"
#include "executionroadmap.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "xalruntime.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 && argv[1][0] != '\0' ? argv[1] : xalbench::photographFolder();
    int pool = argc > 2 ? std::atoi(argv[2]) : 2;
    int copies = argc > 3 ? std::atoi(argv[3]) : 1;
    int memoryLimit = argc > 4 ? std::atoi(argv[4]) : 500;
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved))
        folder = resolved;
    std::list<std::string> photos;
    for (std::string const& name : xalbench::jpegNames(folder))
        photos.push_back(folder + "/" + name + ".jpg");
    if (photos.empty()) {
        std::cerr << "no .jpg files in " << folder << "\n";
        return 1;
    }

    // The runtime works in a folder of its own, with the built plug-ins as its algorithms folder.
    char pattern[] = "/tmp/xalbench-XXXXXX";
    std::string work = mkdtemp(pattern);
    // The work folder (copies of the photographs among it) goes whatever way the benchmark ends.
    struct RemoveFolder {
        std::string folder;
        ~RemoveFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removeWork{work};
    if (chdir(work.c_str()) != 0 || symlink(XAL_REFERENCE_PLUGIN_DIR, "algorithms") != 0) {
        std::cerr << "cannot prepare " << work << "\n";
        return 1;
    }
    // Each copy of the folder is a sequence of its own, so the run sees copies x photos images.
    // The copies are files of their own: links to one photograph are one image to the import.
    std::list<std::string> paths;
    for (int c = 0; c < copies; ++c) {
        std::string seq = work + "/images/seq" + std::to_string(c);
        ::mkdir((work + "/images").c_str(), 0770);
        ::mkdir(seq.c_str(), 0770);
        for (auto const& p : photos) {
            std::string copy = seq + "/" + p.substr(p.rfind('/') + 1);
            std::error_code error;
            if (!std::filesystem::copy_file(p, copy, error)) {
                std::cerr << "cannot copy " << p << " to " << copy << ": " << error.message() << "\n";
                return 1;
            }
            paths.push_back(copy);
        }
    }

    int status = 0;
    {
        // The runtime's logger reports the plug-ins it loads while it is being made: keep that
        // off the benchmark's output, as everything it logs later.
        std::unique_ptr<xalbench::QuietStdout> quiet(new xalbench::QuietStdout);
        Orvex::XalRuntime runtime;
        runtime.getLogger()->setStream(nullptr);
        quiet.reset();
        runtime.getConfiguration()->setParameter<int>("core", "thread_pool_size", pool);
        runtime.getConfiguration()->setParameter<int>("core", "memory_limit", memoryLimit);
        if (!runtime.createProject(work + "/project")) {
            std::cerr << runtime.getLastError() << "\n";
            return 1;
        }
        auto t0 = std::chrono::steady_clock::now();
        runtime.uploadImages(paths);
        double importTime = seconds(t0);
        // The figures are per image meant: a run on other images than those measures nothing.
        std::list<std::string> const imported = runtime.getProject()->getSourceIds();
        std::set<std::string> const meant(paths.begin(), paths.end());
        if (std::set<std::string>(imported.begin(), imported.end()) != meant) {
            std::cerr << "the project holds " << imported.size() << " images, not the " << paths.size()
                      << " meant to run\n";
            return 1;
        }

        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
        runtime.registerRoadmap(roadmap.get());
        roadmap->setScopeAll();
        roadmap->compute(std::list<std::string>{"networkarea", "convexarea", "solidity", "componentcount",
                                                "networkdepth", "networkwidth", "networkperimeter",
                                                "totalrootlength", "averagerootdiameter", "roottipcount"},
                         {});
        auto t1 = std::chrono::steady_clock::now();
        if (!runtime.computeOutput(*roadmap)) {
            std::cerr << runtime.getLastError() << "\n";
            return 1;
        }
        while (runtime.getCoreJobsRunning() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double runTime = seconds(t1);

        auto t2 = std::chrono::steady_clock::now();
        if (!runtime.exportResults(work + "/results.csv", {}, "query=all", {}))
            status = 1;
        double exportTime = seconds(t2);
        if (char const* keep = std::getenv("BENCH_PHOTORUN_CSV")) {
            std::string copy = "cp '" + work + "/results.csv' '" + keep + "'";
            if (std::system(copy.c_str()) != 0)
                status = 1;
        }
        // Every image must come out as one complete row under the header row.
        int rows = -1;
        if (std::FILE* csv = std::fopen((work + "/results.csv").c_str(), "r")) {
            for (int c; (c = std::fgetc(csv)) != EOF;)
                rows += c == '\n';
            std::fclose(csv);
        }

        double wholeTime = seconds(t0);
        // Nothing is lost: after the export every result that left the cache is in its data file.
        // Every image result's file must be there, and a sample of them must load again.
        Orvex::Kernel::OxProject* project = runtime.getProject();
        std::string const folder = runtime.getConfiguration()->getParameter<std::string>("core", "serialize_to");
        int files = 0, missing = 0, loaded = 0, unreadable = 0;
        for (std::string const& id : project->getDataIds(Orvex::dr_prod)) {
            auto header = project->getHeader(id, false);
            std::string const type = header ? header->getProperty<std::string>("type_name") : "";
            if (type != "croppedimage" && type != "rootmaskimage" && type != "skeletonimage")
                continue;
            ++files;
            std::string const value = header->getProperty<std::string>("value");
            struct stat st;
            if (value.empty() || ::stat((value[0] == '/' ? value : folder + "/" + value).c_str(), &st) != 0
                || st.st_size == 0) {
                ++missing;
                continue;
            }
            if (files % 16 == 1) {
                ++loaded;
                unreadable += project->getDataWrapper(id, false) == nullptr;
            }
        }

        size_t n = paths.size();
        std::printf("images %zu, thread pool %d, cache limit %d MB\n", n, pool, memoryLimit);
        std::printf("import %.3f s, run %.3f s (%.2f images/s, %.3f s per image), export %.3f s\n", importTime,
                    runTime, n / runTime, runTime / n, exportTime);
        std::printf("whole run (import, roadmap, run, export) %.3f s, %.2f images/s\n", wholeTime, n / wholeTime);
        std::printf("CSV rows: %d of %zu images\n", rows, n);
        std::printf("image results on disk: %d of %d, %d of %d loaded again\n", files - missing, files,
                    loaded - unreadable, loaded);
        if (rows != static_cast<int>(n) || missing != 0 || unreadable != 0 || files != 3 * static_cast<int>(n))
            status = 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (max RSS): %.1f MB\n", usage.ru_maxrss / 1024.0);
    return status;
}
