// The data factory: which prototype a type name keeps, extensions, object creation and the
// unknown-type error.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "oxpalgorithm.h"
#include "oxpdatafactory.h"
#include "testlog.h"
#include "testutil.h"
#include "xaltransformation.h"

using namespace Orvex;
using Orvex::Kernel::OxDataFactory;
using xaltest::CapturingLogger;
using xaltest::thrownText;

namespace {

// Shared ownership is used both for the prototypes handed to the factory and for the objects it
// creates, so identity checks compare pointers directly.
typedef std::shared_ptr<OxDataWrapper<void>> DataPtr;

/// A data type whose name and extensions are chosen per object; `origin` tells which prototype
/// an object was made from.
class NamedData : public OxDataWrapper<void> {
public:
    // Each object carries its own type name, extension list and origin label, so several
    // prototypes can claim one type name while remaining distinguishable.
    NamedData(std::string type, std::string ext, std::string origin)
        : type(std::move(type)), ext(std::move(ext)), origin(std::move(origin)) {}
    std::string getTypeName() override { return type; }
    std::string supportedFileExt() override { return ext; }
    // All three fields are copied, so an object the factory clones keeps its prototype's origin
    // label; this is what lets originOf tell which registration won.
    OxDataWrapper<void>* newInstance() override { return new NamedData(type, ext, origin); }
    // Serialization does nothing because these tests only exercise registration and creation,
    // never payloads.
    void serialize(std::string&, std::map<std::string, std::string> const&) override {}
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}
    std::string type, ext, origin;
};

// An empty ext registers no file extension, and an empty origin is enough wherever the test does
// not care which prototype was kept.
DataPtr make(std::string type, std::string ext = "", std::string origin = "")
{
    return std::make_shared<NamedData>(std::move(type), std::move(ext), std::move(origin));
}

std::string originOf(DataPtr const& d)
{
    // The static_cast is unchecked, so this only works because every prototype registered in these
    // tests is a NamedData.
    return static_cast<NamedData*>(d.get())->origin;
}

/// An algorithm whose prototypes are given from outside: outputs and inputs by type name.
class ListAlgorithm : public OxAlgorithm {
public:
    // The prototypes go into the base class's mockedOutputs and mockedInputs. The factory reads
    // them from there, outputs first and each map in key order, as the NullPrototype test below
    // shows.
    ListAlgorithm(std::string name, std::map<std::string, DataPtr> outputs, std::map<std::string, DataPtr> inputs)
        : OxAlgorithm(name)
    {
        mockedOutputs = std::move(outputs);
        mockedInputs = std::move(inputs);
    }
    // Both overrides are empty because the factory never runs an algorithm; only its prototypes
    // matter here.
    void prepare() override {}
    void run() override {}
};

class SampleTransform : public XalTransform {
public:
    explicit SampleTransform(DataPtr sample) : XalTransform("sample"), sample(std::move(sample)) {}
    // compute is never called here; only getSampleResult is read when a transform is registered.
    void* compute(OxDataWrapper<void>*, std::set<std::string>&) override { return nullptr; }
    DataPtr getSampleResult() override { return sample; }
    DataPtr sample;
};

class DataFactoryTest : public xaltest::TempDirTest {
protected:
    // The logger is created before the factory because the factory keeps only the raw pointer
    // passed to its constructor.
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        logger.reset(new CapturingLogger());
        factory.reset(new OxDataFactory(logger.get()));
    }
    void TearDown() override
    {
        // The factory is released before the base class tears down its temporary directory.
        factory.reset();
        xaltest::TempDirTest::TearDown();
    }
    std::unique_ptr<CapturingLogger> logger;
    std::unique_ptr<OxDataFactory> factory;
};

} // namespace

