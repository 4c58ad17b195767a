// A lab's own plug-ins (tests/lab_plugins, written from the guide and the public headers alone,
// named liblab_*.so so that they sort before the program's libxal_*.so) loaded beside the
// program's own: the program's libraries keep their names and data types, an output carries only
// the tags of its own type, and what is refused is kept for the start-up report.

#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include "testoperators.h"
#include "testutil.h"

#include "loglevel.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpdatafactory.h"
#include "oxphelper.h"
#include "executionroadmap.h"
#include "oxplogger.h"
#include "oxpconfiguration.h"
#include "oxpproject.h"
#include "xalruntime.h"
#include "xalplugintypes.h"

using Orvex::LogLevel;
using Orvex::Kernel::OxAlgorithmManager;
using Orvex::Kernel::OxLibraryProblem;
using Orvex::Kernel::OxLogger;
using DataPtr = std::shared_ptr<Orvex::OxDataWrapper<void>>;
using Strings = std::list<std::string>;

namespace {

std::string const kLabDir = std::string(XAL_TEST_PLUGIN_ROOT) + "/lab_plugins/";

bool contains(Strings const& list, std::string const& item)
{
    for (std::string const& entry : list)
        if (entry == item)
            return true;
    return false;
}

/// The program's own libraries and some of the lab's in algorithms/ of a temporary working folder.
class LabPlugins : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        ASSERT_EQ(::mkdir("algorithms", 0770), 0);
        for (std::string const& name : OxAlgorithmManager::shippedLibraries())
            ASSERT_EQ(::symlink((std::string(XAL_REFERENCE_PLUGIN_DIR) + "/" + name).c_str(),
                                ("algorithms/" + name).c_str()),
                      0)
                << name;
        logger.setStream(&echo);
        logger.setVerboseLevel(LogLevel::LLFATAL);
    }

    void TearDown() override
    {
        manager.reset();
        xaltest::TempDirTest::TearDown();
    }

    void addLab(std::string const& name)
    {
        ASSERT_EQ(::symlink((kLabDir + "lib" + name + ".so").c_str(), ("algorithms/lib" + name + ".so").c_str()), 0)
            << name;
    }

    void load() { manager.reset(new OxAlgorithmManager(&logger)); }

    /// The reasons kept for one library file of algorithms/.
    Strings problemsOf(std::string const& file)
    {
        Strings reasons;
        for (OxLibraryProblem const& problem : manager->getLibraryProblems())
            if (problem.library == path("algorithms/" + file))
                reasons.push_back(problem.reason);
        return reasons;
    }

    DataPtr make(std::string const& type, void* payload, std::string const& tags)
    {
        DataPtr object = manager->getDataFactory()->createDataObject(type);
        object->setData(payload);
        object->setSourceId("/photos/plant01.jpg");
        object->getMetadata()["sequence"] = "photos";
        object->getMetadata()["tags"] = tags;
        return object;
    }

    std::map<std::string, DataPtr> run(std::string const& name, std::list<DataPtr> const& inputs)
    {
        EXPECT_FALSE(manager->getAlgorithmOutputs(name).empty()) << name;
        return xaltest::runAlgorithm(*manager, &logger, name, inputs);
    }

    std::ostringstream echo;
    OxLogger logger;
    std::unique_ptr<OxAlgorithmManager> manager;
};

} // namespace

// The tests' reference folder holds the libraries the program ships, and nothing else.
TEST(ReferenceFolder, HoldsTheShippedLibrariesOnly)
{
    std::set<std::string> const shipped = OxAlgorithmManager::shippedLibraries();
    ASSERT_FALSE(shipped.empty());
    std::set<std::string> found;
    for (std::string const& file : Orvex::Kernel::OxHelper::enumerateFiles(XAL_REFERENCE_PLUGIN_DIR, false))
        found.insert(file.substr(file.rfind('/') + 1));
    EXPECT_EQ(found, shipped);
}

