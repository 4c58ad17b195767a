// The project file driver: staging, merging into the file in place, archived elements, exact
// value round trip, and the rules that keep a project from being lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "filefaults.h"
#include "oxerror.h"
#include "oxplogger.h"
#include "testlog.h"
#include "testutil.h"
#include "xmldatastorage.h"

using namespace Orvex;
using Orvex::Storage::XmlDataStorage;
using xaltest::CapturingLogger;

namespace {

typedef std::shared_ptr<XalDataHeader> HeaderPtr;

// Builds a header with the given object id and copies each property in.
HeaderPtr header(std::string const& id, std::map<std::string, std::string> props = {})
{
    auto h = std::make_shared<XalDataHeader>();
    h->setObjectId(id);
    for (auto const& p : props)
        h->properties[p.first] = p.second;
    return h;
}

// Returns the entry names in dir, without "." and "..", sorted so that tests can compare them in a
// fixed order. A folder that cannot be opened gives an empty list.
std::vector<std::string> filesIn(std::string const& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class XmlStorageTest : public xaltest::TempDirTest {
protected:
    // Every test works on project.xml inside the fixture's folder.
    std::string file() const { return path("project.xml"); }
    /// Connects a fresh driver to the file and reads every header out of it.
    std::map<std::string, XalDataHeader> reload()
    {
        // connect(path, false, true) loads an existing file. Other tests show that a true first
        // argument starts a new store, and that (false, false) opens without reading.
        XmlDataStorage s(&logger, nullptr);
        s.connect(file(), false, true);
        std::map<std::string, XalDataHeader> all;
        for (auto const& id : s.getDataIds())
            all[id] = *s.read(id);
        return all;
    }
    // WithLevel records messages as "xml_storage|LEVEL|text", which is the form the mentions()
    // checks below match.
    CapturingLogger logger{CapturingLogger::WithLevel};
};

// Whitespace at either end, CR and LF, XML markup characters, a CDATA terminator and UTF-8 bytes
// must all survive a save and a reload byte for byte, in values and in ids.
TEST_F(XmlStorageTest, ValuesAndIdsComeBackExactly)
{
    std::vector<std::string> values = {"plain", "  leading", "trailing  ", "inner   blanks",
                                       "\ttabs\t", "a\r\nb", "cr\ronly", "\n", "   ", "",
                                       "& < > \" ' ]]>", "\xC3\xA9t\xC3\xA9"};
    // One string is used both as an id and as a property value, with tab, newline and markup
    // characters in it.
    std::string const odd = "id \t<&>\"'\n x";
    {
        XmlDataStorage s(&logger, nullptr);
        s.connect(file(), true, false);
        for (size_t i = 0; i < values.size(); ++i)
            s.write(header("v" + std::to_string(i), {{"value", values[i]}}));
        s.write(header(odd, {{"history:inputs:rawimage", odd}}));
        s.flush(false, false);
        EXPECT_TRUE(s.lastFlushSucceeded());
    }
    auto all = reload();
    // One header per value, plus the one with the odd id.
    ASSERT_EQ(all.size(), values.size() + 1);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(all["v" + std::to_string(i)].getProperty<std::string>("value"), values[i]) << i;
    EXPECT_EQ(all[odd].getProperty<std::string>("history:inputs:rawimage"), odd);
    // The id read back comes from the object_id property, so it must also round-trip exactly.
    EXPECT_EQ(all[odd].getProperty<std::string>("object_id"), odd);
    EXPECT_TRUE(all["v9"].hasProperty("value")); // an empty value is an element without text
    // Headers just loaded from the file carry no modified, archived or resave flags.
    EXPECT_FALSE(all["v0"].isModified() || all["v0"].isArchived() || all["v0"].needsResaving());
}

// Loading takes only data elements that have an id. Of two elements with the same id the later one
// wins, and an object_id child overrides the id attribute, so "c" is staged as "d".
TEST_F(XmlStorageTest, ConnectStagesTheDataElements)
{
    xaltest::writeFile(file(),
                       "<?xml version=\"1.0\" ?>\n<orvex-project>\n"
                       " <data id=\"a\"><value>first</value></data>\n"
                       " <old id=\"b\"><value>gone</value></old>\n"
                       " <data id=\"a\"><value>second</value><extra/></data>\n"
                       " <data id=\"c\"><object_id>d</object_id><value>x</value></data>\n"
                       " <data><value>no id</value></data>\n"
                       "</orvex-project>\n");
    auto all = reload();
    // "a" and "d" remain; the old element and the data element without an id are skipped.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all["a"].getProperty<std::string>("value"), "second");
    EXPECT_EQ(all["a"].getProperty<std::string>("extra"), "");
    // An empty child element still becomes a property, with an empty string as its value.
    EXPECT_TRUE(all["a"].hasProperty("extra"));
    EXPECT_EQ(all["d"].getProperty<std::string>("value"), "x"); // object_id child wins
}

// A well-formed XML file with a different root element is reported as damaged, not loaded as an
// empty project.
TEST_F(XmlStorageTest, AnotherProgramsXmlFileIsDamageNotAnEmptyProject)
{
    std::string const foreign =
        "<?xml version=\"1.0\"?>\n<anything>\n <data id=\"a\"><value>v</value></data>\n</anything>\n";
    xaltest::writeFile(file(), foreign);
    XmlDataStorage s(&logger, nullptr);
    EXPECT_EQ(xaltest::thrownText([&] { s.connect(file(), false, true); }),
              "(" + file() + ") can't be loaded or is damaged");
    // Saving into it moves it aside first: the other program's file stays whole.
    s.connect(file(), false, false);
    // Opening without loading does not throw, and stages nothing.
    EXPECT_TRUE(s.getDataIds().empty());
    s.write(header("b", {{"value", "w"}}));
    s.flush(false, false);
    // The foreign file is renamed to project.xml.damaged-<suffix>, and a new project.xml is
    // written. After sorting, the shorter name comes first.
    std::vector<std::string> files = filesIn(dir());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "project.xml");
    // rfind(prefix, 0) == 0 tests that the name starts with the prefix.
    EXPECT_EQ(files[1].rfind("project.xml.damaged-", 0), 0u) << files[1];
    EXPECT_EQ(xaltest::readFile(path(files[1])), foreign);
    EXPECT_EQ(reload().count("b"), 1u);
}

// The file holds a duplicate "a", a comment, an old "z" and data elements to be replaced. Flush
// must edit it in place and not rebuild it.
TEST_F(XmlStorageTest, FlushMergesInPlaceAndArchivesAsOld)
{
    xaltest::writeFile(file(),
                       "<?xml version=\"1.0\"?>\n<orvex-project>\n"
                       " <data id=\"a\"><value>first</value></data>\n"
                       " <!-- kept -->\n"
                       " <data id=\"b\"><value>b</value></data>\n"
                       " <data id=\"a\"><value>second</value></data>\n"
                       " <old id=\"z\"><value>z1</value></old>\n"
                       " <data id=\"c\"><value>c</value></data>\n"
                       "</orvex-project>\n");
    XmlDataStorage s(&logger, nullptr);
    s.connect(file(), false, true);
    EXPECT_FALSE(s.isEmpty());
    // The loop ends only because each read takes the id off the staged list.
    while (!s.getDataIds().empty())
        s.read(s.getDataIds().front());

    auto a = header("a", {{"value", "third"}});
    auto b = header("b", {{"value", "b2"}});
    // Writing b as archived turns its element in the file into <old id="b">, in the same position.
    b->setArchived(true);
    auto z = header("z", {{"value", "z2"}});
    z->setArchived(true);
    s.write(a);
    s.write(b);
    s.write(z);
    s.write(header("n", {{"value", "new"}}));
    // Expected result: the first "a" stays as it was, the later "a" element takes "third", the
    // comment survives, and the new "n" and the newly archived "z" are appended after "c" in id
    // order.
    s.flush(false, false);

    std::string text = xaltest::readFile(file());
    size_t first = text.find("<value>first</value>");
    size_t oldB = text.find("<old id=\"b\">");
    size_t third = text.find("<value>third</value>");
    size_t z1 = text.find("z1"), c = text.find("<data id=\"c\">"), z2 = text.find("z2"),
           n = text.find("<data id=\"n\">");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("<!-- kept -->"), std::string::npos) << text;
    // New elements are appended in id order.
    EXPECT_TRUE(first < oldB && oldB < third && third < z1 && z1 < c && c < n && n < z2) << text;
    // The later duplicate of "a" was overwritten, not kept alongside the new value.
    EXPECT_EQ(text.find("second"), std::string::npos);
    EXPECT_EQ(text.find("<data id=\"b\">"), std::string::npos);

