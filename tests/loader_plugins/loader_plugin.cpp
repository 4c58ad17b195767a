// One source for the loader test plug-ins; the compile definition picks what a library exports.
//
// Every library also exports two counters (lp_factory_calls, lp_live_instances) that the tests
// read through dlsym to see how often the kernel called the factory and whether it deleted every
// instance. std::make_shared is avoided on purpose: its type tag would put a unique symbol into
// the library, and such a library can never be unloaded.

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpdatawrapper.h"
#include "xaltransformation.h"

namespace {

int factoryCalls = 0;
int liveInstances = 0;

// A data type whose name is given at construction.
class LpData : public Orvex::OxDataWrapper<void> {
public:
    explicit LpData(std::string type) : type_(std::move(type)) {}
    std::string getTypeName() override { return type_; }
    Orvex::OxDataWrapper<void>* newInstance() override { return new LpData(type_); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override { value.clear(); }
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}

private:
    std::string type_;
};

std::shared_ptr<Orvex::OxDataWrapper<void>> data(std::string const& type)
{
    return std::shared_ptr<Orvex::OxDataWrapper<void>>(new LpData(type));
}

// How an algorithm's prepare() misbehaves.
enum class Prepare { Normally, Throws, Crashes, Exits };

// Whether this process is the library check's: the check program, or a trial forked by a check
// process (a process group of its own in the session of its parent).
[[maybe_unused]] bool inLibraryCheck()
{
    if (::getpgrp() == ::getpid() && ::getsid(0) == ::getppid())
        return true;
    char self[4096] = "";
    ssize_t const length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return false;
    self[length] = '\0';
    char const* name = std::strrchr(self, '/');
    return std::strcmp(name ? name + 1 : self, "xal_plugincheck") == 0;
}

class LpAlgorithm : public Orvex::OxAlgorithm {
public:
    LpAlgorithm(std::string const& name, std::set<std::string> inputs, std::set<std::string> outputs,
                bool nullPrototype = false, Prepare how = Prepare::Normally)
        : OxAlgorithm(name), inputs_(std::move(inputs)), outputs_(std::move(outputs)),
          nullPrototype_(nullPrototype), how_(how)
    {
        ++liveInstances;
    }
    ~LpAlgorithm() noexcept(false) override { --liveInstances; }

    void prepare() override
    {
        if (how_ == Prepare::Throws)
            throw Orvex::OxError("lp_throwing cannot prepare");
        if (how_ == Prepare::Crashes)
            std::raise(SIGSEGV);
        if (how_ == Prepare::Exits)
            std::exit(4);
        for (std::string const& in : inputs_) {
            requiredInputs[in].reset();
            mockedInputs[in] = data(in);
        }
        for (std::string const& out : outputs_)
            mockedOutputs[out] = nullPrototype_ ? nullptr : data(out);
    }
    void run() override {}

private:
    std::set<std::string> inputs_;
    std::set<std::string> outputs_;
    bool nullPrototype_;
    Prepare how_;
};

class LpTransform : public Orvex::XalTransform {
public:
    explicit LpTransform(std::string const& name) : XalTransform(name) { ++liveInstances; }
    ~LpTransform() noexcept(false) override { --liveInstances; }
    void* compute(Orvex::OxDataWrapper<void>*, std::set<std::string>&) override { return nullptr; }
    std::shared_ptr<Orvex::OxDataWrapper<void>> getSampleResult() override { return data("lp_sample"); }
};

} // namespace

extern "C" int lp_factory_calls() { return factoryCalls; }
extern "C" int lp_live_instances() { return liveInstances; }

