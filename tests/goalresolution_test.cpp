// Goal resolution over algorithms registered in-process: the worked examples and the rules of
// the walk as a table.

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testoperators.h"
#include "testutil.h"

#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxplogger.h"
#include "xaltransformation.h"

using Orvex::LogLevel;
using Orvex::Kernel::OxAlgorithmManager;
using Orvex::Kernel::OxLogger;
using xaltest::DeclaringAlgorithm;
using xaltest::noAlgorithm;
using xaltest::noTransform;
using Strings = std::list<std::string>;
using Defaults = std::map<std::string, std::string>;

namespace {

// Transform registered under the name "t1" whose compute does nothing and returns null; the
// "default naming a transform" row relies on it to show that a transform name is rejected as a
// default algorithm.
class IdleTransform : public Orvex::XalTransform {
public:
    IdleTransform() : XalTransform("t1") {}
    void* compute(Orvex::OxDataWrapper<void>*, std::set<std::string>&) override { return nullptr; }
};

struct AlgorithmDef {
    std::string name;
    Strings inputs;
    Strings outputs;
};

// One row of the table. The defaults map a goal type to the algorithm name to prefer for it. The
// result is compared against expected only when error is empty; otherwise the thrown text must
// match error.
struct Case {
    char const* what;
    std::vector<AlgorithmDef> algorithms;
    Strings inputs;
    Strings goals;
    Defaults defaults;
    Strings expected;        // when no error is expected
    std::string error;       // the thrown text, or empty
    int noSuitableLines;     // "no suitable algorithm" log lines, -1 when not checked
};

class GoalResolutionTest : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        fresh();
    }
    // The manager is handed logger_.get(), so it is reset before the logger; that keeps the
    // pointer valid for the manager's whole life.
    void TearDown() override
    {
        manager_.reset();
        logger_.reset();
        xaltest::TempDirTest::TearDown();
    }

    // A new logger and a manager with nothing registered but the transform "t1".
    void fresh()
    {
        manager_.reset();
        logger_.reset();
        // Emptying the stream makes countLines see only the lines logged since this call, which is
        // what the per-row counts in the table rely on.
        out_.str("");
        logger_.reset(new OxLogger());
        logger_->setStream(&out_);
        logger_->setOutputMode(Orvex::Kernel::OLOM_PLAIN);
        // The later tests match "DBG@algorithm_manager::" lines, so the level set here must let
        // debug output through.
        logger_->setVerboseLevel(LogLevel::LLCONFIG);
        manager_.reset(new OxAlgorithmManager(logger_.get())); // no algorithms folder here
        IdleTransform transform;
        manager_->registerTransform(&transform, &noTransform);
    }

    // Algorithms are registered in vector order. The "first producer by name" row registers b1
    // before a1 and still expects a1 to be chosen.
    void registerAll(std::vector<AlgorithmDef> const& algorithms)
    {
        for (auto const& def : algorithms) {
            DeclaringAlgorithm prototype(def.name, def.inputs, def.outputs);
            manager_->registerAlgorithm(&prototype, &noAlgorithm);
        }
    }

    // Counts lines, not occurrences: a line holding part twice adds one, and text that spans a
    // line break is never found.
    int countLines(std::string const& part) const
    {
        std::istringstream in(out_.str());
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find(part) != std::string::npos;
        return n;
    }

    std::ostringstream out_;
    std::unique_ptr<OxLogger> logger_;
    std::unique_ptr<OxAlgorithmManager> manager_;
};

std::string const kRecursion = "Can't determine execution path because of recursion (involving {%}). "
                               "Try setting default algorithms.";
// Fills the one '%' in kRecursion, so recursionText("Q") yields "...(involving {Q}). Try setting
// default algorithms." kRecursion always holds a '%', so find never returns npos here.
std::string recursionText(std::string const& type)
{
    std::string text = kRecursion;
    text.replace(text.find('%'), 1, type);
    return text;
}
std::string const kNoSuitable = "no suitable algorithm to compute goal";

