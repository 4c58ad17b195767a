// Test plug-ins for the job engine, one per library: the macro given at build time selects which
// algorithm or transform this library holds (see CMakeLists.txt).

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "enginetypes.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "xaltransformation.h"

using enginetest::EngineScalar;
using enginetest::valueOf;
using Orvex::OxAlgorithm;
using Orvex::OxDataWrapper;
using Orvex::XalTransform;

namespace {

/// An algorithm with one output computed from its inputs by `compute`.
class SimpleAlgorithm : public OxAlgorithm {
public:
    // The tag string is kept as given and attached both to every mocked output in prepare and to
    // every object produce hands over, so declared and produced outputs carry the same tags.
    SimpleAlgorithm(std::string const& name, std::set<std::string> inputs, std::set<std::string> outputs,
        std::string outputTags = "")
        : OxAlgorithm(name), inputs_(std::move(inputs)), outputs_(std::move(outputs)), tags_(std::move(outputTags)) {}

    // Declares the plug-in's interface from the two sets: each input gets a slot in requiredInputs
    // plus a mocked scalar of that type, and each output a mocked scalar with the tags; an empty
    // output set declares no outputs at all.
    void prepare() override
    {
        for (std::string const& in : inputs_) {
            // operator[] creates the entry when absent and reset leaves it holding no object, so
            // each declared input has a slot that is empty at this point.
            requiredInputs[in].reset();
            mockedInputs[in] = std::make_shared<EngineScalar>(in);
        }
        for (std::string const& out : outputs_)
            mockedOutputs[out] = std::make_shared<EngineScalar>(out, tags_);
    }

    // Reads the scalar held in the input slot of that type; an undeclared type would be inserted
    // by operator[] as an empty slot.
    double input(std::string const& type) { return valueOf(requiredInputs[type].get()); }
    void produce(std::string const& type, double value)
    {
        // Each call builds a new wrapper of the given type with this algorithm's tags and hands
        // over a heap-allocated double as its data.
        setProducedOutput(std::make_shared<EngineScalar>(type, tags_), new double(value));
    }

protected:
    // Data types this algorithm reads; prepare turns each into a required and a mocked input.
    std::set<std::string> inputs_;
    // Data types it declares as outputs; run need not produce all of them.
    std::set<std::string> outputs_;
    // Tags for every output, several joined by ';' as in Prescaled.
    std::string tags_;
};

} // namespace

