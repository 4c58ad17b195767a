// The operator base classes: inputs, outputs, parameters and history of an algorithm, the
// transform's result building, and the worked-example plug-ins loaded as real shared libraries.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpdatafactory.h"
#include "testlog.h"
#include "testutil.h"
#include "xaltransformation.h"

using namespace Orvex;
using xaltest::CapturingLogger;
using xaltest::thrownText;

namespace {

typedef std::shared_ptr<OxDataWrapper<void>> DataPtr;

/// A data type whose name, birth tags and extensions are chosen per object.
class NamedData : public OxDataWrapper<void> {
public:
    explicit NamedData(std::string type, std::string birth = "")
        : type_(std::move(type)), birth_(std::move(birth)) {}
    std::string getTypeName() override { return type_; }
    std::string birthTags() override { return birth_; }
    OxDataWrapper<void>* newInstance() override { return new NamedData(type_, birth_); }
    void serialize(std::string&, std::map<std::string, std::string> const&) override {}
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}

private:
    std::string type_;
    std::string birth_;
};

// Returns a new shared NamedData, so each call yields a distinct object with its own id and
// metadata. The birth tags are empty unless given.
DataPtr make(std::string const& type, std::string const& birth = "")
{
    return std::make_shared<NamedData>(type, birth);
}

/// Declares inputs "a_in" and "b_in" and outputs "out" and "out2"; run() is driven by the tests.
class TwoInputAlgorithm : public OxAlgorithm {
public:
    TwoInputAlgorithm() : OxAlgorithm("twoin") {}
    // Declares both inputs as keys with empty pointers, so setRequiredInput accepts those types
    // and an input never supplied stays null. The maps are filled b before a, yet the tests expect
    // the keys back as a_in, b_in, because the maps keep their keys sorted. Only "out" has the
    // birth tag "born", which becomes a produced "out" object's tags.
    void prepare() override
    {
        requiredInputs["b_in"].reset();
        requiredInputs["a_in"].reset();
        mockedInputs["b_in"] = make("b_in");
        mockedInputs["a_in"] = make("a_in");
        mockedOutputs["out2"] = make("out2");
        mockedOutputs["out"] = make("out", "born");
    }
    void run() override {}
    // Exposes the protected maps so that tests can read them and change them behind the base
    // class's back.
    DataMap& mockedOutputsMap() { return mockedOutputs; }
    DataMap& requiredInputsMap() { return requiredInputs; }
};

// Object ids are expected to be the type name, an underscore and nine more characters. For prefix
// "out" that means 13 characters in all, beginning "out_".
bool idHasPrefix(std::string const& id, std::string const& prefix)
{
    return id.size() == prefix.size() + 10 && id.compare(0, prefix.size() + 1, prefix + "_") == 0;
}

class OperatorTest : public xaltest::TempDirTest {
protected:
    // Each test gets a fresh temporary folder, a capturing logger and an algorithm that is already
    // prepared. setLogger comes before prepare so that anything prepare logs is captured.
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        logger.reset(new CapturingLogger());
        algoPtr.reset(new TwoInputAlgorithm());
        algoPtr->setLogger(logger.get());
        algoPtr->prepare();
    }
    // The logger is declared before algoPtr, so members are destroyed in reverse order and the
    // algorithm goes first, while the logger it points to is still alive.
    std::unique_ptr<CapturingLogger> logger;
    // Held through a pointer: a member whose destructor may throw would make the fixture's
    // destructor potentially-throwing, which a noexcept virtual destructor cannot be overridden by.
    std::unique_ptr<TwoInputAlgorithm> algoPtr;
    TwoInputAlgorithm& alg() { return *algoPtr; }
};

} // namespace

