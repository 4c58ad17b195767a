// Data objects: identity, payload release, tags and metadata, history, messages, and the
// conversion to and from a data header.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "oxerror.h"
#include "oxpdatawrapper.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpprocessingstate.h"
#include "testutil.h"

using Orvex::OxDataWrapper;
using Orvex::OxError;
using Orvex::XalDataHeader;
using Orvex::XalObjectMetadata;
using Options = std::map<std::string, std::string>;

namespace {

// A scalar data type: the payload is one heap double, stored as text in "value".
class TestScalar : public OxDataWrapper<void> {
public:
    // A default-constructed object holds no payload, and its id carries the "auto2" prefix.
    TestScalar() = default;
    // The heap double passes to the base class, which releases it when the object is destroyed.
    // Objects built this way get the "auto" prefix.
    explicit TestScalar(double v) : OxDataWrapper<void>(new double(v)) {}

    std::string birthTags() override { return "scalar;number"; }
    std::string getTypeName() override { return "testscalar"; }
    OxDataWrapper<void>* newInstance() override { return new TestScalar(); }

    // The incoming value and options are recorded so the tests can check that
    // writeSerializationInfo passes in the header's stored "value". With no payload, the text
    // "none" is written.
    void serialize(std::string& value, Options const& options) override
    {
        valueSeen = value;
        optionsSeen = options;
        // The throw happens after the value is recorded but before it is overwritten; the
        // FailingSerialize test relies on this order.
        if (failSerialize)
            throw std::runtime_error("serialize failed");
        value = getData() ? std::to_string(*static_cast<double*>(getData())) : "none";
    }

    void deserialize(std::string const& value, Options const&) override
    {
        deserialized = value;
        // The id is recorded here so the round-trip test can show that the header's id is applied
        // only after deserialize returns.
        idDuringDeserialize = getObjectId();
        ::operator delete(getData());
        // strtod turns unparseable text into 0, and the old payload is released first, so repeated
        // reads do not keep stale doubles.
        setData(new double(std::strtod(value.c_str(), nullptr)));
    }

    // This dereferences the payload, so it may only be called while one is held.
    double get() const { return *static_cast<double*>(getData()); }

    bool failSerialize = false;
    std::string valueSeen = "(not called)";
    Options optionsSeen;
    std::string deserialized = "(not called)";
    std::string idDuringDeserialize;
};

// prefix, "_", then nine lower-case base-36 digits
bool isIdWithPrefix(std::string const& id, std::string const& prefix)
{
    // The expected length is the prefix plus ten: one underscore and nine digits. For example,
    // "auto" needs exactly 14 characters.
    if (id.size() != prefix.size() + 10 || id.compare(0, prefix.size() + 1, prefix + "_") != 0)
        return false;
    for (std::size_t i = prefix.size() + 1; i < id.size(); ++i)
        if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'z')))
            return false;
    return true;
}

// stdout is captured because the wrapper prints each error as well as throwing it. Only OxError is
// caught; if nothing is thrown, the text stays "(no exception)".
std::string captureError(std::function<void()> const& f, std::string& printed)
{
    testing::internal::CaptureStdout();
    std::string text = "(no exception)";
    try {
        f();
    } catch (OxError const& e) {
        text = e.what();
    }
    printed = testing::internal::GetCapturedStdout();
    return text;
}

} // namespace

TEST(DataWrapper, ConstructorsSetIdsAndInitialState)
{
    TestScalar empty;
    TestScalar full(1.5);
    EXPECT_TRUE(isIdWithPrefix(empty.getObjectId(), "auto2")) << empty.getObjectId();
    EXPECT_TRUE(isIdWithPrefix(full.getObjectId(), "auto")) << full.getObjectId();
    // Two objects created one after the other still get distinct ids.
    EXPECT_NE(TestScalar().getObjectId(), TestScalar().getObjectId());

    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(full.get(), 1.5);
    for (TestScalar* o : {&empty, &full}) {
        EXPECT_EQ(o->getSourceId(), "");
        EXPECT_EQ(o->getDataRole(), Orvex::dr_unknown);
        EXPECT_EQ(o->getHistory().execution_time, 0);
        EXPECT_EQ(o->getHistory().algorithm_name, "");
        EXPECT_TRUE(o->getHistory().parameters.empty());
        EXPECT_TRUE(o->getMetadata().empty());
        EXPECT_EQ(o->getMemorySize(), 272);
        EXPECT_EQ(o->supportedFileExt(), "");
    }
    // newInstance yields an empty object of the same type, not a copy of the payload.
    std::unique_ptr<OxDataWrapper<void>> fresh(full.newInstance());
    EXPECT_EQ(fresh->getTypeName(), "testscalar");
    EXPECT_EQ(fresh->getData(), nullptr);
}

