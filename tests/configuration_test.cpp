/*
 * Exercises OxConfiguration, whose sections map keys to text values, and OxConfigurationManager,
 * which keeps named configurations and hands out copies of them. The tests cover typed getters and
 * setters over the stored text, section and key bookkeeping, XML writing and reading with escaping
 * and merging, and the throwing, logging and file-keeping behaviour of failed loads and saves.
 * Most tests use the TempDirTest fixture and relative paths, and some count the entries of the
 * working folder afterwards, where the log file xal.log is expected as the only extra entry.
 * Logged output is compared line by line through CapturingLogger.
 */
#include "oxerror.h"
#include "oxpconfiguration.h"
#include "oxpconfigurationmanager.h"
#include "oxplogger.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>
#include <thread>
#include <vector>

using Orvex::LogLevel;
using Orvex::OxConfiguration;
using Orvex::Kernel::OxConfigurationManager;
using Orvex::Kernel::OxLogger;
using xaltest::thrownText;

namespace {

// Splits captured log text into lines and strips a leading "0+", six or more digits and '#', so
// "0+1234567#WRN@x" becomes "WRN@x"; lines without that prefix are kept as they are.
std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(std::regex_replace(line, std::regex(R"(^0\+\d{6,}#)"), ""));
    return out;
}

/// A logger whose plain lines (without the time stamp) are collected for inspection.
class CapturingLogger {
public:
    // The logger writes into echo at LLCONFIG verbosity, which every expected line in these tests
    // reaches, including the DBG and REP ones.
    CapturingLogger()
    {
        logger.setStream(&echo);
        logger.setVerboseLevel(LogLevel::LLCONFIG);
    }
    // Returns the lines logged since the last call and empties echo, so each check sees only the
    // messages of the step before it.
    std::vector<std::string> take()
    {
        std::vector<std::string> out = lines(echo.str());
        echo.str("");
        return out;
    }
    // Declared before logger so it is built first and destroyed last: the logger holds a pointer
    // to it for its whole life.
    std::ostringstream echo;
    OxLogger logger;
};

} // namespace

class ConfigurationTest : public xaltest::TempDirTest {};

// Bool values must be exactly "true" or "false"; int values are read from their leading number, so
// " 12" gives 12 and "42abc" gives 42, while text with no number gives 0, or the default when one
// is passed.
TEST_F(ConfigurationTest, TypedGetters)
{
    OxConfiguration c;
    c.setParameter<std::string>("s", "true", "true");
    c.setParameter<std::string>("s", "false", "false");
    c.setParameter<std::string>("s", "True", "True");
    c.setParameter<std::string>("s", "empty", "");
    c.setParameter<std::string>("s", "twelve", " 12");
    c.setParameter<std::string>("s", "mixed", "42abc");
    c.setParameter<std::string>("s", "text", "abc");
    c.setParameter<std::string>("s", "neg", "-7");

    EXPECT_TRUE(c.getParameter<bool>("s", "true"));
    EXPECT_FALSE(c.getParameter<bool>("s", "false"));
    EXPECT_EQ(thrownText([&] { c.getParameter<bool>("s", "True"); }),
              "Bool parameter value [True] is incorrect (should be 'true' or 'false')");
    EXPECT_EQ(thrownText([&] { c.getParameter<bool>("s", "empty"); }),
              "Bool parameter value [] is incorrect (should be 'true' or 'false')");
    EXPECT_TRUE(c.getParameter<bool>("s", "True", true));
    EXPECT_FALSE(c.getParameter<bool>("s", "missing", false));
    EXPECT_TRUE(c.getParameter<bool>("nosection", "x", true));

    EXPECT_EQ(c.getParameter<std::string>("s", "empty"), "");
    // An empty stored value counts as absent when a default is given, yet reads back as "" without
    // one.
    EXPECT_EQ(c.getParameter<std::string>("s", "empty", "d"), "d");
    EXPECT_EQ(c.getParameter<std::string>("s", "missing", "d"), "d");
    EXPECT_EQ(c.getParameter<std::string>("s", "text", "d"), "abc");

    struct IntCase { char const* key; int plain; int withDefault; };
    IntCase const ints[] = {{"twelve", 12, 12}, {"mixed", 42, 42}, {"neg", -7, -7},
                            {"empty", 0, 99}, {"text", 0, 99}, {"true", 0, 99}};
    for (IntCase const& i : ints) {
        EXPECT_EQ(c.getParameter<int>("s", i.key), i.plain) << i.key;
        EXPECT_EQ(c.getParameter<int>("s", i.key, 99), i.withDefault) << i.key;
    }
    EXPECT_EQ(c.getParameter<int>("s", "missing", 5), 5);
    EXPECT_DOUBLE_EQ(c.getParameter<double>("s", "twelve", 1.5), 12.0);

    EXPECT_EQ(thrownText([&] { c.getParameter<int>("nosection", "k"); }),
              "Configuration Exception: configuration section for algorithm [nosection] not found!");
    EXPECT_EQ(thrownText([&] { c.getParameter<std::string>("s", "k"); }),
              "Configuration Exception: configuration parameter [k] for algorithm [s] not found!");
    // With true as the third argument, a missing section gives an empty string instead of the
    // exception thrown just above.
    EXPECT_EQ(c.getParameterString("nosection", "k", true), "");
    EXPECT_EQ(c.size(), 1u); // lookups create nothing
}

