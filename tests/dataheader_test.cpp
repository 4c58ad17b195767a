// Data header: flags, fixed keys, typed properties and their text form, prefixed views.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <string>

#include "oxpserializationinfo.h"

using Orvex::DataRole;
using Orvex::XalDataHeader;

TEST(DataHeader, NewHeaderIsEmptyAndFixedGettersCreateTheirKey)
{
    // A fresh header has no properties, and every flag starts out false.
    XalDataHeader h;
    EXPECT_TRUE(h.properties.empty());
    EXPECT_FALSE(h.isModified());
    EXPECT_FALSE(h.isArchived());
    EXPECT_FALSE(h.needsResaving());
    // hasProperty only looks; the map is still empty afterwards.
    EXPECT_FALSE(h.hasProperty("value"));
    EXPECT_TRUE(h.properties.empty());

    // The fixed getters insert their key with an empty value when it is absent, as the hasProperty
    // checks that follow show.
    EXPECT_EQ(h.getObjectId(), "");
    EXPECT_EQ(h.getSourceId(), "");
    EXPECT_EQ(h.getTypeName(), "");
    EXPECT_TRUE(h.hasProperty("object_id"));
    EXPECT_TRUE(h.hasProperty("source_id"));
    EXPECT_TRUE(h.hasProperty("type_name"));
    EXPECT_FALSE(h.isModified()) << "no property write touches the flags";

    h.setObjectId("o1");
    h.setSourceId("/data/img.jpg");
    h.setTypeName("rawimage");
    EXPECT_EQ(h.properties.at("object_id"), "o1");
    EXPECT_EQ(h.properties.at("source_id"), "/data/img.jpg");
    EXPECT_EQ(h.properties.at("type_name"), "rawimage");
    // Assigning through the returned reference changes the stored property, so the getter does not
    // return a copy.
    h.getObjectId() = "o2"; // the getters hand out the stored text itself
    EXPECT_EQ(h.properties.at("object_id"), "o2");
    h.setObjectId(""); // no emptiness test here
    EXPECT_EQ(h.getObjectId(), "");
    // None of the fixed-key setters or getters changes the modified flag.
    EXPECT_FALSE(h.isModified());
}

TEST(DataHeader, FlagsAndNeedsResavingAlwaysMarksModified)
{
    XalDataHeader h;
    // Trace: setting needs-resaving to false still turns modified on, so any call to this setter
    // marks the header modified.
    h.setNeedsResaving(false);
    EXPECT_FALSE(h.needsResaving());
    EXPECT_TRUE(h.isModified());

    h.setModified(false);
    h.setNeedsResaving(true);
    EXPECT_TRUE(h.needsResaving());
    EXPECT_TRUE(h.isModified());

    h.setModified(false);
    // The two flags are independent in this direction: clearing modified leaves needs-resaving
    // set.
    EXPECT_TRUE(h.needsResaving()) << "clearing modified leaves needs-resaving";
    h.setArchived(true);
    EXPECT_TRUE(h.isArchived());
    // Setting archived does not mark the header modified.
    EXPECT_FALSE(h.isModified());

    XalDataHeader copy = h; // copied by value, flags included
    EXPECT_TRUE(copy.isArchived());
    EXPECT_TRUE(copy.needsResaving());
}

TEST(DataHeader, DataRoleReadsStoredNames)
{
    struct Case {
        char const* stored; // nullptr: no "data_type" property
        DataRole expected;
    };
    // Only the exact lower-case names are recognized. Case differences, trailing spaces or digit
    // strings all read as dr_unknown.
    Case const cases[] = {
        {nullptr, Orvex::dr_unknown}, {"", Orvex::dr_unknown},
        {"dr_prod", Orvex::dr_prod},  {"dr_preview", Orvex::dr_preview},
        {"dr_unknown", Orvex::dr_unknown}, {"DR_PROD", Orvex::dr_unknown},
        {"dr_prod ", Orvex::dr_unknown}, {"1", Orvex::dr_unknown},
    };
    for (Case const& c : cases) {
        XalDataHeader h;
        if (c.stored)
            h.properties["data_type"] = c.stored;
        EXPECT_EQ(h.getDataRole(), c.expected) << (c.stored ? c.stored : "(absent)");
        // Reading the role inserts an empty "data_type" entry when none existed, and leaves an
        // existing value untouched.
        ASSERT_TRUE(h.hasProperty("data_type"));
        EXPECT_EQ(h.properties["data_type"], c.stored ? c.stored : "");
    }
}

