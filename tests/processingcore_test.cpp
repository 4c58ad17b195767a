// The job engine: admission and queue, completion tables, the rules of a job's steps, and the
// engine's own guarantees (counting, teardown, priorities, failed thread creation).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine_plugins/enginetypes.h"
#include "executionroadmap.h"
#include "idatastorage.h"
#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpconfigurationmanager.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"
#include "testlog.h"
#include "testutil.h"

using namespace Orvex;
using namespace Orvex::Kernel;
using enginetest::EngineScalar;
using enginetest::valueOf;
using xaltest::clearLog;
using xaltest::collectLog;
using xaltest::countLog;

namespace {

// Each test links this folder into its working directory as "algorithms", where the core loads its
// plug-ins from. The death test replaces that link with a real folder that holds only two
// libraries.
const std::string kPluginDir = std::string(XAL_TEST_PLUGIN_ROOT) + "/engine_plugins";

// Guards the two globals below, because asynchronous jobs call recordCallback on their own threads
// while the test thread reads the totals.
std::mutex callbackMutex;
int callbacks = 0;
// Shared by all tests in the process, so SetUp clears it. A family that finishes more than once
// keeps only the data set of its last callback.
std::map<std::string, std::map<std::string, std::string>> dataSets; // family -> final data set
// The user callback passed to every run. It counts each finished job, and it keeps the job's final
// type-to-id map only when the job carries a data set, so a job without one is counted but leaves
// dataSets as it was.
void recordCallback(OxProcessingCoreJob* job)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    ++callbacks;
    if (job->dataSet)
        dataSets[job->familyId] = job->dataSet->idsByType;
}
// Used to check that a throwing user callback is logged ("User callback failed on [family]") and
// that the family is still reported as completed.
void throwingCallback(OxProcessingCoreJob*)
{
    throw OxError("callback failed on purpose");
}
int callbackCount()
{
    // Read under the lock because job threads may be incrementing the count at the same moment.
    std::lock_guard<std::mutex> lock(callbackMutex);
    return callbacks;
}

/// Blocks until the condition holds (checked every millisecond, given up after 30 s).
template <typename Pred>
bool waitFor(Pred pred)
{
    // A fixed deadline, so that a hung engine fails the test instead of blocking it. Callers wrap
    // the result in ASSERT_TRUE.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Polls instead of waiting on a signal, because the engine exposes only counters, not
        // notifications.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// A storage that counts what the project hands it.
class CountingStorage : public IDataStorage {
public:
    // The base is given no collaborators. Only flush has an effect, and read hands back an empty
    // header rather than null.
    CountingStorage() : IDataStorage(nullptr, nullptr) {}
    void connect(std::string const&, bool, bool) override {}
    std::list<std::string> getDataIds() override { return {}; }
    void write(std::shared_ptr<XalDataHeader>) override {}
    std::shared_ptr<XalDataHeader> read(std::string const&) override { return std::make_shared<XalDataHeader>(); }
    // Counted atomically because the save may run on a job thread, which the thread-noting
    // subclass below checks.
    void flush(bool, bool) override { ++flushes; }
    bool isEmpty() override { return false; }
    std::atomic<int> flushes{0};
};

// One roadmap entry. roadmap() turns a non-empty type into a transform step on that input type,
// and an empty type into a plain algorithm step.
struct Step {
    std::string op;
    std::string type; // transform input type; empty for an algorithm step
};

class ProcessingCoreTest : public xaltest::TempDirTest {
protected:
    // The order matters: the configuration "cfg" must exist before the core and the project use
    // it, and the project needs the core's data factory.
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        // A relative link, so every test sees its own "algorithms" folder inside its temporary
        // directory.
        ASSERT_EQ(symlink(kPluginDir.c_str(), "algorithms"), 0);
        clearLog();
        {
            // The callback globals outlive each test, so they are reset here before any job can
            // touch them.
            std::lock_guard<std::mutex> lock(callbackMutex);
            callbacks = 0;
            dataSets.clear();
        }
        // No output stream, but every line at LLCONFIG and above reaches collectLog, so countLog
        // can count logged texts.
        logger = new OxLogger();
        logger->setStream(nullptr);
        logger->subscribe(&collectLog, LogLevel::LLCONFIG);
        configurations = new OxConfigurationManager(logger);
        setConfig(1);
        core = new OxProcessingCore(logger, configurations);
        project = new OxProject(dir() + "/project.xml", logger, core->getAlgorithmManager()->getDataFactory());
        project->setConfig(configurations->getConfiguration("cfg"));
        // RTLD_NOLOAD returns a handle only if the gate library is already in the process, which
        // means the core has loaded it. The handle reaches the gate's own control functions, whose
        // state is shared with the plug-in instance the engine runs.
        gate = dlopen((kPluginDir + "/libengine_gate.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(gate, nullptr);
        // The gate library stays loaded across tests in one process, so its counters and recorded
        // order are cleared here.
        gateFn<void (*)()>("engine_gate_reset")();
    }

    void TearDown() override
    {
        // The gate is opened first so that any job still blocked in it can finish; shutdown would
        // otherwise wait on it. dlclose only drops the extra reference taken by RTLD_NOLOAD.
        if (gate != nullptr) {
            gateFn<void (*)()>("engine_gate_open")();
            dlclose(gate);
        }
        // core is null when a test has already destroyed it itself.
        if (core != nullptr) {
            core->shutdown();
        }
        // Objects made by plug-ins go before the core closes their libraries.
        delete project;
        // The logger goes last because the core, the project and the configuration manager were
        // all given it.
        delete core;
        delete configurations;
        delete logger;
        xaltest::TempDirTest::TearDown();
    }

    /// The configuration "cfg"; a pool size of -100 leaves the key out.
    void setConfig(int poolSize)
    {
        // Each call replaces "cfg" as a whole, so a test can change the pool size before its run.
        // serialize_to points into the temporary folder.
        OxConfiguration conf;
        conf.setParameter<std::string>("core", "serialize_to", dir() + "/");
        if (poolSize != -100)
            conf.setParameter<int>("core", "thread_pool_size", poolSize);
        configurations->addConfiguration("cfg", conf);
    }

    template <typename F>
    F gateFn(char const* name)
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        void* sym = dlsym(gate, name);
        EXPECT_NE(sym, nullptr) << name;
        return reinterpret_cast<F>(sym);
    }
    // Blocks until n jobs in total have entered the gate or 30000 ms have passed, and returns how
    // many had entered. The tests compare that count with n.
    int gateWait(int n) { return gateFn<int (*)(int, int)>("engine_gate_wait_entered")(n, 30000); }
    // Lets n of the jobs waiting in the gate go on.
    void gateRelease(int n) { gateFn<void (*)(int)>("engine_gate_release")(n); }
    std::string gateOrder()
    {
        // Copies the gate's record of the order in which jobs entered. Each sample image's value
        // is its index, so "1,2,3" means images 1, 2 and 3 entered in that order.
        char buf[256];
        gateFn<void (*)(char*, int)>("engine_gate_order")(buf, sizeof buf);
        return buf;
    }

    // Puts one scalar object into the project under a fresh id, with the family as its source id.
    // The "sequence" metadata is what the aggregate tests group families by, and it defaults to
    // "seq".
    std::string addData(std::string const& family, std::string const& type, double value,
        DataRole role = dr_prod, std::string const& sequence = "seq")
    {
        auto object = std::make_shared<EngineScalar>(type, value);
        object->setObjectId(OxHelper::generateObjectId(type));
        object->setSourceId(family);
        object->setDataRole(role);
        object->getMetadata()["sequence"] = sequence;
        project->setData(object, false);
        return object->getObjectId();
    }

    // By default the scope is every family of the project. The preview tests narrow it with
    // setScopeFamily after this returns.
    OxExecutionRoadMap roadmap(std::vector<Step> const& steps, DataRole role = dr_prod)
    {
        OxExecutionRoadMap rm;
        rm.setProject(project);
        rm.setAlgorithmManager(core->getAlgorithmManager());
        rm.setDataRole(role);
        rm.setScopeAll();
        for (Step const& s : steps) {
            // The third argument true marks the step as a transform of the given type rather than
            // an algorithm step.
            if (s.type.empty())
                rm.getSteps().push_back(ExecutionStep(s.op));
            else
                rm.getSteps().push_back(ExecutionStep(s.op, s.type, true));
        }
        return rm;
    }

    std::string runSync(OxExecutionRoadMap& rm)
    {
        // The roadmap is registered first, because the ticket it returns is the key that
        // getResults, getFailures and the completed-family list use for this run.
        std::string ticket = core->registerRoadmap(&rm);
        core->computeOutputSync(project, rm, &recordCallback, "cfg", nullptr);
        return ticket;
    }

    // Returns before the jobs end. The optional storage lets a test count the core's saves.
    std::string runAsync(OxExecutionRoadMap& rm, IDataStorage* storage = nullptr)
    {
        std::string ticket = core->registerRoadmap(&rm);
        core->computeOutput(project, rm, &recordCallback, "cfg", storage, 0);
        return ticket;
    }

    // A fatal failure here only leaves waitIdle, not the calling test; later checks still run and
    // report their own failures.
    void waitIdle() { ASSERT_TRUE(waitFor([this] { return core->getNumberOfOutstandingJobs() == 0; })); }

    /// A pool of two and `images` raw images (/img/1.jpg, ...), run through the gate: returns once
    /// the first two wait in it, the others queued.
    void startGatedRunOnTwoThreads(int images)
    {
        // A pool of two, and each image's value equals its index, so the gate's order tells which
        // images ran.
        setConfig(2);
        for (int i = 1; i <= images; ++i)
            addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
        OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
        runAsync(rm);
        // Two jobs are inside the gate and the remaining images wait in the queue.
        ASSERT_EQ(gateWait(2), 2);
    }

    /// The results of (ticket, family) as type -> value, in storage order.
    std::vector<std::pair<std::string, double>> results(std::string const& ticket, std::string const& family)
    {
        // An id that no longer resolves to an object shows up as ("?", -999), so the comparison
        // fails with a readable value instead of crashing.
        std::list<std::string> ids;
        core->getResults(ticket, family, ids);
        std::vector<std::pair<std::string, double>> out;
        for (auto const& id : ids) {
            auto object = project->getDataWrapper(id, false);
            out.emplace_back(object ? object->getTypeName() : "?", object ? valueOf(object.get()) : -999);
        }
        return out;
    }

    std::shared_ptr<OxDataWrapper<void>> current(std::string const& family, std::string const& type, DataRole role)
    {
        // An empty id means the family has no object of that type and role; the null result lets
        // tests write EXPECT_FALSE(current(...)).
        std::string id = project->getProperDataFromFamily(family, type, role);
        return id.empty() ? nullptr : project->getDataWrapper(id, false);
    }

    OxLogger* logger = nullptr;
    OxConfigurationManager* configurations = nullptr;
    OxProcessingCore* core = nullptr;
    OxProject* project = nullptr;
    void* gate = nullptr;
};

// Shorthand for the (type, value) lists that results() returns.
typedef std::vector<std::pair<std::string, double>> Results;

// ---- performing a job ------------------------------------------------------------------------

TEST_F(ProcessingCoreTest, LaterStepConsumesThisJobsOutputAndUnknownOperatorIsSkipped)
{
    // The raw value is 5 and an older testa of 100 is already there. step1 makes testa 6, and
    // step2 makes 60 = 6 × 10, which shows that step2 read this job's 6 and not the stored 100.
    addData("/img/a.jpg", "rawimage", 5);
    addData("/img/a.jpg", "testa", 100); // an older object of the type the first step makes
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}, {"no_such_operator", ""}, {"engine_step2", ""}});
    std::string ticket = runSync(rm);

    EXPECT_EQ(results(ticket, "/img/a.jpg"), (Results{{"testa", 6}, {"testb", 60}}));
    // The unknown operator is logged once and skipped; step2 still runs after it.
    EXPECT_EQ(countLog("Erroneous execution roadmap: the operation is not known; step [no_such_operator]"), 1);
    auto b = current("/img/a.jpg", "testb", dr_prod);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getSourceId(), "/img/a.jpg");
    EXPECT_EQ(b->getDataRole(), dr_prod);
    std::list<std::pair<std::string, std::string>> done;
    // The first call hands over the completed (ticket, family) pairs, and the second comes back
    // empty, so the list is drained as it is read.
    core->getCompletedFamilyIds(done);
    EXPECT_EQ(done, (std::list<std::pair<std::string, std::string>>{{ticket, "/img/a.jpg"}}));
    core->getCompletedFamilyIds(done);
    EXPECT_TRUE(done.empty());
}