    auto all = reload();
    // Old elements are not loaded, so archived ids disappear from a reload.
    EXPECT_EQ(all.count("b"), 0u);
    EXPECT_EQ(all.count("z"), 0u);
    // Both "a" elements are still in the file, and the later one, holding "third", wins.
    EXPECT_EQ(all["a"].getProperty<std::string>("value"), "third");
    EXPECT_EQ(all["n"].getProperty<std::string>("value"), "new");
    // Nothing but the file is left in the folder.
    EXPECT_EQ(filesIn(dir()), (std::vector<std::string>{"project.xml"}));
}

// A new store creates an empty file at once and reports isEmpty until the first flush writes the
// declaration and the root element.
TEST_F(XmlStorageTest, NewAndMissingFiles)
{
    {
        XmlDataStorage s(&logger, nullptr);
        s.connect(file(), true, false);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(xaltest::readFile(file()), "");
        s.flush(false, false);
        EXPECT_FALSE(s.isEmpty());
        std::string text = xaltest::readFile(file());
        EXPECT_NE(text.find("<?xml version=\"1.0\"?>"), std::string::npos) << text;
        EXPECT_NE(text.find("<orvex-project"), std::string::npos) << text;
    }
    {
        // A missing file, loaded, only prints a message. The store counts as not empty, and
        // reading an unknown id yields a header with no properties.
        unlink(file().c_str());
        XmlDataStorage s(&logger, nullptr);
        testing::internal::CaptureStdout();
        s.connect(file(), false, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "(" + file() + ") can't be loaded or does not exist.\n");
        EXPECT_FALSE(s.isEmpty());
        EXPECT_TRUE(s.getDataIds().empty());
        EXPECT_EQ(s.read("x")->properties.size(), 0u);
    }
    {
        // A file without content (a new store that was never flushed) does not load either.
        xaltest::writeFile(file(), "");
        XmlDataStorage s(&logger, nullptr);
        testing::internal::CaptureStdout();
        s.connect(file(), false, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "(" + file() + ") can't be loaded or does not exist.\n");
        EXPECT_TRUE(s.getDataIds().empty());
    }
}