// Every typed setter stores text: whole doubles lose their fraction ("3"), 0.1f is written as
// "0.1" rather than its widened double digits, bools become words, and setting a key again
// replaces its value whatever the type.
TEST_F(ConfigurationTest, TypedSettersStoreText)
{
    OxConfiguration c;
    c.setParameter<double>("s", "big", 1234567.0);
    c.setParameter<double>("s", "quarter", 0.25);
    c.setParameter<double>("s", "half", 0.5);
    c.setParameter<double>("s", "three", 3.0);
    c.setParameter<float>("s", "tenth", 0.1f);
    c.setParameter<int>("s", "int", -42);
    c.setParameter<bool>("s", "no", false);
    c.setParameter<bool>("s", "yes", true);
    c.setParameter<char[4]>("s", "fmt", "jpg");
    c.setParameter<char const*>("s", "ptr", "text");
    c.setParameter<std::string>("s", "str", "value");
    c.setParameter<int>("s", "str", 1); // replaces
    std::map<std::string, std::string> expected = {
        {"big", "1234567"},     {"quarter", "0.25"}, {"half", "0.5"}, {"three", "3"}, {"tenth", "0.1"},
        {"int", "-42"},         {"no", "false"},     {"yes", "true"}, {"fmt", "jpg"}, {"ptr", "text"},
        {"str", "1"}};
    EXPECT_EQ(c.getSection("s"), expected);
}

// getSection and getPropertiesPrefixed create the section they name; hasParameter never does.
TEST_F(ConfigurationTest, SectionsAndKeys)
{
    OxConfiguration c;
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.hasParameter("a", "k"));
    EXPECT_TRUE(c.empty()); // hasParameter creates nothing
    c.getSection("a");
    EXPECT_EQ(c.size(), 1u);
    c.getPropertiesPrefixed("b", "x");
    EXPECT_EQ(c.size(), 2u);

    c.setParameter<std::string>("p", "default:rawimage", "x");
    c.setParameter<std::string>("p", "default:crop", "y");
    c.setParameter<std::string>("p", "defaul", "z");
    c.setParameter<std::string>("p", "other", "w");
    // Only keys starting with the whole prefix match, so "defaul" is left out; the keys come back
    // in sorted order.
    EXPECT_EQ(c.getPropertiesPrefixed("p", "default:"), (std::list<std::string>{"default:crop", "default:rawimage"}));
    EXPECT_EQ(c.getPropertiesPrefixed("p", "").size(), 4u);

    c.setParameter<int>("r", "only", 1);
    c.removeParameter("r", "only");
    c.removeParameter("r", "absent");
    c.removeParameter("absent", "absent");
    EXPECT_TRUE(c.hasParameter("p", "other"));
    EXPECT_FALSE(c.hasParameter("r", "only"));
    // Sections a, b, p and r remain: removing absent keys or sections is a no-op, and removing the
    // last key keeps its section.
    EXPECT_EQ(c.size(), 4u); // the emptied section stays

    // addSection replaces the whole section, so the four earlier keys of "p" are gone.
    c.addSection("p", {{"n", "1"}});
    EXPECT_EQ(c.getSection("p"), (std::map<std::string, std::string>{{"n", "1"}}));
    // getSection returns a reference, so writing through it changes the stored configuration.
    c.getSection("p")["m"] = "2";
    EXPECT_EQ(c.getParameter<int>("p", "m"), 2);
    c.removeSection("p");
    c.removeSection("absent");
    EXPECT_FALSE(c.hasParameter("p", "n"));
    OxConfiguration copy = c;
    c.clear();
    EXPECT_TRUE(c.empty());
    // The copy is independent: clearing c leaves its three sections, a, b and r, in place.
    EXPECT_EQ(copy.size(), 3u);
}

