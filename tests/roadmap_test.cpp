// Execution roadmaps: steps, scope, ticket and role, goal resolution through the algorithm
// manager, transform steps, and input types sampled from a project.

#include <list>
#include <map>
#include <memory>
#include <string>

#include "testoperators.h"
#include "testutil.h"

#include "executionroadmap.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "oxpserializationinfo.h"

using Orvex::Kernel::ExecutionStep;
using Orvex::Kernel::OxAlgorithmManager;
using Orvex::Kernel::OxExecutionRoadMap;
using Orvex::Kernel::OxLogger;
using Orvex::Kernel::OxProject;
using xaltest::DeclaringAlgorithm;
using xaltest::noAlgorithm;
using Strings = std::list<std::string>;

namespace {

// What a roadmap's step list looks like, one "operator|type|save" text per step.
Strings describe(OxExecutionRoadMap const& roadmap)
{
    // Algorithm steps have an empty transform type, so they come out as e.g. "a1||save", while a
    // transform step reads "crop|rawimage|save".
    Strings result;
    for (ExecutionStep const& step : roadmap.getSteps())
        result.push_back(step.getOperatorId() + "|" + step.getTransformType() + "|"
                         + (step.isSaveResult() ? "save" : "nosave"));
    return result;
}

// Returns "" when f returns normally, the error text when Orvex::currentErrorText yields one, and
// "<other exception>" when f throws something it reports nothing for.
template <typename F>
std::string thrownText(F&& f)
{
    try {
        f();
    } catch (...) {
        std::string text;
        // Asked inside the catch block, while the caught exception is still the one being handled.
        if (Orvex::currentErrorText(text))
            return text;
        return "<other exception>";
    }
    return "";
}

TEST(ExecutionStepTest, AlgorithmAndTransformSteps)
{
    // The one-argument constructor makes an algorithm step: empty transform type, and its result
    // is saved.
    ExecutionStep algorithm("segmenter");
    EXPECT_EQ(algorithm.getOperatorId(), "segmenter");
    EXPECT_EQ(algorithm.getTransformType(), "");
    EXPECT_FALSE(algorithm.isTransform());
    EXPECT_TRUE(algorithm.isSaveResult());

    ExecutionStep transform("crop", "rawimage", false);
    EXPECT_EQ(transform.getOperatorId(), "crop");
    EXPECT_EQ(transform.getTransformType(), "rawimage");
    EXPECT_TRUE(transform.isTransform());
    EXPECT_FALSE(transform.isSaveResult());

    // The type alone decides what a step is.
    EXPECT_FALSE(ExecutionStep("crop", "", false).isTransform());
}

TEST(RoadmapTest, NewRoadmapAndPlainSetters)
{
    OxExecutionRoadMap roadmap;
    EXPECT_TRUE(roadmap.getSteps().empty());
    EXPECT_EQ(roadmap.getScope(), "");
    EXPECT_EQ(roadmap.getTicket(), "");
    EXPECT_FALSE(roadmap.isTicketAssigned());
    // A new roadmap is in the production data role, with saving on and no project or algorithm
    // manager attached.
    EXPECT_EQ(roadmap.getDataRole(), Orvex::dr_prod);
    EXPECT_FALSE(roadmap.dontSave());
    EXPECT_EQ(roadmap.getProject(), nullptr);
    EXPECT_EQ(roadmap.getAlgorithmManager(), nullptr);
    EXPECT_TRUE(roadmap.getInputTypes().empty());

    // Setting a ticket makes isTicketAssigned true; the fresh roadmap with an empty ticket
    // reported false.
    roadmap.setTicket("job_0000001");
    EXPECT_TRUE(roadmap.isTicketAssigned());
    EXPECT_EQ(roadmap.getTicket(), "job_0000001");
    roadmap.setDataRole(Orvex::dr_preview);
    EXPECT_EQ(roadmap.getDataRole(), Orvex::dr_preview);
    roadmap.setDontSave(true);
    EXPECT_TRUE(roadmap.dontSave());
    roadmap.setScope("any text at all");
    EXPECT_EQ(roadmap.getScope(), "any text at all");
}

TEST(RoadmapTest, ScopeSettersReplaceTheWholeScope)
{
    // Each row applies one scope setter to a roadmap that already holds another family scope. The
    // expected text shows the setter replaced the old scope rather than adding to it:
    // {"a","b","c"} becomes "family=a,b,c", and an empty list leaves "family=" with nothing after
    // it.
    struct Row {
        char const* what;
        void (*apply)(OxExecutionRoadMap&);
        char const* scope;
    };
    Row const rows[] = {
        {"all", [](OxExecutionRoadMap& r) { r.setScopeAll(); }, "query=all"},
        {"one family", [](OxExecutionRoadMap& r) { r.setScopeFamily("/data/a/img1.jpg"); }, "family=/data/a/img1.jpg"},
        {"families", [](OxExecutionRoadMap& r) { r.setScopeFamilies({"a", "b", "c"}); }, "family=a,b,c"},
        {"no family", [](OxExecutionRoadMap& r) { r.setScopeFamilies({}); }, "family="},
        {"data", [](OxExecutionRoadMap& r) { r.setScopeData("rawimage_abc123001"); }, "data=rawimage_abc123001"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        OxExecutionRoadMap roadmap;
        // Seeded with two family names, so a setter that merged lists would leave "old" or "older"
        // visible in the result.
        roadmap.setScope("family=old,older");
        row.apply(roadmap);
        EXPECT_EQ(roadmap.getScope(), row.scope);
    }
}

TEST(RoadmapTest, TransformStepsAndDebugOutput)
{
    OxExecutionRoadMap roadmap;
    // transformType appends a transform step without needing a project; the third argument is the
    // save flag.
    roadmap.transformType("crop", "rawimage", true);
    roadmap.transformType("rescale", "croppedimage", false);
    EXPECT_EQ(describe(roadmap), (Strings{"crop|rawimage|save", "rescale|croppedimage|nosave"}));

    // Without a project there is no type to take: nothing is appended.
    roadmap.transformData("crop", "rawimage_abc123001", true);
    EXPECT_EQ(roadmap.getSteps().size(), 2u);

    OxExecutionRoadMap debugged;
    debugged.setScopeAll();
    debugged.getSteps().push_back(ExecutionStep("A"));
    testing::internal::CaptureStdout();
    debugged.debug();
    // The expected text fixes the format: a line with the scope, then one "step:" line per step.
    // Step A's empty transform type leaves empty fields between the bars.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Roadmap with scope query=all\nstep: |A| ||\n");

    // clearSteps empties only the step list; the scope set before survives.
    debugged.clearSteps();
    EXPECT_TRUE(debugged.getSteps().empty());
    EXPECT_EQ(debugged.getScope(), "query=all");
}

class RoadmapComputeTest : public xaltest::TempDirTest {
protected:
    // Registers a chain of two algorithms: a1 declares R as its input and P as its output, and a2
    // declares P as its input and Q as its output. Resolving Q from R therefore takes a1 then a2.
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        logger_.reset(new OxLogger());
        logger_->setStream(nullptr);
        manager_.reset(new OxAlgorithmManager(logger_.get())); // no algorithms folder here
        DeclaringAlgorithm a1("a1", {"R"}, {"P"});
        DeclaringAlgorithm a2("a2", {"P"}, {"Q"});
        manager_->registerAlgorithm(&a1, &noAlgorithm);
        manager_->registerAlgorithm(&a2, &noAlgorithm);
    }
    void TearDown() override
    {
        // The manager is released before the logger it was built with.
        manager_.reset();
        logger_.reset();
        xaltest::TempDirTest::TearDown();
    }

    std::unique_ptr<OxLogger> logger_;
    std::unique_ptr<OxAlgorithmManager> manager_;
};

TEST_F(RoadmapComputeTest, ComputeAppendsTheResolvedAlgorithms)
{
    OxExecutionRoadMap roadmap;
    roadmap.setAlgorithmManager(manager_.get());
    roadmap.setInputTypes({"R"}); // set inputs are used as they are: no project needed
    // Copied before any compute, to show later steps do not reach the copy.
    OxExecutionRoadMap copy = roadmap;

    // Goal Q from input R resolves to the chain a1 then a2; each algorithm step saves its result.
    roadmap.compute("Q", {});
    EXPECT_EQ(describe(roadmap), (Strings{"a1||save", "a2||save"}));
    // A second compute appends to the existing steps instead of replacing them. Goal P needs only
    // a1, giving three steps in all.
    roadmap.compute(Strings{"P"}, {});
    EXPECT_EQ(describe(roadmap), (Strings{"a1||save", "a2||save", "a1||save"}));
    roadmap.transformType("crop", "P", true);
    EXPECT_EQ(describe(roadmap).back(), "crop|P|save");

    // The copy taken before keeps its own steps and shares the pointers.
    EXPECT_TRUE(copy.getSteps().empty());
    EXPECT_EQ(copy.getAlgorithmManager(), manager_.get());
    EXPECT_EQ(copy.getInputTypes(), (Strings{"R"}));

    // Defaults reach goal resolution.
    OxExecutionRoadMap withDefault = copy;
    // The defaults map names a1 as the algorithm for goal Q, so resolution stops after the single
    // step a1.
    withDefault.compute("Q", {{"Q", "a1"}});
    EXPECT_EQ(describe(withDefault), (Strings{"a1||save"}));
}

TEST_F(RoadmapComputeTest, FailuresLeaveTheStepsAlone)
{
    OxExecutionRoadMap roadmap;
    roadmap.transformType("crop", "R", true);
    testing::internal::CaptureStdout();
    // The manager is checked first: the error text is thrown and also printed to stdout.
    EXPECT_EQ(thrownText([&] { roadmap.compute("Q", {}); }), "Algorithm manager not set");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Algorithm manager not set\n");

    roadmap.setAlgorithmManager(manager_.get());
    testing::internal::CaptureStdout();
    // With a manager but no input types, compute needs a project to sample inputs from, so it
    // fails there.
    EXPECT_EQ(thrownText([&] { roadmap.compute("Q", {}); }), "Project not set");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Project not set\n");

    roadmap.setInputTypes({"R"});
    testing::internal::CaptureStdout();
    // A default that names an unregistered algorithm makes the path undeterminable, and the
    // message names both the algorithm and the goal.
    EXPECT_EQ(thrownText([&] { roadmap.compute("Q", {{"Q", "nosuch"}}); }),
              "Execution path can't be determined: algorithm {nosuch} doesn't exist (specified as default for [Q])");
    // Captured only to keep the error printout out of the test log.
    testing::internal::GetCapturedStdout();
    // None of the three failed computes appended anything: only the crop step set before remains.
    EXPECT_EQ(describe(roadmap), (Strings{"crop|R|save"}));
}

// A project with one family of four data items and a second family.
class RoadmapProjectTest : public RoadmapComputeTest {
protected:
    void SetUp() override
    {
        RoadmapComputeTest::SetUp();
        // The project file lives in the test's temporary folder and builds its data through the
        // manager's data factory.
        project_.reset(new OxProject(path("project.xml"), logger_.get(), manager_->getDataFactory()));
        // The family name holds a comma, the same separator setScopeFamilies uses to join names.
        add("id1", "/img/a, b.jpg", "R", "input");
        add("id2", "/img/a, b.jpg", "S", "image;input");
        add("id3", "/img/a, b.jpg", "R", "input");
        add("id4", "/img/a, b.jpg", "P", "image");
        add("id5", "/img/z.jpg", "T", "input");
    }
    void TearDown() override
    {
        project_.reset();
        RoadmapComputeTest::TearDown();
    }