TEST_F(ProcessingCoreTest, FailingStepsAreLoggedAndTheNextStepRuns)
{
    addData("/img/a.jpg", "rawimage", 5);
    // Four steps on the raw value 5. testf comes from engine_baddtor, whose results are kept
    // although its destructor throws, and step1 still makes testa 6.
    OxExecutionRoadMap rm = roadmap({{"engine_thrower", ""}, {"engine_half", ""}, {"engine_baddtor", ""}, {"engine_step1", ""}});
    std::string ticket = runSync(rm);

    // The throwing run yields nothing, the half-producing step stores neither output, the
    // throwing destructor is only logged.
    EXPECT_EQ(results(ticket, "/img/a.jpg"), (Results{{"testf", 5}, {"testa", 6}}));
    EXPECT_EQ(countLog("Algorithm crashed"), 1);
    // The plug-in's own explanation follows, so that the user can tell why.
    EXPECT_EQ(countLog("thrower failed on purpose; step [engine_thrower], image (/img/a.jpg)"), 1);
    EXPECT_EQ(countLog("Requested produced output {teste}"), 1);
    EXPECT_EQ(countLog("destructor failed on purpose"), 1);
    // Only the throwing step and step1 are expected to log a timing line; engine_half, whose
    // output check fails, logs none.
    EXPECT_EQ(countLog("engine_thrower", "sec @ (a.jpg)"), 1);
    EXPECT_EQ(countLog("engine_half", "sec @ ("), 0);
    EXPECT_EQ(countLog("engine_step1", "sec @ (a.jpg)"), 1);
    EXPECT_FALSE(current("/img/a.jpg", "testd", dr_prod));

    // Every error line names the step and the image; the run's list has one entry per failed
    // step (the throwing destructor's step stored its results: logged, not listed).
    std::string const names = "step [engine_thrower], image (/img/a.jpg)";
    EXPECT_EQ(countLog("Algorithm crashed", names), 1);
    EXPECT_EQ(countLog("thrower failed on purpose", names), 1);
    EXPECT_EQ(countLog("Requested produced output {teste}", "step [engine_half], image (/img/a.jpg)"), 1);
    EXPECT_EQ(countLog("destructor failed on purpose", "step [engine_baddtor], image (/img/a.jpg)"), 1);
    // One entry per failed step, in the order the steps ran, with the image, the algorithm and the
    // message.
    std::list<OxStepFailure> failures = core->getFailures(ticket);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures.front().imagePath, "/img/a.jpg");
    EXPECT_EQ(failures.front().algorithm, "engine_thrower");
    EXPECT_EQ(failures.front().message, "Algorithm crashed: thrower failed on purpose");
    EXPECT_EQ(failures.back().imagePath, "/img/a.jpg");
    EXPECT_EQ(failures.back().algorithm, "engine_half");
    EXPECT_EQ(failures.back().message.rfind("Requested produced output {teste} was not actually produced", 0), 0u);
    // An unknown ticket gives an empty list, not an error.
    EXPECT_TRUE(core->getFailures("job-unknown").empty());
}

