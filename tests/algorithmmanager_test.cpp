// Plug-in loading and the registries of the algorithm manager, with the small libraries of
// tests/loader_plugins/ laid out in a temporary algorithms folder.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oddlibraries.h"
#include "testutil.h"

#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpdatafactory.h"
#include "oxpfiles.h"
#include "oxplibrarytrials.h"
#include "oxplogger.h"
#include "xaltransformation.h"

namespace fs = std::filesystem;
using Orvex::LogLevel;
using Orvex::Kernel::OxAlgorithmManager;
using Orvex::Kernel::OxLogger;
using Strings = std::list<std::string>;

namespace {

// What follows a failing plug-in's text when the program cannot start.
std::string const kWillClose =
    "\nThe program will close. Remove that file from the algorithms folder (or fix the plug-in) and start the program again.";

std::string const kPluginDir = std::string(XAL_TEST_PLUGIN_ROOT) + "/loader_plugins/";

// A logger whose every line (plain form, without the time prefix) is kept for inspection.
class CapturedLog {
public:
    CapturedLog()
    {
        logger.setStream(&out);
        logger.setOutputMode(Orvex::Kernel::OLOM_PLAIN);
        logger.setVerboseLevel(LogLevel::LLCONFIG);
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(out.str());
        std::string line;
        while (std::getline(in, line)) {
            auto hash = line.find('#');
            result.push_back(hash == std::string::npos ? line : line.substr(hash + 1));
        }
        return result;
    }
    int count(std::string const& line) const
    {
        auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    int countContaining(std::string const& part) const
    {
        int n = 0;
        for (auto const& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }

    std::ostringstream out;
    OxLogger logger;
};

// Gives the tests a look at the registries without changing them.
class PeekManager : public OxAlgorithmManager {
public:
    using OxAlgorithmManager::OxAlgorithmManager;
    std::size_t handles() const { return libraryHandles.size(); }
    std::size_t registrySizes() const
    {
        return algorithmFactories.size() + transformFactories.size() + algorithmInputs.size()
               + algorithmOutputs.size();
    }
};

void copyPlugin(std::string const& name, std::string const& dest)
{
    fs::create_directories(fs::path(dest).parent_path());
    fs::copy_file(kPluginDir + "lib" + name + ".so", dest, fs::copy_options::overwrite_existing);
}

// Reads one of the counters a loader plug-in exports, through a reference of our own that is
// dropped at once; -1 when the library is not loaded.
int pluginCounter(std::string const& path, char const* counter)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    auto fn = reinterpret_cast<int (*)()>(dlsym(handle, counter));
    int value = fn ? fn() : -2;
    dlclose(handle);
    return value;
}

bool isLoaded(std::string const& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

class AlgorithmManagerTest : public xaltest::TempDirTest {};

TEST_F(AlgorithmManagerTest, LoadsTheAlgorithmsFolderTwiceAndSortsOutEveryKindOfFile)
{
    copyPlugin("lp_both", "algorithms/libboth.so");
    copyPlugin("lp_transform", "algorithms/sub/libtransformonly.so");
    copyPlugin("lp_nofactory", "algorithms/libnofactory.so");
    copyPlugin("lp_nullfactory", "algorithms/libnullfactory.so");
    copyPlugin("lp_dup_a", "algorithms/libx.so.1"); // versioned name: never loaded
    xaltest::writeFile("algorithms/fake.so", "not a library\n");
    std::string const both = path("algorithms/libboth.so");
    std::string const transformOnly = path("algorithms/sub/libtransformonly.so");

    CapturedLog log;
    {
        PeekManager manager(&log.logger);

        // Both factories exported: an algorithm only.
        EXPECT_EQ(manager.getAlgorithmInputs("lp_both"), (Strings{"lp_raw"}));
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_both"), (Strings{"lp_mid", "lp_shared"}));
        // Only "_newTransform": a transform; transforms take no part in the algorithm registries.
        EXPECT_EQ(manager.getAllTransforms(), (Strings{"lp_transform"}));
        EXPECT_TRUE(manager.getAlgorithmInputs("lp_transform").empty());
        EXPECT_TRUE(manager.getAlgorithmOutputs("lp_transform").empty());
        EXPECT_EQ(manager.getAlgorithm("lp_transform"), nullptr);
        EXPECT_EQ(manager.getTransform("lp_both"), nullptr);
        EXPECT_EQ(manager.getTransform("lp_both_transform"), nullptr);
        EXPECT_EQ(manager.getAlgorithm("lp_dup"), nullptr);
        EXPECT_EQ(manager.getProducers("lp_shared"), (Strings{"lp_both"}));
        EXPECT_TRUE(manager.getProducers("lp_raw").empty());
        EXPECT_EQ(manager.getOutputs(), (Strings{"lp_mid", "lp_shared"}));

        // Two openings per library with a factory (the null factory's handle stays recorded).
        EXPECT_EQ(manager.handles(), 6u);
        // Once per opening for registration, once more at the end of construction.
        EXPECT_EQ(pluginCounter(both, "lp_factory_calls"), 3);
        EXPECT_EQ(pluginCounter(both, "lp_live_instances"), 0);
        EXPECT_EQ(pluginCounter(transformOnly, "lp_factory_calls"), 2);
        EXPECT_EQ(pluginCounter(transformOnly, "lp_live_instances"), 0);
        EXPECT_FALSE(isLoaded(path("algorithms/libnofactory.so")));

        // Fresh instances: neither prepared nor given the logger.
        {
            std::unique_ptr<Orvex::OxAlgorithm> algorithm(manager.getAlgorithm("lp_both"));
            ASSERT_NE(algorithm, nullptr);
            EXPECT_EQ(algorithm->getName(), "lp_both");
            EXPECT_EQ(algorithm->getLogger(), nullptr);
            EXPECT_TRUE(algorithm->getRequiredInputKeys().empty());
            std::unique_ptr<Orvex::XalTransform> transform(manager.getTransform("lp_transform"));
            ASSERT_NE(transform, nullptr);
            EXPECT_EQ(transform->getName(), "lp_transform");
            EXPECT_EQ(pluginCounter(both, "lp_live_instances"), 1);
        }
        EXPECT_EQ(pluginCounter(both, "lp_live_instances"), 0);

        // The data factory knows the prototypes of the algorithm and the transform's sample.
        {
            auto object = manager.getDataFactory()->createDataObject("lp_mid");
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(object->getTypeName(), "lp_mid");
            EXPECT_EQ(manager.getDataFactory()->createDataObject("lp_sample")->getTypeName(), "lp_sample");
        }

        // Queries of unknown names never insert into the registries.
        std::size_t before = manager.registrySizes();
        EXPECT_TRUE(manager.getAlgorithmInputs("ghost").empty());
        EXPECT_TRUE(manager.getAlgorithmOutputs("ghost").empty());
        EXPECT_EQ(manager.getAlgorithm("ghost"), nullptr);
        EXPECT_EQ(manager.getTransform("ghost"), nullptr);
        EXPECT_EQ(manager.registrySizes(), before);
    }

    // Every library was opened twice and is now closed twice: fully unloaded.
    EXPECT_FALSE(isLoaded(both));
    EXPECT_FALSE(isLoaded(transformOnly));
    EXPECT_FALSE(isLoaded(path("algorithms/libnullfactory.so")));

    // Log: both passes, every file counted, registration lines twice, cumulative total.
    EXPECT_EQ(log.count("DBG@loader::6 libraries to check"), 2);
    // The folder listing puts its own '/' behind the folder given.
    EXPECT_EQ(log.count("DBG@loader::Loading [./algorithms//libboth.so]"), 1) << log.out.str();
    EXPECT_EQ(log.count("DBG@loader::Loading [algorithms//libboth.so]"), 1);
    EXPECT_EQ(log.count("DBG@loader::Loading [algorithms//sub//libtransformonly.so]"), 1);
    EXPECT_EQ(log.countContaining("libx.so.1"), 0);
    EXPECT_EQ(log.count("WRN@core::[lp_both] <--> {lp_mid}; {lp_shared}"), 2);
    EXPECT_EQ(log.count("WRN@core::Transform [lp_transform]"), 2);
    EXPECT_EQ(log.count("WRN@loader::Library loaded, but factory method returned NULL"), 2);
    EXPECT_EQ(log.count("REP@loader::(1)total; known types: lp_mid;lp_shared"), 2);
    EXPECT_EQ(log.count("REP@unloader::Algorithm libraries unloaded successfully."), 1);
    EXPECT_EQ(log.countContaining("Library unloading error"), 0);

    // Not a library, and a library without a factory: each told once per pass, with its own
    // reason only (nothing about a factory function for the file that is no library).
    EXPECT_EQ(log.countContaining("doesn't have a factory function"), 0) << log.out.str();
    EXPECT_EQ(log.countContaining("WRN@loader::Library (" + path("algorithms/fake.so")
                                  + ") is skipped: it cannot be loaded: it is no library (not an ELF shared library"),
              2)
        << log.out.str();
    EXPECT_EQ(log.count("WRN@loader::Library (" + path("algorithms/libnofactory.so")
                        + ") is skipped: it exports no factory function (newAlgorithm or newTransform): it is no "
                          "plug-in of this program. Remove it from the algorithms folder."),
              2);
    EXPECT_EQ(log.countContaining("is skipped"), 4);
}

// What lies in the algorithms folder under a library's name but is none: the construction
// returns without waiting on any of it (a named pipe held the start-up in open() for good), and
// each file is told once, with its one true reason and what to do (no claim that it lacks a
// factory function, nor the loader's "file too short" for an empty copy). A folder named like a
// library is told too, and a library inside it is loaded as in any folder.
TEST_F(AlgorithmManagerTest, WhatIsNoLibraryIsToldForWhatItIs)
{
    ASSERT_EQ(::mkdir("algorithms", 0700), 0);
    std::vector<xaltest::OddLibrary> odd =
        xaltest::makeOddLibraries(path("algorithms"), kPluginDir + "liblp_both.so", path("pipe"));
    copyPlugin("lp_both", "algorithms/liblab_folder.so/libboth.so");
    copyPlugin("lp_unresolved", "algorithms/libunresolved.so");
    copyPlugin("lp_nofactory", "algorithms/libnofactory.so");
    // A relocatable object and a 32-bit library of this processor, and a library that cannot be
    // read.
    std::string const whole = xaltest::readFile(kPluginDir + "liblp_both.so");
    std::string object = whole;
    std::uint16_t const relocatable = ET_REL;
    std::memcpy(&object[offsetof(ElfW(Ehdr), e_type)], &relocatable, sizeof(relocatable));
    xaltest::writeFile("algorithms/libobject.so", object);
    std::string narrow = whole;
    narrow[EI_CLASS] = ELFCLASS32;
    xaltest::writeFile("algorithms/libnarrow.so", narrow);
    odd.push_back({"libunresolved.so", "it cannot be loaded: undefined symbol: lp_symbol_defined_nowhere. Rebuild the "
                                       "plug-in for this version of the program (with the libraries it needs "
                                       "installed), or remove it from the algorithms folder."});
    odd.push_back({"libnofactory.so", "it exports no factory function (newAlgorithm or newTransform): it is no "
                                      "plug-in of this program. Remove it from the algorithms folder."});
    odd.push_back({"libobject.so", "it cannot be loaded: it is an object file (.o), not a shared library. Build the "
                                   "plug-in as a shared library (as the plug-in guide shows), or remove it from the "
                                   "algorithms folder."});
    odd.push_back({"libnarrow.so", "it cannot be loaded: it is a library for 32-bit programs; this program is 64-bit. "
                                   "Install the plug-in built for this computer, or remove it from the algorithms "
                                   "folder."});
    if (::geteuid() != 0) { // root reads everything
        xaltest::writeFile("algorithms/libunreadable.so", whole);
        ASSERT_EQ(::chmod("algorithms/libunreadable.so", 0), 0);
        odd.push_back({"libunreadable.so", "it cannot be loaded: it cannot be read (Permission denied). Let the "
                                           "program read it, or remove it from the algorithms folder."});
    }

    CapturedLog log;
    std::list<Orvex::Kernel::OxLibraryProblem> problems;
    bool waited = false;
    {
        xaltest::PipeRelease release({path("algorithms/liblab_fifo.so"), path("pipe")},
                                     std::chrono::milliseconds(3000));
        OxAlgorithmManager manager(&log.logger);
        problems = manager.getLibraryProblems();
        waited = release.released();
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_both"), (Strings{"lp_mid", "lp_shared"}));
    }
    EXPECT_FALSE(waited) << "the start-up waited on a named pipe";

    for (xaltest::OddLibrary const& file : odd) {
        SCOPED_TRACE(file.name);
        std::string const library = path("algorithms/" + file.name);
        Strings reasons;
        for (Orvex::Kernel::OxLibraryProblem const& problem : problems)
            if (problem.library == library)
                reasons.push_back(problem.reason);
        ASSERT_EQ(reasons.size(), 1u) << log.out.str();
        EXPECT_TRUE(xaltest::givesReason(file, reasons.front())) << reasons.front();
        // The log says the same, once per pass, and nothing else about the file.
        EXPECT_EQ(log.count("WRN@loader::Library (" + library + ") is skipped: " + reasons.front()), 2);
        EXPECT_EQ(log.countContaining("(" + library + ")"), 2);
    }
    EXPECT_EQ(problems.size(), odd.size());
    EXPECT_EQ(log.countContaining("doesn't have a factory"), 0);
    EXPECT_EQ(log.countContaining("file too short"), 0);
}

// The trial loads in the check program are remembered by what each library file is: a second
// start tries nothing, a changed library is tried again, another check program (the program
// installed again) tries everything again. The record is written whole and only over a record of
// its own: another file of its name (or a link) is left as it is, and the trials still refuse what
// they must. Without the check program every library is loaded as it is, and that is told.
TEST_F(AlgorithmManagerTest, TrialLoadsAreRememberedByTheLibraryFilesIdentity)
{
    using Orvex::Kernel::LibraryTrials;
    ASSERT_EQ(::mkdir("algorithms", 0700), 0);
    copyPlugin("lp_both", "algorithms/libboth.so");
    std::string zeroed = xaltest::readFile(kPluginDir + "liblp_large.so");
    std::fill(zeroed.begin() + 4096, zeroed.end(), '\0');
    xaltest::writeFile("algorithms/libzeros.so", zeroed);
    std::vector<std::string> const paths{path("algorithms/libboth.so"), path("algorithms/libzeros.so")};
    std::string const crashes = "it brings the program down when it is loaded (signal 11, Segmentation fault)";
    auto judged = [&](LibraryTrials& trials) {
        std::vector<std::string> reasons = trials.judge(paths);
        EXPECT_EQ(reasons.size(), 2u);
        EXPECT_EQ(reasons[0], "");
        EXPECT_EQ(reasons[1].compare(0, crashes.size(), crashes), 0) << reasons[1];
        return trials.trialsRun();
    };
    {
        LibraryTrials trials(nullptr);
        EXPECT_TRUE(trials.problem().empty()) << trials.problem();
        EXPECT_EQ(judged(trials), 2); // a cold start tries both
    }
    std::string const record = xaltest::readFile(LibraryTrials::kRecordName);
    EXPECT_NE(record.find(" ok 0 load\n"), std::string::npos) << record;
    EXPECT_NE(record.find(" signal 11 load\n"), std::string::npos) << record;
    EXPECT_TRUE(xaltest::namesIn(dir()).count(LibraryTrials::kRecordName));
    EXPECT_EQ(xaltest::namesIn(dir()).size(), 2u) << "no temporary file is left";
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(judged(trials), 0); // a warm start tries nothing
    }
    // A library copied again (same bytes, another file) is tried again; the other is not. The
    // record keeps what is there now, not the library replaced.
    copyPlugin("lp_both", "algorithms/libboth.so.new");
    ASSERT_EQ(::rename("algorithms/libboth.so.new", "algorithms/libboth.so"), 0);
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(judged(trials), 1);
    }
    std::string const again = xaltest::readFile(LibraryTrials::kRecordName);
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 3) << again;
    // Another check program: nothing remembered counts.
    std::string const program = LibraryTrials::defaultCheckProgram();
    fs::copy_file(program, path("otherprogram"));
    {
        LibraryTrials trials(nullptr, path("otherprogram"));
        EXPECT_EQ(judged(trials), 2);
    }
    // Not a record of the trials: left as it is, and the trials work all the same.
    fs::remove(LibraryTrials::kRecordName);
    xaltest::writeFile(LibraryTrials::kRecordName, "my notes\n");
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(judged(trials), 2);
    }
    EXPECT_EQ(xaltest::readFile(LibraryTrials::kRecordName), "my notes\n");
    fs::remove(LibraryTrials::kRecordName);
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), LibraryTrials::kRecordName), 0);
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(judged(trials), 2);
    }
    EXPECT_TRUE(xaltest::isLink(LibraryTrials::kRecordName));
    EXPECT_FALSE(fs::exists(path("elsewhere")));

    // No check program: nothing is tried, every library passes, and the reason is there to tell.
    LibraryTrials missing(nullptr, path("nothing/xal_plugincheck"));
    EXPECT_EQ(missing.judge(paths), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(missing.trialsRun(), 0);
    EXPECT_EQ(missing.problem(), "the program's library check (" + path("nothing/xal_plugincheck")
                                     + ") is missing, so the libraries of the algorithms folder are loaded without "
                                       "it, and a damaged one can bring the program down. Install the program again.");
}