TEST(DataWrapper, EmptyIdsAreRefusedAndTheOldIdKept)
{
    struct Case {
        char const* text;
        // Member pointers let the same checks run for both the object id and the source id.
        void (OxDataWrapper<void>::*set)(std::string const&);
        std::string& (OxDataWrapper<void>::*get)();
    };
    Case const cases[] = {
        {"Incorrect object id (empty)", &OxDataWrapper<void>::setObjectId, &OxDataWrapper<void>::getObjectId},
        {"Incorrect source id (empty)", &OxDataWrapper<void>::setSourceId, &OxDataWrapper<void>::getSourceId},
    };
    for (Case const& c : cases) {
        TestScalar o;
        (o.*c.set)("kept");
        std::string printed;
        // An empty id is rejected with a printed and thrown message, and the previous value stays.
        // A later non-empty id is accepted as usual.
        EXPECT_EQ(captureError([&] { (o.*c.set)(""); }, printed), c.text);
        EXPECT_EQ(printed, std::string(c.text) + "\n");
        EXPECT_EQ((o.*c.get)(), "kept");
        (o.*c.set)("new");
        EXPECT_EQ((o.*c.get)(), "new");
    }
}

TEST(DataWrapper, PayloadIsReleasedOnlyWhileStillHeld)
{
    // Released by the base: the sanitizer build reports a leak otherwise.
    { TestScalar o(2.0); }

    // After setData(nullptr) the object frees nothing; freeing here ourselves would be a double
    // free under the sanitizers if the object had released it.
    double* kept = new double(3.0);
    {
        // The object is given a payload it did not allocate; handing back nullptr before
        // destruction means the destructor releases nothing, so the test can still read and delete
        // kept.
        TestScalar o;
        o.setData(kept);
        EXPECT_EQ(o.getData(), kept);
        o.setData(nullptr);
    }
    EXPECT_EQ(*kept, 3.0);
    delete kept;
}

TEST(DataWrapper, TagOperationsKeepTheSemicolonForm)
{
    struct Step {
        char const* op; // "add", "remove", "clear"
        char const* tag;
        char const* stored;
        bool hasEmpty; // containsTag("") afterwards
    };
    struct Case {
        char const* initial; // nullptr: no "tags" entry
        std::vector<Step> steps;
    };
    // Trace: an absent entry reads as one empty tag, so adding "image" gives ";image". Tags are
    // kept as a sorted set, which is why "b;a;a" plus "c" becomes "a;b;c". Removing the last real
    // tag leaves "".
    Case const cases[] = {
        {nullptr,
         {{"add", "image", ";image", true},
          {"add", "input", ";image;input", true},
          {"add", "image", ";image;input", true},
          {"remove", "image", ";input", true},
          {"remove", "absent", ";input", true},
          {"remove", "input", "", true},
          {"add", "x", ";x", true},
          {"clear", "", "", true}}},
        {"input", {{"add", "scaled", "input;scaled", false}, {"remove", "input", "scaled", false}}},
        {"b;a;a", {{"add", "c", "a;b;c", false}}},
        {"a;;b", {{"remove", "", "a;b", false}}},
        {"", {{"add", "a;b", ";a;b", true}}}, // one element holding ';' reads back as two tags
    };
    for (Case const& c : cases) {
        XalObjectMetadata m;
        if (c.initial)
            m["tags"] = c.initial;
        for (Step const& s : c.steps) {
            std::string op = s.op;
            if (op == "add")
                m.addTag(s.tag);
            else if (op == "remove")
                m.removeTag(s.tag);
            else
                m.clearTags();
            EXPECT_EQ(m["tags"], s.stored) << op << " " << s.tag;
            // containsTag("") is true exactly while the stored text yields an empty element, for
            // example a leading semicolon.
            EXPECT_EQ(m.containsTag(""), s.hasEmpty) << op << " " << s.tag;
        }
    }

    XalObjectMetadata fresh;
    // Reading the tags of a fresh map inserts an empty "tags" entry and reports the single empty
    // tag.
    EXPECT_EQ(fresh.tags(), (std::set<std::string>{""}));
    EXPECT_EQ(fresh.count("tags"), 1u) << "reading the tags leaves an empty entry";
    fresh["tags"] = ";x";
    EXPECT_EQ(fresh.tags(), (std::set<std::string>{"", "x"}));
    EXPECT_TRUE(fresh.containsTag("x"));
    EXPECT_FALSE(fresh.containsTag("y"));

    XalObjectMetadata absent;
    EXPECT_FALSE(absent.containsTag("x"));
    EXPECT_EQ(absent.count("tags"), 1u);
    XalObjectMetadata cleared;
    // Clearing the tags also leaves the entry present, with empty text.
    cleared.clearTags();
    EXPECT_EQ(cleared.at("tags"), "");
}