TEST_F(ProcessingCoreTest, OutputOfAnotherTypeThanItsKeyIsRefused)
{
    // The id is kept to show that the raw image is not replaced or archived by the refused output.
    std::string raw = addData("/img/a.jpg", "rawimage", 5);
    OxExecutionRoadMap rm = roadmap({{"engine_wrongtype", ""}, {"engine_step1", ""}});
    std::string ticket = runSync(rm);
    // Nothing of the faulty step is stored and nothing is archived: the next step runs on the
    // family's own raw image.
    EXPECT_EQ(countLog("output {testwrong} holds data of type {rawimage}; it is refused; step [engine_wrongtype]"), 1);
    // Still the same object, so step1's 6 = 5 + 1 was computed from it.
    EXPECT_EQ(project->getProperDataFromFamily("/img/a.jpg", "rawimage", dr_prod), raw);
    EXPECT_EQ(results(ticket, "/img/a.jpg"), (Results{{"testa", 6}}));
    EXPECT_FALSE(current("/img/a.jpg", "testwrong", dr_prod));
}

TEST_F(ProcessingCoreTest, OtherExceptionInAStepCleansTheFamilysPreviews)
{
    // A preview testa of 9 exists, so the test can see whether the clean-up after a non-standard
    // exception archives the family's previews.
    addData("/img/a.jpg", "rawimage", 5);
    addData("/img/a.jpg", "testa", 9, dr_preview);
    OxExecutionRoadMap rm = roadmap({{"engine_oddout", ""}, {"engine_step1", ""}});
    std::string ticket = runSync(rm);
    EXPECT_EQ(countLog("Computation error"), 1);
    // Not a standard exception: the line still names the step and the image.
    EXPECT_EQ(countLog("Computation error; step [engine_oddout], image (/img/a.jpg)"), 1);
    std::list<OxStepFailure> failures = core->getFailures(ticket);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().algorithm, "engine_oddout");
    EXPECT_EQ(failures.front().message, "Computation error");
    // The preview is gone while the production testa of the next step is there.
    EXPECT_FALSE(current("/img/a.jpg", "testa", dr_preview)); // archived by the clean-up
    EXPECT_TRUE(current("/img/a.jpg", "testa", dr_prod));     // the next step ran
}

// Plug-in code that fails with exceptions of the standard library (OpenCV's cv::Exception is one):
// their own texts reach the log.
class StdThrower : public OxAlgorithm {
public:
    // Where the plug-in throws: in run, in a job's prepare, or in the destructor after a run.
    enum Where { InRun, InPrepare, InDestructor };
    StdThrower(char const* name, Where where) : OxAlgorithm(name), where_(where) {}
    // noexcept(false) is required for the throw below to leave the destructor; an implicitly
    // noexcept destructor would call std::terminate instead.
    ~StdThrower() noexcept(false) override
    {
        // Only after a run, so the prototypes the test creates and destroys without running never
        // throw.
        if (ran_ && where_ == InDestructor)
            throw std::length_error("released twice");
    }
    void prepare() override
    {
        // Registration prepares without a configuration; a job's operator has one.
        if (where_ == InPrepare && !configuration.empty())
            throw std::bad_alloc();
        // One required raw image and one output named "<name>_out", so each of the three steps can
        // be placed in the same roadmap.
        requiredInputs["rawimage"].reset();
        mockedInputs["rawimage"] = std::make_shared<EngineScalar>("rawimage");
        mockedOutputs[getName() + "_out"] = std::make_shared<EngineScalar>(getName() + "_out");
    }
    void run() override
    {
        ran_ = true;
        if (where_ == InRun)
            throw std::runtime_error("matrix sizes differ");
        // Reached only by std_prepare's and std_dtor's instances, because std_run throws before
        // it.
        setProducedOutput(std::make_shared<EngineScalar>(getName() + "_out"), new double(1));
    }

private:
    Where where_;
    bool ran_ = false;
};
// Factories for the algorithm manager; each call makes a fresh instance.
OxAlgorithm* newStdRun() { return new StdThrower("std_run", StdThrower::InRun); }
OxAlgorithm* newStdPrepare() { return new StdThrower("std_prepare", StdThrower::InPrepare); }
OxAlgorithm* newStdDestructor() { return new StdThrower("std_dtor", StdThrower::InDestructor); }

TEST_F(ProcessingCoreTest, StandardExceptionsOfPluginsAreLoggedWithTheirText)
{
    // Each prototype is only used while it is registered and is destroyed at the end of its
    // iteration; it never ran, so the destructor does not throw.
    for (auto factory : {&newStdRun, &newStdPrepare, &newStdDestructor}) {
        std::unique_ptr<OxAlgorithm> prototype(factory());
        core->getAlgorithmManager()->registerAlgorithm(prototype.get(), factory);
    }
    addData("/img/a.jpg", "rawimage", 5);
    addData("/img/a.jpg", "testa", 9, dr_preview);
    // A preview testa of 9 is there as well; std_prepare's computation error must archive it.
    OxExecutionRoadMap rm = roadmap({{"std_run", ""}, {"std_prepare", ""}, {"std_dtor", ""}, {"engine_step1", ""}});
    runSync(rm);

    // The three exception sites are logged differently: in run "Algorithm crashed", in prepare
    // "Computation error", in the destructor "Inner error". Each line carries the exception's own
    // text and the step's name.
    EXPECT_EQ(countLog("Algorithm crashed"), 1);
    EXPECT_EQ(countLog("matrix sizes differ; step [std_run]"), 1);
    // Not a message of the plug-in: still a computation error that cleans the family's previews.
    EXPECT_EQ(countLog("Computation error"), 1);
    EXPECT_EQ(countLog("std::bad_alloc; step [std_prepare]"), 1);
    EXPECT_FALSE(current("/img/a.jpg", "testa", dr_preview));
    EXPECT_EQ(countLog("Inner error"), 1);
    EXPECT_EQ(countLog("released twice; step [std_dtor]"), 1);
    // std_dtor's output is kept although its destructor threw, and step1 still runs after all
    // three.
    EXPECT_TRUE(current("/img/a.jpg", "std_dtor_out", dr_prod));
    EXPECT_TRUE(current("/img/a.jpg", "testa", dr_prod));
}

// Replaces the family's "testa" while it computes "testb" from the older one, as a scale corrected
// while a run uses it.
OxProject* replacingProject = nullptr;
// replacingProject is a global because the manager builds the algorithm through a plain factory
// with no arguments. During its run the algorithm stores a new production testa of 7 for the
// family of its input, then produces testb and testc, both computed from the testa that was
// replaced.
class InputReplacer : public OxAlgorithm {
public:
    InputReplacer() : OxAlgorithm("input_replacer") {}
    void prepare() override
    {
        requiredInputs["testa"].reset();
        mockedInputs["testa"] = std::make_shared<EngineScalar>("testa");
        mockedOutputs["testb"] = std::make_shared<EngineScalar>("testb");
        mockedOutputs["testc"] = std::make_shared<EngineScalar>("testc");
    }
    void run() override
    {
        // A fresh id and the same family, so the project treats it as the family's new current
        // testa.
        auto corrected = std::make_shared<EngineScalar>("testa", 7.0);
        corrected->setObjectId(OxHelper::generateObjectId("testa"));
        corrected->setSourceId(requiredInputs["testa"]->getSourceId());
        corrected->setDataRole(dr_prod);
        replacingProject->setResult("job_user", corrected);
        setProducedOutput(std::make_shared<EngineScalar>("testb"), new double(1));
        setProducedOutput(std::make_shared<EngineScalar>("testc"), new double(2));
    }
};
OxAlgorithm* newInputReplacer() { return new InputReplacer(); }