// XalOperator's destructor must be noexcept(false), or a throw from a derived destructor would
// call std::terminate. Deleting through the base pointer must carry the exception out to
// thrownText.
TEST(OperatorContract, DestructorMayThrowAndDefaultsHold)
{
    static_assert(!std::is_nothrow_destructible<XalOperator>::value, "operator destructor must be noexcept(false)");
    struct Thrower : public OxAlgorithm {
        Thrower() : OxAlgorithm("thrower") {}
        // Thrower's destructor is implicitly potentially-throwing because its base's destructor
        // is. The throw therefore leaves the delete instead of ending the program.
        ~Thrower() { throw OxError("gone wrong"); }
        void prepare() override {}
        void run() override {}
    };
    OxAlgorithm* a = new Thrower();
    EXPECT_EQ(a->getName(), "thrower");
    EXPECT_EQ(a->getLogger(), nullptr);
    EXPECT_TRUE(a->getRequiredParameters().empty());
    EXPECT_TRUE(a->getGuessedParameters().empty());
    EXPECT_EQ(thrownText([&] { delete a; }), "gone wrong");
}

TEST(OperatorContract, FormatMsgIsBoundedAndOwnedByCaller)
{
    struct Op : public XalOperator {
        Op() : XalOperator("op") {}
    } op;
    // formatMsg returns a new[] buffer that the caller releases with delete[]. A 10,000-character
    // argument is cut to 4,095 characters.
    char* m = op.formatMsg("%s-%d", "x", 7);
    EXPECT_STREQ(m, "x-7");
    delete[] m;
    std::string longText(10000, 'z');
    m = op.formatMsg("%s", longText.c_str());
    EXPECT_EQ(std::strlen(m), 4095u);
    delete[] m;
}

TEST_F(OperatorTest, LogMsgKeepsPercentSignsAndUsesTheName)
{
    // The argument "100%d%s" holds conversion signs. The test expects logMsg to format the text
    // once and pass it on under the format "%s", so those signs appear literally instead of being
    // read again. The component is the algorithm's name, and LLINFO is level 25.
    alg().logMsg(LogLevel::LLINFO, "value %s and %d", "100%d%s", 5);
    auto const lines = logger->entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].component, "twoin");
    EXPECT_EQ(lines[0].level, 25);
    EXPECT_EQ(lines[0].format, "%s");
    EXPECT_EQ(lines[0].text, "value 100%d%s and 5");
}

TEST_F(OperatorTest, RequiredInputsAreCheckedAndReplaced)
{
    // An undeclared type and a null pointer are both refused with an OxError. The map keeps its
    // two keys afterwards, and a_in is still empty.
    EXPECT_EQ(thrownText([&] { alg().setRequiredInput(make("c_in")); }), "No input of type {c_in} is accepted");
    EXPECT_EQ(thrownText([&] { alg().setRequiredInput(DataPtr()); }), "Null data supplied as an input");
    EXPECT_EQ(alg().requiredInputsMap().size(), 2u);
    EXPECT_FALSE(alg().requiredInputsMap()["a_in"]);

    DataPtr first = make("a_in"), second = make("a_in");
    // Supplying a second object of the same type replaces the first, so the later call wins.
    alg().setRequiredInput(first);
    alg().setRequiredInput(second);
    EXPECT_EQ(alg().requiredInputsMap()["a_in"], second);
    EXPECT_EQ(alg().getRequiredInputKeys(), (std::list<std::string>{"a_in", "b_in"}));
}

