// Start-up of the algorithm manager with the program's own plug-ins (and, optionally, more copies
// of them as a lab's libraries): every library is first loaded by the check program. Prints the
// time of a cold start (no record of the trials: every library is tried) and of a warm one (the
// record says what each library is: nothing is tried), and the time without any trial for
// comparison (the libraries opened in this process only).
//
// Usage: bench_pluginstartup [extra copies of the reference plug-ins=0] [rounds=5]

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "oxpalgorithmmanager.h"
#include "oxplibrarytrials.h"
#include "oxplogger.h"

using namespace Orvex::Kernel;
namespace fs = std::filesystem;

namespace {

double constructSeconds()
{
    OxLogger logger;
    logger.setStream(nullptr);
    auto const start = std::chrono::steady_clock::now();
    {
        OxAlgorithmManager manager(&logger);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int const copies = argc > 1 ? std::atoi(argv[1]) : 0;
    int const rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    char pattern[] = "/tmp/xalbench-pluginstartup-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    std::string const folder = pattern;
    fs::create_directories(folder + "/algorithms");
    int libraries = 0;
    for (auto const& entry : fs::directory_iterator(XAL_REFERENCE_PLUGIN_DIR)) {
        fs::copy_file(entry.path(), folder + "/algorithms/" + entry.path().filename().string());
        ++libraries;
        for (int i = 0; i < copies; ++i) {
            fs::create_directories(folder + "/algorithms/lab" + std::to_string(i));
            fs::copy_file(entry.path(), folder + "/algorithms/lab" + std::to_string(i) + "/" + entry.path().filename().string());
            ++libraries;
        }
    }
    if (::chdir(folder.c_str()) != 0)
        return 1;
    constructSeconds(); // the libraries into the page cache
    std::printf("%d libraries, %d rounds (best and mean, ms)\n", libraries, rounds);
    auto measure = [&](char const* what, bool cold) {
        double best = 1e9;
        double sum = 0;
        for (int round = 0; round < rounds; ++round) {
            if (cold)
                fs::remove(LibraryTrials::kRecordName);
            double const seconds = constructSeconds();
            best = std::min(best, seconds);
            sum += seconds;
        }
        std::printf("%-40s %8.1f %8.1f\n", what, best * 1e3, sum / rounds * 1e3);
    };
    measure("cold (every library tried)", true);
    measure("warm (the record of the trials)", false);
    fs::remove_all(folder);
    return 0;
}