// Sections are written in name order, "core" as its own element and every other section as an
// algorithm element with an id; properties come sorted by name, and '&' is escaped.
TEST_F(ConfigurationTest, FileLayout)
{
    OxConfiguration c;
    c.setParameter<std::string>("x", "k", "v");
    c.setParameter<std::string>("core", "a", "1 & 2");
    c.setParameter<std::string>("algorithm_manager_defaults", "default:t", "alg");
    c.setParameter<std::string>("x", "empty", "");
    c.write("conf.xml", nullptr);
    EXPECT_EQ(xaltest::readFile("conf.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<configuration>\n"
              "    <algorithm id=\"algorithm_manager_defaults\">\n"
              "        <property name=\"default:t\" value=\"alg\" />\n"
              "    </algorithm>\n"
              "    <core>\n"
              "        <property name=\"a\" value=\"1 &amp; 2\" />\n"
              "    </core>\n"
              "    <algorithm id=\"x\">\n"
              "        <property name=\"empty\" value=\"\" />\n"
              "        <property name=\"k\" value=\"v\" />\n"
              "    </algorithm>\n"
              "</configuration>\n");

    // Read back: the same three sections; the empty value is not read back.
    OxConfiguration back;
    back.read("conf.xml", nullptr);
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back.getParameter<std::string>("algorithm_manager_defaults", "default:t"), "alg");
    EXPECT_EQ(back.getParameter<std::string>("core", "a"), "1 & 2");
    EXPECT_EQ(back.getParameter<std::string>("x", "k"), "v");
    // A property written with an empty value is skipped on reading, though its section still
    // appears.
    EXPECT_FALSE(back.hasParameter("x", "empty"));
}

