/*
 * Tests the kernel logger and its log levels: the level constants and their order, how a line is
 * formatted in each output mode, which lines go to the file xal.log and which to the echo stream,
 * subscribers and their failures, concurrent logging, and lines kept through a crash. The tests
 * expect a logger to write a startup line when constructed and a closing line when destroyed, so
 * most of them close the logger in an inner block before reading the file. The subscriber tests
 * share g_received and clear it when they start.
 */
#include "loglevel.h"
#include "oxplogger.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

using Orvex::LogLevel;
using Orvex::Kernel::OxLogger;
using Orvex::Kernel::OxLoggerOutputMode;

namespace {

// std::getline drops each newline and yields no empty element after a trailing one, so "a\nb\n"
// gives {"a", "b"}.
std::vector<std::string> splitLines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The file lines that follow the startup line and precede the closing one.
std::vector<std::string> bodyLines(std::string const& file)
{
    // Records a failure when there are fewer than two lines and returns empty, because end() - 1
    // before begin() + 1 would not form a valid range.
    std::vector<std::string> lines = splitLines(file);
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2)
        return {};
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// Subscribers are passed as plain function addresses, so what they receive has to be kept in this
// global.
std::vector<std::string> g_received;
void collect(std::string line) { g_received.push_back(line); }
// Never subscribed; it is only unsubscribed, to check that doing so changes nothing.
void collectOther(std::string line) { g_received.push_back("other:" + line); }

// One throws a bare string and the other a std::exception, so the logger is tested against both
// kinds of exception.
void throwsText(std::string) { throw "subscriber failure"; }
void throwsError(std::string) { throw std::runtime_error("subscriber failure"); }

OxLogger* g_reentrant = nullptr;
// Logs back only on its first line: the first delivery makes the size 1 and logs, the nested
// delivery makes it 2 and stops, so there is no endless recursion.
void logsItself(std::string line)
{
    g_received.push_back(line);
    if (g_received.size() == 1)
        g_reentrant->log("sub", LogLevel::LLINFO, "%s", "from the subscriber");
}

} // namespace

TEST(LogLevelTest, ConstantsAndOrder)
{
    // Holds a reference to the static level constants, which are compared by value and label.
    struct Case { LogLevel const& level; int value; char const* label; };
    Case const cases[] = {
        {LogLevel::LLFATAL, 100, "FTL"}, {LogLevel::LLERROR, 75, "ERR"},  {LogLevel::LLREPORT, 60, "REP"},
        {LogLevel::LLWARNING, 50, "WRN"}, {LogLevel::LLINFO, 25, "INF"}, {LogLevel::LLDEBUG, 10, "DBG"},
        {LogLevel::LLCONFIG, 0, "CFG"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.level.getLevel(), c.value);
        EXPECT_EQ(c.level.getLabel(), c.label);
    }
    EXPECT_TRUE(LogLevel::LLREPORT.encompasses(LogLevel::LLWARNING));
    EXPECT_FALSE(LogLevel::LLWARNING.encompasses(LogLevel::LLREPORT));
    EXPECT_TRUE(LogLevel::LLINFO.encompasses(LogLevel::LLINFO));
    // A label is cut at 99 characters.
    std::string longLabel(150, 'x');
    // A 150-character label comes back with 99 characters.
    EXPECT_EQ(LogLevel(1, longLabel.c_str()).getLabel(), std::string(99, 'x'));
}

class LoggerTest : public xaltest::TempDirTest {};