// The text of a file's identity as the record of the trials writes it.
std::string recordKey(Orvex::Kernel::FileIdentity const& identity)
{
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " + std::to_string(identity.size)
           + " " + std::to_string(identity.modifiedNs) + " " + std::to_string(identity.changedNs);
}

// What a library's own code does in its trial: what it prints (a banner on standard output, as
// a logging library prints one) or closing its standard output is no answer of the check, and
// such a library is loaded; its factory (the algorithm's constructor) and prepare() run in the
// trial as at start-up, so one that crashes, never returns or ends the process there is refused
// with the step and the reason, and the program starts. The verdicts are kept: a second start
// gives the same. A verdict kept by an older record of the trials (which read what the library
// printed as the check's answer) is made again.
TEST_F(AlgorithmManagerTest, APluginsOwnCodeIsTriedAsTheProgramRunsIt)
{
    using Orvex::Kernel::LibraryTrials;
    std::string const fix = " Fix the plug-in, or remove it from the algorithms folder.";
    struct Case {
        char const* plugin;
        char const* algorithm; ///< registered when the library is loaded, else null
        std::string reason;    ///< what the start-up tells, empty when loaded
    } const cases[] = {
        {"lp_chatty", "lp_chatty", ""},
        {"lp_closesout", "lp_closesout", ""},
        {"lp_makecrash", nullptr, "it cannot be loaded: its factory function (the algorithm's constructor) brings the "
                                  "program down (signal 11, Segmentation fault)." + fix},
        {"lp_makehang", nullptr, "it cannot be loaded: its factory function (the algorithm's constructor) did not "
                                 "return within 5 seconds: it holds the program." + fix},
        {"lp_crashing", nullptr, "it cannot be loaded: its algorithm's prepare() brings the program down (signal 11, "
                                 "Segmentation fault)." + fix},
        {"lp_prepareexit", nullptr, "it cannot be loaded: its algorithm's prepare() ends the program (exit code 4)."
                                        + fix},
    };
    for (Case const& c : cases)
        copyPlugin(c.plugin, std::string("algorithms/lib") + c.plugin + ".so");
    for (int start = 0; start < 2; ++start) {
        CapturedLog log;
        std::list<Orvex::Kernel::OxLibraryProblem> problems;
        testing::internal::CaptureStdout();
        std::string const thrown = xaltest::thrownText([&] {
            OxAlgorithmManager manager(&log.logger);
            problems = manager.getLibraryProblems();
            for (Case const& c : cases) {
                if (c.algorithm) {
                    EXPECT_EQ(manager.getAlgorithmInputs(c.algorithm), (Strings{"lp_raw"})) << c.plugin;
                }
            }
        });
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(thrown, "<nothing thrown>") << log.out.str();
        for (Case const& c : cases) {
            std::string const file = path(std::string("algorithms/lib") + c.plugin + ".so");
            std::string told;
            for (auto const& problem : problems)
                if (problem.library == file)
                    told += problem.reason;
            EXPECT_EQ(told, c.reason) << c.plugin << " at start " << start;
        }
    }
    // The record of an older kind said the chatty library ended its start-up code, and the one that
    // closes its output exit code 3: both are tried again, and loaded.
    std::string const program = LibraryTrials::defaultCheckProgram();
    Orvex::Kernel::FileIdentity const checker = Orvex::Kernel::fileIdentityOf(program);
    std::vector<std::string> const paths{path("algorithms/liblp_chatty.so"), path("algorithms/liblp_closesout.so")};
    fs::remove(LibraryTrials::kRecordName);
    xaltest::writeFile(LibraryTrials::kRecordName,
                       "xalmira library trials 1 " + recordKey(checker) + "\n"
                           + recordKey(Orvex::Kernel::fileIdentityOf(paths[0])) + " silent 0\n"
                           + recordKey(Orvex::Kernel::fileIdentityOf(paths[1])) + " exit 3\n");
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(trials.judge(paths), (std::vector<std::string>{"", ""}));
        EXPECT_EQ(trials.trialsRun(), 2);
    }
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(trials.judge(paths), (std::vector<std::string>{"", ""}));
        EXPECT_EQ(trials.trialsRun(), 0) << "the record was written again";
    }
}