// A relative path is made absolute at connect, so later changes of working directory do not move
// the file.
TEST_F(XmlStorageTest, RelativePathsStayWhereTheyWereWhenConnected)
{
    mkdir("proj", 0770);
    XmlDataStorage s(&logger, nullptr);
    s.connect("proj/project.xml", false, false);
    EXPECT_EQ(s.getConnectionString(), path("proj/project.xml"));
    ASSERT_EQ(chdir("proj"), 0); // data files are read with the project folder as working directory
    s.write(header("a", {{"value", "v"}}));
    s.flush(false, false);
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_NE(xaltest::readFile(path("proj/project.xml")).find("<data id=\"a\">"), std::string::npos);
    // The file was not written relative to the new working directory.
    EXPECT_EQ(access(path("proj/proj").c_str(), F_OK), -1);
}

// A truncated file throws on load. It is never written over: a later save renames it aside first.
TEST_F(XmlStorageTest, DamagedFileIsNeverOverwritten)
{
    std::string const damaged = "<?xml version=\"1.0\"?>\n<orvex-project><data id=\"a\"><value>x";
    xaltest::writeFile(file(), damaged);
    {
        XmlDataStorage s(&logger, nullptr);
        testing::internal::CaptureStdout();
        try {
            s.connect(file(), false, true);
            FAIL() << "no exception";
        } catch (OxError const& e) {
            EXPECT_EQ(std::string(e.what()), "(" + file() + ") can't be loaded or is damaged");
        }
        testing::internal::GetCapturedStdout();
        // A later save of the same driver keeps the damaged file beside the new one.
        s.write(header("b", {{"value", "new"}}));
        s.flush(false, false);
        EXPECT_TRUE(s.lastFlushSucceeded());
    }
    auto names = filesIn(dir());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "project.xml");
    EXPECT_EQ(names[1].rfind("project.xml.damaged-", 0), 0u) << names[1];
    EXPECT_EQ(xaltest::readFile(path(names[1])), damaged);
    EXPECT_EQ(reload().count("b"), 1u);

    // Starting a new store over an existing project keeps the old file too.
    XmlDataStorage fresh(&logger, nullptr);
    fresh.connect(file(), true, false);
    EXPECT_EQ(filesIn(dir()).size(), 3u);
}