TEST(DataWrapper, SetMetadataCopiesEverythingButTheTags)
{
    TestScalar o;
    o.getMetadata()["old"] = "stays?";
    XalObjectMetadata m;
    m["tags"] = "input";
    m["species"] = "x";
    o.setMetadata(m);
    // The whole map is replaced, so "old" is dropped, and the tags entry arrives empty instead of
    // copied.
    EXPECT_EQ(o.getMetadata(), (std::map<std::string, std::string>{{"species", "x"}, {"tags", ""}}));
    EXPECT_EQ(m["tags"], "input") << "the given map is not changed";
}

TEST(DataWrapper, HistoryRecordIsCopiedWhole)
{
    Orvex::OxpExecutionHistoryRecord r;
    r.type_name = "t";
    r.algorithm_name = "a";
    r.algorithm_version = "v";
    r.execution_time = 12;
    r.parameters["p"] = "1";
    r.messages["m"] = "2";
    r.inputs["rawimage"] = "id";
    TestScalar o;
    // setHistory copies all fields, inputs included.
    o.setHistory(r);
    Orvex::OxpExecutionHistoryRecord& h = o.getHistory();
    EXPECT_EQ(h.type_name, "t");
    EXPECT_EQ(h.algorithm_name, "a");
    EXPECT_EQ(h.algorithm_version, "v");
    EXPECT_EQ(h.execution_time, 12);
    EXPECT_EQ(h.parameters, r.parameters);
    EXPECT_EQ(h.messages, r.messages);
    EXPECT_EQ(h.inputs, r.inputs);
    // Changing the object's time leaves the caller's record untouched, so the object holds its own
    // copy.
    o.setExecutionTime(99);
    EXPECT_EQ(o.getHistory().execution_time, 99);
    EXPECT_EQ(r.execution_time, 12);
}

TEST(DataWrapper, NormalizeNameAndDataFileName)
{
    struct Case {
        char const* in;
        char const* out;
    };
    Case const cases[] = {
        {"My Image.TIF", "my_image_tif"},
        {"Root-A_01 .png", "root-a_01__png"},
        {"", ""},
        {"a/b\\c", "a_b_c"},
        {"\xc3\xa9t\xc3\xa9", "__t__"}, // two bytes each, each byte replaced
    };
    for (Case const& c : cases) {
        // Letters are lower-cased, hyphens and underscores are kept, and other characters such as
        // spaces, dots and slashes become underscores. Both flag values give the same result for
        // these inputs.
        EXPECT_EQ(OxDataWrapper<void>::normalizeName(c.in, false), c.out) << c.in;
        EXPECT_EQ(OxDataWrapper<void>::normalizeName(c.in, true), c.out) << c.in;
    }

    TestScalar o;
    o.setObjectId("rawimage_a1b2c3xyz");
    // The file name is the source's file name, an underscore, then the object id. With no source,
    // the name starts with the underscore.
    EXPECT_EQ(o.generateDataFileName(), "_rawimage_a1b2c3xyz");
    o.setSourceId("/data/img01.jpg");
    EXPECT_EQ(o.generateDataFileName(), "img01.jpg_rawimage_a1b2c3xyz");

    // An id that would lead the file name out of the project folder names no data file.
    for (char const* id : {"x/../../../tmp/evil", "..", "a\\b"}) {
        // Ids containing path separators or ".." are refused with a thrown error naming the id,
        // instead of producing a file name.
        o.setObjectId(id);
        EXPECT_EQ(xaltest::thrownText([&] { o.generateDataFileName(); }),
                  std::string("Data [") + id + "] has an id that cannot name a data file")
            << id;
    }
    // Any other bytes are accepted, including spaces, control characters and non-ASCII text.
    for (char const* id : {"rawimage_a1b2c3xyz", "job_0", "a.b-c", "\xc3\xa9t\xc3\xa9", "odd \t<&>\n"})
        EXPECT_TRUE(Orvex::Kernel::OxHelper::isValidObjectId(id)) << id;
    for (char const* id : {"", ".", "..", "a/b", "/", "a\\b", "../x"})
        EXPECT_FALSE(Orvex::Kernel::OxHelper::isValidObjectId(id)) << id;
    // A 300-character id is rejected even though it has no separators, so length is checked too.
    EXPECT_FALSE(Orvex::Kernel::OxHelper::isValidObjectId(std::string(300, 'a')));
}