// b is supplied before a, but the output's source id and sequence come from a, whose type "a_in"
// sorts before "b_in". The tags are not inherited: they are the output's birth tags. The history
// takes parameters from the required map, messages from the guessed map, and inputs as type to
// object id.
TEST_F(OperatorTest, ProducedOutputTakesIdentityProvenanceAndHistory)
{
    DataPtr a = make("a_in"), b = make("b_in");
    a->setSourceId("/img/a.jpg");
    a->getMetadata()["tags"] = "image";
    a->getMetadata()["sequence"] = "s1";
    b->setSourceId("/img/b.jpg");
    alg().setRequiredInput(b);
    alg().setRequiredInput(a);
    alg().getRequiredParameters()["threshold"] = "0.5";
    alg().getGuessedParameters()["note"] = "n";

    DataPtr out = make("out", "born");
    double* payload = new double(1.5);
    alg().setProducedOutput(out, payload);

    EXPECT_EQ(out->getData(), payload);
    EXPECT_TRUE(idHasPrefix(out->getObjectId(), "out")) << out->getObjectId();
    EXPECT_EQ(out->getSourceId(), "/img/a.jpg"); // the input whose type sorts first
    EXPECT_EQ(out->getMetadata()["sequence"], "s1");
    // Tags say what kind of data an object is: the output has its own type's only, not "image".
    EXPECT_EQ(out->getMetadata()["tags"], "born");
    OxpExecutionHistoryRecord const& h = out->getHistory();
    EXPECT_EQ(h.type_name, "out");
    EXPECT_EQ(h.algorithm_name, "twoin");
    EXPECT_EQ(h.algorithm_version, "");
    EXPECT_EQ(h.execution_time, 0);
    EXPECT_EQ(h.parameters, (std::map<std::string, std::string>{{"threshold", "0.5"}}));
    EXPECT_EQ(h.messages, (std::map<std::string, std::string>{{"note", "n"}}));
    EXPECT_EQ(h.inputs, (std::map<std::string, std::string>{{"a_in", a->getObjectId()}, {"b_in", b->getObjectId()}}));
    EXPECT_EQ(alg().getProducedOutput("out"), out);
    EXPECT_TRUE(logger->empty());
}

// Only the first object of a declared output type is kept for getProducedOutput. A later one is
// still given an id and a history.
TEST_F(OperatorTest, FirstOutputOfATypeStays)
{
    alg().setRequiredInput(make("a_in"));
    DataPtr first = make("out"), second = make("out");
    alg().setProducedOutput(first, nullptr);
    alg().setProducedOutput(second, nullptr);
    EXPECT_EQ(alg().getProducedOutput("out"), first);
    EXPECT_TRUE(idHasPrefix(second->getObjectId(), "out")); // set all the same
    EXPECT_EQ(second->getHistory().algorithm_name, "twoin");
}

// Neither double is freed by the test: setProducedOutput takes them over even when it refuses the
// wrapper. The stray wrapper gets no data and keeps its old id, and each refusal logs one warning.
TEST_F(OperatorTest, UndeclaredOrNullOutputIsWarnedAndItsDataFreed)
{
    // The payloads are freed here; the leak checker of the sanitizer build proves it.
    DataPtr stray = make("stray");
    std::string idBefore = stray->getObjectId();
    alg().setProducedOutput(stray, new double(3));
    alg().setProducedOutput(DataPtr(), new double(4));

    EXPECT_EQ(stray->getData(), nullptr);
    EXPECT_EQ(stray->getObjectId(), idBefore);
    auto const lines = logger->entries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].component, "twoin");
    EXPECT_EQ(lines[0].level, LogLevel::LLWARNING.getLevel());
    EXPECT_EQ(lines[0].text,
              "Provided produced output {stray} was not registered during initialization. See documentation");
    EXPECT_EQ(lines[1].text,
              "Provided produced output {} was not registered during initialization. See documentation");

    // getProducedOutput for a type that was never produced throws. It also prints the same text,
    // followed by a newline, to standard output.
    testing::internal::CaptureStdout();
    std::string text = thrownText([&] { alg().getProducedOutput("stray"); });
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Requested produced output {stray} was not actually produced or registered during "
                    "initialization. See documentation");
    EXPECT_EQ(printed, text + "\n");
}

// "a_in" is the input whose type sorts first, and it is left unsupplied, so the output inherits no
// source id or metadata. The history still names a_in, with an empty id.
TEST_F(OperatorTest, MissingInputsGiveEmptyIdsAndNoInheritance)
{
    alg().setRequiredInput(make("b_in")); // "a_in", the first input, is never supplied
    DataPtr out = make("out", "born");
    alg().setProducedOutput(out, nullptr);
    EXPECT_EQ(out->getSourceId(), "");
    EXPECT_EQ(out->getMetadata()["tags"], "born");
    EXPECT_EQ(out->getHistory().inputs.at("a_in"), "");
    EXPECT_EQ(alg().getExecutionHistoryRecord().inputs.size(), 2u);
}