// A lab library that sorts first registers an algorithm named like one of the program's own and
// declares stand-ins for the program's image types (one of them claiming the photographs'
// extensions): the program's library keeps the name and all its traits, its classes stay the
// types' factories (a stored mask opens with its pixels), photographs still import as "rawimage",
// and the refusal is kept for the start-up report, naming both files.
TEST_F(LabPlugins, TheProgramsOwnLibrariesKeepTheirNamesAndTypes)
{
    addLab("lab_clash");
    addLab("lab_meangrey");
    load();

    Strings const outputs = manager->getAlgorithmOutputs("root_mask_traits");
    for (char const* trait : {"networkarea", "convexarea", "componentcount", "networkdepth", "networkwidth",
                              "solidity", "networkperimeter"})
        EXPECT_TRUE(contains(outputs, trait)) << trait;
    EXPECT_FALSE(contains(outputs, "labarea"));
    EXPECT_EQ(manager->getProducers("networkarea"), Strings{"root_mask_traits"});
    EXPECT_TRUE(manager->getProducers("labarea").empty());
    EXPECT_EQ(manager->getProducers("labmeangrey"), Strings{"lab_meangrey"});

    Orvex::Kernel::OxDataFactory* factory = manager->getDataFactory();
    for (char const* type : {"croppedimage", "rootmaskimage"})
        EXPECT_EQ(dynamic_cast<Orvex::XalTypeStandIn*>(factory->createDataObject(type).get()), nullptr) << type;
    EXPECT_EQ(factory->getAssociatedTypeName("jpg"), "rawimage");
    EXPECT_EQ(factory->getAssociatedTypeName("png"), "rawimage");

    // A mask written and read back through the factory's objects keeps its pixels.
    cv::Mat pixels(20, 30, CV_8UC1, cv::Scalar(0));
    pixels(cv::Rect(5, 5, 10, 4)).setTo(255);
    std::map<std::string, std::string> const options{{"serialize_image_format", "png"}, {"serialize_to", dir()}};
    DataPtr mask = make("rootmaskimage", new cv::Mat(pixels.clone()), "image");
    std::string value;
    mask->serialize(value, options);
    DataPtr reopened = factory->createDataObject("rootmaskimage");
    reopened->deserialize(value, options);
    ASSERT_NE(reopened->getData(), nullptr);
    EXPECT_EQ(cv::countNonZero(*static_cast<cv::Mat*>(reopened->getData())), 40);

    Strings const reasons = problemsOf("liblab_clash.so");
    ASSERT_EQ(reasons.size(), 1u) << echo.str();
    EXPECT_EQ(reasons.front(), "its algorithm [root_mask_traits] is not used: the program's own library "
                                   + path("algorithms/libxal_root_mask_traits.so") + " has that name");
    EXPECT_TRUE(problemsOf("liblab_meangrey.so").empty());
    EXPECT_TRUE(problemsOf("libxal_root_mask_traits.so").empty());
}