TEST(DataWrapper, ComplianceNeedsAnotherObject)
{
    TestScalar a, b;
    // Any non-null object counts as compliant, including the object itself; null does not.
    EXPECT_TRUE(a.isCompliant(&b));
    EXPECT_TRUE(a.isCompliant(&a));
    EXPECT_FALSE(a.isCompliant(nullptr));
}

TEST(DataWrapper, FormatMsgIsBounded)
{
    TestScalar o;
    // formatMsg returns a new[] buffer that the caller must delete[].
    char* text = o.formatMsg("Cannot load [%s] (%d)", "f.png", 7);
    EXPECT_STREQ(text, "Cannot load [f.png] (7)");
    delete[] text;

    std::string longText(6000, 'x');
    text = o.formatMsg("%s", longText.c_str());
    // Longer output is cut to 4095 characters.
    EXPECT_EQ(std::strlen(text), 4095u);
    delete[] text;
}

namespace {
// The lines are held in a global because subscribe takes a plain function, which cannot capture
// test state.
std::vector<std::string> gLines;
void collect(std::string line) { gLines.push_back(line); }
} // namespace

class DataWrapperLog : public xaltest::TempDirTest {};

TEST_F(DataWrapperLog, LogMsgGoesToTheLoggerUnderTheTypeName)
{
    TestScalar o;
    // Without a logger, logMsg returns without effect.
    o.logMsg(Orvex::LogLevel::LLERROR, "no logger: %s", "nothing happens"); // must not crash

    std::ostringstream echo;
    {
        Orvex::Kernel::OxLogger logger;
        logger.setStream(&echo);
        Orvex::LogLevel level = Orvex::LogLevel::LLCONFIG;
        gLines.clear();
        logger.subscribe(&collect, level);
        o.setLogger(&logger);
        // The percent signs inside the argument are copied verbatim; only the format string is
        // expanded.
        o.logMsg(Orvex::LogLevel::LLREPORT, "value %d of %s", 3, "100%d%s%n");
        o.logMsg(Orvex::LogLevel::LLREPORT, "%s", std::string(5000, 'y').c_str());
        // The subscriber is removed before the logger goes out of scope at the end of the block.
        logger.unsubscribe(&collect);
    }
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_NE(gLines[0].find("testscalar"), std::string::npos) << gLines[0];
    EXPECT_NE(gLines[0].find("value 3 of 100%d%s%n"), std::string::npos) << gLines[0];
    EXPECT_NE(echo.str().find("REP@testscalar::value 3 of 100%d%s%n"), std::string::npos) << echo.str();
    // The same line also reaches the stream set with setStream and the file "xal.log", in the form
    // LEVEL@component::text.
    EXPECT_NE(xaltest::readFile("xal.log").find("REP@testscalar::value 3 of 100%d%s%n\n"), std::string::npos);
}

TEST(DataWrapperHeader, DeferredWriteMarksOnlyAndWritesNoValue)
{
    auto header = std::make_shared<XalDataHeader>();
    TestScalar o(4.0);
    o.setSourceId("/data/img01.jpg");
    o.setDataRole(Orvex::dr_prod);
    // With the deferred flag, serialize is never called. The fixed keys and the role are still
    // written, and the header is marked for resaving, which also sets modified.
    o.writeSerializationInfo(header, {}, true);

    EXPECT_EQ(o.valueSeen, "(not called)");
    EXPECT_FALSE(header->hasProperty("value"));
    EXPECT_TRUE(header->needsResaving());
    EXPECT_TRUE(header->isModified());
    EXPECT_EQ(header->properties.at("object_id"), o.getObjectId());
    EXPECT_EQ(header->properties.at("source_id"), "/data/img01.jpg");
    EXPECT_EQ(header->properties.at("type_name"), "testscalar");
    EXPECT_EQ(header->properties.at("data_type"), "dr_prod");
    // An empty history and empty metadata add no prefixed keys.
    EXPECT_TRUE(header->getPropertiesPrefixed("history:").empty());
    EXPECT_TRUE(header->getPropertiesPrefixed("metadata:").empty());
}