namespace {

// The processes whose command line names `part`.
std::vector<pid_t> processesNaming(std::string const& part)
{
    std::vector<pid_t> found;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        std::string const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line = xaltest::readFile(entry.path().string() + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(part) != std::string::npos && std::stoi(name) != ::getpid())
            found.push_back(std::stoi(name));
    }
    return found;
}

// Whether the process `pid` is gone (or dead, waiting to be reaped), within `patience`.
bool endsWithin(pid_t pid, std::chrono::milliseconds patience)
{
    auto const deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::string const stat = xaltest::readFile("/proc/" + std::to_string(pid) + "/stat");
        std::size_t const close = stat.rfind(')');
        if (stat.empty() || close == std::string::npos || stat.compare(close, 3, ") Z") == 0)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// What a trial starts ends with it: a process that a library's start-up code forks is gone once the
// trial is over, not only when it timed out. The check holds no descriptor of the program's (the
// log it writes, a file it holds open), only /dev/null and its own report channel. And the check
// ends with the program: the program killed while a library's start-up code spins leaves no
// check process behind.
TEST_F(AlgorithmManagerTest, WhatATrialStartsEndsWithItAndTheCheckHoldsNothingOfTheProgram)
{
    copyPlugin("lp_forks", "algorithms/libforks.so");
    int const held = ::open("held-by-the-program", O_CREAT | O_WRONLY, 0600); // no close-on-exec
    ASSERT_GE(held, 0);
    ::setenv("XAL_TEST_FORKED", path("forked").c_str(), 1);
    ::setenv("XAL_TEST_DESCRIPTORS", path("descriptors").c_str(), 1);
    {
        CapturedLog log; // writes xal.log
        OxAlgorithmManager manager(&log.logger);
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_forks"), (Strings{"lp_forked"})) << log.out.str();
    }
    ::unsetenv("XAL_TEST_FORKED");
    ::unsetenv("XAL_TEST_DESCRIPTORS");
    ::close(held);
    std::istringstream forked(xaltest::readFile("forked"));
    int pid = 0;
    int children = 0;
    while (forked >> pid) {
        ++children;
        bool const ended = endsWithin(pid, std::chrono::milliseconds(10000));
        EXPECT_TRUE(ended) << "the process forked in the trial (" << pid << ") outlives it";
        if (!ended)
            ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(children, 1);
    std::istringstream descriptors(xaltest::readFile("descriptors"));
    std::string line;
    int pipes = 0;
    int lines = 0;
    while (std::getline(descriptors, line)) {
        ++lines;
        std::string const target = line.substr(line.find(' ') + 1);
        EXPECT_TRUE(target == "/dev/null" || target.compare(0, 5, "pipe:") == 0) << line;
        pipes += target.compare(0, 5, "pipe:") == 0;
    }
    EXPECT_GE(lines, 3);
    EXPECT_LE(pipes, 1) << xaltest::readFile("descriptors");

    // The program (a process of its own here) is killed while a library's start-up code spins.
    copyPlugin("lp_startspin", "spinning/algorithms/libspin.so");
    std::string const spinning = path("spinning/algorithms/libspin.so");
    pid_t const program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        Orvex::Kernel::LibraryTrials trials(nullptr);
        trials.judge({spinning});
        _exit(0);
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processesNaming(spinning).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(processesNaming(spinning).empty()) << "the check did not start";
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    for (pid_t left : processesNaming(spinning)) {
        bool const ended = endsWithin(left, std::chrono::milliseconds(10000));
        EXPECT_TRUE(ended) << "a check process (" << left << ") outlives the program";
        if (!ended)
            ::kill(left, SIGKILL);
    }
}

// The check forked at the program's start (while it is one thread) tries as the check program does,
// with nothing of the program's open; the start-up ends it when no trial took it.
TEST_F(AlgorithmManagerTest, TheCheckForkedAtTheStartTriesAsTheCheckProgram)
{
    using Orvex::Kernel::LibraryTrials;
    copyPlugin("lp_chatty", "algorithms/libchatty.so");
    copyPlugin("lp_makecrash", "algorithms/libmakecrash.so");
    copyPlugin("lp_forks", "algorithms/libforks.so");
    std::vector<std::string> const paths{path("algorithms/libchatty.so"), path("algorithms/libmakecrash.so"),
                                         path("algorithms/libforks.so")};
    // A check program that is gone by the time of the trials: only the forked check can try them.
    fs::copy_file(LibraryTrials::defaultCheckProgram(), path("checkcopy"));
    ::setenv("XAL_TEST_FORKED", path("forked").c_str(), 1);
    ::setenv("XAL_TEST_DESCRIPTORS", path("descriptors").c_str(), 1);
    int const held = ::open("held-by-the-program", O_CREAT | O_WRONLY, 0600);
    LibraryTrials::startEarly();
    ::close(held);
    std::vector<std::string> reasons;
    {
        LibraryTrials trials(nullptr, path("checkcopy"));
        fs::remove(path("checkcopy"));
        reasons = trials.judge(paths);
        EXPECT_EQ(trials.problem(), "");
    }
    ::unsetenv("XAL_TEST_FORKED");
    ::unsetenv("XAL_TEST_DESCRIPTORS");
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[0], "");
    EXPECT_EQ(reasons[1], "its factory function (the algorithm's constructor) brings the program down (signal 11, "
                          "Segmentation fault). Fix the plug-in, or remove it from the algorithms folder.");
    EXPECT_EQ(reasons[2], "");
    std::string const forked = xaltest::readFile("forked");
    ASSERT_FALSE(forked.empty());
    int const child = std::stoi(forked);
    EXPECT_TRUE(endsWithin(child, std::chrono::milliseconds(10000)));
    std::istringstream descriptors(xaltest::readFile("descriptors"));
    std::string line;
    while (std::getline(descriptors, line)) {
        std::string const target = line.substr(line.find(' ') + 1);
        EXPECT_TRUE(target == "/dev/null" || target.compare(0, 5, "pipe:") == 0) << line;
    }
    // Not taken: ended, and reaped.
    LibraryTrials::startEarly();
    LibraryTrials::endEarly();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A start that a library brings down while the program loads it (here: one whose factory crashes
// in the program but not in the check, as one that fails at times) writes that on the record: the
// next start tries that library again, does not load it, and tells why; the start after loads it
// again.
TEST_F(AlgorithmManagerTest, AStartThatDiedLoadingALibraryIsToldAtTheNext)
{
    copyPlugin("lp_both", "algorithms/libboth.so");
    copyPlugin("lp_outsidecrash", "algorithms/libfails.so");
    // One start in a process of its own: how it ended, and what it told.
    auto start = [&](std::string& told) {
        std::string const into = path("told");
        fs::remove(into);
        pid_t const pid = ::fork();
        if (pid == 0) {
            // A crash ends this start by its signal, as it ends the program (a sanitizer's
            // handler would end it with an exit code instead).
            for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                ::signal(number, SIG_DFL);
            std::string text;
            {
                OxAlgorithmManager manager(nullptr);
                for (auto const& problem : manager.getLibraryProblems())
                    text += problem.library + ": " + problem.reason + "\n";
                if (manager.getAlgorithmOutputs("lp_both").empty())
                    text += "lp_both is not loaded\n";
            }
            xaltest::writeFile(into, text);
            _exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        told = xaltest::readFile(into);
        return status;
    };
    std::string told;
    int status = start(told);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the library's factory brings this start down";
    status = start(told);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next start dies too";
    EXPECT_EQ(told, path("algorithms/libfails.so")
                        + ": it cannot be loaded: it brought the program down (signal 11, Segmentation fault) while "
                          "the program loaded it at the last start, though the library check passes it now (its code "
                          "may fail only at times). It is not used at this start, and is loaded again at the next "
                          "one; should the program come down again, fix the plug-in or remove it from the algorithms "
                          "folder.\n");
    status = start(told);
    EXPECT_TRUE(WIFSIGNALED(status)) << "loaded again: " << told;
}

namespace {

// Starts the program's loading in a process of its own, in the working directory: `before` runs
// there first (as the program's start or its parent set it up), then the check is forked as the
// program forks it, `after` runs, and the manager loads the algorithms folder. What it told (each
// problem, and each of `algorithms` that is not registered) goes to the file `into`.
pid_t startLoading(std::function<void()> const& before, std::string const& into, Strings const& algorithms,
                   std::function<void()> const& after = [] {})
{
    ::unlink(into.c_str());
    pid_t const pid = ::fork();
    if (pid != 0)
        return pid;
    // A crash ends this start by its signal, as it ends the program.
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(number, SIG_DFL);
    before();
    Orvex::Kernel::LibraryTrials::startEarly();
    after();
    std::string text;
    {
        OxLogger logger;
        logger.setStream(&std::cout);
        logger.setVerboseLevel(LogLevel::LLREPORT);
        OxAlgorithmManager manager(&logger);
        for (auto const& problem : manager.getLibraryProblems())
            text += problem.library + ": " + problem.reason + "\n";
        for (std::string const& name : algorithms)
            if (manager.getAlgorithmOutputs(name).empty() && !manager.getTransform(name))
                text += name + " is not loaded\n";
    }
    std::cout.flush();
    xaltest::writeFile(into, text.empty() ? "nothing told\n" : text);
    _exit(0);
}

// Waits for the start `pid` to end; true when it ended of itself.
bool endsWell(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits (at most 60 seconds) until the file `file` ends with `part`.
bool fileEndsWith(std::string const& file, std::string const& part)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string const text = xaltest::readFile(file);
        if (text.size() >= part.size() && text.compare(text.size() - part.size(), part.size(), part) == 0)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether every line of the record of the trials is one the program writes there.
std::string strangeLines(std::string const& record)
{
    std::istringstream lines(record);
    std::string line;
    std::string strange;
    std::getline(lines, line);
    if (line.compare(0, 23, "xalmira library trials ") != 0)
        strange += line + "\n";
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        unsigned long long number[5];
        std::string word;
        std::string step;
        int value = 0;
        if (line == "started")
            continue;
        if (line.compare(0, 8, "loading ") == 0) {
            fields >> word;
            if (fields >> number[0] >> number[1] >> number[2] >> number[3] >> number[4] && fields.eof())
                continue;
        } else if (fields >> number[0] >> number[1] >> number[2] >> number[3] >> number[4] >> word >> value >> step
                   && fields.eof()) {
            continue;
        }
        strange += line + "\n";
    }
    return strange;
}

} // namespace

// A mark on the record is no verdict: a second start that begins while the first is still loading a
// library loads it too, a start killed while it prepared a library's algorithm leaves no blame on
// it, and a record cut short refuses nothing. Each only has the library tried again.
TEST_F(AlgorithmManagerTest, AMarkOnTheRecordIsNoVerdict)
{
    using Orvex::Kernel::LibraryTrials;
    copyPlugin("lp_both", "algorithms/libboth.so");
    copyPlugin("lp_transform", "algorithms/libtransform.so");
    copyPlugin("lp_large", "algorithms/liblarge.so");
    copyPlugin("lp_held", "algorithms/libheld.so");
    Strings const algorithms{"lp_both", "lp_transform", "lp_large", "lp_held"};
    std::string const held = "loading " + recordKey(Orvex::Kernel::fileIdentityOf("algorithms/libheld.so")) + "\n";
    std::string const release = path("release");
    auto holding = [&] { ::setenv("XAL_TEST_HOLD", release.c_str(), 1); };
    auto plain = [] { ::unsetenv("XAL_TEST_HOLD"); };

    // Two starts at once: the second begins while the first is in the library's prepare() (the
    // record ends with its mark).
    pid_t const first = startLoading(holding, path("told-first"), algorithms);
    ASSERT_TRUE(fileEndsWith(LibraryTrials::kRecordName, held)) << xaltest::readFile(LibraryTrials::kRecordName);
    pid_t const second = startLoading(plain, path("told-second"), algorithms);
    bool const secondEnded = endsWell(second);
    xaltest::writeFile(release, "");
    EXPECT_TRUE(endsWell(first));
    EXPECT_TRUE(secondEnded);
    EXPECT_EQ(xaltest::readFile("told-first"), "nothing told\n");
    EXPECT_EQ(xaltest::readFile("told-second"), "nothing told\n");

    // A start killed while it prepares the library's algorithm: the next start loads it.
    ::unlink(release.c_str());
    pid_t const killed = startLoading(holding, path("told-killed"), algorithms);
    ASSERT_TRUE(fileEndsWith(LibraryTrials::kRecordName, held)) << xaltest::readFile(LibraryTrials::kRecordName);
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    EXPECT_TRUE(endsWell(startLoading(plain, path("told-next"), algorithms)));
    EXPECT_EQ(xaltest::readFile("told-next"), "nothing told\n");

    // The record cut to half its length (its end lost): nothing is refused.
    std::string const record = xaltest::readFile(LibraryTrials::kRecordName);
    ASSERT_NE(record.find("started\n"), std::string::npos) << record;
    ASSERT_EQ(::truncate(LibraryTrials::kRecordName, static_cast<off_t>(record.size() / 2)), 0);
    EXPECT_TRUE(endsWell(startLoading(plain, path("told-cut"), algorithms)));
    EXPECT_EQ(xaltest::readFile("told-cut"), "nothing told\n");
    EXPECT_EQ(strangeLines(xaltest::readFile(LibraryTrials::kRecordName)), "");
}

// The time limit is for each call into a library, as the program makes them: an algorithm whose
// constructor takes 2 seconds (made three times in its trial) loads, and is not tried again at the
// next start. A library refused for a call that never returns is remembered too: the next start does
// not wait for it again.
TEST_F(AlgorithmManagerTest, TheTimeLimitIsForEachCall)
{
    using Orvex::Kernel::LibraryTrials;
    copyPlugin("lp_slowmake", "algorithms/libslowmake.so");
    copyPlugin("lp_makehang", "algorithms/libmakehang.so");
    std::vector<std::string> const paths{path("algorithms/libslowmake.so"), path("algorithms/libmakehang.so")};
    std::vector<std::string> const reasons{
        "", "its factory function (the algorithm's constructor) did not return within 5 seconds: it holds the "
            "program. Fix the plug-in, or remove it from the algorithms folder."};
    for (int start = 0; start < 2; ++start) {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(trials.judge(paths), reasons) << "start " << start;
        EXPECT_EQ(trials.trialsRun(), start == 0 ? 2 : 0) << "start " << start;
    }
}

namespace {

// Makes every fork() of this process, and of the processes it starts, fail as on a computer out of
// processes (EAGAIN); threads and posix_spawn() (which share the memory while they start) still
// work. False where that cannot be done here.
bool forksFail()
{
#if defined(__x86_64__)
    struct sock_filter const filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog const program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                       const_cast<struct sock_filter*>(filter)};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    pid_t const pid = ::fork();
    if (pid == 0)
        _exit(0);
    return pid < 0 && errno == EAGAIN;
#else
    return false;
#endif
}

} // namespace

// The check begins from the same state however the program was started: a parent that ignores
// SIGCHLD, or one that closed the standard input, output or error, changes nothing (a crashing
// library is refused, the others load, nothing lands in the record). And a failure of the
// program's own (no process for a trial) is told as the program's, and nothing is kept of it: the
// next start tries those libraries.
TEST_F(AlgorithmManagerTest, TheCheckBeginsCleanAndKeepsNoFaultOfTheProgramsOwn)
{
    using Orvex::Kernel::LibraryTrials;
    Strings const algorithms{"lp_both", "lp_transform"};
    auto lay = [&](std::string const& folder, bool crashing) {
        copyPlugin("lp_both", folder + "/algorithms/libboth.so");
        copyPlugin("lp_transform", folder + "/algorithms/libtransform.so");
        if (crashing) // the first library tried
            copyPlugin("lp_startcrash", folder + "/algorithms/libacrash.so");
    };
    std::string const crashes = ": it cannot be loaded: it brings the program down when it is loaded (signal 11, "
                                "Segmentation fault)";

    // With the program's own libraries (where they are built) beside the lab's.
    lay(path("ignored"), false);
    for (std::string const& name : OxAlgorithmManager::shippedLibraries()) {
        std::string const file = std::string(XAL_REFERENCE_PLUGIN_DIR) + "/" + name;
        if (fs::exists(file)) {
            ASSERT_EQ(::symlink(file.c_str(), path("ignored/algorithms/" + name).c_str()), 0) << name;
        }
    }
    ASSERT_EQ(::chdir(path("ignored").c_str()), 0);
    EXPECT_TRUE(endsWell(startLoading([] { ::signal(SIGCHLD, SIG_IGN); }, path("told-ignored"), algorithms)));
    EXPECT_EQ(xaltest::readFile(path("told-ignored")), "nothing told\n");

    for (int closed = 0; closed <= 2; ++closed) {
        std::string const folder = path("closed" + std::to_string(closed));
        lay(folder, true);
        ASSERT_EQ(::chdir(folder.c_str()), 0);
        std::string const told = folder + "/told";
        auto writing = [] {
            // What a toolkit writes as the program starts, on the standard output and error.
            std::string const line = "a line of the program's\n";
            for (int fd : {1, 2})
                if (::write(fd, line.data(), line.size()) < 0)
                    ::_exit(5);
        };
        EXPECT_TRUE(endsWell(startLoading([closed] { ::close(closed); }, told, algorithms, writing)))
            << "descriptor " << closed;
        std::string const refused = folder + "/algorithms/libacrash.so" + crashes;
        EXPECT_EQ(xaltest::readFile(told).compare(0, refused.size(), refused), 0)
            << "descriptor " << closed << ": " << xaltest::readFile(told);
        EXPECT_EQ(xaltest::readFile(told).find("is not loaded"), std::string::npos) << xaltest::readFile(told);
        EXPECT_EQ(strangeLines(xaltest::readFile(LibraryTrials::kRecordName)), "") << "descriptor " << closed;
    }

    std::string const folder = path("noprocess");
    lay(folder, false);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    std::string const told = folder + "/told";
    pid_t const start = startLoading(
        [&] {
            if (!forksFail())
                _exit(3);
        },
        told, algorithms);
    int status = 0;
    ASSERT_EQ(::waitpid(start, &status, 0), start);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "forks cannot be made to fail here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string const untried = LibraryTrials::defaultCheckProgram()
                                + ": the program could not try 2 of the libraries of the algorithms folder in its "
                                  "library check (Resource temporarily unavailable: the computer runs short of "
                                  "processes or memory), so they are loaded without a trial at this start, and a "
                                  "damaged one can bring the program down. They are tried at the next start.\n";
    EXPECT_EQ(xaltest::readFile(told), untried);
    LibraryTrials trials(nullptr);
    EXPECT_EQ(trials.judge({folder + "/algorithms/libboth.so", folder + "/algorithms/libtransform.so"}),
              (std::vector<std::string>{"", ""}));
    EXPECT_EQ(trials.trialsRun(), 2) << "nothing of the failed trials is kept";
}

// What stands in the way is told as what it is: a folder below the algorithms folder that cannot
// be listed (its libraries are not loaded), and a check program that is there but cannot be run.
TEST_F(AlgorithmManagerTest, WhatCannotBeListedOrRunIsToldAsWhatItIs)
{
    using Orvex::Kernel::LibraryTrials;
    // A folder whose path is longer than the system takes (listable by no one, root included).
    copyPlugin("lp_both", "algorithms/libboth.so");
    std::string const longName(200, 'd');
    int folder = ::open("algorithms", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string deep = path("algorithms");
    for (int depth = 0; deep.size() <= PATH_MAX; ++depth) {
        ASSERT_EQ(::mkdirat(folder, longName.c_str(), 0700), 0);
        int const inner = ::openat(folder, longName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(inner, 0);
        folder = inner;
        deep += "/" + longName;
    }
    ::close(folder);
    std::vector<std::string> unlisted{deep};
    if (::geteuid() != 0) { // root lists everything
        ASSERT_EQ(::mkdir("algorithms/locked", 0700), 0);
        copyPlugin("lp_both", "algorithms/locked/libboth.so");
        ASSERT_EQ(::chmod("algorithms/locked", 0), 0);
        unlisted.push_back(path("algorithms/locked"));
    }
    std::list<Orvex::Kernel::OxLibraryProblem> problems;
    {
        OxAlgorithmManager manager(nullptr);
        problems = manager.getLibraryProblems();
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_both"), (Strings{"lp_mid", "lp_shared"}));
    }
    if (::geteuid() != 0)
        ::chmod("algorithms/locked", 0700);
    std::set<std::string> told;
    for (auto const& problem : problems) {
        told.insert(problem.library);
        std::string const begins = "it is a folder that cannot be listed (";
        EXPECT_EQ(problem.reason.compare(0, begins.size(), begins), 0) << problem.reason;
        EXPECT_NE(problem.reason.find("): the libraries in it are not loaded. Let the program read it, or remove it "
                                      "from the algorithms folder."),
                  std::string::npos)
            << problem.reason;
    }
    EXPECT_EQ(told.size(), unlisted.size());
    for (std::string const& path : unlisted)
        EXPECT_EQ(told.count(path), 1u) << path.substr(0, 80);

    // The check program there, but no program that can be run.
    std::vector<std::string> const paths{path("algorithms/libboth.so")};
    ASSERT_EQ(::mkdir("afolder", 0700), 0);
    xaltest::writeFile("notexecutable", xaltest::readFile(LibraryTrials::defaultCheckProgram()));
    ASSERT_EQ(::chmod("notexecutable", 0644), 0);
    xaltest::writeFile("noprogram", std::string(64, '\x01'));
    ASSERT_EQ(::chmod("noprogram", 0755), 0);
    struct Case {
        std::string program;
        std::string why;
    } const cases[] = {
        {path("afolder"), "it is a folder"},
        {path("noprogram"), "Exec format error"},
    };
    std::string const rest = "), so the libraries of the algorithms folder are loaded without it, and a damaged one "
                             "can bring the program down. Install the program again.";
    for (Case const& c : cases) {
        LibraryTrials trials(nullptr, c.program);
        EXPECT_EQ(trials.judge(paths), (std::vector<std::string>{""}));
        EXPECT_EQ(trials.problem(), "the program's library check (" + c.program + ") cannot be run (" + c.why + rest)
            << c.program;
    }
    LibraryTrials notExecutable(nullptr, path("notexecutable"));
    std::string const begins = "the program's library check (" + path("notexecutable") + ") cannot be run (";
    EXPECT_EQ(notExecutable.problem().compare(0, begins.size(), begins), 0) << notExecutable.problem();
}

// What a plug-in author meets: a link to a folder is followed (a folder reached twice, through a
// loop of links, is searched once), an info file put beside its library is told to belong in
// info/, a program named like a library is told to be a program, and a factory that makes
// nothing is told with what to do.
TEST_F(AlgorithmManagerTest, WhatAPluginAuthorPutsThereIsToldAsItIs)
{
    copyPlugin("lp_both", "lab/build/libboth.so");
    copyPlugin("lp_nullfactory", "algorithms/libnullfactory.so");
    ASSERT_EQ(::symlink(path("lab/build").c_str(), "algorithms/lab"), 0);
    ASSERT_EQ(::symlink(path("algorithms").c_str(), "lab/build/up"), 0); // back up: a loop
    xaltest::writeFile("lab/build/libboth.xml", "<xal_meta_data><xal_algorithm id=\"lp_both\">");
    fs::copy_file(Orvex::Kernel::LibraryTrials::defaultCheckProgram(), path("algorithms/libprogram.so"));

    CapturedLog log;
    std::list<Orvex::Kernel::OxLibraryProblem> problems;
    {
        OxAlgorithmManager manager(&log.logger);
        problems = manager.getLibraryProblems();
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_both"), (Strings{"lp_mid", "lp_shared"})) << log.out.str();
        EXPECT_EQ(manager.getLibraryFile("lp_both"), path("algorithms/lab/libboth.so"));
    }
    std::list<std::pair<std::string, std::string>> told;
    for (auto const& problem : problems)
        told.emplace_back(problem.library, problem.reason);
    std::list<std::pair<std::string, std::string>> const expected{
        {path("algorithms/lab/libboth.xml"),
         "it is not read: info files are read from the info folder (info/ beside the algorithms folder), not from "
         "the algorithms folder. Move it into the info folder."},
        {path("algorithms/libnullfactory.so"),
         "its factory function made nothing, so it is not used. Let the plug-in's factory function (newAlgorithm or "
         "newTransform) return a new instance, or remove the library from the algorithms folder."},
        {path("algorithms/libprogram.so"),
         "it cannot be loaded: it is a program, not a shared library. Build the plug-in as a shared library (as the "
         "plug-in guide shows), or remove it from the algorithms folder."},
    };
    EXPECT_EQ(told, expected) << log.out.str();
    // Each file once per pass: the loop through "up" searched nothing twice.
    EXPECT_EQ(log.count("DBG@loader::Loading [./algorithms//lab/libboth.so]"), 1) << log.out.str();
    EXPECT_EQ(log.countContaining("Loading ["), 6) << log.out.str();
}

TEST_F(AlgorithmManagerTest, ANameThatAnotherLibraryRegisteredIsRefused)
{
    // Made on disk in the opposite order of their names: the names decide, not the disk.
    copyPlugin("lp_transform", "algorithms/libz_transform_copy.so");
    copyPlugin("lp_dup_b", "algorithms/libb_dup.so");
    copyPlugin("lp_dup_a", "algorithms/liba_dup.so");
    copyPlugin("lp_transform", "algorithms/liba_transform.so");

    CapturedLog log;
    {
        PeekManager manager(&log.logger);
        // The first library keeps the name, with its own types only.
        EXPECT_EQ(manager.getAlgorithmInputs("lp_dup"), (Strings{"lp_raw"}));
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_dup"), (Strings{"lp_dup_a", "lp_shared"}));
        EXPECT_EQ(manager.getOutputs(), (Strings{"lp_dup_a", "lp_shared"}));
        EXPECT_TRUE(manager.getProducers("lp_dup_b").empty());
        EXPECT_THROW(manager.getDataFactory()->createDataObject("lp_dup_b"), Orvex::OxError);
        std::unique_ptr<Orvex::OxAlgorithm> algorithm(manager.getAlgorithm("lp_dup"));
        ASSERT_NE(algorithm, nullptr);
        algorithm->prepare();
        EXPECT_EQ(algorithm->getProducedOutputKeys(), (Strings{"lp_dup_a", "lp_shared"}));
        algorithm.reset();
        EXPECT_EQ(manager.getAllTransforms(), (Strings{"lp_transform"}));
        EXPECT_EQ(pluginCounter(path("algorithms/liba_transform.so"), "lp_factory_calls"), 2);
        EXPECT_EQ(pluginCounter(path("algorithms/libz_transform_copy.so"), "lp_factory_calls"), 2);
    }

    // Each refusal names the refused library, the name and the library that holds it, once per
    // folder pass; a library registered again by the second pass is no clash.
    std::string const refused = "WRN@loader::Algorithm [lp_dup] of library (" + path("algorithms/libb_dup.so")
                                + ") is not registered: library (" + path("algorithms/liba_dup.so")
                                + ") already registered that name";
    EXPECT_EQ(log.count(refused), 2) << log.out.str();
    EXPECT_EQ(log.count("WRN@loader::Transform [lp_transform] of library (" + path("algorithms/libz_transform_copy.so")
                        + ") is not registered: library (" + path("algorithms/liba_transform.so")
                        + ") already registered that name"),
              2);
    EXPECT_EQ(log.countContaining("is not registered"), 4);
    EXPECT_EQ(log.count("WRN@core::[lp_dup] <--> {lp_dup_a}; {lp_shared}"), 2);
    EXPECT_EQ(log.countContaining("{lp_dup_b}"), 0);
    EXPECT_EQ(log.count("WRN@core::Transform [lp_transform]"), 2);
    EXPECT_EQ(log.count("REP@loader::(1)total; known types: lp_dup_a;lp_shared"), 2);
}

TEST_F(AlgorithmManagerTest, ALibraryThatCannotBeBoundIsSkippedWithAWarning)
{
    copyPlugin("lp_unresolved", "algorithms/libunresolved.so");
    copyPlugin("lp_both", "algorithms/libboth.so");
    CapturedLog log;
    {
        OxAlgorithmManager manager(&log.logger);
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_unresolved"), Strings{});
        EXPECT_EQ(manager.getAlgorithmOutputs("lp_both"), (Strings{"lp_mid", "lp_shared"}));
    }
    // One warning per pass names the file, why the loader refused it and what to do; nothing
    // claims that it lacks a factory function.
    EXPECT_EQ(log.countContaining("doesn't have a factory"), 0) << log.out.str();
    std::string const head = "WRN@loader::Library (" + path("algorithms/libunresolved.so") + ") is skipped: ";
    int warned = 0;
    for (auto const& line : log.lines()) {
        if (line.compare(0, head.size(), head) != 0)
            continue;
        ++warned;
        EXPECT_NE(line.find("it cannot be loaded: undefined symbol: lp_symbol_defined_nowhere. Rebuild the plug-in "
                            "for this version of the program"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(warned, 2) << log.out.str();
}

TEST_F(AlgorithmManagerTest, AFailingPrepareNamesTheLibrary)
{
    struct Case {
        char const* plugin;
        std::string text;
    } const cases[] = {
        {"lp_throwing", "lp_throwing cannot prepare"},
        {"lp_nullproto", "VERY WRONG behavior! Algo [lp_nullproto] messed up!"},
    };
    for (Case const& c : cases) {
        std::string const file = std::string("algorithms/lib") + c.plugin + ".so";
        copyPlugin(c.plugin, file);
        CapturedLog log;
        testing::internal::CaptureStdout();
        std::string text = xaltest::thrownText([&] { OxAlgorithmManager manager(&log.logger); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, c.text + " (plug-in library " + path(file) + ")" + kWillClose);
        std::filesystem::remove(file);
    }
}

using AlgorithmManagerDeathTest = AlgorithmManagerTest;

// A crash that the library check does not meet (the factory of this library crashes in the program
// only, as one that fails at times): the log on disk names the library.
TEST_F(AlgorithmManagerDeathTest, TheLogOnDiskNamesTheLibraryThatBroughtTheProcessDown)
{
    copyPlugin("lp_both", "algorithms/libboth.so");
    copyPlugin("lp_outsidecrash", "algorithms/libcrashing.so");
    EXPECT_DEATH(
        {
            OxLogger logger;
            logger.setStream(nullptr);
            OxAlgorithmManager manager(&logger);
        },
        "");
    std::string const text = xaltest::readFile("xal.log");
    ASSERT_FALSE(text.empty());
    std::string const lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_NE(lastLine.find("Loading [./algorithms//libcrashing.so]"), std::string::npos) << text;
}

TEST_F(AlgorithmManagerTest, MissingAlgorithmsFolderLoadsNothing)
{
    CapturedLog log;
    {
        OxAlgorithmManager manager(&log.logger);
        EXPECT_TRUE(manager.getOutputs().empty());
        EXPECT_TRUE(manager.getAllTransforms().empty());
        EXPECT_NE(manager.getDataFactory(), nullptr);
    }
    EXPECT_EQ(log.count("DBG@loader::0 libraries to check"), 2);
    EXPECT_EQ(log.count("REP@loader::(0)total; known types: "), 2);
    EXPECT_EQ(log.count("REP@unloader::Algorithm libraries unloaded successfully."), 1);
}

TEST_F(AlgorithmManagerTest, UnloadForgetsTheHandlesItClosed)
{
    copyPlugin("lp_both", "algorithms/libboth.so");
    CapturedLog log;
    PeekManager manager(&log.logger);
    EXPECT_EQ(manager.handles(), 2u);
    manager.unloadAlgorithms();
    EXPECT_EQ(manager.handles(), 0u);
    EXPECT_FALSE(isLoaded(path("algorithms/libboth.so")));
    manager.unloadAlgorithms(); // closes nothing stale
    EXPECT_EQ(log.countContaining("Library unloading error"), 0);
    EXPECT_EQ(log.count("REP@unloader::Algorithm libraries unloaded successfully."), 2);
}

TEST_F(AlgorithmManagerTest, NullPrototypeEndsConstruction)
{
    copyPlugin("lp_nullproto", "algorithms/libnullproto.so");
    CapturedLog log;
    std::string text;
    try {
        OxAlgorithmManager manager(&log.logger);
        ADD_FAILURE() << "construction should have failed";
    } catch (...) {
        EXPECT_TRUE(Orvex::currentErrorText(text));
    }
    EXPECT_EQ(text, "VERY WRONG behavior! Algo [lp_nullproto] messed up! (plug-in library "
                        + path("algorithms/libnullproto.so") + ")" + kWillClose);
    // The registering instance was deleted all the same.
    EXPECT_EQ(pluginCounter(path("algorithms/libnullproto.so"), "lp_live_instances"), 0);
}

TEST_F(AlgorithmManagerTest, PreferencesAreACopyOfTheDefaultsSection)
{
    CapturedLog log;
    OxAlgorithmManager manager(&log.logger);
    Orvex::OxConfiguration configuration;
    EXPECT_TRUE(manager.loadAlgorithmPreferences(&configuration).empty());
    EXPECT_EQ(configuration.size(), 1u); // the section was created empty
    configuration.setParameter<std::string>("algorithm_manager_defaults", "rootlength", "skeletonizer");
    auto defaults = manager.loadAlgorithmPreferences(&configuration);
    EXPECT_EQ(defaults, (std::map<std::string, std::string>{{"rootlength", "skeletonizer"}}));
    defaults["other"] = "x";
    EXPECT_FALSE(configuration.hasParameter("algorithm_manager_defaults", "other"));
}

} // namespace