// Element depth inside a value, and inside unknown elements, is limited when loading.
TEST_F(XmlStorageTest, ElementsNestedInsideAValueAreDamage)
{
    // A value holding elements nested hundreds of levels deep: no project file looks like that,
    // and writing it back indented would grow with the square of the depth at every save.
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "<a>";
    for (int i = 0; i < 300; ++i)
        nested += "</a>";
    std::string const crafted = "<?xml version=\"1.0\"?>\n<orvex-project><data id=\"ok\"><value>1</value></data>"
                                "<data id=\"deep\"><value>" + nested + "</value></data></orvex-project>\n";
    // Each case is written to the file in turn and must fail to load with the damage message,
    // staging nothing.
    for (std::string const& file : {crafted,
                                    // an unknown element with children of its own is too deep as well
                                    std::string("<orvex-project><other><x><y/></x></other></orvex-project>")}) {
        xaltest::writeFile(this->file(), file);
        XmlDataStorage s(&logger, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(xaltest::thrownText([&] { s.connect(this->file(), false, true); }),
                  "(" + this->file() + ") can't be loaded or is damaged");
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(s.getDataIds().empty());
    }

    // A save over it keeps the crafted file aside and writes a file of the project's own size.
    xaltest::writeFile(file(), crafted);
    {
        XmlDataStorage s(&logger, nullptr);
        s.connect(file(), false, false);
        s.write(header("b", {{"value", "2"}}));
        s.flush(false, false);
        EXPECT_TRUE(s.lastFlushSucceeded());
    }
    // The new file holds only header "b", so it stays small whatever the size of the crafted file.
    EXPECT_LT(xaltest::readFile(file()).size(), 400u);
    auto names = filesIn(dir());
    ASSERT_EQ(names.size(), 2u);
    // The crafted file is kept unchanged as the damaged copy, which sorts second.
    EXPECT_EQ(xaltest::readFile(path(names[1])), crafted);
}

// A duplicate id is logged as a warning and the later element is kept.
TEST_F(XmlStorageTest, DuplicateIdsAreLoggedAndAnUnreadableFileIsNotDamaged)
{
    std::string const twice = "<orvex-project><data id=\"a\"><value>1</value></data>"
                              "<data id=\"a\"><value>2</value></data></orvex-project>";
    xaltest::writeFile(file(), twice);
    auto all = reload();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all["a"].getProperty<std::string>("value"), "2"); // the later one
    EXPECT_TRUE(logger.mentions("xml_storage|WRN|Data [a] appears more than once in (" + file() + ")"));

    // A file we may not read is not damaged: it is reported as such and left where it is.
    ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0), 0);
    {
        xaltest::OrdinaryUserFiles user;
        XmlDataStorage s(&logger, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(xaltest::thrownText([&] { s.connect(file(), false, true); }),
                  "(" + file() + ") cannot be read: Permission denied");
        // After a failed read, neither this driver nor a new store may save over the file. Both
        // flushes report failure.
        s.write(header("b", {{"value", "new"}}));
        s.flush(false, false);
        EXPECT_FALSE(s.lastFlushSucceeded());
        XmlDataStorage fresh(&logger, nullptr);
        fresh.connect(file(), true, false);
        fresh.flush(false, false);
        EXPECT_FALSE(fresh.lastFlushSucceeded());
        testing::internal::GetCapturedStdout();
    }
    // Nothing was treated as damage: no damaged copy exists, and the file content is unchanged
    // once it is readable again.
    EXPECT_FALSE(logger.mentions("damaged"));
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    EXPECT_EQ(filesIn(dir()), (std::vector<std::string>{"project.xml"}));
    EXPECT_EQ(xaltest::readFile(file()), twice);
}

// An id that holds a path separator, is "..", or is empty is rejected with an error log. The id
// "good_2" is rejected because of its object_id child "..".
TEST_F(XmlStorageTest, IdsThatCannotNameAFileAreNotLoaded)
{
    // Data file names are built from ids: an id holding a path would lead out of the project.
    std::string const crafted = "<orvex-project>"
                                "<data id=\"good_1\"><value>1</value></data>"
                                "<data id=\"x/../../../outside\"><value>2</value></data>"
                                "<data id=\"good_2\"><object_id>..</object_id><value>3</value></data>"
                                "<data id=\"\"><value>4</value></data>"
                                "</orvex-project>";
    xaltest::writeFile(file(), crafted);
    auto all = reload();
    EXPECT_EQ(all.size(), 1u);
    EXPECT_EQ(all.count("good_1"), 1u);
    for (char const* id : {"x/../../../outside", "..", ""})
        EXPECT_TRUE(logger.mentions(std::string("xml_storage|ERR|Data [") + id + "] in (" + file()
                                    + ") does not have a valid id; it is not loaded"))
            << id;
    // What is not loaded stays in the file.
    XmlDataStorage s(&logger, nullptr);
    s.connect(file(), false, true);
    s.write(header("good_1", {{"value", "5"}}));
    s.flush(false, false);
    EXPECT_NE(xaltest::readFile(file()).find("x/../../../outside"), std::string::npos);
}