// A result whose input was replaced while it was computed is not stored, and the run's list of
// failures says so: the image needs another run.
TEST_F(ProcessingCoreTest, AResultWhoseInputChangedDuringTheRunIsListedWithTheFailures)
{
    // The prototype only serves registration; the manager calls the factory to make each job's
    // instance.
    std::unique_ptr<OxAlgorithm> prototype(newInputReplacer());
    core->getAlgorithmManager()->registerAlgorithm(prototype.get(), &newInputReplacer);
    // Must be set before the run, because the algorithm writes through this pointer.
    replacingProject = project;
    addData("/img/a.jpg", "rawimage", 5);
    addData("/img/b.jpg", "rawimage", 5);
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}, {"input_replacer", ""}});
    std::string ticket = runSync(rm);

    EXPECT_FALSE(current("/img/a.jpg", "testb", dr_prod));
    // Only step1's testa 6 stays for a; both results of the replacing step are dropped.
    EXPECT_EQ(results(ticket, "/img/a.jpg"), (Results{{"testa", 6}}));
    std::list<OxStepFailure> failures = core->getFailures(ticket);
    // Two families, each dropping testb and testc: four entries, in order a/testb, a/testc, then
    // b's two.
    ASSERT_EQ(failures.size(), 4u);
    std::string const message = "Result {testb} is dropped: its input {testa} was changed during the run; run it again";
    EXPECT_EQ(failures.front().imagePath, "/img/a.jpg");
    EXPECT_EQ(failures.front().algorithm, "input_replacer");
    EXPECT_EQ(failures.front().message, message);
    EXPECT_EQ(std::next(failures.begin())->message,
        "Result {testc} is dropped: its input {testa} was changed during the run; run it again");
    EXPECT_EQ(failures.back().imagePath, "/img/b.jpg");
    EXPECT_EQ(countLog(message + "; step [input_replacer], image (/img/a.jpg)"), 1);
}

TEST_F(ProcessingCoreTest, TransformStepsWithAndWithoutInput)
{
    addData("/img/a.jpg", "rawimage", 5);
    // The first negate finds no testa and is skipped; maker makes testmade without any input;
    // step1 makes testa 6; the second negate makes -6; and step2 makes -60 from the negated
    // object.
    OxExecutionRoadMap rm = roadmap({{"engine_negate", "testa"}, {"engine_maker", "testmade"},
        {"engine_step1", ""}, {"engine_negate", "testa"}, {"engine_step2", ""}});
    // The missing-input message also goes to stdout, so stdout is captured and checked besides the
    // log.
    testing::internal::CaptureStdout();
    std::string ticket = runSync(rm);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("Incorrect state: family is lacking data to transform (testa)\n"), std::string::npos);
    EXPECT_EQ(countLog("Incorrect state: family is lacking data to transform (testa)"), 1);
    // The negated object replaces testa in the job's data set, so step2 sees it.
    EXPECT_EQ(results(ticket, "/img/a.jpg"), (Results{{"testmade", 42}, {"testa", 6}, {"testa", -6}, {"testb", -60}}));
}

TEST_F(ProcessingCoreTest, PreviewReusesExistingPreviewOutputsExceptInTheLastStep)
{
    // How an existing preview was made, as its history tells.
    enum Made { current, none, otherInput, otherAlgorithm, otherParameter, unknownParameter };
    // Inside this test the enumerator `current` hides the fixture's current() helper, which is why
    // that helper is not called here.
    struct Case {
        bool previewA, previewB;
        Made madeA;
        Results expected;
    };
    // The raw value is 5; existing previews hold 70 (testa) and 700 (testb). A preview is reused
    // only when it was made by the step's algorithm, from the inputs the step has now, with the
    // parameters the configuration holds now; a step computed again makes the next one run too.
    std::vector<Case> cases = {
        {true, true, current, {{"testa", 70}, {"testb", 700}, {"testprobe", -1}}},
        {true, false, current, {{"testa", 70}, {"testb", 700}, {"testprobe", -1}}},
        {false, false, current, {{"testa", 6}, {"testb", 60}, {"testprobe", -1}}},
        {true, true, none, {{"testa", 6}, {"testb", 60}, {"testprobe", -1}}},
        {true, true, otherInput, {{"testa", 6}, {"testb", 60}, {"testprobe", -1}}},
        {true, true, otherAlgorithm, {{"testa", 6}, {"testb", 60}, {"testprobe", -1}}},
        {true, true, otherParameter, {{"testa", 6}, {"testb", 60}, {"testprobe", -1}}},
        {true, true, unknownParameter, {{"testa", 6}, {"testb", 60}, {"testprobe", -1}}},
    };
    // The configuration holds "1.50"; the preview's history holds "1.5". The cases expect reuse,
    // so the two must count as the same value.
    OxConfiguration conf = configurations->getConfiguration("cfg");
    conf.setParameter<std::string>("engine_step1", "level", "1.50");
    configurations->addConfiguration("cfg", conf);
    // Builds a preview with a history that tells how it was made, unless the made-kind is none, in
    // which case it gets no history at all.
    auto addPreview = [&](std::string const& family, std::string const& type, double value, Made made,
                          std::string const& algorithm, std::string const& inputType, std::string const& input) {
        auto object = std::make_shared<EngineScalar>(type, value);
        object->setObjectId(OxHelper::generateObjectId(type));
        object->setSourceId(family);
        object->setDataRole(dr_preview);
        OxpExecutionHistoryRecord history;
        history.type_name = type;
        // Only otherAlgorithm changes the maker's name; the other kinds keep the step's own
        // algorithm.
        history.algorithm_name = made == otherAlgorithm ? "engine_other" : algorithm;
        history.inputs[inputType] = input;
        if (made == otherParameter)
            history.parameters["level"] = "2";
        else if (made == unknownParameter)
            history.parameters["speed"] = "2";
        else if (type == "testa")
            history.parameters["level"] = "1.5"; // as the plug-in writes the configuration's 1.50
        if (made != none)
            object->setHistory(history);
        project->setData(object, false);
        return object->getObjectId();
    };
    int n = 0;
    for (Case const& c : cases) {
        std::string family = "/img/f" + std::to_string(n++) + ".jpg";
        std::string madeFrom = addData(family, "rawimage", 5);
        // For otherInput the preview is recorded as made from a second raw image of 4, whose
        // header is then removed, so the family is left with the raw image of 5 that the step
        // would use now.
        if (c.madeA == otherInput) {
            // Made from an image that the family had before: it was replaced since.
            madeFrom = addData(family, "rawimage", 4);
            project->removeHeader(madeFrom, false);
        }
        std::string a = c.previewA ? addPreview(family, "testa", 70, c.madeA, "engine_step1", "rawimage", madeFrom) : "";
        // When there is no preview testa, a is empty and no testb is added either.
        std::string b = c.previewB ? addPreview(family, "testb", 700, current, "engine_step2", "testa", a) : "";
        OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}, {"engine_step2", ""}, {"engine_probe", ""}}, dr_preview);
        rm.setScopeFamily(family);
        std::string ticket = runSync(rm);
        EXPECT_EQ(results(ticket, family), c.expected) << family;
        std::list<std::string> ids;
        core->getResults(ticket, family, ids);
        // When testa is reused, step2 multiplies the reused 70 by 10 and gets 700, even in the
        // second case, where no preview testb existed.
        if (c.previewA && c.madeA == current) {
            EXPECT_EQ(ids.front(), a) << "reused, not recomputed";
        }
        if (c.previewB && c.madeA == current) {
            EXPECT_EQ(*std::next(ids.begin()), b);
        }
        // A rejected testa preview means both ids are new: step1 made 6 and step2 made 60 from it.
        if (c.previewA && c.madeA != current) {
            EXPECT_NE(ids.front(), a) << "made again: " << family;
            EXPECT_NE(*std::next(ids.begin()), b) << "made again from the new testa: " << family;
        }
        // Every result of a preview run carries the preview role, whether reused or computed.
        for (auto const& id : ids)
            EXPECT_EQ(project->getDataWrapper(id, false)->getDataRole(), dr_preview);
    }
    // A reused step still logs its timing line.
    EXPECT_EQ(countLog("engine_step1", "sec @ ("), int(cases.size()));

    // The last step always runs.
    addData("/img/last.jpg", "rawimage", 5);
    // Only one step, which is also the last, so the preview of 70 is not reused: the expected
    // value is 6 = 5 + 1.
    std::string old = addData("/img/last.jpg", "testa", 70, dr_preview);
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}}, dr_preview);
    rm.setScopeFamily("/img/last.jpg");
    std::string ticket = runSync(rm);
    EXPECT_EQ(results(ticket, "/img/last.jpg"), (Results{{"testa", 6}}));
}