TEST_F(DataFactoryTest, FirstRegisteredPrototypeStays)
{
    // Both algorithms declare "shared"; the one registered first keeps its prototype.
    ListAlgorithm first("first", {{"shared", make("shared", "", "first")}}, {});
    ListAlgorithm second("second", {{"shared", make("shared", "", "second")}}, {{"own", make("own", "", "second")}});
    factory->registerAlgorithm(&first);
    factory->registerAlgorithm(&second);
    EXPECT_EQ(originOf(factory->createDataObject("shared")), "first");
    // A name seen only in the second algorithm is still added, so a duplicate does not stop the
    // rest of that algorithm's registration.
    EXPECT_EQ(originOf(factory->createDataObject("own")), "second");

    // A transform's sample under a known name is dropped; under a new name it registers.
    SampleTransform late(make("shared", "", "transform"));
    SampleTransform fresh(make("fromsample", "zzz", "transform"));
    factory->registerTransform(&late);
    factory->registerTransform(&fresh);
    EXPECT_EQ(originOf(factory->createDataObject("shared")), "first");
    EXPECT_EQ(originOf(factory->createDataObject("fromsample")), "transform");
    // "zzz" maps to no type because a sample prototype registers its name but none of its
    // extensions.
    EXPECT_EQ(factory->getAssociatedTypeName("zzz"), ""); // no extensions from samples
}

TEST_F(DataFactoryTest, TransformSampleRegisteredFirstWins)
{
    SampleTransform t(make("shared", "", "transform"));
    factory->registerTransform(&t);
    ListAlgorithm a("a", {{"shared", make("shared", "", "algorithm")}}, {});
    factory->registerAlgorithm(&a);
    EXPECT_EQ(originOf(factory->createDataObject("shared")), "transform");

    // A transform whose sample is null is skipped without an error, and the existing prototype
    // stays.
    SampleTransform none{DataPtr()};
    factory->registerTransform(&none); // nothing happens
    EXPECT_EQ(originOf(factory->createDataObject("shared")), "transform");
}

TEST_F(DataFactoryTest, ExtensionsSplitExactlyAndFirstNameWins)
{
    ListAlgorithm a("a",
                    {{"zeta", make("zeta", "jpg;;PNG;")}, {"alpha", make("alpha", "jpg")}},
                    {{"Upper", make("Upper", "tif")}, {"lower", make("lower", "tif")}});
    // A later declaration of a registered type (a stand-in) adds no extension: "bmp" files must
    // not start importing as "alpha" because another plug-in declared it differently.
    ListAlgorithm b("b", {{"alpha", make("alpha", "bmp")}}, {});
    // Trace: maps iterate by key, so "alpha" ("jpg") is registered before "zeta" ("jpg;;PNG;") and
    // claims "jpg". Zeta adds "PNG" and skips the empty pieces. Among the inputs, "Upper" sorts
    // before "lower" in byte order, so it claims "tif".
    factory->registerAlgorithm(&a);
    factory->registerAlgorithm(&b);

    struct Case {
        char const* ext;
        char const* type;
    } cases[] = {
        {"jpg", "alpha"}, {"PNG", "zeta"}, {"png", ""}, {"", ""},
        {"tif", "Upper"}, {"bmp", ""}, {".jpg", ""}, {"never", ""},
    };
    // Matching is exact and case-sensitive: "png" does not find "PNG", a leading dot is not
    // stripped, and the empty string maps to no type.
    for (auto const& c : cases)
        EXPECT_EQ(factory->getAssociatedTypeName(c.ext), c.type) << "extension '" << c.ext << "'";
}

