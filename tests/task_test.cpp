/*
 * Tests how OxTask stores its project location, input and goal sets, default algorithms and extra
 * parameters in configuration sections ("core", "algorithm_manager") when written, and how it
 * rebuilds them when read back. Each test runs in a fresh temporary working folder from
 * TempDirTest, so bare file names such as "task.xml" are created there and removed afterwards. The
 * tests cover a full round trip, reads that fail on an empty field, splitting of semicolon lists,
 * and what clear keeps.
 */
#include "executionroadmap.h"
#include "oxerror.h"
#include "oxptask.h"
#include "testutil.h"

#include <gtest/gtest.h>

using Orvex::OxConfiguration;
using Orvex::OxError;
using Orvex::Kernel::OxTask;

class TaskTest : public xaltest::TempDirTest {};

TEST_F(TaskTest, WriteStoresTheFieldsAndReadsBack)
{
    OxTask task(nullptr);
    task.setProjectLocation("/data/project one");
    task.getAvailableInputs() = {"rawimage", "croppingrect"};
    task.getGoals() = {"rootlength"};
    task.getDefaultAlgorithms() = {{"rootlength", "skeleton & co"}, {"mask", "otsu"}};
    task.setParameter<std::string>("extra", "k", "v");
    task.write("task.xml");

    struct Key { char const* section; char const* key; char const* value; };
    // Sets are joined in sorted order with ";", so {"rawimage", "croppingrect"} is written as
    // "croppingrect;rawimage". The location fills both deserialize_from and serialize_to, "jpg" is
    // written although never set, and each default algorithm becomes a "default:<type>" key.
    Key const keys[] = {{"core", "deserialize_from", "/data/project one"},
                        {"core", "deserialize_type", "croppingrect;rawimage"},
                        {"core", "compute_types", "rootlength"},
                        {"core", "serialize_image_format", "jpg"},
                        {"core", "serialize_to", "/data/project one"},
                        {"algorithm_manager", "default:mask", "otsu"},
                        {"algorithm_manager", "default:rootlength", "skeleton & co"},
                        {"extra", "k", "v"}};
    for (Key const& k : keys)
        EXPECT_EQ(task.getParameter<std::string>(k.section, k.key), k.value) << k.key;
    std::string file = xaltest::readFile("task.xml");
    EXPECT_NE(file.find("<algorithm id=\"algorithm_manager\">"), std::string::npos);

    OxTask back(nullptr);
    // This entry is absent from the file, yet it is still present after read (see the check
    // below), so read adds to the map rather than replacing it.
    back.getDefaultAlgorithms()["kept"] = "alg";
    back.read("task.xml");
    EXPECT_EQ(back.getProjectLocation(), "/data/project one");
    EXPECT_EQ(back.getAvailableInputs(), (std::set<std::string>{"croppingrect", "rawimage"}));
    EXPECT_EQ(back.getGoals(), (std::set<std::string>{"rootlength"}));
    EXPECT_EQ(back.getDefaultAlgorithms(),
              (std::map<std::string, std::string>{{"kept", "alg"}, {"mask", "otsu"}, {"rootlength", "skeleton & co"}}));
    EXPECT_EQ(back.getParameter<std::string>("extra", "k"), "v");
    // The deserialize_type value is read into the available inputs (checked above), not into the
    // deserialize types.
    EXPECT_TRUE(back.getDeserializeTypes().empty());

    // A default that left the table stays in the section on the next write.
    task.getDefaultAlgorithms().erase("mask");
    task.write("task.xml");
    EXPECT_EQ(task.getParameter<std::string>("algorithm_manager", "default:mask"), "otsu");
}