#if defined(ENGINE_STEP1)
class Step1 : public SimpleAlgorithm {
public:
    Step1() : SimpleAlgorithm("engine_step1", {"rawimage"}, {"testa"}) {}
    // Raw value 3 gives testa 4, which Step2 turns into testb 40.
    void run() override { produce("testa", input("rawimage") + 1); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Step1(); }

#elif defined(ENGINE_STEP2)
class Step2 : public SimpleAlgorithm {
public:
    Step2() : SimpleAlgorithm("engine_step2", {"testa"}, {"testb"}) {}
    void run() override { produce("testb", input("testa") * 10); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Step2(); }

#elif defined(ENGINE_THROWER)
class Thrower : public SimpleAlgorithm {
public:
    Thrower() : SimpleAlgorithm("engine_thrower", {"rawimage"}, {"testc"}) {}
    // Throws on every run, so no testc is ever produced.
    void run() override { throw Orvex::OxError("thrower failed on purpose"); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Thrower(); }

#elif defined(ENGINE_HALF)
class Half : public SimpleAlgorithm {
public:
    Half() : SimpleAlgorithm("engine_half", {"rawimage"}, {"testd", "teste"}) {}
    // Declares testd and teste but produces only testd, leaving one declared output without a
    // value.
    void run() override { produce("testd", input("rawimage")); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Half(); }

#elif defined(ENGINE_SCALABLE)
class Scalable : public SimpleAlgorithm {
public:
    // Its output carries only the scalable tag, while Prescaled's carries scalable and scaled.
    Scalable() : SimpleAlgorithm("engine_scalable", {"rawimage"}, {"testlength"}, "scalable") {}
    void run() override { produce("testlength", input("rawimage")); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Scalable(); }

#elif defined(ENGINE_PRESCALED)
class Prescaled : public SimpleAlgorithm {
public:
    Prescaled() : SimpleAlgorithm("engine_prescaled", {"rawimage"}, {"testwidth"}, "scalable;scaled") {}
    void run() override { produce("testwidth", input("rawimage")); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Prescaled(); }

#elif defined(ENGINE_PROBE)
// Reports the scale that the job's configuration holds when it runs (-1 when none).
class Probe : public SimpleAlgorithm {
public:
    Probe() : SimpleAlgorithm("engine_probe", {"rawimage"}, {"testprobe"}) {}
    void run() override
    {
        // The scale is read from the transform_scaling section; a missing value gives -1, and text
        // such as "2.5" gives 2.5.
        std::string text = configuration.getParameterString("transform_scaling", "scale", true);
        produce("testprobe", text.empty() ? -1.0 : std::strtod(text.c_str(), nullptr));
    }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Probe(); }

#elif defined(ENGINE_BADDTOR)
// Its destructor throws after a computation.
class BadDestructor : public SimpleAlgorithm {
public:
    BadDestructor() : SimpleAlgorithm("engine_baddtor", {"rawimage"}, {"testf"}) {}
    // Destructors are implicitly noexcept, and a throw out of one would call std::terminate;
    // noexcept(false) lets the exception reach the caller.
    ~BadDestructor() noexcept(false) override
    {
        // ran_ is set only in run, so an instance destroyed without running does not throw.
        if (ran_)
            throw Orvex::OxError("destructor failed on purpose");
    }
    void run() override
    {
        ran_ = true;
        produce("testf", input("rawimage"));
    }

private:
    bool ran_ = false;
};
extern "C" OxAlgorithm* newAlgorithm() { return new BadDestructor(); }

#elif defined(ENGINE_ODDOUT)
// Throws something that is not a message when it is prepared for a job (registration gives it
// no configuration).
class OddOut : public SimpleAlgorithm {
public:
    OddOut() : SimpleAlgorithm("engine_oddout", {"rawimage"}, {"testodd"}) {}
    void prepare() override
    {
        // A thrown int carries no message; the check lets preparation without a configuration pass
        // through normally.
        if (!configuration.empty())
            throw 7;
        SimpleAlgorithm::prepare();
    }
    void run() override { produce("testodd", 1); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new OddOut(); }

#elif defined(ENGINE_CLEANING)
class Cleaning : public SimpleAlgorithm {
public:
    Cleaning()
        : SimpleAlgorithm("experimental_cleaning_agg", {"aggregatemaximage", "aggregateminimage", "rawimage"}, {"testclean"}) {}
    // Both aggregates go into one number, max times 1000 plus min: max 5 and min 2 give 5002.
    void run() override { produce("testclean", input("aggregatemaximage") * 1000 + input("aggregateminimage")); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Cleaning(); }

#elif defined(ENGINE_AGG_MAX) || defined(ENGINE_AGG_MIN)
#if defined(ENGINE_AGG_MAX)
// The build macro picks the name, output type and comparison, so one source yields both a maximum
// and a minimum aggregate.
#define AGG_NAME "transform_aggregate"
#define AGG_TYPE "aggregatemaximage"
#define AGG_BETTER(a, b) ((a) > (b))
#else
#define AGG_NAME "transform_aggregate2"
#define AGG_TYPE "aggregateminimage"
#define AGG_BETTER(a, b) ((a) < (b))
#endif
// Shared by every Aggregate in this library and read from outside through engine_aggregate_builds,
// hence the mutex.
static std::mutex buildsMutex;
static int builds = 0;
/// How many aggregates this library has delivered.
extern "C" int engine_aggregate_builds()
{
    std::lock_guard<std::mutex> lock(buildsMutex);
    return builds;
}
class Aggregate : public XalTransform {
public:
    Aggregate() : XalTransform(AGG_NAME) {}
    // Called with each input in turn, then once with nullptr to finish; only the final call sets a
    // result, and the return value is always nullptr.
    void* compute(OxDataWrapper<void>* input, std::set<std::string>&) override
    {
        if (input != nullptr) {
            double v = valueOf(input);
            // The first value is always taken through !seen_; for a maximum, inputs 3, 7 and 5
            // leave best_ at 7.
            if (!seen_ || AGG_BETTER(v, best_))
                best_ = v;
            seen_ = true;
            return nullptr;
        }
        // With no inputs seen, no result is set and the build count stays unchanged.
        if (seen_) {
            setResult(std::make_shared<EngineScalar>(AGG_TYPE, best_));
            std::lock_guard<std::mutex> lock(buildsMutex);
            ++builds;
        }
        return nullptr;
    }
    // A valueless scalar of the output type.
    std::shared_ptr<OxDataWrapper<void>> getSampleResult() override { return std::make_shared<EngineScalar>(AGG_TYPE); }

private:
    bool seen_ = false;
    double best_ = 0;
};
extern "C" XalTransform* newTransform() { return new Aggregate(); }

#elif defined(ENGINE_SCALING)
class Scaling : public XalTransform {
public:
    Scaling() : XalTransform("transform_scaling") {}
    void* compute(OxDataWrapper<void>* input, std::set<std::string>& tags) override
    {
        // The finishing call with nullptr produces nothing.
        if (input == nullptr)
            return nullptr;
        std::string text = configuration.getParameterString("transform_scaling", "scale", true);
        // A missing scale means 1: input 4 with scale 2.5 gives 10, and without a scale it stays
        // 4.
        double scale = text.empty() ? 1.0 : std::strtod(text.c_str(), nullptr);
        // Marks the result as scaled, the same tag Prescaled's output already carries.
        tags.insert("scaled");
        return new double(valueOf(input) * scale);
    }
};
extern "C" XalTransform* newTransform() { return new Scaling(); }

#elif defined(ENGINE_NEGATE)
class Negate : public XalTransform {
public:
    Negate() : XalTransform("engine_negate") {}
    void* compute(OxDataWrapper<void>* input, std::set<std::string>&) override
    {
        return input ? new double(-valueOf(input)) : nullptr;
    }
};
extern "C" XalTransform* newTransform() { return new Negate(); }

#elif defined(ENGINE_MAKER)
class Maker : public XalTransform {
public:
    Maker() : XalTransform("engine_maker") {}
    // Needs no input: compute ignores its arguments and sets the fixed result 42.
    bool needsInput() override { return false; }
    void* compute(OxDataWrapper<void>*, std::set<std::string>&) override
    {
        setResult(std::make_shared<EngineScalar>("testmade", 42.0));
        return nullptr;
    }
    std::shared_ptr<OxDataWrapper<void>> getSampleResult() override { return std::make_shared<EngineScalar>("testmade"); }
};
extern "C" XalTransform* newTransform() { return new Maker(); }

#elif defined(ENGINE_WRONGTYPE)
// Declares the output testwrong but hands over an object of another type (a raw image) under its
// key, as a faulty plug-in might.
class WrongType : public SimpleAlgorithm {
public:
    WrongType() : SimpleAlgorithm("engine_wrongtype", {"rawimage"}, {"testwrong"}) {}
    void run() override
    {
        produce("testwrong", input("rawimage"));
        auto other = std::make_shared<EngineScalar>("rawimage", 99.0);
        // The replacement takes over the object and source ids of the produced testwrong, so only
        // its type differs from what was declared.
        other->setObjectId(producedOutputs["testwrong"]->getObjectId());
        other->setSourceId(producedOutputs["testwrong"]->getSourceId());
        producedOutputs["testwrong"] = other;
    }
};
extern "C" OxAlgorithm* newAlgorithm() { return new WrongType(); }

#elif defined(ENGINE_GATE)
// An algorithm whose run blocks until the test lets it pass, through the functions below.
static std::mutex gateMutex;
// Notified on every entry, release and open; runs wait on it for a pass and the test functions for
// entries.
static std::condition_variable gateChanged;
// Runs that have entered since the last reset.
static int gateEntered = 0;
// Passes still available; each waiting run that leaves while the gate is closed uses one.
static int gatePermits = 0;
// Once set, every run passes without using a permit, until engine_gate_reset.
static bool gateOpen = false;
// Raw values of runs in entry order, e.g. "3,5".
static std::string gateOrder;
// Scheduling policy seen by the latest run; -1 until a run records one.
static int gatePolicy = -1;
static int gateNice = 0;

/// Scheduling policy and nice value of the thread of the latest run.
extern "C" void engine_gate_sched(int* policy, int* nice)
{
    std::lock_guard<std::mutex> lock(gateMutex);
    *policy = gatePolicy;
    *nice = gateNice;
}

extern "C" void engine_gate_reset()
{
    std::lock_guard<std::mutex> lock(gateMutex);
    gateEntered = 0;
    gatePermits = 0;
    gateOpen = false;
    gateOrder.clear();
}
/// Waits until at least n runs have entered the gate (at most timeoutMs); returns the count.
extern "C" int engine_gate_wait_entered(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(gateMutex);
    // The predicate guards against spurious wakeups; the current count is returned whether the
    // wait ended by reaching n or by timeout.
    gateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [n] { return gateEntered >= n; });
    return gateEntered;
}
extern "C" int engine_gate_entered()
{
    std::lock_guard<std::mutex> lock(gateMutex);
    return gateEntered;
}
/// Lets n waiting (or future) runs pass.
extern "C" void engine_gate_release(int n)
{
    std::lock_guard<std::mutex> lock(gateMutex);
    gatePermits += n;
    gateChanged.notify_all();
}
/// Lets every run pass from now on.
extern "C" void engine_gate_open()
{
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = true;
    gateChanged.notify_all();
}
/// The raw values of the runs in the order they entered, joined with ','.
extern "C" void engine_gate_order(char* buffer, int size)
{
    std::lock_guard<std::mutex> lock(gateMutex);
    // snprintf writes at most size - 1 characters plus the terminator, so a short buffer gets a
    // truncated list.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", gateOrder.c_str());
}

class Gate : public SimpleAlgorithm {
public:
    // No outputs: nothing made by this library is left in the project when the core goes.
    Gate() : SimpleAlgorithm("engine_gate", {"rawimage"}, {}) {}
    void run() override
    {
        double v = input("rawimage");
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        // getpriority may return -1 as a valid nice value, so errno is cleared first to tell it
        // from a failure.
        errno = 0;
        // Asks for the nice value of this thread, by its thread id, rather than of the whole
        // process.
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            gatePolicy = policy;
            gateNice = nice;
            char buf[32];
            // The first value is written without a comma and later ones with one: runs with 3 then
            // 5 give "3,5".
            std::snprintf(buf, sizeof buf, "%s%g", gateOrder.empty() ? "" : ",", v);
            gateOrder += buf;
            ++gateEntered;
            gateChanged.notify_all();
            // The bound only keeps a broken test from hanging forever.
            gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return gateOpen || gatePermits > 0; });
            // A permit is used only while the gate is closed; a run that times out with no permit
            // passes without taking one.
            if (!gateOpen && gatePermits > 0)
                --gatePermits;
        }
    }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Gate(); }

#elif defined(BENCH_WORK) || defined(BENCH_NOOP)
#if defined(BENCH_WORK)
#define BENCH_NAME "bench_work"
#define BENCH_OUT "benchwork"
#else
#define BENCH_NAME "bench_noop"
#define BENCH_OUT "benchnoop"
#endif
// A fixed amount of CPU work per image ([bench_work] iterations), or none.
class Bench : public SimpleAlgorithm {
public:
    Bench() : SimpleAlgorithm(BENCH_NAME, {"rawimage"}, {BENCH_OUT}) {}
    void run() override
    {
        double v = input("rawimage");
#if defined(BENCH_WORK)
        std::string text = configuration.getParameterString("bench_work", "iterations", true);
        // Without a configured count, one million iterations are done.
        long iterations = text.empty() ? 1000000 : std::strtol(text.c_str(), nullptr, 10);
        double acc = v;
        for (long i = 0; i < iterations; ++i)
            acc = std::sqrt(acc * acc + 1.0) * 0.999999;
        // The result of the loop becomes the output value, so the work feeds what is produced.
        v = acc;
#endif
        produce(BENCH_OUT, v);
    }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Bench(); }

#elif defined(ENGINE_CRASHER)
// Brings the process down in the middle of its step.
class Crasher : public SimpleAlgorithm {
public:
    Crasher() : SimpleAlgorithm("engine_crasher", {"rawimage"}, {"testcrash"}) {}
    // The signal is raised in the middle of the step, before anything is produced.
    void run() override { std::raise(SIGSEGV); }
};
extern "C" OxAlgorithm* newAlgorithm() { return new Crasher(); }

#else
#error "engineplugins.cpp: no plug-in selected"
#endif