TEST_F(ProcessingCoreTest, ScalableOutputsAreRescaledWithTheFamilysMetricScale)
{
    struct Case {
        std::string family;
        // Scale 1 stores a metric scale of 0.5, and scale 2 stores a scale object with no value,
        // which the expectations treat like no scale at all.
        int scale; // 0: none, 1: 0.5, 2: an object without payload
        double length, probe;
    };
    // For a, the raw value 8 becomes a testlength of 8 × 0.5 = 4 and the probe sees 0.5; b and c
    // keep 8, and the probe reports -1.
    std::vector<Case> cases = {{"/img/a.jpg", 1, 4, 0.5}, {"/img/b.jpg", 0, 8, -1}, {"/img/c.jpg", 2, 8, -1}};
    for (Case const& c : cases) {
        addData(c.family, "rawimage", 8);
        if (c.scale == 1)
            addData(c.family, "metricscaleparameter", 0.5);
        if (c.scale == 2) {
            auto empty = std::make_shared<EngineScalar>("metricscaleparameter");
            empty->setObjectId(OxHelper::generateObjectId("metricscaleparameter"));
            empty->setSourceId(c.family);
            empty->setDataRole(dr_prod);
            project->setData(empty, false);
        }
    }
    // engine_prescaled's testwidth is already tagged "scaled", so it keeps 8 even for the family
    // with a scale of 0.5.
    OxExecutionRoadMap rm = roadmap({{"engine_scalable", ""}, {"engine_probe", ""}, {"engine_prescaled", ""}});
    std::string ticket = runSync(rm);
    for (Case const& c : cases) {
        // The probe runs after the rescaling: it sees the scale in the job's configuration. An
        // output already tagged "scaled" keeps its value.
        EXPECT_EQ(results(ticket, c.family), (Results{{"testlength", c.length}, {"testprobe", c.probe}, {"testwidth", 8}}))
            << c.family;
    }
    // The rescaled object stays in the family and the production role, and it carries the "scaled"
    // tag.
    auto scaled = current("/img/a.jpg", "testlength", dr_prod);
    ASSERT_TRUE(scaled);
    EXPECT_TRUE(scaled->getMetadata().containsTag("scaled"));
    EXPECT_EQ(scaled->getSourceId(), "/img/a.jpg");
    EXPECT_EQ(scaled->getDataRole(), dr_prod);
    // Each job works on its own copy of the configuration.
    EXPECT_FALSE(configurations->getConfiguration("cfg").hasParameter("transform_scaling", "scale"));
}

TEST_F(ProcessingCoreTest, RescaledPreviewOutputsKeepThePreviewRole)
{
    addData("/img/a.jpg", "rawimage", 8);
    addData("/img/a.jpg", "metricscaleparameter", 0.5);
    // The rescaled result must replace the preview only; no production testlength may appear.
    OxExecutionRoadMap rm = roadmap({{"engine_scalable", ""}}, dr_preview);
    std::string ticket = runSync(rm);
    EXPECT_EQ(results(ticket, "/img/a.jpg"), (Results{{"testlength", 4}}));
    auto preview = current("/img/a.jpg", "testlength", dr_preview);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->getDataRole(), dr_preview);
    EXPECT_FALSE(current("/img/a.jpg", "testlength", dr_prod));
}