TEST(DataHeader, SetDataRoleStoresNamesAndIgnoresOtherValues)
{
    struct Case {
        int role;
        char const* expected;
    };
    // Roles 0, 1 and 2 write their names. Any other value leaves the previous text, so a cast from
    // an out-of-range int changes nothing.
    Case const cases[] = {{0, "dr_prod"}, {1, "dr_preview"}, {2, "dr_unknown"},
                          {3, "before"},  {-1, "before"},   {1000, "before"}};
    for (Case const& c : cases) {
        XalDataHeader h;
        h.properties["data_type"] = "before";
        h.setDataRole(static_cast<DataRole>(c.role));
        EXPECT_EQ(h.properties["data_type"], c.expected) << c.role;
        EXPECT_FALSE(h.isModified());
    }
    XalDataHeader fresh;
    // An out-of-range role on a fresh header does not even create the key.
    fresh.setDataRole(static_cast<DataRole>(7));
    EXPECT_FALSE(fresh.hasProperty("data_type"));
}

// Numbers keep the ten digits they always had where those read back as the number itself, and
// take more where they would not: the text reads back as that very number.
TEST(DataHeader, SetPropertyWritesNumbersThatReadBackWhole)
{
    XalDataHeader h;
    h.setProperty("pi", 3.14159265358979);
    // Trace: 1000/3 with ten significant digits gives "333.3333333", which reads back as a
    // different double, so the longer form "333.3333333333333" is written instead.
    h.setProperty("pixelsPerCm", 1000.0 / 3.0);
    // This value already has ten significant digits and reads back exactly, so it keeps that short
    // form.
    h.setProperty("tenDigits", 342.4657534);
    // Large values use exponent notation ("1e+12"), and whole values drop the decimal point ("2").
    h.setProperty("big", 1e12);
    h.setProperty("two", 2.0);
    h.setProperty("tenth", 0.1);
    h.setProperty("small", 1e-5);
    h.setProperty("neg", -5L);
    h.setProperty("int", 42);
    h.setProperty("str", std::string("a b  c "));
    h.setProperty("cstr", static_cast<char const*>("input"));
    // These literals reach setProperty as char arrays of 6, 7 and 8 elements; each is stored as
    // its plain text.
    h.setProperty("arr6", "input");
    h.setProperty("arr7", "CvRect");
    h.setProperty("arr8", "0 0 0 0");

    struct Case {
        char const* key;
        char const* text;
    };
    Case const cases[] = {
        {"pi", "3.14159265358979"}, {"pixelsPerCm", "333.3333333333333"}, {"tenDigits", "342.4657534"},
        {"big", "1e+12"},   {"two", "2"},          {"tenth", "0.1"},
        {"small", "1e-05"},    {"neg", "-5"},      {"int", "42"},         {"str", "a b  c "},
        {"cstr", "input"},     {"arr6", "input"},  {"arr7", "CvRect"},    {"arr8", "0 0 0 0"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(h.properties.at(c.key), c.text) << c.key;

    // A key can be overwritten with a value of another type; the stored text is simply replaced.
    h.setProperty("neg", std::string("replaced"));
    EXPECT_EQ(h.properties.at("neg"), "replaced");
    EXPECT_FALSE(h.isModified());
    // Reading each number back and writing it into a new header reproduces the same text, so the
    // text round-trips through double.
    for (char const* key : {"pi", "pixelsPerCm", "tenDigits", "big", "tenth", "small"}) {
        XalDataHeader copy;
        copy.setProperty(key, h.getProperty<double>(key));
        EXPECT_EQ(copy.properties.at(key), h.properties.at(key)) << key;
    }
}

TEST(DataHeader, GetPropertyReadsTypedValues)
{
    XalDataHeader h;
    h.setProperty("neg", -5L);
    // Stored directly in the map, so the parsing rules are tested without setProperty's
    // formatting.
    h.properties["spaces"] = "  two words ";
    h.properties["lead"] = "  17 apples";
    h.properties["real"] = "2.5e3";
    h.properties["word"] = "abc";
    h.properties["empty"] = "";

    EXPECT_EQ(h.getProperty<long>("neg"), -5);
    // An absent key yields a value-initialized result (0, 0.0 or an empty string) without
    // inserting the key.
    EXPECT_EQ(h.getProperty<long>("absent"), 0);
    EXPECT_EQ(h.getProperty<double>("absent"), 0.0);
    EXPECT_EQ(h.getProperty<std::string>("absent"), "");
    EXPECT_FALSE(h.hasProperty("absent")) << "reading creates nothing";
    EXPECT_EQ(h.getProperty<std::string>("spaces"), "  two words ");
    // Leading whitespace is skipped and parsing stops at the first character that cannot continue
    // the number. A string read, by contrast, returns the text whole, spaces included.
    EXPECT_EQ(h.getProperty<long>("lead"), 17);
    EXPECT_EQ(h.getProperty<double>("real"), 2500.0);
    // "2.5e3" read as a long stops at the dot and gives 2; the same text read as a double gives
    // 2500.
    EXPECT_EQ(h.getProperty<long>("real"), 2) << "the longest prefix that forms a long";
    EXPECT_EQ(h.getProperty<long>("word"), 0);
    EXPECT_EQ(h.getProperty<double>("empty"), 0.0);

    h.setProperty("pi", 3.14159265358979);
    EXPECT_EQ(h.getProperty<double>("pi"), 3.14159265358979);
    // A value that does not exist reads as no number, not as 0.
    h.setProperty("none", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(h.properties.at("none"), "nan");
    EXPECT_TRUE(std::isnan(h.getProperty<double>("none")));
    EXPECT_EQ(h.getProperty<long>("none"), 0);
}

TEST(DataHeader, PrefixedKeysMetadataAndHistory)
{
    XalDataHeader h;
    h.properties["metadata:date"] = "2009";
    h.properties["metadata:tags"] = ";image;input";
    h.properties["metadataX"] = "no";
    h.properties["metadata:"] = "bare";
    h.properties["history:type_name"] = "skeleton";
    h.properties["history:algorithm_name"] = "thin";
    h.properties["history:algorithm_version"] = "1.2";
    h.properties["history:execution_time"] = "1234";
    h.properties["history:parameters:threshold"] = "0.5";
    h.properties["history:parameters:mode"] = "fast";
    h.properties["history:messages:note"] = "ok";
    h.properties["history:inputs:rawimage"] = "rawimage_000000001";

    // Keys come back in map order with the prefix removed. "metadata:" itself yields "", and
    // "metadataX" is excluded because the colon is part of the prefix.
    EXPECT_EQ(h.getPropertiesPrefixed("metadata:"), (std::list<std::string>{"", "date", "tags"}));
    EXPECT_EQ(h.getPropertiesPrefixed("nothing").size(), 0u);
    EXPECT_EQ(h.getPropertiesPrefixed("").size(), h.properties.size());
    // An empty prefix lists every key. The first is "history:algorithm_name", which sorts before
    // all other history keys and before "metadata".
    EXPECT_EQ(h.getPropertiesPrefixed("").front(), "history:algorithm_name");

    Orvex::XalObjectMetadata m = h.getMetadata();
    // The metadata view has three entries, including the bare "metadata:" key under the empty
    // name.
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m["date"], "2009");
    EXPECT_EQ(m["tags"], ";image;input");
    EXPECT_EQ(m[""], "bare");

    Orvex::OxpExecutionHistoryRecord r = h.getExecutionHistoryRecord();
    EXPECT_EQ(r.type_name, "skeleton");
    EXPECT_EQ(r.algorithm_name, "thin");
    EXPECT_EQ(r.algorithm_version, "1.2");
    // The execution time is parsed from text into a number.
    EXPECT_EQ(r.execution_time, 1234);
    // The nested "parameters:" and "messages:" prefixes are stripped, leaving plain keys in each
    // map.
    EXPECT_EQ(r.parameters, (std::map<std::string, std::string>{{"mode", "fast"}, {"threshold", "0.5"}}));
    EXPECT_EQ(r.messages, (std::map<std::string, std::string>{{"note", "ok"}}));
    EXPECT_TRUE(r.inputs.empty()) << "inputs are not read back from the header";

    XalDataHeader empty;
    Orvex::OxpExecutionHistoryRecord none = empty.getExecutionHistoryRecord();
    EXPECT_EQ(none.algorithm_name, "");
    EXPECT_EQ(none.execution_time, 0);
    // Building a record from an empty header inserts no keys.
    EXPECT_TRUE(empty.properties.empty());
}

TEST(DataHeader, PrintDebugWritesOneLinePerPropertyInKeyOrder)
{
    XalDataHeader h;
    h.properties["a"] = "b";
    testing::internal::CaptureStdout();
    h.printDebug();
    // stdout is flushed so the buffered text reaches the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a|b]\n");

    h.properties["0"] = "x y";
    testing::internal::CaptureStdout();
    h.printDebug();
    std::fflush(stdout);
    // Each property prints as key|value] on its own line; "0" sorts before "a", so it comes first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0|x y]\na|b]\n");
}