TEST_F(GoalResolutionTest, Table)
{
    // Worked example, "chain": goal Q is made only by a2 from P, and P only by a1 from R, which is
    // given; the roadmap lists producers first, {a1, a2}. Goal order matters when one goal has no
    // producer. Goals {A, P} keep {a1}, while {P, Z} end with an empty result. Neither case
    // throws, and each logs one no-suitable line.
    std::vector<Case> const cases = {
        {"chain", {{"a1", {"R"}, {"P"}}, {"a2", {"P"}, {"Q"}}}, {"R"}, {"Q"}, {}, {"a1", "a2"}, "", 0},
        {"shared producer", {{"a1", {"R"}, {"P", "Q"}}}, {"R"}, {"P", "Q"}, {}, {"a1"}, "", 0},
        {"cycle", {{"a1", {"Q"}, {"P"}}, {"a2", {"P"}, {"Q"}}}, {"R"}, {"P"}, {}, {}, recursionText("Q"), 0},
        {"missing leaf", {{"a1", {"X"}, {"P"}}}, {"R"}, {"P"}, {}, {}, recursionText("X"), 500},
        {"default wins over an earlier producer", {{"a0", {"R"}, {"Q"}}, {"a3", {"R"}, {"Z"}}}, {"R"}, {"Q"},
         {{"Q", "a3"}}, {"a3"}, "", 0},
        {"empty goals", {{"a1", {"R"}, {"P"}}}, {"R"}, {}, {}, {}, "", 0},
        {"goal that is an input is computed anew", {{"a1", {"R"}, {"P"}}}, {"R", "P"}, {"P"}, {}, {"a1"}, "", 0},
        {"error after a chosen goal empties the result", {{"a1", {"R"}, {"P"}}}, {"R"}, {"P", "Z"}, {}, {}, "", 1},
        {"error before a chosen goal keeps it", {{"a1", {"R"}, {"P"}}}, {"R"}, {"A", "P"}, {}, {"a1"}, "", 1},
        {"aggregate inputs never hold back", {{"a1", {"R", "aggregatemaximage"}, {"P"}}}, {"R"}, {"P"}, {},
         {"a1"}, "", 0},
        {"no inputs needed, none given", {{"a1", {}, {"P"}}}, {}, {"P"}, {}, {"a1"}, "", 0},
        {"first producer by name", {{"b1", {"R"}, {"P"}}, {"a1", {"R"}, {"P"}}}, {"R"}, {"P"}, {}, {"a1"}, "", 0},
        {"other outputs are resolved on their own",
         {{"a2", {"R"}, {"P", "Q"}}, {"a1", {"R"}, {"Q"}}, {"c", {"P", "Q"}, {"Z"}}}, {"R"}, {"Z"}, {},
         {"a2", "a1", "c"}, "", 0},
        {"empty default", {{"a1", {"R"}, {"P"}}}, {"R"}, {"P"}, {{"P", ""}}, {}, "", 1},
        {"default naming a transform", {{"a1", {"R"}, {"P"}}}, {"R"}, {"P"}, {{"P", "t1"}}, {},
         "Execution path can't be determined: algorithm {t1} doesn't exist (specified as default for [P])", 0},
        {"default naming nothing", {{"a1", {"R"}, {"P"}}}, {"R"}, {"P"}, {{"P", "zz"}}, {},
         "Execution path can't be determined: algorithm {zz} doesn't exist (specified as default for [P])", 0},
        {"duplicate goals", {{"a1", {"R"}, {"P"}}, {"a2", {"P"}, {"Q"}}}, {"R"}, {"Q", "P", "Q", "P"}, {},
         {"a1", "a2"}, "", 0},
        {"deep chain", {{"a1", {"R"}, {"S"}}, {"a2", {"S"}, {"T"}}, {"a3", {"T", "R"}, {"U"}}}, {"R"}, {"U"}, {},
         {"a1", "a2", "a3"}, "", 0},
    };

    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new manager and an empty log, so registrations and counts never
        // leak between rows.
        fresh();
        registerAll(c.algorithms);
        std::string text;
        Strings result;
        // Stdout is captured because a thrown error is also expected to be printed there.
        testing::internal::CaptureStdout();
        try {
            result = manager_->getExecutionRoadmap(c.goals, c.inputs, c.defaults);
        } catch (...) {
            // text stays empty when nothing is thrown, so the comparison below also proves that
            // rows with an empty error do not throw.
            EXPECT_TRUE(Orvex::currentErrorText(text));
        }
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(result, c.expected);
        } else {
            // The printed text must carry the error followed by a newline, not just contain it.
            EXPECT_NE(printed.find(c.error + "\n"), std::string::npos) << printed;
        }
        if (c.noSuitableLines >= 0) {
            EXPECT_EQ(countLines(kNoSuitable), c.noSuitableLines);
        }
    }
}

TEST_F(GoalResolutionTest, LogsWhatItReceivedAndMissingInputs)
{
    registerAll({{"a1", {"R"}, {"P"}}, {"a2", {"P"}, {"Q"}}});
    // X is given but nothing needs it. The check below expects no "No input provided" line, since
    // that warning comes only when no inputs are given.
    manager_->getExecutionRoadmap({"Q", "P"}, {"R", "X"}, {});
    EXPECT_EQ(countLines("DBG@algorithm_manager::Algorithm manager received inputs: {R;X}; goals: [Q;P];"), 1);
    EXPECT_EQ(countLines("No input provided"), 0);

    // The log is not cleared between calls, so each count below covers every call made so far in
    // this test. The "{}" / "[]" form tells this call's debug line apart from the first one.
    EXPECT_TRUE(manager_->getExecutionRoadmap({}, {}, {}).empty());
    EXPECT_EQ(countLines("DBG@algorithm_manager::Algorithm manager received inputs: {}; goals: [];"), 1);
    EXPECT_EQ(countLines("WRN@algorithm_manager::No input provided"), 1);

    // This call is outside any try block, so an unreachable goal must be logged as an error and
    // not thrown.
    manager_->getExecutionRoadmap({"Z"}, {"R"}, {});
    EXPECT_EQ(countLines("ERR@algorithm_manager::Execution path can't be determined: no suitable algorithm to "
                         "compute goal [Z]"),
              1);
}

TEST_F(GoalResolutionTest, RegistriesAreOnlyRead)
{
    registerAll({{"a1", {"R"}, {"P"}}});
    // The call uses a default and also names a goal with no producer. The checks after it show
    // that neither changes what the manager reports about inputs, outputs or producers.
    manager_->getExecutionRoadmap({"P", "nothing"}, {"R"}, {{"P", "a1"}});
    EXPECT_EQ(manager_->getAlgorithmInputs("a1"), (Strings{"R"}));
    EXPECT_EQ(manager_->getOutputs(), (Strings{"P"}));
    EXPECT_TRUE(manager_->getProducers("nothing").empty());
}

} // namespace