// Keys that are not valid XML element names are dropped with an error log. object_id is added from
// the header's id.
TEST_F(XmlStorageTest, InvalidPropertyKeysAreLeftOut)
{
    XmlDataStorage s(&logger, nullptr);
    s.connect(file(), true, false);
    s.write(header("a", {{"value", "v"}, {"bad key", "1"}, {"1st", "2"}, {"", "3"}, {"ok:key-2.x", "4"}}));
    s.flush(false, false);
    EXPECT_TRUE(s.lastFlushSucceeded());
    auto all = reload();
    ASSERT_EQ(all.count("a"), 1u);
    EXPECT_EQ(all["a"].properties,
              (std::map<std::string, std::string>{{"object_id", "a"}, {"ok:key-2.x", "4"}, {"value", "v"}}));
    EXPECT_TRUE(logger.mentions("xml_storage|ERR|Property [bad key] of data [a]"));
    EXPECT_TRUE(logger.mentions("xml_storage|ERR|Property [1st] of data [a]"));
    // Names may begin with a letter, an underscore or a non-ASCII character, and may contain ':',
    // '-' and '.' after the first character.
    for (auto name : {"value", "history:inputs:x", "_a", "\xC3\xA9"})
        EXPECT_TRUE(XmlDataStorage::isValidElementName(name)) << name;
    for (auto name : {"", "a b", "1a", "-a", "a/b", "a<"})
        EXPECT_FALSE(XmlDataStorage::isValidElementName(name)) << name;
}

// A plain file sits where the project's folder should be, so the save cannot succeed.
TEST_F(XmlStorageTest, FailedSaveIsReportedAndRetried)
{
    xaltest::writeFile(path("blocker"), "a file where the folder should be");
    std::string const target = path("blocker/project.xml");
    XmlDataStorage s(&logger, nullptr);
    s.connect(target, false, false);
    s.write(header("a", {{"value", "v"}}));
    testing::internal::CaptureStdout();
    s.flush(false, false);
    std::string out = testing::internal::GetCapturedStdout();
    // The failure is printed to stdout, starting with this text, and logged at error level.
    EXPECT_EQ(out.rfind("(" + target + ") was not saved properly!", 0), 0u) << out;
    EXPECT_TRUE(logger.mentions("xml_storage|ERR|(" + target + ") was not saved properly!"));
    EXPECT_FALSE(s.lastFlushSucceeded());
    // A failed save leaves the store marked as not empty.
    EXPECT_FALSE(s.isEmpty());

    // The staged header is written by the next flush that succeeds.
    unlink(path("blocker").c_str());
    s.flush(false, false);
    EXPECT_TRUE(s.lastFlushSucceeded());
    EXPECT_NE(xaltest::readFile(target).find("<data id=\"a\">"), std::string::npos);
}

// lostSavedHeaders reports whether the file this driver last read or wrote no longer holds a sound
// project.
TEST_F(XmlStorageTest, KnowsWhenTheFileItReadOrWroteIsGone)
{
    XmlDataStorage s(&logger, nullptr);
    s.connect(file(), false, false);
    EXPECT_FALSE(s.lostSavedHeaders()); // nothing was saved yet
    s.write(header("a", {{"value", "1"}}));
    s.flush(false, false);
    EXPECT_FALSE(s.lostSavedHeaders());

    // Another writer replaces it with a sound project file: still a file to merge into.
    std::string const sound = xaltest::readFile(file());
    ASSERT_EQ(unlink(file().c_str()), 0);
    // A deleted file replaced by a readable project file, even with different bytes, does not
    // count as lost.
    xaltest::writeFile(file(), sound + "\n");
    EXPECT_FALSE(s.lostSavedHeaders());

    // An empty file, a cut-off copy and a file with a foreign root element each count as lost.
    for (std::string const& damage :
         {std::string(), sound.substr(0, sound.size() / 2), std::string("<other-root/>")}) {
        xaltest::writeFile(file(), damage);
        EXPECT_TRUE(s.lostSavedHeaders()) << damage;
    }
    ASSERT_EQ(unlink(file().c_str()), 0);
    EXPECT_TRUE(s.lostSavedHeaders());
    // Flushing writes the file again and clears the state.
    s.flush(false, false);
    EXPECT_FALSE(s.lostSavedHeaders());

    XmlDataStorage loaded(&logger, nullptr);
    loaded.connect(file(), false, true);
    EXPECT_FALSE(loaded.lostSavedHeaders());
    ASSERT_EQ(unlink(file().c_str()), 0);
    // A driver that only loaded the file notices its deletion too.
    EXPECT_TRUE(loaded.lostSavedHeaders());
}