TEST(DataWrapperHeader, WriteSerializesIntoValueAndStoresHistoryAndMetadata)
{
    auto header = std::make_shared<XalDataHeader>();
    header->properties["value"] = "previous";
    header->properties["metadata:gone"] = "stays";
    TestScalar o(0.5);
    o.setSourceId("src");
    Orvex::OxpExecutionHistoryRecord r;
    r.type_name = "testscalar";
    r.algorithm_name = "measure";
    r.algorithm_version = "2.0";
    r.execution_time = 1500;
    r.parameters["threshold"] = "0.5";
    // The message contains a NUL byte, and the header stores only the text before it ("cut").
    r.messages["note"] = std::string("cut\0here", 8);
    r.inputs["rawimage"] = "rawimage_1";
    o.setHistory(r);
    o.getMetadata().addTag("input");
    o.getMetadata()["sequence"] = "seq1";

    Options options{{"serialize_to", "/tmp"}};
    // A full write clears both flags and stores the serialized text in "value".
    o.writeSerializationInfo(header, options, false);

    EXPECT_EQ(o.valueSeen, "previous") << "serialize sees the stored value";
    EXPECT_EQ(o.optionsSeen, options);
    EXPECT_FALSE(header->needsResaving());
    EXPECT_FALSE(header->isModified());
    // "metadata:gone" survives because writing adds keys without removing the ones already in the
    // header.
    std::map<std::string, std::string> const expected{
        {"value", std::to_string(0.5)},
        {"object_id", o.getObjectId()},
        {"source_id", "src"},
        {"type_name", "testscalar"},
        {"data_type", "dr_unknown"},
        {"history:type_name", "testscalar"},
        {"history:algorithm_name", "measure"},
        {"history:algorithm_version", "2.0"},
        {"history:execution_time", "1500"},
        {"history:parameters:threshold", "0.5"},
        {"history:messages:note", "cut"},
        {"history:inputs:rawimage", "rawimage_1"},
        {"metadata:tags", ";input"},
        {"metadata:sequence", "seq1"},
        {"metadata:gone", "stays"},
    };
    EXPECT_EQ(header->properties, expected);
}

TEST(DataWrapperHeader, FailingSerializeLeavesHeaderAsFarAsWritten)
{
    auto header = std::make_shared<XalDataHeader>();
    TestScalar o(1.0);
    o.failSerialize = true;
    // The "value" key already exists when serialize throws, while "object_id" does not, so the
    // fixed keys are written only after serialize returns.
    EXPECT_THROW(o.writeSerializationInfo(header, {}, false), std::runtime_error);
    EXPECT_TRUE(header->hasProperty("value"));
    EXPECT_FALSE(header->hasProperty("object_id"));

    // A null header throws OxError in both directions.
    EXPECT_THROW(o.writeSerializationInfo(nullptr, {}, true), OxError);
    EXPECT_THROW(o.readSerializationInfo(nullptr, {}), OxError);
}

TEST(DataWrapperHeader, ReadMarksHeaderWhenAFolderStandsBeforeTheFileName)
{
    struct Case {
        char const* source;
        char const* value;
        bool marked;
    };
    // Trace: a value is marked when a '/' or '\\' appears before the source's file name, or when
    // there is no such name and the value holds a separator at all. Starting with "img01.jpg" or
    // having no separator leaves it unmarked. An empty source throws, and deserialize still sees
    // the value.
    Case const cases[] = {
        {"/data/img01.jpg", "img01.jpg_x.png", false},
        {"/data/img01.jpg", "sub/img01.jpg_x.png", true},
        {"/data/img01.jpg", "sub\\img01.jpg_x.png", true},
        {"/data/img01.jpg", "img01.jpg/x.png", false},
        {"/data/img01.jpg", "other_x.png", false},
        {"/data/img01.jpg", "other/x.png", true},
        {"/data/img01.jpg", "/data/img01.jpg", true}, // an imported image's own header
        {"", "a/b", false},
        {"/data/img01.jpg", "", false},
    };
    for (Case const& c : cases) {
        auto header = std::make_shared<XalDataHeader>();
        header->setObjectId("id1");
        header->setSourceId(c.source);
        header->properties["value"] = c.value;
        TestScalar o;
        if (std::string(c.source).empty()) {
            EXPECT_THROW(o.readSerializationInfo(header, {}), OxError);
        } else {
            o.readSerializationInfo(header, {});
        }
        EXPECT_EQ(header->needsResaving(), c.marked) << c.source << " / " << c.value;
        EXPECT_EQ(header->isModified(), c.marked) << c.source << " / " << c.value;
        EXPECT_EQ(o.deserialized, c.value);
    }
}