// An output carries the tags of its own type only: a number computed from image data is not an
// image, a ratio of two areas is not an area. Its other metadata comes from its first input.
TEST_F(LabPlugins, AnOutputCarriesOnlyTheTagsOfItsOwnType)
{
    addLab("lab_ratio");
    addLab("lab_meangrey");
    load();

    cv::Mat photo(4, 4, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat maskPixels(4, 4, CV_8UC1, cv::Scalar(255));
    struct Case {
        std::string algorithm;
        std::string output;
        std::list<DataPtr> inputs;
        double value;
    } const cases[] = {
        {"lab_ratio", "labratio",
         {make("networkarea", new double(50), "planar;scalable"), make("convexarea", new double(200), "planar;scalable")},
         0.25},
        {"lab_meangrey", "labmeangrey",
         {make("croppedimage", new cv::Mat(photo.clone()), "image"),
          make("rootmaskimage", new cv::Mat(maskPixels.clone()), "image")},
         100.0},
    };
    for (Case const& c : cases) {
        std::map<std::string, DataPtr> outputs = run(c.algorithm, c.inputs);
        ASSERT_EQ(outputs.count(c.output), 1u) << c.algorithm;
        DataPtr const& out = outputs[c.output];
        EXPECT_EQ(out->getMetadata()["tags"], "") << c.algorithm;
        EXPECT_FALSE(out->getMetadata().containsTag("image")) << c.algorithm;
        EXPECT_FALSE(out->getMetadata().containsTag("scalable")) << c.algorithm;
        EXPECT_EQ(out->getMetadata()["sequence"], "photos") << c.algorithm;
        EXPECT_EQ(out->getSourceId(), "/photos/plant01.jpg") << c.algorithm;
        EXPECT_NEAR(*static_cast<double*>(out->getData()), c.value, 1e-9) << c.algorithm;
    }
    // The program's own traits keep their unit from their own type.
    std::map<std::string, DataPtr> traits =
        run("root_mask_traits", {make("rootmaskimage", new cv::Mat(maskPixels.clone()), "image")});
    ASSERT_EQ(traits.count("networkarea"), 1u);
    EXPECT_EQ(traits["networkarea"]->getMetadata()["tags"], "planar;scalable");
    EXPECT_EQ(traits["solidity"]->getMetadata()["tags"], "");
}

// A library whose value is tagged scalable with a unit tag the program does not know is named
// with the word; a library without a factory function and one the loader cannot use are named
// with the reason. Each problem once, although the folder is loaded twice.
TEST_F(LabPlugins, WhatIsNotUsedIsKeptForTheStartUpReport)
{
    addLab("lab_volume");
    addLab("lab_nofactory");
    xaltest::writeFile(path("algorithms/liblab_empty.so"), "not a library");
    load();

    EXPECT_EQ(problemsOf("liblab_volume.so"),
              Strings{"its data type [labvolume] is tagged scalable, but its unit tag [cubic] is none the program "
                      "knows (linear, planar, volumetric, invplanar): its values are never converted"});
    EXPECT_EQ(manager->getProducers("labvolume"), Strings{"lab_volume"}); // still used, unconverted
    EXPECT_EQ(problemsOf("liblab_nofactory.so"),
              Strings{"it exports no factory function (newAlgorithm or newTransform): it is no plug-in of this "
                      "program. Remove it from the algorithms folder."});
    Strings const empty = problemsOf("liblab_empty.so");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.front().rfind("it cannot be loaded: ", 0), 0u) << empty.front();
    for (std::string const& name : OxAlgorithmManager::shippedLibraries())
        EXPECT_TRUE(problemsOf(name).empty()) << name;
    EXPECT_EQ(manager->getLibraryProblems().size(), 3u);
}

// As a lab meets it: a sample photograph with a metric scale, the lab's traits beside the
// program's (and a lab library named like one of the program's algorithms). The program's traits
// are computed and converted, the lab's ratio and grey level stay plain numbers, exporting the
// masks with the lab's values chosen copies the masks and fails nothing, and the reopened project
// reads its masks with their pixels.
TEST_F(LabPlugins, FromImportToReopenBesideTheProgramsOwn)
{
    addLab("lab_clash");
    addLab("lab_meangrey");
    addLab("lab_ratio");
    // The same ratio from a library that prints a banner while it loads: what it prints is no answer
    // of the library check, and it computes as the other.
    addLab("lab_chatty");
    std::string const photo = std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    std::string const projectFolder = dir() + "/project";
    std::string maskId;
    {
        Orvex::XalRuntime runtime;
        runtime.getLogger()->setStream(nullptr);
        ASSERT_TRUE(runtime.createProject(projectFolder)) << runtime.getLastError();
        ASSERT_TRUE(runtime.uploadImages({photo})) << runtime.getLastError();
        Orvex::Kernel::OxProject* project = runtime.getProject();
        runtime.getConfiguration()->setParameter<int>("transform_setscale", "metric_scale", 50);
        runtime.getConfiguration()->setParameter<double>("transform_setscale", "reference_length", 1.0);
        for (bool scale : {true, false}) {
            std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
            ASSERT_NE(roadmap, nullptr);
            runtime.registerRoadmap(roadmap.get());
            roadmap->setScopeAll();
            if (scale)
                roadmap->transformType("transform_setscale", "rawimage", true);
            else
                roadmap->compute({"labmeangrey", "labratio", "labchattyratio", "networkarea", "convexarea"}, {});
            ASSERT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
            ASSERT_TRUE(xaltest::waitForJobs(runtime));
        }
        std::string const family = project->getSourceIds().front();
        auto header = [&](std::string const& type) {
            std::string id = project->getProperDataFromFamily(family, type, Orvex::dr_prod);
            EXPECT_FALSE(id.empty()) << type;
            return project->getHeader(id, false);
        };
        for (char const* type : {"networkarea", "convexarea"}) {
            EXPECT_TRUE(header(type)->getMetadata().containsTag("planar")) << type;
            EXPECT_TRUE(header(type)->getMetadata().containsTag("scaled")) << type;
        }
        for (char const* type : {"labratio", "labmeangrey"})
            EXPECT_EQ(header(type)->getMetadata()["tags"], "") << type;
        double const ratio = std::stod(header("labratio")->getProperty<std::string>("value"));
        double const grey = std::stod(header("labmeangrey")->getProperty<std::string>("value"));
        EXPECT_GT(ratio, 0.0);
        EXPECT_LT(ratio, 1.0);
        EXPECT_EQ(std::stod(header("labchattyratio")->getProperty<std::string>("value")), ratio);
        EXPECT_GT(grey, 0.0);
        EXPECT_LT(grey, 255.0);
        maskId = project->getProperDataFromFamily(family, "rootmaskimage", Orvex::dr_prod);
        ASSERT_FALSE(maskId.empty());

        ASSERT_TRUE(runtime.saveChanges()) << runtime.getLastError();
        ASSERT_EQ(::mkdir((dir() + "/exported").c_str(), 0770), 0);
        int copies = 0;
        EXPECT_TRUE(runtime.exportResultsImg(dir() + "/exported", {"labmeangrey", "labratio", "rootmaskimage"},
                                             "query=all", &copies))
            << runtime.getLastError();
        EXPECT_EQ(copies, 1);
    }

    ASSERT_EQ(::chdir(dir().c_str()), 0);
    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    ASSERT_TRUE(runtime.loadProject(projectFolder)) << runtime.getLastError();
    auto mask = runtime.getProject()->getDataWrapper(maskId, false);
    ASSERT_NE(mask, nullptr);
    ASSERT_NE(mask->getData(), nullptr);
    EXPECT_GT(cv::countNonZero(*static_cast<cv::Mat*>(mask->getData())), 0);
}