#if defined(LP_BOTH)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_both", {"lp_raw"}, {"lp_mid", "lp_shared"});
}
extern "C" Orvex::XalTransform* newTransform()
{
    ++factoryCalls;
    return new LpTransform("lp_both_transform");
}
#elif defined(LP_TRANSFORM_ONLY)
extern "C" Orvex::XalTransform* _newTransform()
{
    ++factoryCalls;
    return new LpTransform("lp_transform");
}
#elif defined(LP_NO_FACTORY)
extern "C" int lp_nothing_here() { return 0; }
#elif defined(LP_NULL_FACTORY)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return nullptr;
}
#elif defined(LP_DUP_A)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_dup", {"lp_raw"}, {"lp_dup_a", "lp_shared"});
}
#elif defined(LP_DUP_B)
extern "C" Orvex::OxAlgorithm* _newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_dup", {"lp_dup_in_b"}, {"lp_dup_b", "lp_shared"});
}
#elif defined(LP_NULL_PROTOTYPE)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_nullproto", {"lp_raw"}, {"lp_bad"}, true);
}
#elif defined(LP_THROWING_PREPARE)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_throwing", {"lp_raw"}, {"lp_thrown"}, false, Prepare::Throws);
}
#elif defined(LP_CRASHING_PREPARE)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_crashing", {"lp_raw"}, {"lp_crashed"}, false, Prepare::Crashes);
}
#elif defined(LP_UNRESOLVED)
// Defined nowhere: the loader cannot bind the library (as with one built against other headers).
extern "C" int lp_symbol_defined_nowhere();
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    factoryCalls += lp_symbol_defined_nowhere();
    return new LpAlgorithm("lp_unresolved", {"lp_raw"}, {"lp_never"});
}
#elif defined(LP_LARGE)
// Bytes enough to put the library's dynamic section and relocated data beyond its first 64 KiB, as
// in a plug-in of real size: an interrupted copy that leaves the end zeros takes them.
extern "C" __attribute__((used)) unsigned char const lp_ballast[160 * 1024] = {1, 2, 3};
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_large", {"lp_raw"}, {"lp_large_out"});
}
#elif defined(LP_CRASHING_CONSTRUCTOR) || defined(LP_HANGING_CONSTRUCTOR)
// Start-up code that runs while the loader opens the library: it crashes, or never returns.
__attribute__((constructor)) static void lpStartUp()
{
#if defined(LP_CRASHING_CONSTRUCTOR)
    std::raise(SIGSEGV);
#else
    for (;;)
        ::pause();
#endif
}
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_startup", {"lp_raw"}, {"lp_started"});
}
#elif defined(LP_CHATTY) || defined(LP_CLOSES_OUTPUT)
#if defined(LP_CHATTY)
static int banner = (std::cout << "lab plug-in 1.0" << std::endl, std::cerr << "lab plug-in: ready" << std::endl, 0);
#define LP_NAME "lp_chatty"
#else
// In the library check only: the program's test would lose its own output.
__attribute__((constructor)) static void lpStartUp()
{
    if (!inLibraryCheck())
        return;
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
}
#define LP_NAME "lp_closesout"
#endif
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    std::cout << "making " LP_NAME << std::endl;
    return new LpAlgorithm(LP_NAME, {"lp_raw"}, {LP_NAME "_out"});
}
#elif defined(LP_CRASHING_FACTORY) || defined(LP_HANGING_FACTORY) || defined(LP_CRASHING_OUTSIDE_CHECK)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
#if defined(LP_CRASHING_FACTORY)
    std::raise(SIGSEGV);
#elif defined(LP_HANGING_FACTORY)
    for (;;)
        ::pause();
#else
    if (!inLibraryCheck())
        std::raise(SIGSEGV);
#endif
    return new LpAlgorithm("lp_made", {"lp_raw"}, {"lp_made_out"});
}
#elif defined(LP_EXITING_PREPARE)
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_prepareexit", {"lp_raw"}, {"lp_exited"}, false, Prepare::Exits);
}
#elif defined(LP_FORKING_CONSTRUCTOR)
__attribute__((constructor)) static void lpStartUp()
{
    if (!inLibraryCheck())
        return;
    // What this process holds open, one line a descriptor: its number and where it leads.
    if (char const* into = std::getenv("XAL_TEST_DESCRIPTORS")) {
        if (FILE* out = std::fopen(into, "a")) {
            if (DIR* fds = ::opendir("/proc/self/fd")) {
                int const own = ::dirfd(fds);
                while (struct dirent* entry = ::readdir(fds)) {
                    int const fd = std::atoi(entry->d_name);
                    if (entry->d_name[0] == '.' || fd == own)
                        continue;
                    char target[4096] = "";
                    ssize_t const n = ::readlinkat(own, entry->d_name, target, sizeof target - 1);
                    target[n > 0 ? n : 0] = '\0';
                    if (fd != ::fileno(out))
                        std::fprintf(out, "%d %s\n", fd, target);
                }
                ::closedir(fds);
            }
            std::fclose(out);
        }
    }
    pid_t const child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    if (char const* into = std::getenv("XAL_TEST_FORKED")) {
        if (FILE* out = std::fopen(into, "a")) {
            std::fprintf(out, "%d\n", static_cast<int>(child));
            std::fclose(out);
        }
    }
}
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_forks", {"lp_raw"}, {"lp_forked"});
}
#elif defined(LP_SPINNING_CONSTRUCTOR)
__attribute__((constructor)) static void lpStartUp()
{
    for (volatile unsigned long i = 0;; i = i + 1) {
    }
}
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpAlgorithm("lp_startspin", {"lp_raw"}, {"lp_spun"});
}
#elif defined(LP_SLOW_FACTORY)
// An algorithm whose constructor takes 2 seconds, wherever it is made.
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    ::usleep(2000 * 1000);
    return new LpAlgorithm("lp_slowmake", {"lp_raw"}, {"lp_slow"});
}
#elif defined(LP_HELD_PREPARE)
// Outside the library check, prepare() waits (at most 30 seconds) until the file named by
// XAL_TEST_HOLD exists, when that is set: a start that is loading the library for as long as a test
// needs.
class LpHeld : public LpAlgorithm {
public:
    LpHeld() : LpAlgorithm("lp_held", {"lp_raw"}, {"lp_held_out"}) {}
    void prepare() override
    {
        char const* until = std::getenv("XAL_TEST_HOLD");
        for (int wait = 0; until && !inLibraryCheck() && wait < 3000 && ::access(until, F_OK) != 0; ++wait)
            ::usleep(10 * 1000);
        LpAlgorithm::prepare();
    }
};
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    ++factoryCalls;
    return new LpHeld();
}
#else
#error "pick one loader plug-in variant"
#endif