TEST_F(OperatorTest, PrototypesAndKeyLists)
{
    // Declared outputs are listed before anything is produced, and the list is cached.
    EXPECT_EQ(alg().getProducedOutputKeys(), (std::list<std::string>{"out", "out2"}));
    alg().mockedOutputsMap()["zz"] = make("zz");
    EXPECT_EQ(alg().getProducedOutputKeys(), (std::list<std::string>{"out", "out2"}));
    alg().mockedOutputsMap().erase("zz");

    // The test expects the outputs first, then the inputs, each sorted by type. A second call
    // returns nothing, so the wrappers are handed out only once.
    std::list<DataPtr> wrappers = alg().getMockedWrappers();
    std::vector<std::string> types;
    for (auto const& w : wrappers)
        types.push_back(w->getTypeName());
    EXPECT_EQ(types, (std::vector<std::string>{"out", "out2", "a_in", "b_in"}));
    EXPECT_TRUE(alg().getMockedWrappers().empty());

    // populateKeys replaces what the list held ("stale" is gone) with the map's keys in sorted
    // order.
    std::list<std::string> keys{"stale"};
    alg().populateKeys(alg().requiredInputsMap(), keys);
    EXPECT_EQ(keys, (std::list<std::string>{"a_in", "b_in"}));
}

TEST_F(OperatorTest, SetConfigCopiesTheConfiguration)
{
    struct Reader : public OxAlgorithm {
        Reader() : OxAlgorithm("reader") {}
        void prepare() override {}
        // Returns -1 if "k" is missing, so seeing 7 shows the setting arrived and not the later 8.
        void run() override { seen = configuration.getParameter<int>("reader", "k", -1); }
        int seen = 0;
    } reader;
    OxConfiguration c;
    c.setParameter<int>("reader", "k", 7);
    // setConfig keeps a copy, so the change to 8 on the caller's object afterwards does not reach
    // the algorithm.
    reader.setConfig(c);
    c.setParameter<int>("reader", "k", 8);
    reader.run();
    EXPECT_EQ(reader.seen, 7);
}

// ---------------------------------------------------------------------------------------------
// Transforms

namespace {

/// Returns a new double for an input, tags "zeta" and "alpha"; can be told to use setResult.
class TestTransform : public XalTransform {
public:
    TestTransform() : XalTransform("tt") {}
    // Each call is counted first, even one that throws. The checks run in order: throw, hand over
    // a stored result, return null, or return new data. The tags go into a std::set, so "zeta" and
    // "alpha" come out sorted whatever order they are inserted in.
    void* compute(OxDataWrapper<void>* input, std::set<std::string>& tags) override
    {
        ++calls;
        if (throwNext)
            throw OxError("compute failed");
        if (stored) {
            setResult(stored);
            // The stored pointer is cleared so that the next call takes another path. The test
            // then expects setResult not to hand the same object out a second time.
            stored.reset();
            return nullptr;
        }
        if (returnNull)
            return nullptr;
        tags.insert("zeta");
        tags.insert("alpha");
        (void)input;
        return new double(42);
    }
    DataPtr stored;
    bool returnNull = false;
    bool throwNext = false;
    int calls = 0;
};

/// Sums what it is fed; an empty transform() delivers the sum through setResult.
class SumTransform : public XalTransform {
public:
    SumTransform() : XalTransform("sum") {}
    // With an input, the value is added and null returned, so a feed keeps nothing. With no input,
    // the total is wrapped as type "total" with the birth tag "agg" and delivered through
    // setResult. For example, feeding 1, 2 and 4 gives 7.
    void* compute(OxDataWrapper<void>* input, std::set<std::string>&) override
    {
        if (input) {
            sum += *static_cast<double*>(input->getData());
            return nullptr;
        }
        DataPtr r = make("total", "agg");
        r->setData(new double(sum));
        setResult(r);
        return nullptr;
    }
    double sum = 0;
};

} // namespace