TEST_F(DataFactoryTest, CreatedObjectsAreNewAndCarryTheLogger)
{
    DataPtr proto = make("thing");
    ListAlgorithm a("a", {{"thing", proto}}, {});
    factory->registerAlgorithm(&a);
    // The second call creates from an existing object, which finds the prototype through that
    // object's type name.
    DataPtr one = factory->createDataObject("thing");
    DataPtr two = factory->createDataObject(one);
    ASSERT_TRUE(one && two);
    // Creation returns a fresh object each time, never the prototype or an earlier result.
    EXPECT_NE(one, proto);
    EXPECT_NE(one, two);
    EXPECT_EQ(two->getTypeName(), "thing");
    two->logMsg(LogLevel::LLINFO, "hello %d", 1);
    proto->logMsg(LogLevel::LLINFO, "proto"); // registration gives the prototype the logger too
    auto const lines = logger->entries();
    ASSERT_EQ(lines.size(), 2u);
    // The logger records the object's type name as the component, and the printf-style arguments
    // are already expanded in the text.
    EXPECT_EQ(lines[0].component, "thing");
    EXPECT_EQ(lines[0].text, "hello 1");
    EXPECT_EQ(lines[1].text, "proto");
}

TEST_F(DataFactoryTest, UnknownTypesThrowEveryTimeAndAddNothing)
{
    ListAlgorithm a("a", {{"known", make("known")}}, {});
    factory->registerAlgorithm(&a);
    // The lookup is repeated to show that a failed lookup registers nothing, so the second attempt
    // fails the same way. Each time the message is also printed to stdout with a newline.
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        std::string text = thrownText([&] { factory->createDataObject("ghost"); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text + "\n");
        EXPECT_EQ(text, "Unknown type {ghost}. Check if all needed plugins are loaded.");
    }
    // A null object yields empty braces in the message, because there is no type name to show.
    EXPECT_EQ(thrownText([&] { factory->createDataObject(DataPtr()); }),
              "Unknown type {}. Check if all needed plugins are loaded.");
    // Both argument orders are checked, so either side being unknown throws.
    EXPECT_EQ(thrownText([&] { factory->areTypesCompatible("known", "ghost"); }),
              "Unknown type {ghost}. Check if all needed plugins are loaded.");
    EXPECT_EQ(thrownText([&] { factory->areTypesCompatible("ghost", "known"); }),
              "Unknown type {ghost}. Check if all needed plugins are loaded.");
    EXPECT_TRUE(logger->empty()); // the factory logs nothing itself
}

TEST_F(DataFactoryTest, RegisteredTypesAreCompatible)
{
    ListAlgorithm a("a", {{"x", make("x")}}, {{"y", make("y")}});
    factory->registerAlgorithm(&a);
    // An output type and an input type of one algorithm are compatible, as is a type with itself.
    EXPECT_TRUE(factory->areTypesCompatible("x", "y"));
    EXPECT_TRUE(factory->areTypesCompatible("y", "y"));
}

TEST_F(DataFactoryTest, NullPrototypeStopsRegistrationAfterTheGoodOnes)
{
    // Trace: outputs "a" and "b" register first, with "a" bringing extension "aa". Among the
    // inputs, "c" comes before "d", and its null prototype throws, so "d" is never reached.
    ListAlgorithm bad("badalgo", {{"a", make("a", "aa")}, {"b", make("b")}}, {{"c", DataPtr()}, {"d", make("d")}});
    testing::internal::CaptureStdout();
    std::string text = thrownText([&] { factory->registerAlgorithm(&bad); });
    // The error is printed to stdout and carries the algorithm's name.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VERY WRONG behavior! Algo [badalgo] messed up!\n");
    EXPECT_EQ(text, "VERY WRONG behavior! Algo [badalgo] messed up!");
    EXPECT_TRUE(factory->createDataObject("a"));
    EXPECT_TRUE(factory->createDataObject("b"));
    EXPECT_EQ(factory->getAssociatedTypeName("aa"), "a");
    EXPECT_EQ(thrownText([&] { factory->createDataObject("d"); }),
              "Unknown type {d}. Check if all needed plugins are loaded.");
    // Registration empties the algorithm's wrapper list even though it failed, so the same
    // prototypes are never handed over twice.
    EXPECT_TRUE(bad.getMockedWrappers().empty()); // handed over once
}