TEST_F(ProcessingCoreTest, AggregatesAreBuiltOncePerSequenceAndReused)
{
    // Two sequences. In these cases testclean equals the sequence's maximum × 1000 plus its
    // minimum: seqA gives 7 × 1000 + 3 = 7003, and seqB, with one image of 100, gives 100100.
    addData("/img/seqA/a1.jpg", "rawimage", 3, dr_prod, "seqA");
    addData("/img/seqA/a2.jpg", "rawimage", 7, dr_prod, "seqA");
    addData("/img/seqB/b1.jpg", "rawimage", 100, dr_prod, "seqB");
    // No raw image: its job stops at the aggregate step, so engine_maker does not run for it
    // either.
    addData("/img/odd.jpg", "testa", 1); // a family without a raw image
    OxExecutionRoadMap rm = roadmap({{"experimental_cleaning_agg", ""}, {"engine_maker", "testmade"}});
    std::string ticket = runSync(rm);

    EXPECT_EQ(results(ticket, "/img/seqA/a1.jpg"), (Results{{"testclean", 7003}, {"testmade", 42}}));
    EXPECT_EQ(results(ticket, "/img/seqA/a2.jpg"), (Results{{"testclean", 7003}, {"testmade", 42}}));
    EXPECT_EQ(results(ticket, "/img/seqB/b1.jpg"), (Results{{"testclean", 100100}, {"testmade", 42}}));
    // Without a raw image header the job ends at the aggregate step.
    EXPECT_TRUE(results(ticket, "/img/odd.jpg").empty());

    void* agg = dlopen((kPluginDir + "/libengine_agg_max.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(agg, nullptr);
    // Two builds: one for seqA, shared by its two families, and one for seqB.
    EXPECT_EQ(reinterpret_cast<int (*)()>(dlsym(agg, "engine_aggregate_builds"))(), 2);
    dlclose(agg);

    // The aggregate is stored under the sequence's name as its family, with the role dr_unknown.
    auto max = current("seqA", "aggregatemaximage", dr_prod);
    ASSERT_TRUE(max);
    EXPECT_EQ(valueOf(max.get()), 7);
    EXPECT_EQ(max->getDataRole(), dr_unknown);
    EXPECT_EQ(max->getSourceId(), "seqA");
    std::lock_guard<std::mutex> lock(callbackMutex);
    // The checks show a1's final data set holding the minimum aggregate and not the maximum.
    EXPECT_EQ(dataSets["/img/seqA/a1.jpg"].count("aggregatemaximage"), 0u);
    EXPECT_EQ(dataSets["/img/seqA/a1.jpg"].count("aggregateminimage"), 1u);
}

TEST_F(ProcessingCoreTest, AHalfStoredPairOfAggregatesIsBuiltAgain)
{
    // Only the maximum is there, as while another job is storing the pair: the step must not
    // run without a minimum.
    addData("/img/seqC/c1.jpg", "rawimage", 4, dr_prod, "seqC");
    addData("/img/seqC/c2.jpg", "rawimage", 9, dr_prod, "seqC");
    // A maximum of 999 without a minimum. Both are built again from the images, so the result is 9
    // × 1000 + 4 = 9004, not one made from 999.
    addData("seqC", "aggregatemaximage", 999, dr_prod, "seqC");
    OxExecutionRoadMap rm = roadmap({{"experimental_cleaning_agg", ""}});
    rm.setScopeFamily("/img/seqC/c1.jpg");
    std::string ticket = runSync(rm);
    EXPECT_EQ(results(ticket, "/img/seqC/c1.jpg"), (Results{{"testclean", 9004}}));
    EXPECT_EQ(countLog("Null data supplied"), 0);
}

TEST_F(ProcessingCoreTest, AggregatesAreBuiltOnceWhileJobsRunInParallel)
{
    // Four threads and six families of one sequence: the minimum must still be built only once.
    setConfig(4);
    for (int i = 0; i < 6; ++i)
        addData("/img/s/" + std::to_string(i) + ".jpg", "rawimage", i, dr_prod, "s");
    OxExecutionRoadMap rm = roadmap({{"experimental_cleaning_agg", ""}});
    std::string ticket = runAsync(rm);
    waitIdle();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(results(ticket, "/img/s/" + std::to_string(i) + ".jpg"), (Results{{"testclean", 5000}}));
    void* agg = dlopen((kPluginDir + "/libengine_agg_min.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(dlsym(agg, "engine_aggregate_builds"))(), 1);
    dlclose(agg);
}

TEST_F(ProcessingCoreTest, EmptyConfigurationAndEmptyRoadmapAreLogged)
{
    // One family, so the run still ends with one callback although there is neither a
    // configuration nor a step.
    addData("/img/a.jpg", "rawimage", 5);
    OxExecutionRoadMap rm = roadmap({});
    core->registerRoadmap(&rm);
    // A configuration name that was never added.
    core->computeOutputSync(project, rm, &recordCallback, "nothing_here", nullptr);
    EXPECT_EQ(countLog("Configuration (nothing_here) is empty"), 1);
    EXPECT_EQ(countLog("Roadmap is empty"), 1);
    EXPECT_EQ(callbackCount(), 1);
}

using ProcessingCoreDeathTest = ProcessingCoreTest;

// A plug-in that takes the process down leaves in the log on disk which of its steps was running
// on which image.
TEST_F(ProcessingCoreDeathTest, TheLogOnDiskNamesTheStepThatBroughtTheProcessDown)
{
    // A step that ends well, then the crashing one.
    ASSERT_EQ(unlink("algorithms"), 0);
    // Only step1 and the crasher are in the folder, so the core created inside the death block
    // loads just these two.
    ASSERT_EQ(mkdir("algorithms", 0770), 0);
    ASSERT_EQ(symlink((kPluginDir + "/libengine_step1.so").c_str(), "algorithms/libengine_step1.so"), 0);
    std::string const crasher = std::string(XAL_TEST_PLUGIN_ROOT) + "/engine_crash_plugins/libengine_crasher.so";
    ASSERT_EQ(symlink(crasher.c_str(), "algorithms/libengine_crasher.so"), 0);
    addData("/img/a.jpg", "rawimage", 5);
    // The block runs in a child process; the empty pattern accepts any output, and only the
    // process's death is required.
    EXPECT_DEATH(
        {
            OxProcessingCore crashing(logger, configurations);
            OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}, {"engine_crasher", ""}});
            rm.setAlgorithmManager(crashing.getAlgorithmManager());
            crashing.registerRoadmap(&rm);
            crashing.computeOutputSync(project, rm, &recordCallback, "cfg", nullptr);
            waitFor([&crashing] { return crashing.getNumberOfOutstandingJobs() == 0; });
        },
        "");
    // Written by the dying child in the shared working directory.
    std::string const text = xaltest::readFile("xal.log");
    ASSERT_FALSE(text.empty());
    // Searching from size − 2 skips the final newline: for "a\nb\n" the search finds the newline
    // at 1, so the last line is "b\n".
    std::string const lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    // The debug line that names the crashing step, its library and its image must be the last
    // thing written before the crash.
    EXPECT_NE(lastLine.find("DBG@core::Starting step [engine_crasher] of library (" +
                            path("algorithms/libengine_crasher.so") + ") on image (/img/a.jpg)"),
        std::string::npos)
        << text;
}

// ---- admission, queue and completion ---------------------------------------------------------

TEST_F(ProcessingCoreTest, PoolOfOneWhenAbsentRunsJobsInArrivalOrder)
{
    // The key is left out, and the pool size then reads as 1.
    setConfig(-100);
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    std::string ticket = runAsync(rm);
    EXPECT_EQ(core->getThreadPoolSize(), 1);
    // On the first pass, with left = 3, one job has entered, one is running, two are pending and
    // three are outstanding; each release lets the next one in.
    for (int left = 3; left > 0; --left) {
        ASSERT_EQ(gateWait(4 - left), 4 - left);
        EXPECT_EQ(core->getNumberOfRunningJobs(), 1);
        EXPECT_EQ(core->getNumberOfPendingJobs(), left - 1);
        EXPECT_EQ(core->getNumberOfOutstandingJobs(), left);
        gateRelease(1);
    }
    waitIdle();
    // With one thread the jobs run in the order they were queued, and families complete in that
    // order too.
    EXPECT_EQ(gateOrder(), "1,2,3");
    std::list<std::pair<std::string, std::string>> done;
    core->getCompletedFamilyIds(done);
    EXPECT_EQ(done, (std::list<std::pair<std::string, std::string>>{
                        {ticket, "/img/1.jpg"}, {ticket, "/img/2.jpg"}, {ticket, "/img/3.jpg"}}));
}

TEST_F(ProcessingCoreTest, PoolOfTwoRunsTwoAndQueuesTheRest)
{
    // Five images on a pool of two: two running and three queued.
    startGatedRunOnTwoThreads(5);
    EXPECT_EQ(core->getNumberOfRunningJobs(), 2);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 3);
    for (int done = 1; done <= 3; ++done) {
        gateRelease(1);
        // Each release frees one thread, and exactly one queued job enters the gate in its place.
        ASSERT_EQ(gateWait(2 + done), 2 + done);
        EXPECT_EQ(core->getNumberOfOutstandingJobs(), 5 - done);
    }
    gateRelease(2);
    waitIdle();
    // The first two jobs may enter in either order; each takes one digit and a comma, so the first
    // 4 characters are skipped.
    EXPECT_EQ(gateOrder().substr(4), "3,4,5"); // the first two in either order
}

TEST_F(ProcessingCoreTest, PreviewJobsMayUseTwiceThePool)
{
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    // A pool of 1 from SetUp, yet preview jobs may run two at a time.
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}}, dr_preview);
    runAsync(rm);
    ASSERT_EQ(gateWait(2), 2);
    EXPECT_EQ(core->getNumberOfRunningJobs(), 2);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 1);
    // A finishing job leaves one running, which is not below the pool of 1: nothing starts.
    gateRelease(1);
    // Waits until only one job is running before checking that the third is still queued.
    ASSERT_TRUE(waitFor([this] { return core->getNumberOfRunningJobs() == 1; }));
    EXPECT_EQ(core->getNumberOfPendingJobs(), 1);
    EXPECT_EQ(gateFn<int (*)()>("engine_gate_entered")(), 2);
    gateRelease(1);
    ASSERT_EQ(gateWait(3), 3);
    gateRelease(1);
    waitIdle();
}

TEST_F(ProcessingCoreTest, PoolSizeBelowOneCountsAsOne)
{
    // Zero is below one; the core logs it and uses 1.
    setConfig(0);
    addData("/img/1.jpg", "rawimage", 1);
    addData("/img/2.jpg", "rawimage", 2);
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    runAsync(rm);
    EXPECT_EQ(core->getThreadPoolSize(), 1);
    EXPECT_EQ(countLog("thread_pool_size 0 is below 1"), 1);
    ASSERT_EQ(gateWait(1), 1);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 1);
    gateRelease(2);
    waitIdle();
    EXPECT_EQ(callbackCount(), 2);
}