// The result is a new object of the input's type, holding compute's data. Its tags join compute's
// tags, the input's "image" and "input", sorted and separated by ";". The source id and the
// sequence come from the input, and the history keys the input by its type name.
TEST_F(OperatorTest, TransformWrapsComputedDataInTheInputsType)
{
    TestTransform t;
    t.setLogger(logger.get());
    t.getRequiredParameters()["p"] = "1";
    t.getGuessedParameters()["g"] = "2";
    DataPtr input = make("rawimage", "image");
    input->setSourceId("/data/img01.jpg");
    input->getMetadata()["tags"] = "image";
    input->getMetadata()["sequence"] = "s";

    DataPtr out = t.transform(input);
    ASSERT_TRUE(out);
    EXPECT_NE(out, input);
    EXPECT_EQ(out->getTypeName(), "rawimage");
    EXPECT_EQ(*static_cast<double*>(out->getData()), 42);
    EXPECT_TRUE(idHasPrefix(out->getObjectId(), "rawimage"));
    EXPECT_EQ(out->getSourceId(), "/data/img01.jpg");
    EXPECT_EQ(out->getMetadata()["sequence"], "s");
    EXPECT_EQ(out->getMetadata()["tags"], "alpha;image;input;zeta");
    OxpExecutionHistoryRecord const& h = out->getHistory();
    EXPECT_EQ(h.type_name, "rawimage");
    EXPECT_EQ(h.algorithm_name, "tt");
    EXPECT_EQ(h.execution_time, 0);
    EXPECT_EQ(h.parameters.at("p"), "1");
    EXPECT_EQ(h.messages.at("g"), "2");
    EXPECT_EQ(h.inputs, (std::map<std::string, std::string>{{"rawimage", input->getObjectId()}}));
    EXPECT_EQ(input->getMetadata()["tags"], "image"); // the input is untouched
}

TEST_F(OperatorTest, TransformHandsOutAStoredResultOnce)
{
    TestTransform t;
    DataPtr stored = make("other", "b1");
    std::string oldId = stored->getObjectId();
    t.stored = stored;
    DataPtr input = make("rawimage");

    // A stored result comes back as the very same object but with a new id, prefixed by its own
    // type "other" and not by the input's type.
    DataPtr out = t.transform(input);
    EXPECT_EQ(out, stored);
    EXPECT_NE(out->getObjectId(), oldId);
    EXPECT_TRUE(idHasPrefix(out->getObjectId(), "other"));

    t.returnNull = true; // no new setResult: an empty object of the input's type
    DataPtr again = t.transform(input);
    ASSERT_TRUE(again);
    EXPECT_NE(again, stored);
    EXPECT_EQ(again->getTypeName(), "rawimage");
    EXPECT_EQ(again->getData(), nullptr);
}

TEST_F(OperatorTest, AccumulatingTransformYieldsOneResultWithoutProvenance)
{
    SumTransform t;
    for (double v : {1.0, 2.0, 4.0}) {
        DataPtr in = make("num");
        in->setData(new double(v));
        in->setSourceId("/src");
        in->getMetadata()["k"] = "v";
        t.feed(in);
    }
    // With no input, the result carries no source id, no inherited metadata and no history inputs.
    // Its tags are expected to begin with ";" before "agg;input", and its history type comes from
    // the result, "total".
    DataPtr out = t.transform(DataPtr());
    ASSERT_TRUE(out);
    EXPECT_EQ(*static_cast<double*>(out->getData()), 7);
    EXPECT_EQ(out->getSourceId(), "");
    EXPECT_EQ(out->getMetadata().count("k"), 0u);
    EXPECT_EQ(out->getMetadata()["tags"], ";agg;input");
    EXPECT_TRUE(out->getHistory().inputs.empty());
    EXPECT_EQ(out->getHistory().type_name, "total");
}

TEST_F(OperatorTest, TransformWithoutInputAndResultMalfunctions)
{
    TestTransform t;
    // With neither an input nor a setResult, both a null return and a returned double lead to the
    // same message on standard output and a null result.
    for (bool returnNull : {true, false}) { // null data, and data that nothing can hold
        t.returnNull = returnNull;
        testing::internal::CaptureStdout();
        DataPtr out = t.transform(DataPtr());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "transform is malfunctioning\n");
        EXPECT_FALSE(out);
    }
}