TEST_F(LoggerTest, LineFormatsInEveryMode)
{
    OxLogger logger;
    struct Case { int mode; int elapsed; char const* message; std::string expected; };
    // Modes 1, 7 and -1 all render plain, 2 renders HTML and 0 renders ANSI colours. Elapsed time
    // is padded to six digits, and a wider value like 1234567 prints in full. Newlines and
    // carriage returns become spaces. The "a] [b" and "x)" rows fix the output for unbalanced
    // brackets exactly as it is.
    Case const cases[] = {
        {1, 12, "disk full", "0+000012#WRN@core::disk full\n"},
        {7, 12, "disk full", "0+000012#WRN@core::disk full\n"},
        {-1, 0, "[a] {b}", "0+000000#WRN@core::[a] {b}\n"},
        {1, 1234567, "x", "0+1234567#WRN@core::x\n"},
        {1, 3, "two\nlines\rhere", "0+000003#WRN@core::two lines here\n"},
        {2, 5, "[a] {b} (c) x<y & z>w",
         "0+000005#<b><font color=\"red\">WRN</font>@core</b>::"
         "<font color=\"blue\">[a]</font> <font color=\"red\">{b}</font> <font color=\"green\">(c)</font>"
         " x&lt;y & z&gt;w<br>\n"},
        {2, 5, "a] [b", "0+000005#<b><font color=\"red\">WRN</font>@core</b>::a]</font> <font color=\"blue\">[b<br>\n"},
        {2, 5, "l1\nl2", "0+000005#<b><font color=\"red\">WRN</font>@core</b>::l1 l2<br>\n"},
        {0, 42, "[a] {b} (c) <d>",
         "0+000042#\33[1mWRN\33[0m@\33[35mcore\33[0m::"
         "\33[33m[a]\33[0m \33[36m{b}\33[0m \33[37m(c)\33[0m <d>\33[0m\n"},
        {0, 42, "x)", "0+000042#\33[1mWRN\33[0m@\33[35mcore\33[0m::x)\33[0m\33[0m\n"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(logger.formatMsg(static_cast<OxLoggerOutputMode>(c.mode), "core", LogLevel::LLWARNING,
                                   c.elapsed, c.message),
                  c.expected)
            << "mode " << c.mode << " message " << c.message;
    }
}

TEST_F(LoggerTest, InsertColorIsBounded)
{
    OxLogger logger;
    struct Case { char const* buffer; int position; std::string expected; };
    Case const cases[] = {{"abc", 0, "<>abc"}, {"abc", 1, "a<>bc"}, {"abc", 3, "abc<>"}, {"abc", 9, "abc<>"},
                          {"abc", -4, "<>abc"}};
    for (Case const& c : cases) {
        std::string buffer = c.buffer;
        logger.insertColor(buffer, "<>", c.position);
        EXPECT_EQ(buffer, c.expected);
    }
    // Heavy marking outgrows 4096 characters without harm.
    std::string brackets;
    for (int i = 0; i < 1000; ++i)
        brackets += "[]";
    // Each of the 1000 bracket pairs gains font tags, so the HTML line grows past 4096 characters
    // even though plain messages are cut at 4095.
    std::string line = logger.formatMsg(Orvex::Kernel::OLOM_HTML, "c", LogLevel::LLINFO, 0, brackets.c_str());
    EXPECT_GT(line.size(), 4096u);
}

TEST_F(LoggerTest, FileGetsEveryLineStreamGetsTheVerboseOnes)
{
    std::ostringstream echo;
    {
        OxLogger logger;
        logger.setStream(&echo);
        logger.log("core", LogLevel::LLREPORT, "at %s", "report");     // equal to the verbose level: echoed
        logger.log("core", LogLevel::LLDEBUG, "at %d", 10);            // below: file only
        // From here on only FTL lines reach the echo stream.
        logger.setVerboseLevel(LogLevel::LLFATAL);
        EXPECT_EQ(logger.getVerboseLevel().getLevel(), 100);
        logger.log("core", LogLevel::LLCONFIG, "%s", "config 100% <raw>"); // file only
        logger.log("core", LogLevel::LLFATAL, "line\nfeed");
        // Mode 0 colours only the echo; the file line for "(c)" stays plain.
        logger.setOutputMode(0);
        logger.log("k", LogLevel::LLFATAL, "(c)");
        logger.setStream(nullptr);
        logger.log("k", LogLevel::LLFATAL, "not echoed");
    }
    std::string file = xaltest::readFile("xal.log");
    std::vector<std::string> lines = splitLines(file);
    // The startup line, six messages and the closing line.
    ASSERT_EQ(lines.size(), 8u) << file;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(0\+\d{6,}#REP@core::Startup time \(.* \), using \{LINUX\} OS)")))
        << lines[0];
    std::vector<std::string> body = bodyLines(file);
    std::regex const stamp(R"(0\+\d{6,}#)");
    std::vector<std::string> expected = {"REP@core::at report", "DBG@core::at 10", "CFG@core::config 100% <raw>",
                                         "FTL@core::line feed", "FTL@k::(c)", "FTL@k::not echoed"};
    ASSERT_EQ(body.size(), expected.size());
    for (std::size_t i = 0; i < body.size(); ++i)
        EXPECT_EQ(std::regex_replace(body[i], stamp, ""), expected[i]);
    // The closing line repeats the startup text after its own prefix.
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(0\+\d{6,}#REP@core::C'est fini ---Startup time \(.* \), using \{LINUX\} OS)")))
        << lines[7];

    std::vector<std::string> echoed = splitLines(echo.str());
    ASSERT_EQ(echoed.size(), 3u) << echo.str();
    EXPECT_EQ(std::regex_replace(echoed[0], stamp, ""), "REP@core::at report");
    EXPECT_EQ(std::regex_replace(echoed[1], stamp, ""), "FTL@core::line feed");
    // The third echoed line is the one logged in ANSI mode.
    EXPECT_EQ(std::regex_replace(echoed[2], stamp, ""), "\33[1mFTL\33[0m@\33[35mk\33[0m::\33[37m(c)\33[0m\33[0m");
}

TEST_F(LoggerTest, FileIsAppendedAndLongMessagesAreCut)
{
    // Existing content must survive, which shows the log is appended to and not truncated.
    xaltest::writeFile("xal.log", "earlier\n");
    {
        OxLogger logger;
        logger.setStream(nullptr);
        std::string big(10000, 'a');
        logger.log("c", LogLevel::LLINFO, "%s", big.c_str());
    }
    std::vector<std::string> lines = splitLines(xaltest::readFile("xal.log"));
    // The earlier line, the startup line, the long message and the closing line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier");
    // 10000 characters are cut to 4095.
    EXPECT_EQ(std::regex_replace(lines[2], std::regex(R"(0\+\d{6,}#INF@c::)"), ""), std::string(4095, 'a'));
}

TEST_F(LoggerTest, SubscribersGetHtmlFromTheirLevelUp)
{
    g_received.clear();
    OxLogger logger;
    logger.setStream(nullptr);
    logger.subscribe(&collect, LogLevel::LLWARNING);
    // A second subscribe of the same function keeps its first level, LLWARNING.
    logger.subscribe(&collect, LogLevel::LLFATAL); // already subscribed: keeps LLWARNING
    logger.unsubscribe(&collectOther);             // not subscribed: no change
    LogLevel const* all[] = {&LogLevel::LLFATAL, &LogLevel::LLERROR, &LogLevel::LLREPORT, &LogLevel::LLWARNING,
                             &LogLevel::LLINFO,  &LogLevel::LLDEBUG, &LogLevel::LLCONFIG};
    for (LogLevel const* level : all)
        logger.log("core", *level, "<%d>", level->getLevel());
    // Only levels at or above LLWARNING (50) are delivered. Subscribers get HTML, so "<" arrives
    // as "&lt;".
    std::vector<std::string> expected = {"100", "75", "60", "50"};
    ASSERT_EQ(g_received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(g_received[i].find("::&lt;" + expected[i] + "&gt;<br>\n"), std::string::npos) << g_received[i];
        // The line starts with the elapsed stamp, without the mode prefix.
        EXPECT_EQ(g_received[i].find("0+"), 0u);
    }
    logger.unsubscribe(&collect);
    logger.log("core", LogLevel::LLFATAL, "gone");
    EXPECT_EQ(g_received.size(), expected.size());
}

TEST_F(LoggerTest, SubscriberMayLog)
{
    g_received.clear();
    OxLogger logger;
    logger.setStream(nullptr);
    g_reentrant = &logger;
    logger.subscribe(&logsItself, LogLevel::LLCONFIG);
    logger.log("core", LogLevel::LLINFO, "first");
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_NE(g_received[1].find("from the subscriber"), std::string::npos);
    logger.unsubscribe(&logsItself);
    g_reentrant = nullptr;
}

TEST_F(LoggerTest, ThrowingSubscriberNeitherEscapesNorSilencesTheOthers)
{
    g_received.clear();
    {
        OxLogger logger;
        logger.setStream(nullptr);
        logger.subscribe(&throwsText, LogLevel::LLCONFIG);
        logger.subscribe(&collect, LogLevel::LLCONFIG);
        logger.subscribe(&throwsError, LogLevel::LLCONFIG);
        // collect sits between two throwing subscribers and must still get the line.
        EXPECT_NO_THROW(logger.log("core", LogLevel::LLERROR, "%s", "still delivered"));
        ASSERT_EQ(g_received.size(), 1u);
        EXPECT_NE(g_received[0].find("still delivered"), std::string::npos);
        // The closing line of the destructor goes through the same subscribers.
    }
    // The destructor's closing line is the second one collect receives.
    EXPECT_EQ(g_received.size(), 2u);
    std::vector<std::string> lines = splitLines(xaltest::readFile("xal.log"));
    // The startup, error and closing lines; the throws leave the file untouched.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("ERR@core::still delivered"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentCallsKeepLinesWhole)
{
    int const threads = 4, perThread = 500;
    // The destructor's closing line goes to this stream too, so it must outlive the logger block.
    std::ostringstream echo; // outlives the logger, which logs its closing line on destruction
    {
        OxLogger logger;
        logger.setStream(&echo);
        logger.setVerboseLevel(LogLevel::LLCONFIG);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&logger, t] {
                for (int i = 0; i < perThread; ++i)
                    logger.log("t" + std::to_string(t), LogLevel::LLINFO, "message %d of thread %d", i, t);
            });
        }
        for (std::thread& th : pool)
            th.join();
    }
    std::vector<std::string> body = bodyLines(xaltest::readFile("xal.log"));
    // 4 threads times 500 messages gives 2000 body lines, none lost or merged.
    ASSERT_EQ(body.size(), static_cast<std::size_t>(threads * perThread));
    std::regex const line(R"(0\+\d{6,}#INF@t(\d)::message \d+ of thread (\d))");
    for (std::string const& l : body) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        // The thread number in the source must match the one in the message, so a line holds only
        // one thread's text.
        EXPECT_EQ(m[1], m[2]);
    }
}