TEST_F(TaskTest, EmptyFieldsAreNotReadBack)
{
    // Each case leaves one field empty. Write then omits that field's key, and a later read stops
    // on the missing key with an OxError.
    struct Case { char const* location; char const* inputs; char const* goals; char const* missingKey; };
    Case const cases[] = {{"", "a", "b", "deserialize_from"},
                          {"/p", "", "b", "deserialize_type"},
                          {"/p", "a", "", "compute_types"}};
    for (Case const& c : cases) {
        OxTask task(nullptr);
        task.setProjectLocation(c.location);
        if (*c.inputs)
            task.getAvailableInputs().insert(c.inputs);
        if (*c.goals)
            task.getGoals().insert(c.goals);
        task.write("t.xml");
        EXPECT_EQ(task.getParameter<std::string>("core", c.missingKey), "");

        OxTask fresh(nullptr);
        std::string text;
        // read prints its error text to stdout before it throws. The checks below expect exactly
        // that message followed by a newline.
        testing::internal::CaptureStdout();
        try {
            fresh.read("t.xml");
        } catch (OxError const& e) {
            text = e.what();
        }
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, std::string("Configuration Exception: configuration parameter [") + c.missingKey +
                            "] for algorithm [core] not found!");
        EXPECT_EQ(printed, text + "\n");
        if (*c.location) {
            EXPECT_EQ(fresh.getProjectLocation(), c.location); // the steps before the failure took effect
        }
    }
}

// Goals that were set before read are replaced, not merged: "old" is gone afterwards. "a;;b"
// splits into "a", "" and "b", keeping the empty piece. In "algorithm_manager", only keys with the
// "default:" prefix become defaults, so "other" is dropped.
TEST_F(TaskTest, ReadSplitsKeepingEmptyPieces)
{
    OxConfiguration file;
    file.setParameter<std::string>("core", "deserialize_from", "/p");
    file.setParameter<std::string>("core", "deserialize_type", "rawimage");
    file.setParameter<std::string>("core", "compute_types", "a;;b");
    file.setParameter<std::string>("algorithm_manager", "default:rawimage", "x");
    file.setParameter<std::string>("algorithm_manager", "other", "y");
    file.write("in.xml", nullptr);

    OxTask task(nullptr);
    task.getGoals().insert("old");
    task.read("in.xml");
    EXPECT_EQ(task.getGoals(), (std::set<std::string>{"", "a", "b"}));
    EXPECT_EQ(task.getDefaultAlgorithms(), (std::map<std::string, std::string>{{"rawimage", "x"}}));

    testing::internal::CaptureStdout();
    // A file that cannot be loaded also prints a message first and then throws.
    EXPECT_THROW(task.read("missing.xml"), OxError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Configuration (missing.xml) could not be loaded.\n");
}

TEST_F(TaskTest, ClearKeepsTheProjectLocation)
{
    OxTask task(nullptr);
    task.setProjectLocation("/p");
    task.getAvailableInputs().insert("a");
    task.getDeserializeTypes().insert("d");
    task.getGoals().insert("g");
    task.getDefaultAlgorithms()["t"] = "x";
    // A second reinterpretation of the same type replaces the first, so only "t" → "v" remains.
    task.reinterpretType("t", "u");
    task.reinterpretType("t", "v");
    EXPECT_EQ(task.getReinterpretations(), (std::map<std::string, std::string>{{"t", "v"}}));
    task.setParameter<int>("core", "n", 1);
    task.getExecutionRoadMap().transformType("op", "rawimage", true);
    task.getExecutionRoadMap().setScopeAll();
    // After clear, empty() reports true even though a core parameter was set. The sets, maps and
    // roadmap steps are emptied, but the project location and the roadmap scope survive.
    task.clear();
    EXPECT_TRUE(task.getExecutionRoadMap().getSteps().empty());
    EXPECT_EQ(task.getExecutionRoadMap().getScope(), "query=all"); // the roadmap's other fields stay
    EXPECT_EQ(task.getProjectLocation(), "/p");
    EXPECT_TRUE(task.empty());
    EXPECT_TRUE(task.getAvailableInputs().empty());
    EXPECT_TRUE(task.getDeserializeTypes().empty());
    EXPECT_TRUE(task.getGoals().empty());
    EXPECT_TRUE(task.getDefaultAlgorithms().empty());
    EXPECT_TRUE(task.getReinterpretations().empty());
}