// A number set in the configuration reads back as that very number, from memory and from the
// file; one that few digits give exactly looks as it always did.
TEST_F(ConfigurationTest, NumbersPassWhole)
{
    // Each double must read back bit for bit; where text is given, the stored form must also be
    // the shortest that does so, for example 1000/3 as 16 digits and 0.1+0.2 as 17.
    struct Case {
        double value;
        char const* text; // nullptr: whatever reads back
    } const doubles[] = {
        {1000.0 / 3.0, "333.3333333333333"}, {652.0 / (1000.0 / 3.0), nullptr}, {0.1, "0.1"}, {2.5, "2.5"},
        {-1234567.0, "-1234567"}, {1e-300 / 3, nullptr}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0, "0"}, {123456.7, "123456.7"}, {1.0 / 7.0, nullptr},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
        {1e-7, "1e-07"}, {1e7, "1e+07"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    OxConfiguration c;
    for (std::size_t i = 0; i < std::size(doubles); ++i) {
        std::string const key = "d" + std::to_string(i);
        c.setParameter<double>("numbers", key, doubles[i].value);
        if (doubles[i].text != nullptr) {
            EXPECT_EQ(c.getParameterString("numbers", key, false), doubles[i].text);
        }
    }
    float const floats[] = {1.0f / 3.0f, 0.1f, 16777217.0f, 3.4028235e38f, -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < std::size(floats); ++i)
        c.setParameter<float>("numbers", "f" + std::to_string(i), floats[i]);
    EXPECT_EQ(c.getParameterString("numbers", "f1", false), "0.1");
    c.write("numbers.xml", nullptr);
    OxConfiguration back;
    back.read("numbers.xml", nullptr);
    // Both the object in memory and the one read back from the file must give the same numbers,
    // with and without a default.
    for (OxConfiguration const* from : {&c, &back}) {
        for (std::size_t i = 0; i < std::size(doubles); ++i) {
            EXPECT_EQ(from->getParameter<double>("numbers", "d" + std::to_string(i)), doubles[i].value) << i;
            EXPECT_EQ(from->getParameter<double>("numbers", "d" + std::to_string(i), 5.0), doubles[i].value) << i;
        }
        for (std::size_t i = 0; i < std::size(floats); ++i)
            EXPECT_EQ(from->getParameter<float>("numbers", "f" + std::to_string(i)), floats[i]) << i;
    }
}

TEST_F(ConfigurationTest, ValuesRoundTripExactly)
{
    // Values with XML markup, quotes, control characters, line ends, outer spaces and UTF-8 are
    // used as section names, keys and values at once.
    std::vector<std::string> const values = {
        "a & b", "<tag attr=\"q\">", "it's", "tab\there", "cr\rlf\nboth\r\n", "  lead and trail  ", "\n",
        "&amp; literally", "]]>", "\xc3\xa9t\xc3\xa9", "semi;colons;", "   ", "\x01\x1f", "\t", "\"\"''",
    };
    OxConfiguration c;
    for (std::size_t i = 0; i < values.size(); ++i) {
        c.setParameter<std::string>("sec " + values[i], "key" + std::to_string(i), values[i]);
        c.setParameter<std::string>("core", values[i], "name-" + std::to_string(i));
    }
    // A missing parent folder one level deep is created before writing.
    c.write("sub/round.xml", nullptr); // the folder is made first
    c.write("bare.xml", nullptr);      // a bare file name makes no folder
    OxConfiguration bare;
    bare.read("bare.xml", nullptr);
    EXPECT_EQ(bare.getSections(), c.getSections());
    OxConfiguration back;
    back.read("sub/round.xml", nullptr);
    EXPECT_EQ(back.getSections(), c.getSections());
}

// The file has an unknown root, a non-property child, stray text, an unknown element, an algorithm
// without id, properties lacking name or value, a repeated name and an empty algorithm.
TEST_F(ConfigurationTest, ReadingMergesAndWarns)
{
    xaltest::writeFile("odd.xml",
                       "<?xml version=\"1.0\"?>\n"
                       "<settings>\n"
                       "  <core><property name=\"a\" value=\"new\"/><prop name=\"b\" value=\"c\"/>text</core>\n"
                       "  <extra><property name=\"e\" value=\"1\"/></extra>\n"
                       "  <algorithm><property name=\"noid\" value=\"2\"/></algorithm>\n"
                       "  <algorithm id=\"alg\"><property value=\"x\"/><property name=\"y\"/>"
                       "<property name=\"z\" value=\"first\"/><property name=\"z\" value=\"last\"/></algorithm>\n"
                       "  <algorithm id=\"none\"/>\n"
                       "  <!-- comment -->\n"
                       "</settings>\n");
    CapturingLogger log;
    OxConfiguration c;
    c.setParameter<std::string>("core", "a", "old");
    c.setParameter<std::string>("core", "kept", "yes");
    // Reading merges into the existing content: "a" is overwritten and "kept" survives.
    c.read("odd.xml", &log.logger);
    EXPECT_EQ(c.getParameter<std::string>("core", "a"), "new");
    EXPECT_EQ(c.getParameter<std::string>("core", "kept"), "yes");
    // Properties of the unknown element and of the algorithm without an id both land in the
    // section named "".
    EXPECT_EQ(c.getSection(""), (std::map<std::string, std::string>{{"e", "1"}, {"noid", "2"}}));
    // Properties without a name or value are dropped, and of the two "z" entries the later one
    // wins.
    EXPECT_EQ(c.getSection("alg"), (std::map<std::string, std::string>{{"z", "last"}}));
    EXPECT_FALSE(c.hasParameter("none", "x"));
    EXPECT_EQ(c.size(), 3u); // core, "" and alg; "none" holds nothing and is not created
    // The warning texts, spelling included, are compared verbatim, one per odd root, odd child and
    // unknown element.
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{
                  "WRN@xml_config::Configuration (odd.xml) might be in wrong format (expected 'configuration' elemenet).",
                  "WRN@xml_config::Configuration (odd.xml) might be in wrong format (expected 'property' elemenet).",
                  "WRN@config::Unknown element (extra) in the configuration [odd.xml]"}));

    // Without a logger the warnings are dropped and the content read all the same.
    OxConfiguration quiet;
    quiet.read("odd.xml", nullptr);
    EXPECT_EQ(quiet.getSection("alg"), (std::map<std::string, std::string>{{"z", "last"}}));
    EXPECT_EQ(quiet.getSection(""), c.getSection(""));
}