TEST_F(LoggerTest, OutputModeOutsideTheEnumerationRendersPlain)
{
    // Any number may come in through setOutputMode(int): the enumeration must be able to hold it.
    EXPECT_TRUE((std::is_same<std::underlying_type<OxLoggerOutputMode>::type, int>::value));
    std::ostringstream echo;
    OxLogger logger;
    logger.setStream(&echo);
    logger.setVerboseLevel(LogLevel::LLCONFIG);
    std::regex const stamp(R"(0\+\d{6,}#)");
    // 7, -1 and 1000 lie outside the enumeration and must render like plain mode 1.
    for (int mode : {7, -1, 1000, 1}) {
        // Empties the echo so each mode is checked on its own line.
        echo.str("");
        logger.setOutputMode(mode);
        logger.log("core", LogLevel::LLWARNING, "%s", "[x] (y)");
        EXPECT_EQ(std::regex_replace(echo.str(), stamp, ""), "WRN@core::[x] (y)\n") << "mode " << mode;
    }
    logger.setStream(nullptr);
}

TEST_F(LoggerTest, ErrorLinesReachTheFileBeforeACrash)
{
    // A process that aborts right after logging an error keeps the line (and those before it).
    EXPECT_DEATH(
        {
            OxLogger logger;
            logger.setStream(nullptr);
            logger.log("core", LogLevel::LLINFO, "%s", "what led to it");
            logger.log("core", LogLevel::LLERROR, "%s", "about to abort");
            std::abort();
        },
        "");
    std::string file = xaltest::readFile("xal.log");
    EXPECT_NE(file.find("INF@core::what led to it"), std::string::npos) << file;
    EXPECT_NE(file.find("ERR@core::about to abort"), std::string::npos) << file;

    // The same for a fatal line, seen by another reader while the logger lives on.
    OxLogger logger;
    logger.setStream(nullptr);
    logger.log("core", LogLevel::LLFATAL, "%s", "fatal now");
    EXPECT_NE(xaltest::readFile("xal.log").find("FTL@core::fatal now"), std::string::npos);
}