TEST_F(OperatorTest, TransformDefaultsAndExceptionsPass)
{
    TestTransform t;
    EXPECT_TRUE(t.needsInput());
    EXPECT_FALSE(t.getSampleResult());
    t.throwNext = true;
    // The exception from compute passes out of transform unchanged, and that call is still
    // counted. The default feed then calls compute once more, which makes 2 calls.
    EXPECT_EQ(thrownText([&] { t.transform(make("x")); }), "compute failed");
    t.throwNext = false;
    t.feed(make("x")); // default feed: compute runs, its data is not kept
    EXPECT_EQ(t.calls, 2);
}

// ---------------------------------------------------------------------------------------------
// The worked-example plug-ins, opened as the kernel opens them.

namespace {

class ExamplePluginTest : public OperatorTest {
protected:
    /// The example's libraries: those of this build, or those that XAL_EXAMPLE_PLUGIN_DIR names
    /// (the example built outside this build, as a lab builds its plug-in).
    static std::string folder()
    {
        // An empty XAL_EXAMPLE_PLUGIN_DIR counts as unset, so the build's own example folder is
        // used.
        char const* other = std::getenv("XAL_EXAMPLE_PLUGIN_DIR");
        return other && *other ? std::string(other) : std::string(XAL_TEST_PLUGIN_ROOT) + "/example_plugin";
    }
    void* open(char const* file)
    {
        std::string path = folder() + "/" + file;
        // RTLD_NOW resolves every symbol when the library is opened, so a missing kernel symbol
        // fails here with dlerror's text rather than at the first call into it. EXPECT, not
        // ASSERT, lets the caller decide what to do with a null handle.
        void* h = dlopen(path.c_str(), RTLD_NOW);
        EXPECT_NE(h, nullptr) << dlerror();
        if (h)
            handles.push_back(h);
        return h;
    }
    void TearDown() override
    {
        // The handles are closed before the base teardown, and only after each test body has
        // destroyed the objects whose code lives in these libraries.
        for (void* h : handles)
            dlclose(h);
        OperatorTest::TearDown();
    }
    std::vector<void*> handles;
};

} // namespace