TEST(DataWrapperHeader, ReadWithoutObjectIdThrowsAfterDeserialize)
{
    auto header = std::make_shared<XalDataHeader>();
    header->setSourceId("src");
    header->properties["value"] = "7";
    TestScalar o;
    std::string const oldId = o.getObjectId();
    std::string printed;
    // deserialize runs first (the payload becomes 7), and only then does the empty object id
    // throw. The old id is kept and the source id is never applied.
    EXPECT_EQ(captureError([&] { o.readSerializationInfo(header, {}); }, printed), "Incorrect object id (empty)");
    EXPECT_EQ(o.deserialized, "7");
    EXPECT_EQ(o.get(), 7.0);
    EXPECT_EQ(o.getObjectId(), oldId);
    EXPECT_EQ(o.getSourceId(), "");
    // The key exists because reading the id through the getter inserted it empty.
    EXPECT_TRUE(header->hasProperty("object_id"));
}

TEST(DataWrapperHeader, WriteThenReadRoundTrips)
{
    auto header = std::make_shared<XalDataHeader>();
    TestScalar original(42.25);
    original.setObjectId("testscalar_000000001");
    original.setSourceId("/data/img01.jpg");
    original.setDataRole(Orvex::dr_preview);
    Orvex::OxpExecutionHistoryRecord r;
    r.type_name = "testscalar";
    r.algorithm_name = "measure";
    r.algorithm_version = "1";
    r.execution_time = 7;
    r.parameters["k"] = "3.5";
    r.messages["m"] = "fine";
    r.inputs["rawimage"] = "raw_1";
    original.setHistory(r);
    original.getMetadata().addTag("scaled");
    original.getMetadata()["species"] = "thaliana";
    original.writeSerializationInfo(header, {}, false);

    std::unique_ptr<OxDataWrapper<void>> made(original.newInstance());
    auto* copy = static_cast<TestScalar*>(made.get());
    copy->getMetadata()["local"] = "kept";
    // Reading merges into the existing metadata, so the locally added "local" entry survives.
    copy->readSerializationInfo(header, {});

    EXPECT_TRUE(isIdWithPrefix(copy->idDuringDeserialize, "auto2"))
        << "ids are taken after deserialize";
    EXPECT_EQ(copy->get(), 42.25);
    EXPECT_EQ(copy->getObjectId(), "testscalar_000000001");
    EXPECT_EQ(copy->getSourceId(), "/data/img01.jpg");
    EXPECT_EQ(copy->getDataRole(), Orvex::dr_preview);
    Orvex::OxpExecutionHistoryRecord& h = copy->getHistory();
    EXPECT_EQ(h.type_name, r.type_name);
    EXPECT_EQ(h.algorithm_name, r.algorithm_name);
    EXPECT_EQ(h.algorithm_version, r.algorithm_version);
    EXPECT_EQ(h.execution_time, r.execution_time);
    EXPECT_EQ(h.parameters, r.parameters);
    EXPECT_EQ(h.messages, r.messages);
    // Inputs are written to the header but are not read back.
    EXPECT_TRUE(h.inputs.empty());
    EXPECT_EQ(copy->getMetadata(), (std::map<std::string, std::string>{
                                       {"local", "kept"}, {"species", "thaliana"}, {"tags", ";scaled"}}));
    EXPECT_FALSE(header->needsResaving());
}

TEST(DataSet, HoldsOneIdPerTypeAndASourceId)
{
    auto set = std::make_shared<Orvex::DataSetWrapper>();
    EXPECT_EQ(set->getSourceId(), "");
    set->idsByType["rawimage"] = "a";
    set->idsByType["rawimage"] = "b";
    set->setSourceId("/data/x.jpg");
    // A DataSetWrapper copies by value, and its map holds one id per type name, so the second
    // assignment replaced the first.
    Orvex::Kernel::DataSetWrapper copy = *set;
    copy.idsByType["skeleton"] = "c";
    EXPECT_EQ(set->idsByType.size(), 1u);
    EXPECT_EQ(copy.idsByType.at("rawimage"), "b");
    EXPECT_EQ(copy.getSourceId(), "/data/x.jpg");
}