    void add(std::string const& id, std::string const& family, std::string const& type, std::string const& tags)
    {
        auto header = std::make_shared<Orvex::XalDataHeader>();
        header->setObjectId(id);
        header->setSourceId(family);
        header->setTypeName(type);
        header->setDataRole(Orvex::dr_prod);
        header->setProperty<std::string>("metadata:tags", tags);
        project_->addHeader(header, false);
    }

    std::unique_ptr<OxProject> project_;
};

TEST_F(RoadmapProjectTest, SamplesTheInputTaggedTypesOfTheFirstFamily)
{
    OxExecutionRoadMap roadmap;
    roadmap.setProject(project_.get());
    roadmap.setScopeFamilies({"/img/a, b.jpg", "/img/z.jpg"});
    roadmap.sampleInputTypes();
    // Only items tagged "input" in the first family count: id1, id2 and id3. The image-only id4
    // and the second family's id5 are left out, and the repeated R is kept in header order.
    EXPECT_EQ(roadmap.getInputTypes(), (Strings{"R", "S", "R"}));

    OxExecutionRoadMap nothingInScope;
    nothingInScope.setProject(project_.get());
    // A scope that matches nothing leaves the input types empty, without throwing.
    nothingInScope.setScope("query=none");
    nothingInScope.sampleInputTypes();
    EXPECT_TRUE(nothingInScope.getInputTypes().empty());

    OxExecutionRoadMap noProject;
    testing::internal::CaptureStdout();
    // Sampling without a project throws the same error as compute.
    EXPECT_EQ(thrownText([&] { noProject.sampleInputTypes(); }), "Project not set");
    testing::internal::GetCapturedStdout();
}

TEST_F(RoadmapProjectTest, ComputeSamplesWhenNoInputsAreSet)
{
    OxExecutionRoadMap roadmap;
    roadmap.setProject(project_.get());
    roadmap.setAlgorithmManager(manager_.get());
    roadmap.setScopeFamily("/img/a, b.jpg");
    // No input types were set, so compute samples them from the project first and keeps them on
    // the roadmap, as the next check shows.
    roadmap.compute("Q", {});
    EXPECT_EQ(describe(roadmap), (Strings{"a1||save", "a2||save"}));
    EXPECT_EQ(roadmap.getInputTypes(), (Strings{"R", "S", "R"}));
}

TEST_F(RoadmapProjectTest, TransformDataTakesTheTypeOfTheData)
{
    OxExecutionRoadMap roadmap;
    roadmap.setProject(project_.get());
    roadmap.setScopeData("id4");
    // The step's type P is read from the header of data id4. For an unknown id there is no header
    // and no step.
    roadmap.transformData("crop", "id4", false);
    roadmap.transformData("crop", "unknown", true); // no header: no step
    EXPECT_EQ(describe(roadmap), (Strings{"crop|P|nosave"}));
}

} // namespace