TEST_F(ProcessingCoreTest, TicketIsRefusedOnceOneOfItsJobsFinished)
{
    addData("/img/1.jpg", "rawimage", 1);
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    std::string ticket = runAsync(rm);
    ASSERT_EQ(gateWait(1), 1);
    // The ticket is still accepted while its only job runs, so this queues a second job; the gate
    // release below lets both through.
    EXPECT_NO_THROW(core->computeOutput(project, rm, &recordCallback, "cfg", nullptr, 0)); // nothing finished yet
    gateRelease(2);
    waitIdle();
    // Stdout is captured during the refused calls, and the captured text is thrown away.
    testing::internal::CaptureStdout();
    try {
        core->computeOutput(project, rm, &recordCallback, "cfg", nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (OxError const& e) {
        EXPECT_EQ(std::string(e.what()), "Unregistered/Aborted roadmap! [" + ticket + "]");
    }
    EXPECT_THROW(core->computeOutputSync(project, rm, &recordCallback, "cfg", nullptr), OxError);
    testing::internal::GetCapturedStdout();
    // The first run's job and the job accepted above; the refused calls add none.
    EXPECT_EQ(callbackCount(), 2);
}

TEST_F(ProcessingCoreTest, EmptyScopeUnknownResultsAndThrowingCallback)
{
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}});
    // A scope that matches no family: no job is queued and no callback is made.
    rm.setScope("query=none");
    runAsync(rm);
    EXPECT_EQ(core->getNumberOfOutstandingJobs(), 0);
    EXPECT_EQ(callbackCount(), 0);
    std::list<std::string> ids{"stale"};
    // An unknown ticket clears the list the caller passes in: the "stale" entry goes.
    core->getResults("job_nothing", "/img/none.jpg", ids);
    EXPECT_TRUE(ids.empty());

    addData("/img/1.jpg", "rawimage", 1);
    OxExecutionRoadMap rm2 = roadmap({{"engine_step1", ""}});
    // Registered directly, because runAsync always passes recordCallback.
    std::string ticket = core->registerRoadmap(&rm2);
    core->computeOutput(project, rm2, &throwingCallback, "cfg", nullptr, 0);
    waitIdle();
    EXPECT_EQ(countLog("User callback failed on [/img/1.jpg]"), 1);
    std::list<std::pair<std::string, std::string>> done;
    core->getCompletedFamilyIds(done);
    EXPECT_EQ(done, (std::list<std::pair<std::string, std::string>>{{ticket, "/img/1.jpg"}}));
}

TEST_F(ProcessingCoreTest, CoreSavesOnlyAfterTheLastJobOfADontSaveProductionRun)
{
    setConfig(2);
    for (int i = 1; i <= 4; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    struct Case {
        bool dontSave;
        DataRole role;
        int flushes;
    };
    // Only a production run marked "don't save" is saved by the core, once, after its last job; a
    // preview run or a run without that mark is not.
    for (Case c : {Case{true, dr_prod, 1}, Case{true, dr_preview, 0}, Case{false, dr_prod, 0}}) {
        // A fresh storage for each case, so each case starts again from zero flushes.
        CountingStorage storage;
        OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}}, c.role);
        rm.setDontSave(c.dontSave);
        runAsync(rm, &storage);
        waitIdle();
        // The job that brought the count to zero may still be saving: wait for every job thread.
        core->waitForJobs();
        EXPECT_EQ(storage.flushes.load(), c.flushes) << c.dontSave << " " << c.role;
    }
}

/// Notes the threads the project is saved on.
class ThreadNotingStorage : public CountingStorage {
public:
    // Records the thread of each save besides counting it; the list is guarded because saves may
    // happen on job threads.
    void flush(bool a, bool b) override
    {
        CountingStorage::flush(a, b);
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> savedOn()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

// Reset before each round, so that the round's first thread request fails.
std::atomic<int> failFirstCalls{0};
/// Fails the first thread asked for (after failFirstCalls is reset) and creates every later one.
int failFirstCreate(pthread_t* thread, pthread_attr_t const* attr, void* (*body)(void*), void* arg)
{
    // fetch_add returns the value before the increment, so only the first call after a reset gets
    // EAGAIN.
    if (failFirstCalls.fetch_add(1) == 0)
        return EAGAIN;
    return pthread_create(thread, attr, body, arg);
}

TEST_F(ProcessingCoreTest, ARunWhoseJobsEndWhileItIsQueuedComesToRestOffTheQueuingThread)
{
    setConfig(2);
    addData("/img/1.jpg", "rawimage", 1);
    const std::thread::id queuing = std::this_thread::get_id();
    // Its one job cannot get a thread and runs in the caller while the run is being queued; and a
    // one-image run whose job ends before the caller has done queuing, many times over.
    for (const bool threadless : {true, false}) {
        // One round with no thread for the job, then 200 ordinary rounds, to catch a one-image job
        // ending before runAsync has finished queuing.
        for (int round = 0; round < (threadless ? 1 : 200); ++round) {
            ThreadNotingStorage storage;
            OxProcessingCore::ThreadCreator saved = OxProcessingCore::threadCreator;
            failFirstCalls = 0;
            if (threadless)
                OxProcessingCore::threadCreator = &failFirstCreate;
            OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}});
            rm.setDontSave(true);
            runAsync(rm, &storage);
            // Restored right after queuing, so that thread creation during the rest of the round
            // goes through the creator that was saved.
            OxProcessingCore::threadCreator = saved;
            waitIdle();
            core->waitForJobs();
            const std::vector<std::thread::id> savedOn = storage.savedOn();
            ASSERT_EQ(savedOn.size(), 1u) << threadless << " " << round;
            // The run's single save must not happen on the test thread that queued it, even when
            // the job itself ran there.
            ASSERT_NE(savedOn.front(), queuing) << threadless << " " << round;
        }
    }
}

// ---- the engine's own guarantees ---------------------------------------------------------------

TEST_F(ProcessingCoreTest, NeverLooksIdleWhileAJobIsAboutToStart)
{
    // Forty families give many hand-overs between a finishing job and the next one to start.
    const int n = 40;
    for (int i = 0; i < n; ++i)
        addData("/img/" + std::to_string(1000 + i) + ".jpg", "rawimage", i);
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}});
    runAsync(rm);
    // Whenever the count reads zero, every family has finished.
    while (core->getNumberOfOutstandingJobs() != 0) {
    }
    // If the count had read zero between jobs, the loop above would have stopped early and fewer
    // than 40 families would be listed.
    std::list<std::pair<std::string, std::string>> done;
    core->getCompletedFamilyIds(done);
    EXPECT_EQ(static_cast<int>(done.size()), n);
}

TEST_F(ProcessingCoreTest, JobThreadsRunBelowTheCallersPriorityAndNeverRealTime)
{
    addData("/img/1.jpg", "rawimage", 1);
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    runAsync(rm);
    ASSERT_EQ(gateWait(1), 1);
    // Reports the scheduling policy and the nice value of the job thread while it waits in the
    // gate.
    int policy = -1, nice = 0;
    gateFn<void (*)(int*, int*)>("engine_gate_sched")(&policy, &nice);
    gateRelease(1);
    waitIdle();
    EXPECT_NE(policy, SCHED_RR);
    EXPECT_NE(policy, SCHED_FIFO);
    // getpriority can legitimately return -1, so errno is cleared before the call.
    errno = 0;
    // Asks for this thread's own nice value through its thread id, to compare it with the job
    // thread's.
    int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    // A higher nice value means a lower priority.
    EXPECT_GT(nice, mine);
}

// Every thread creation fails.
int failingCreate(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*)
{
    return EAGAIN;
}

TEST_F(ProcessingCoreTest, FailedThreadCreationStillRunsEveryJob)
{
    setConfig(2);
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    OxProcessingCore::ThreadCreator saved = OxProcessingCore::threadCreator;
    // Swapped in only around admission, so the jobs can get no thread at all.
    OxProcessingCore::threadCreator = &failingCreate;
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}});
    std::string ticket = runAsync(rm);
    OxProcessingCore::threadCreator = saved;
    // All three jobs ran in the calling thread before runAsync returned: nothing is outstanding
    // and each family has its testa i + 1.
    EXPECT_EQ(core->getNumberOfOutstandingJobs(), 0);
    EXPECT_EQ(callbackCount(), 3);
    EXPECT_GE(countLog("Could not create a thread"), 1);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(results(ticket, "/img/" + std::to_string(i) + ".jpg"), (Results{{"testa", i + 1.0}}));
}

