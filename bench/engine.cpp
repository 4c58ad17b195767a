// Job engine throughput: a roadmap of one algorithm over 2,000 image families, with pool sizes
// 1, 2, 4 and 8. Prints images per second and the speed-up over a pool of 1 for a plug-in that
// does a fixed amount of CPU work per image, and the per-job overhead with a plug-in that does
// nothing.
//
// Usage: bench_engine [families=2000] [iterations per image=400000]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "engine_plugins/enginetypes.h"
#include "executionroadmap.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpconfigurationmanager.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"

using namespace Orvex;
using namespace Orvex::Kernel;

namespace {

/// Runs `algorithm` over `families` families with the given pool size; returns seconds.
double runOnce(std::string const& folder, std::string const& algorithm, int poolSize, int families, long iterations)
{
    OxLogger logger;
    logger.setStream(nullptr);
    OxConfigurationManager configurations(&logger);
    OxConfiguration conf;
    conf.setParameter<std::string>("core", "serialize_to", folder + "/");
    conf.setParameter<int>("core", "thread_pool_size", poolSize);
    conf.setParameter<int>("core", "memory_limit", 2000);
    conf.setParameter<std::string>("bench_work", "iterations", std::to_string(iterations));
    configurations.addConfiguration("bench", conf);

    double seconds = 0;
    {
        OxProcessingCore core(&logger, &configurations);
        {
            OxProject project(folder + "/project.xml", &logger, core.getAlgorithmManager()->getDataFactory());
            project.setConfig(conf);
            for (int i = 0; i < families; ++i) {
                auto raw = std::make_shared<enginetest::EngineScalar>("rawimage", static_cast<double>(i));
                raw->setObjectId(OxHelper::generateObjectId("rawimage"));
                raw->setSourceId(folder + "/img/" + std::to_string(100000 + i) + ".jpg");
                raw->setDataRole(dr_prod);
                project.setData(raw, false);
            }
            OxExecutionRoadMap roadmap;
            roadmap.setProject(&project);
            roadmap.setAlgorithmManager(core.getAlgorithmManager());
            roadmap.setScopeAll();
            roadmap.getSteps().push_back(ExecutionStep(algorithm));
            core.registerRoadmap(&roadmap);

            auto start = std::chrono::steady_clock::now();
            core.computeOutput(&project, roadmap, nullptr, "bench", nullptr, 0);
            while (core.getNumberOfOutstandingJobs() != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            core.shutdown();
        } // the project (holding plug-in made objects) goes before the core
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int families = argc > 1 ? std::atoi(argv[1]) : 2000;
    long iterations = argc > 2 ? std::atol(argv[2]) : 400000;

    char pattern[] = "/tmp/xalbench-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr || chdir(made) != 0)
        return 1;
    std::string folder = made;
    std::string plugins = std::string(XAL_TEST_PLUGIN_ROOT) + "/engine_bench_plugins";
    if (symlink(plugins.c_str(), "algorithms") != 0)
        return 1;

    std::printf("families: %d, iterations per image: %ld, hardware threads: %u\n", families, iterations,
        std::thread::hardware_concurrency());
    double base = 0;
    for (int pool : {1, 2, 4, 8}) {
        double s = runOnce(folder, "bench_work", pool, families, iterations);
        if (pool == 1)
            base = s;
        std::printf("pool %d: %8.3f s  %9.1f images/s  speed-up %5.2fx\n", pool, s, families / s, base / s);
        std::fflush(stdout);
    }
    for (int pool : {1, 8}) {
        double s = runOnce(folder, "bench_noop", pool, families, 0);
        std::printf("no-op plug-in, pool %d: %8.3f s  %7.3f ms per job\n", pool, s, s * 1000.0 / families);
    }

    std::string cleanup = "rm -rf '" + folder + "'";
    if (std::system(cleanup.c_str()) != 0)
        return 1;
    return 0;
}