TEST_F(ExamplePluginTest, AlgorithmAndTransformWorkAcrossTheLibraryBoundary)
{
    void* algoLib = open("libexample_algorithm.so");
    void* transLib = open("libexample_transform.so");
    ASSERT_TRUE(algoLib && transLib);
    auto newAlgorithm = reinterpret_cast<OxAlgorithmFactoryFunction>(dlsym(algoLib, "newAlgorithm"));
    auto newTransform = reinterpret_cast<XalTransformFactoryFunction>(dlsym(transLib, "newTransform"));
    ASSERT_TRUE(newAlgorithm && newTransform);
    // Each library exports only its own factory: the algorithm library has no newTransform.
    EXPECT_EQ(dlsym(algoLib, "newTransform"), nullptr);

    {
        // Everything made from plug-in code lives inside this block, so it is destroyed before
        // TearDown closes the libraries that hold its code.
        Kernel::OxDataFactory factory(logger.get());

        // Registration, as the kernel does it.
        std::unique_ptr<OxAlgorithm> proto(newAlgorithm());
        proto->setLogger(logger.get());
        proto->prepare();
        EXPECT_EQ(proto->getName(), "example_multiplier");
        EXPECT_EQ(proto->getRequiredInputKeys(), (std::list<std::string>{"examplescalar"}));
        EXPECT_EQ(proto->getProducedOutputKeys(), (std::list<std::string>{"exampleproduct"}));
        // The prototypes are deleted right after registration. The type lookup that follows must
        // therefore still work without them.
        factory.registerAlgorithm(proto.get());
        proto.reset();
        std::unique_ptr<XalTransform> tproto(newTransform());
        EXPECT_EQ(tproto->getName(), "example_negate");
        factory.registerTransform(tproto.get());
        tproto.reset();
        EXPECT_EQ(factory.getAssociatedTypeName("num"), "examplescalar");

        // A computation on a fresh instance.
        DataPtr input = factory.createDataObject("examplescalar");
        input->setData(new double(3));
        input->setSourceId("/data/a.num");
        std::unique_ptr<OxAlgorithm> algo(newAlgorithm());
        algo->setLogger(logger.get());
        OxConfiguration config;
        // A factor of 2.5 on the input 3 gives 7.5. The history records the factor as the text
        // "2.5", and the product inherits the input's source id.
        config.setParameter<double>("example_multiplier", "factor", 2.5);
        algo->setConfig(config);
        algo->prepare();
        ASSERT_EQ(algo->getRequiredInputKeys(), (std::list<std::string>{"examplescalar"}));
        algo->setRequiredInput(input);
        algo->run();
        DataPtr product = algo->getProducedOutput("exampleproduct");
        EXPECT_EQ(product->getTypeName(), "exampleproduct");
        EXPECT_EQ(*static_cast<double*>(product->getData()), 7.5);
        EXPECT_EQ(product->getSourceId(), "/data/a.num");
        EXPECT_EQ(product->getHistory().parameters.at("factor"), "2.5");
        EXPECT_EQ(product->getHistory().inputs.at("examplescalar"), input->getObjectId());
        EXPECT_TRUE(product->getMetadata().containsTag("product"));
        algo.reset();

        // A plug-in's error reaches the kernel as an OxError.
        std::unique_ptr<OxAlgorithm> failing(newAlgorithm());
        // The same configuration object is reused with a negative factor. The plug-in's error must
        // come out of run as an OxError with the plug-in's text.
        config.setParameter<double>("example_multiplier", "factor", -1.0);
        failing->setConfig(config);
        failing->prepare();
        failing->setRequiredInput(input);
        EXPECT_EQ(thrownText([&] { failing->run(); }), "factor must be positive, not -1");
        failing.reset();

        // The transform.
        std::unique_ptr<XalTransform> negate(newTransform());
        negate->setLogger(logger.get());
        DataPtr negated = negate->transform(input);
        EXPECT_EQ(negated->getTypeName(), "examplescalar");
        EXPECT_EQ(*static_cast<double*>(negated->getData()), -3);
        // The test expects tags ";input;negated;scalar": the transform's own tags with "input",
        // sorted, with a leading ";".
        EXPECT_EQ(negated->getMetadata()["tags"], ";input;negated;scalar");
        EXPECT_EQ(negated->getHistory().algorithm_name, "example_negate");
        EXPECT_EQ(thrownText([&] { negate->transform(DataPtr()); }), "example_negate needs an input with a value");

        // Serialization of the plug-in's type goes through the kernel's header code.
        auto header = std::make_shared<XalDataHeader>();
        // Serialization goes through the kernel's header code. The plug-in's type must fill in
        // "value" and "type_name" there.
        negated->writeSerializationInfo(header, {}, false);
        EXPECT_EQ(header->properties["value"], "-3");
        EXPECT_EQ(header->properties["type_name"], "examplescalar");
    } // every object of the plug-ins' types is gone before the libraries close
}

TEST_F(ExamplePluginTest, TheAlgorithmManagerLoadsBothLibraries)
{
    // The algorithms folder is made relative to the current directory, and its entries are links
    // to the example libraries. The manager's constructor loads them from there, and the test
    // expects it to find both plug-ins and the data type they register.
    std::filesystem::create_directories("algorithms");
    for (char const* file : {"libexample_algorithm.so", "libexample_transform.so"})
        std::filesystem::create_symlink(folder() + "/" + file, std::string("algorithms/") + file);
    Kernel::OxAlgorithmManager manager(logger.get());
    EXPECT_EQ(manager.getAlgorithmInputs("example_multiplier"), (std::list<std::string>{"examplescalar"}));
    EXPECT_EQ(manager.getAlgorithmOutputs("example_multiplier"), (std::list<std::string>{"exampleproduct"}));
    EXPECT_EQ(manager.getAllTransforms(), (std::list<std::string>{"example_negate"}));
    EXPECT_EQ(manager.getDataFactory()->getAssociatedTypeName("num"), "examplescalar");
}
