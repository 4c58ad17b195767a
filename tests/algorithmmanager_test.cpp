// Plug-in loading and the registries of the algorithm manager, with the small libraries of
// tests/loader_plugins/ laid out in a temporary algorithms folder.

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oddlibraries.h"
#include "testutil.h"

#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpdatafactory.h"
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
    std::string const record = xaltest::readFile(LibraryTrials::kCacheName);
    EXPECT_NE(record.find(" ok 0\n"), std::string::npos) << record;
    EXPECT_NE(record.find(" signal 11\n"), std::string::npos) << record;
    EXPECT_TRUE(xaltest::namesIn(dir()).count(LibraryTrials::kCacheName));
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
    std::string const again = xaltest::readFile(LibraryTrials::kCacheName);
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 3) << again;
    // Another check program: nothing remembered counts.
    std::string const program = LibraryTrials::defaultCheckProgram();
    fs::copy_file(program, path("otherprogram"));
    {
        LibraryTrials trials(nullptr, path("otherprogram"));
        EXPECT_EQ(judged(trials), 2);
    }
    // Not a record of the trials: left as it is, and the trials work all the same.
    fs::remove(LibraryTrials::kCacheName);
    xaltest::writeFile(LibraryTrials::kCacheName, "my notes\n");
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(judged(trials), 2);
    }
    EXPECT_EQ(xaltest::readFile(LibraryTrials::kCacheName), "my notes\n");
    fs::remove(LibraryTrials::kCacheName);
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), LibraryTrials::kCacheName), 0);
    {
        LibraryTrials trials(nullptr);
        EXPECT_EQ(judged(trials), 2);
    }
    EXPECT_TRUE(xaltest::isLink(LibraryTrials::kCacheName));
    EXPECT_FALSE(fs::exists(path("elsewhere")));

    // No check program: nothing is tried, every library passes, and the reason is there to tell.
    LibraryTrials missing(nullptr, path("nothing/xal_plugincheck"));
    EXPECT_EQ(missing.judge(paths), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(missing.trialsRun(), 0);
    EXPECT_EQ(missing.problem(), "the program's library check (" + path("nothing/xal_plugincheck")
                                     + ") is missing, so the libraries of the algorithms folder are loaded without "
                                       "it, and a damaged one can bring the program down. Install the program again.");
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

TEST_F(AlgorithmManagerDeathTest, TheLogOnDiskNamesTheLibraryThatBroughtTheProcessDown)
{
    copyPlugin("lp_both", "algorithms/libboth.so");
    copyPlugin("lp_crashing", "algorithms/libcrashing.so");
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