// A malformed, empty or missing file throws, prints the same message to stdout and leaves the
// content as it was.
TEST_F(ConfigurationTest, UnloadableFilesThrowAndChangeNothing)
{
    xaltest::writeFile("bad.xml", "<configuration><core>");
    xaltest::writeFile("empty.xml", "");
    xaltest::writeFile("noelement.xml", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n");
    OxConfiguration c;
    c.setParameter<int>("core", "n", 1);
    for (char const* path : {"bad.xml", "empty.xml", "missing.xml"}) {
        testing::internal::CaptureStdout();
        std::string text = thrownText([&] { c.read(path, nullptr); });
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, std::string("Configuration (") + path + ") could not be loaded.");
        EXPECT_EQ(printed, text + "\n");
    }
    // A document with no root element still parses and adds nothing.
    c.read("noelement.xml", nullptr); // parses, holds nothing: an empty configuration
    EXPECT_EQ(c.getSections(), (OxConfiguration::SectionMap{{"core", {{"n", "1"}}}}));
}

// A save logs its start and end at INF; a failed save logs two ERR lines, the second with the
// reason, and leaves the old file untouched.
TEST_F(ConfigurationTest, WriteLogsAndReportsFailure)
{
    CapturingLogger log;
    OxConfiguration c;
    c.setParameter<int>("core", "n", 1);
    c.write("ok.xml", &log.logger);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"INF@xml_config::Saving configuration (ok.xml)...",
                                                    "INF@xml_config::Configuration (ok.xml) saved."}));
    std::string before = xaltest::readFile("ok.xml");
    c.setParameter<int>("core", "n", 2);
    c.write("no/such/folder/ok.xml", &log.logger); // only one folder level is made: cannot be saved
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"INF@xml_config::Saving configuration (no/such/folder/ok.xml)...",
                                        "ERR@xml_config::Configuration (no/such/folder/ok.xml) could not be saved.",
                                        "ERR@xml_config::cannot create a temporary file: No such file or directory"}));
    EXPECT_EQ(xaltest::readFile("ok.xml"), before);
    c.write("ok.xml", &log.logger); // replaced whole, no temporary left behind
    OxConfiguration back;
    back.read("ok.xml", nullptr);
    EXPECT_EQ(back.getParameter<int>("core", "n"), 2);
    // A successful save after the failed one replaces the file whole and leaves no temporary file
    // in the folder.
    EXPECT_EQ(system("test $(ls -A | wc -l) -eq 2"), 0); // ok.xml and xal.log
}