namespace {

/// One photograph with a metric scale in a new project, the traits `goals` computed with the
/// algorithms `defaults` names: the family's data of each type (its headers) after the run.
struct LabRun {
    std::map<std::string, std::list<std::shared_ptr<Orvex::XalDataHeader>>> byType;
    double scale = 0;     ///< pixels per centimetre
    double upperHalf = 0; ///< the mask's root pixels in its upper half (the lab's value)
    double whole = 0;     ///< all the mask's root pixels (the program's value)

    std::shared_ptr<Orvex::XalDataHeader> only(std::string const& type) const
    {
        auto it = byType.find(type);
        EXPECT_TRUE(it != byType.end() && it->second.size() == 1u) << type;
        return it == byType.end() || it->second.empty() ? nullptr : it->second.front();
    }
};

void runOnSample(std::string const& projectFolder, Strings const& goals,
                 std::map<std::string, std::string> const& defaults, LabRun& out)
{
    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    ASSERT_TRUE(runtime.createProject(projectFolder)) << runtime.getLastError();
    ASSERT_TRUE(runtime.uploadImages({std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg"}))
        << runtime.getLastError();
    Orvex::Kernel::OxProject* project = runtime.getProject();
    runtime.getConfiguration()->setParameter<int>("transform_setscale", "metric_scale", 100);
    runtime.getConfiguration()->setParameter<double>("transform_setscale", "reference_length", 1.0);
    for (bool scale : {true, false}) {
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
        runtime.registerRoadmap(roadmap.get());
        roadmap->setScopeAll();
        if (scale)
            roadmap->transformType("transform_setscale", "rawimage", true);
        else
            roadmap->compute(goals, defaults);
        ASSERT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
        ASSERT_TRUE(xaltest::waitForJobs(runtime));
    }
    std::string const family = project->getSourceIds().front();
    for (std::string const& id : project->getSourceDataIds(family, Orvex::dr_prod))
        out.byType[project->getTypeName(id)].push_back(project->getHeader(id, false));
    auto object = [&](std::string const& type) {
        return project->getDataWrapper(project->getProperDataFromFamily(family, type, Orvex::dr_prod), false);
    };
    auto scale = object("metricscaleparameter");
    ASSERT_TRUE(scale && scale->getData());
    out.scale = *static_cast<double*>(scale->getData());
    auto mask = object("rootmaskimage");
    ASSERT_TRUE(mask && mask->getData());
    cv::Mat const& pixels = *static_cast<cv::Mat*>(mask->getData());
    out.upperHalf = cv::countNonZero(pixels(cv::Rect(0, 0, pixels.cols, pixels.rows / 2)));
    out.whole = cv::countNonZero(pixels);
}

double valueOf(std::shared_ptr<Orvex::XalDataHeader> const& header)
{
    return header ? std::stod(header->getProperty<std::string>("value")) : -1;
}

} // namespace

// A lab's algorithm that also produces one of the program's traits ("networkarea", declared with
// a stand-in), named to sort before ("lab_netarea") or after ("zz_netarea") the program's own: the
// program's own producer stays the default, the lab's is an alternative. The producer chosen is
// the one whose value is stored, whatever else is computed in the same run (the program's step
// also runs for "solidity" and makes a network area of its own), and the value takes its type's
// class, unit and scaling: square centimetres at 100 pixels per centimetre.
TEST_F(LabPlugins, TheChosenProducersValueIsStoredWithItsTypesUnit)
{
    struct Case {
        char const* library;
        char const* algorithm;
        bool chooseLab;
        Strings goals;
    } const cases[] = {
        {"a_netarea", "lab_netarea", false, {"networkarea"}},
        {"a_netarea", "lab_netarea", false, {"networkarea", "solidity"}},
        {"a_netarea", "lab_netarea", true, {"networkarea"}},
        {"a_netarea", "lab_netarea", true, {"networkarea", "solidity"}},
        {"zz_netarea", "zz_netarea", false, {"networkarea", "solidity"}},
        {"zz_netarea", "zz_netarea", true, {"networkarea", "solidity"}},
    };
    int run = 0;
    for (Case const& c : cases) {
        std::string const what = std::string(c.algorithm) + (c.chooseLab ? " chosen" : " not chosen") + ", goals "
                                 + Orvex::Kernel::OxHelper::combineKeys(c.goals, ';');
        std::string const work = path("run" + std::to_string(++run));
        ASSERT_EQ(::mkdir(work.c_str(), 0770), 0);
        ASSERT_EQ(::mkdir((work + "/algorithms").c_str(), 0770), 0);
        for (std::string const& name : OxAlgorithmManager::shippedLibraries())
            ASSERT_EQ(::symlink((std::string(XAL_REFERENCE_PLUGIN_DIR) + "/" + name).c_str(),
                                (work + "/algorithms/" + name).c_str()),
                      0);
        ASSERT_EQ(::symlink((kLabDir + "lib" + c.library + ".so").c_str(),
                            (work + "/algorithms/lib" + c.library + ".so").c_str()),
                  0);
        ASSERT_EQ(::chdir(work.c_str()), 0);

        LabRun result;
        std::map<std::string, std::string> defaults;
        if (c.chooseLab)
            defaults["networkarea"] = c.algorithm;
        runOnSample(work + "/project", c.goals, defaults, result);
        ASSERT_EQ(::chdir(dir().c_str()), 0);
        ASSERT_GT(result.upperHalf, 0) << what;
        ASSERT_LT(result.upperHalf, result.whole) << what;

        auto const area = result.only("networkarea");
        ASSERT_NE(area, nullptr) << what;
        EXPECT_EQ(area->getMetadata()["tags"], "input;planar;scalable;scaled") << what;
        // The lab's value is the upper half's pixels, the program's all of them (the rescaled
        // value's history names the scaling).
        double const pixels = c.chooseLab ? result.upperHalf : result.whole;
        EXPECT_NEAR(valueOf(area), pixels / (result.scale * result.scale), 1e-9) << what;
        EXPECT_NEAR(result.scale, 100.0, 1e-9);
        if (std::find(c.goals.begin(), c.goals.end(), "solidity") != c.goals.end()) {
            EXPECT_NE(result.only("solidity"), nullptr) << what;
        }
    }
}

// Goal resolution without defaults: for the program's own trait the program's own producer,
// whatever the lab's algorithm is called; with the lab's named as the default, the lab's.
TEST_F(LabPlugins, TheProgramsOwnProducerIsTheDefaultOfItsTraits)
{
    addLab("a_netarea");
    addLab("zz_netarea");
    load();
    EXPECT_EQ(manager->getProducers("networkarea"), (Strings{"lab_netarea", "root_mask_traits", "zz_netarea"}));
    Strings const inputs{"rootmaskimage"};
    EXPECT_EQ(manager->getExecutionRoadmap({"networkarea"}, inputs, {}), Strings{"root_mask_traits"});
    EXPECT_EQ(manager->getExecutionRoadmap({"networkarea", "solidity"}, inputs, {}), Strings{"root_mask_traits"});
    for (char const* lab : {"lab_netarea", "zz_netarea"})
        EXPECT_EQ(manager->getExecutionRoadmap({"networkarea", "solidity"}, inputs, {{"networkarea", lab}}),
                  (Strings{lab, "root_mask_traits"}))
            << lab;
    EXPECT_TRUE(problemsOf("liba_netarea.so").empty());
    EXPECT_TRUE(problemsOf("libzz_netarea.so").empty());
}

// An output declared under one of the program's type names in a class of the lab's own (a
// number without the type's unit) is refused at start-up, with the reason; the program's
// producer is the type's only one.
TEST_F(LabPlugins, AnOutputInAnotherClassThanItsTypesIsRefused)
{
    addLab("lab_ownarea");
    load();
    EXPECT_EQ(manager->getProducers("networkarea"), Strings{"root_mask_traits"});
    EXPECT_TRUE(manager->getAlgorithmOutputs("lab_ownarea").empty());
    Strings const reasons = problemsOf("liblab_ownarea.so");
    ASSERT_EQ(reasons.size(), 1u) << echo.str();
    EXPECT_EQ(reasons.front().rfind("its algorithm [lab_ownarea] is not used for [networkarea]: it declares that "
                                    "data type in a class of its own (lab::LabNumber), but [networkarea] is of class ",
                                    0),
              0u)
        << reasons.front();
    EXPECT_NE(reasons.front().find(", defined by the program's own library " + path("algorithms/libxal_root_mask_traits.so")
                                   + "; declare it with Orvex::XalTypeStandIn"),
              std::string::npos)
        << reasons.front();
}

// A library file cut short (an interrupted copy) is refused before it is loaded, with the
// reason, however much of it is left; the program's own libraries load as usual.
TEST_F(LabPlugins, ALibraryFileCutShortIsRefusedBeforeItIsLoaded)
{
    std::string const whole = xaltest::readFile(kLabDir + "liblab_ratio.so");
    ASSERT_GT(whole.size(), 16384u);
    std::size_t const sizes[] = {0, 16, 64, 4096, 8192, whole.size() / 2, whole.size() - 1};
    for (std::size_t size : sizes)
        xaltest::writeFile(path("algorithms/liblab_cut" + std::to_string(size) + ".so"), whole.substr(0, size));
    load();
    for (std::size_t size : sizes) {
        Strings const reasons = problemsOf("liblab_cut" + std::to_string(size) + ".so");
        ASSERT_EQ(reasons.size(), 1u) << size;
        EXPECT_EQ(reasons.front().rfind("it cannot be loaded: ", 0), 0u) << reasons.front();
        if (size >= 64) {
            EXPECT_NE(reasons.front().find("it is incomplete (" + std::to_string(size) + " bytes"), std::string::npos)
                << reasons.front();
        }
    }
    EXPECT_TRUE(manager->getAlgorithmOutputs("lab_ratio").empty());
    EXPECT_EQ(manager->getProducers("networkarea"), Strings{"root_mask_traits"});
    std::string reason;
    EXPECT_TRUE(OxAlgorithmManager::checkLibraryFile(kLabDir + "liblab_ratio.so", reason)) << reason;
}

// A value tagged scalable with a unit tag the program does not know is not converted, and so not
// tagged "scaled"; the program's own traits beside it are.
TEST_F(LabPlugins, OnlyAValueActuallyConvertedIsTaggedScaled)
{
    addLab("lab_volume");
    LabRun result;
    runOnSample(dir() + "/project", {"labvolume", "networkarea"}, {}, result);
    auto const volume = result.only("labvolume");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getMetadata()["tags"], "cubic;scalable");
    EXPECT_NEAR(valueOf(volume), 1.0, 1e-12);
    auto const area = result.only("networkarea");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->getMetadata().containsTag("scaled"));
}

// The guide answers what a lab had to find out from the code: which producer is the default, that
// the info file goes by the ids inside (not by the library's or the algorithm's file name), how a
// plug-in's CMake project links OpenCV (as the lab plug-ins here do), and that a float parameter
// is read with getParameter<double> (as the worked example does).
TEST(PluginGuide, AnswersWhatALabHadToReadTheCodeFor)
{
    std::string const guide = xaltest::readFile(std::string(XAL_SOURCE_DIR) + "/docs/plugins.md");
    std::string const labBuild = xaltest::readFile(std::string(XAL_SOURCE_DIR) + "/tests/lab_plugins/CMakeLists.txt");
    std::string const example = xaltest::readFile(std::string(XAL_SOURCE_DIR) + "/tests/example_plugin/example_algorithm.cpp");
    ASSERT_FALSE(guide.empty());
    auto says = [&](std::string const& text) { return guide.find(text) != std::string::npos; };

    EXPECT_TRUE(says("## Alternative producers: which one is the default"));
    EXPECT_TRUE(says("the program's own algorithm when one of the program's\n  libraries produces the type"));

    EXPECT_FALSE(says("info/<name>.xml"));
    EXPECT_TRUE(says("the file's name plays no part"));

    EXPECT_TRUE(says("find_package(OpenCV REQUIRED COMPONENTS core imgproc)"));
    EXPECT_TRUE(says("target_link_libraries(lab_branching PRIVATE ${OpenCV_LIBS})"));
    EXPECT_NE(labBuild.find("LIBS ${OpenCV_LIBS}"), std::string::npos);

    EXPECT_TRUE(says("A parameter of `value_type=\"float\"` in the info file is read with `getParameter<double>`"));
    EXPECT_NE(example.find("configuration.getParameter<double>(getName(), \"factor\", 2.0)"), std::string::npos);
    Orvex::OxConfiguration configuration;
    configuration.setParameter<std::string>("lab_branching", "factor", "1.5");
    EXPECT_EQ(configuration.getParameter<double>("lab_branching", "factor", 2.0), 1.5);
}

// The guide says what a lab could only learn by trying: how often the factory is called while the
// program starts (the loader's tests count three calls for an algorithm, two for a transform),
// that what start-up code prints does not count and that a crash in the factory or prepare() is
// refused like one while loading, that the time limit is for each call and what the record of the
// trials holds, how a column of the table is headed, that choosing a producer
// changes that trait alone, and that a description of any length is shown.
TEST(PluginGuide, SaysWhatStartUpTheTableAndTheChoiceDo)
{
    std::string const guide = xaltest::readFile(std::string(XAL_SOURCE_DIR) + "/docs/plugins.md");
    ASSERT_FALSE(guide.empty());
    auto says = [&](std::string const& text) { return guide.find(text) != std::string::npos; };

    EXPECT_TRUE(says("an algorithm library's factory is\ncalled **three** times"));
    EXPECT_TRUE(says("A transform library's factory is called\ntwice, once per pass"));
    EXPECT_FALSE(says("once more at start-up, and once for every image"));

    EXPECT_TRUE(says("What a library prints while it is tried does not count."));
    EXPECT_TRUE(says("reports its verdict to the\nprogram on a channel of its own"));
    EXPECT_TRUE(says("A crash in the factory or in `prepare()` is told in the\n\"Plug-ins\" box like a crash while loading"));
    EXPECT_FALSE(says("nothing is made or run"));
    // The time limit is for each call, and the record keeps what was seen, its marks blaming no one.
    EXPECT_TRUE(says("The 5 seconds are for each call\non its own"));
    EXPECT_FALSE(says("calls the factory once more and prepares that instance too"));
    EXPECT_TRUE(says("remembered in `plugincheck.record`"));
    EXPECT_TRUE(says("Such a mark blames no library"));

    EXPECT_TRUE(says("A column's heading is the type's screen name from the info file"));

    EXPECT_TRUE(says("Choosing your algorithm for a trait changes that trait alone."));
    EXPECT_TRUE(says("\"Solidity\" stays the program's network area over the program's convex area"));

    EXPECT_TRUE(says("whatever its length"));
}