TEST_F(ProcessingCoreTest, AHeldQueueLetGoWithoutThreadsRunsItsJobsInTheCaller)
{
    setConfig(2);
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    // While the queue is held, admission queues every job and starts none.
    core->holdQueue(true);
    OxExecutionRoadMap rm = roadmap({{"engine_step1", ""}});
    std::string ticket = runAsync(rm);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 3);
    OxProcessingCore::ThreadCreator saved = OxProcessingCore::threadCreator;
    OxProcessingCore::threadCreator = &failingCreate;
    // Letting go with no threads available runs the three queued jobs in this call.
    core->holdQueue(false);
    OxProcessingCore::threadCreator = saved;
    EXPECT_EQ(core->getNumberOfOutstandingJobs(), 0);
    EXPECT_EQ(callbackCount(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(results(ticket, "/img/" + std::to_string(i) + ".jpg"), (Results{{"testa", i + 1.0}}));
}

// Reset before the run so that its first thread request succeeds.
std::atomic<int> createCalls{0};
/// Creates the first thread asked for and fails every later creation.
int firstOnlyCreate(pthread_t* thread, pthread_attr_t const* attr, void* (*body)(void*), void* arg)
{
    // Only the call that finds the count at 0 creates a thread; every later call fails.
    if (createCalls.fetch_add(1) == 0)
        return pthread_create(thread, attr, body, arg);
    return EAGAIN;
}

TEST_F(ProcessingCoreTest, JobsWhoseThreadFailsWaitInArrivalOrderAndStillRun)
{
    setConfig(2);
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    createCalls = 0;
    OxProcessingCore::ThreadCreator saved = OxProcessingCore::threadCreator;
    OxProcessingCore::threadCreator = &firstOnlyCreate;
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    runAsync(rm);
    // The first job runs on its thread; the other two could not get one while it runs and wait.
    ASSERT_EQ(gateWait(1), 1);
    // The first job holds the only thread, and the two jobs that could not get one are pending.
    EXPECT_EQ(core->getNumberOfRunningJobs(), 1);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 2);
    EXPECT_EQ(core->getNumberOfOutstandingJobs(), 3);
    // The finishing thread takes them over, oldest first.
    gateFn<void (*)()>("engine_gate_open")();
    // The thread creator is still the failing one here, so the finishing thread takes over the two
    // waiting jobs itself, oldest first.
    waitIdle();
    core->waitForJobs();
    OxProcessingCore::threadCreator = saved;
    EXPECT_EQ(gateOrder(), "1,2,3");
    EXPECT_EQ(callbackCount(), 3);
    EXPECT_EQ(countLog("Could not create a thread"), 4); // twice at admission, twice at hand-over
}

TEST_F(ProcessingCoreTest, WaitingForJobsDropsTheQueueAndKeepsAdmitting)
{
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    runAsync(rm);
    ASSERT_EQ(gateWait(1), 1);
    // waitForJobs blocks until the running job ends, so it gets its own thread while the test
    // keeps the gate shut.
    std::thread waiter([this] { core->waitForJobs(); });
    ASSERT_TRUE(waitFor([this] { return core->getNumberOfPendingJobs() == 0; }));
    EXPECT_EQ(core->getNumberOfRunningJobs(), 1);
    gateFn<void (*)()>("engine_gate_open")();
    waiter.join();
    // Only the running job finished; the two queued ones never ran.
    EXPECT_EQ(core->getNumberOfOutstandingJobs(), 0);
    // Only the job already in the gate finished; the two queued jobs were dropped without running.
    EXPECT_EQ(callbackCount(), 1);
    EXPECT_EQ(gateFn<int (*)()>("engine_gate_entered")(), 1);
    EXPECT_EQ(countLog("2 queued job(s) dropped"), 1);

    // Later runs are admitted as before.
    OxExecutionRoadMap next = roadmap({{"engine_step1", ""}});
    // The three images run again under a new ticket, so /img/3.jpg gets 3 + 1 = 4 and the
    // callbacks reach 1 + 3 = 4.
    std::string ticket = runAsync(next);
    waitIdle();
    EXPECT_EQ(results(ticket, "/img/3.jpg"), (Results{{"testa", 4}}));
    EXPECT_EQ(callbackCount(), 4);
}

TEST_F(ProcessingCoreTest, AHeldQueueStartsNothingUntilLetGo)
{
    startGatedRunOnTwoThreads(5);
    // Held while two jobs are in the gate and three are queued.
    core->holdQueue(true);
    // The running jobs end; none of the queued ones takes their place.
    gateRelease(2);
    // The two released jobs end and no queued job takes their place.
    ASSERT_TRUE(waitFor([this] { return core->getNumberOfRunningJobs() == 0; }));
    EXPECT_EQ(core->getNumberOfPendingJobs(), 3);
    EXPECT_EQ(core->getNumberOfOutstandingJobs(), 3);
    EXPECT_EQ(gateFn<int (*)()>("engine_gate_entered")(), 2);
    EXPECT_EQ(callbackCount(), 2);
    // A preview, which may use twice the pool, is queued too.
    OxExecutionRoadMap preview = roadmap({{"engine_gate", ""}}, dr_preview);
    // Five preview jobs join the three held ones: 8 pending and none running.
    runAsync(preview);
    EXPECT_EQ(core->getNumberOfRunningJobs(), 0);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 8);
    EXPECT_EQ(gateFn<int (*)()>("engine_gate_entered")(), 2);

    // Let go: the pool fills again, and every job runs.
    core->holdQueue(false);
    // Two more jobs enter once the queue is let go, as many as the pool of two allows, leaving 6
    // pending.
    ASSERT_EQ(gateWait(4), 4);
    EXPECT_EQ(core->getNumberOfRunningJobs(), 2);
    EXPECT_EQ(core->getNumberOfPendingJobs(), 6);
    gateFn<void (*)()>("engine_gate_open")();
    waitIdle();
    // Five production jobs and five preview jobs.
    EXPECT_EQ(callbackCount(), 10);

    // What a held queue holds is what dropping it drops.
    gateFn<void (*)()>("engine_gate_reset")();
    // The gate was reset above, so gateWait counts from zero again.
    OxExecutionRoadMap again = roadmap({{"engine_gate", ""}});
    runAsync(again);
    ASSERT_EQ(gateWait(2), 2);
    core->holdQueue(true);
    const int held = core->getNumberOfPendingJobs();
    EXPECT_EQ(held, 3);
    gateRelease(2);
    ASSERT_TRUE(waitFor([this] { return core->getNumberOfRunningJobs() == 0; }));
    // The number dropped equals the number held: the three jobs that never entered the gate.
    EXPECT_EQ(core->dropQueuedJobs(), held);
    core->holdQueue(false);
    waitIdle();
    // Still 2 after the drop and the let-go: nothing of the dropped jobs ran.
    EXPECT_EQ(gateFn<int (*)()>("engine_gate_entered")(), 2);
}

TEST_F(ProcessingCoreTest, DestroyingTheCoreDropsQueuedJobsAndWaitsForRunningOnes)
{
    for (int i = 1; i <= 3; ++i)
        addData("/img/" + std::to_string(i) + ".jpg", "rawimage", i);
    OxExecutionRoadMap rm = roadmap({{"engine_gate", ""}});
    runAsync(rm);
    ASSERT_EQ(gateWait(1), 1);
    OxProcessingCore* dying = core;
    // Destroyed on another thread, because the destructor blocks while the job is in the gate.
    std::thread destroyer([dying] { delete dying; });
    // The destructor empties the queue first, then waits for the running job.
    ASSERT_TRUE(waitFor([dying] { return dying->getNumberOfPendingJobs() == 0; }));
    EXPECT_EQ(callbackCount(), 0);
    gateFn<void (*)()>("engine_gate_open")();
    destroyer.join();
    // Cleared so that TearDown neither shuts down nor deletes this core again.
    core = nullptr;
    EXPECT_EQ(callbackCount(), 1);
    EXPECT_EQ(gateFn<int (*)()>("engine_gate_entered")(), 1);
    EXPECT_EQ(countLog("Core freed successfully"), 1);
    dlclose(gate); // the manager closed its handles; ours is the last
    // Cleared so that TearDown does not close the handle a second time.
    gate = nullptr;
}

} // namespace