// A configuration is never written through a symbolic link: the link and the file it leads to
// stay as they are, and the save fails and says why. A plain file written over keeps its mode.
TEST_F(ConfigurationTest, ASymbolicLinkIsNeverWrittenThrough)
{
    // The target is given mode 0600 so the later write can be checked for keeping it.
    ASSERT_EQ(::mkdir("kept", 0700), 0);
    xaltest::writeFile("kept/conf.xml", "<configuration/>");
    ASSERT_EQ(::chmod("kept/conf.xml", 0600), 0);
    ASSERT_EQ(::symlink("kept/conf.xml", "link.xml"), 0);

    CapturingLogger log;
    OxConfiguration c;
    c.setParameter<int>("core", "n", 3);
    // Writing to the link fails with its own reason, and neither the link nor its target changes.
    c.write("link.xml", &log.logger);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"INF@xml_config::Saving configuration (link.xml)...",
                                        "ERR@xml_config::Configuration (link.xml) could not be saved.",
                                        "ERR@xml_config::it is a symbolic link, which is not written through"}));
    struct stat st;
    ASSERT_EQ(::lstat("link.xml", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // still the link
    EXPECT_EQ(xaltest::readFile("kept/conf.xml"), "<configuration/>");

    // Writing to the real path succeeds and keeps the file's mode.
    c.write("kept/conf.xml", nullptr);
    ASSERT_EQ(::stat("kept/conf.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // the protected file stays protected
    OxConfiguration back;
    back.read("kept/conf.xml", nullptr);
    EXPECT_EQ(back.getParameter<int>("core", "n"), 3);
    EXPECT_EQ(system("test $(ls -A kept | wc -l) -eq 1"), 0); // no temporary left beside it
    EXPECT_EQ(system("test $(ls -A | wc -l) -eq 3"), 0);      // kept, link.xml and xal.log
}

// logAll logs nothing for an empty configuration and brackets every section, even an empty one
// such as "z", with Begin and End lines.
TEST_F(ConfigurationTest, LogAllAndLogMsg)
{
    CapturingLogger log;
    OxConfiguration c;
    c.logAll(&log.logger);
    EXPECT_TRUE(log.take().empty());
    c.setParameter<std::string>("core", "a", "1");
    c.setParameter<std::string>("core", "b", "2");
    c.getSection("z");
    c.logAll(&log.logger);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"REP@::Begin of {core}", "REP@::[a] = {1}", "REP@::[b] = {2}",
                                                    "REP@::End of {core}", "REP@::Begin of {z}", "REP@::End of {z}"}));
    // logMsg formats printf style and tags its line "configuration"; with a null logger it and
    // logAll simply do nothing.
    c.logMsg(&log.logger, LogLevel::LLDEBUG, "value %d of %s", 3, "x");
    EXPECT_EQ(log.take(), (std::vector<std::string>{"DBG@configuration::value 3 of x"}));
    c.logMsg(nullptr, LogLevel::LLDEBUG, "ignored");
    c.logAll(nullptr);
}

// The manager hands out copies, so replacing a stored configuration leaves a copy taken earlier
// unchanged.
TEST_F(ConfigurationTest, ManagerHandsOutCopies)
{
    CapturingLogger log;
    OxConfigurationManager manager(&log.logger);
    // Asking for an unknown name returns an empty configuration and registers it, which is why
    // logAll later counts two entries.
    OxConfiguration fresh = manager.getConfiguration("unknown");
    EXPECT_TRUE(fresh.empty());

    OxConfiguration def;
    def.setParameter<int>("core", "n", 1);
    def.setParameter<std::string>("algorithm_manager_defaults", "default:t", "a");
    manager.addConfiguration("default", def);
    OxConfiguration earlier = manager.getConfiguration("default");
    def.setParameter<int>("core", "n", 2);
    manager.addConfiguration("default", def);
    EXPECT_EQ(earlier.getParameter<int>("core", "n"), 1);
    EXPECT_EQ(manager.getConfiguration("default").getParameter<int>("core", "n"), 2);

    manager.updateCache("default", true);
    manager.logAll();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"INF@conf_man::Config man contains {2} smthng",
                                                    "INF@conf_man::Config [default] containing {2} pairs",
                                                    "INF@conf_man::Config [unknown] containing {0} pairs"}));
    // Removing a registered name drops it; removing one never added does nothing.
    manager.removeConfiguration("unknown");
    manager.removeConfiguration("never");
    manager.logAll();
    EXPECT_EQ(log.take().front(), "INF@conf_man::Config man contains {1} smthng");
    manager.clear();
    manager.logAll();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"INF@conf_man::Config man contains {0} smthng"}));
}

// Four threads each add 300 configurations under distinct names while reading "default" and their
// own entries, so concurrent adds and reads must neither lose nor mix up values.
TEST(ConfigurationManagerTest, SharedBetweenThreads)
{
    OxConfigurationManager manager(nullptr);
    OxConfiguration base;
    base.setParameter<int>("core", "thread_pool_size", 4);
    manager.addConfiguration("default", base);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) {
        pool.emplace_back([&manager, t] {
            for (int i = 0; i < 300; ++i) {
                std::string name = "production_config_" + std::to_string(t) + "_" + std::to_string(i);
                OxConfiguration c = manager.getConfiguration("default");
                c.setParameter<int>("run", "i", i);
                manager.addConfiguration(name, c);
                EXPECT_EQ(manager.getConfiguration(name).getParameter<int>("run", "i"), i);
                EXPECT_EQ(manager.getConfiguration("default").getParameter<int>("core", "thread_pool_size"), 4);
            }
            manager.logAll();
        });
    }
    for (std::thread& th : pool)
        th.join();
}