TEST_F(XmlStorageTest, RewriteKeepsOnlyStagedHeaders)
{
    XmlDataStorage s(&logger, nullptr);
    s.connect(file(), true, false);
    s.write(header("a", {{"value", "1"}}));
    s.flush(false, false);
    s.write(header("b", {{"value", "2"}}));
    // flush(true, ...) rewrites the file from the headers staged since the last flush, so "a" is
    // dropped.
    s.flush(true, false);
    auto all = reload();
    EXPECT_EQ(all.size(), 1u);
    EXPECT_EQ(all.count("b"), 1u);
}

// On opening, files named project.xml.tmp- plus six characters are deleted unless another process
// holds a lock on them.
TEST_F(XmlStorageTest, OpeningRemovesTheLeftoversOfInterruptedSaves)
{
    {
        XmlDataStorage s(&logger, nullptr);
        s.connect(file(), true, false);
        s.write(header("a", {{"value", "v"}}));
        s.flush(false, false);
    }
    // Two saves killed half-way, a save still busy (it holds its file locked), and files that
    // only look alike.
    std::string const partial(4096, 'p');
    xaltest::writeFile(path("project.xml.tmp-a1b2c3"), partial);
    xaltest::writeFile(path("project.xml.tmp-zzzzzz"), "");
    xaltest::writeFile(path("project.xml.tmp-busy01"), partial);
    int busy = ::open(path("project.xml.tmp-busy01").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    // An exclusive flock on this file stands for a save still in progress.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    // A longer suffix and another file's prefix do not match the pattern, so both are left alone.
    xaltest::writeFile(path("project.xml.tmp-toolong1"), "mine");
    xaltest::writeFile(path("other.xml.tmp-a1b2c3"), "mine");

    EXPECT_EQ(reload().count("a"), 1u);
    // The two unlocked six-character temporary files were removed, including the empty one.
    EXPECT_EQ(filesIn(dir()), (std::vector<std::string>{"other.xml.tmp-a1b2c3", "project.xml",
                                                        "project.xml.tmp-busy01", "project.xml.tmp-toolong1"}));
    ::close(busy);
    // Creating a project over the folder clears them as well.
    XmlDataStorage fresh(&logger, nullptr);
    // Once the lock is released, starting a new store removes the file as well.
    fresh.connect(file(), true, false);
    auto names = filesIn(dir());
    EXPECT_EQ(std::count(names.begin(), names.end(), "project.xml.tmp-busy01"), 0);
}

// 20000 headers are saved, and then half of them are rewritten in place.
TEST_F(XmlStorageTest, LargeProjectsSaveAndLoad)
{
    const int n = 20000;
    XmlDataStorage s(&logger, nullptr);
    s.connect(file(), true, false);
    for (int i = 0; i < n; ++i)
        s.write(header("id" + std::to_string(i), {{"value", std::to_string(i)}, {"type_name", "t"}}));
    s.flush(false, false);
    // Even ids get a new value and lose their type_name, while odd ids are left untouched.
    for (int i = 0; i < n; i += 2)
        s.write(header("id" + std::to_string(i), {{"value", "again"}}));
    s.flush(false, false);
    auto all = reload();
    ASSERT_EQ(all.size(), static_cast<size_t>(n));
    EXPECT_EQ(all["id2"].getProperty<std::string>("value"), "again");
    // An id not written again since the first flush keeps its original value.
    EXPECT_EQ(all["id3"].getProperty<std::string>("value"), "3");
}

} // namespace
