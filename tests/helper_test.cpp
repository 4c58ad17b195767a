#include "oxphelper.h"
#include "heldclock.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <ctime>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Orvex::Kernel::OxHelper;

namespace {

std::string counterDigits(std::string const& id) { return id.substr(id.size() - 3); }

int base36(std::string const& digits)
{
    int v = 0;
    for (char c : digits)
        v = v * 36 + static_cast<int>(std::string("0123456789abcdefghijklmnopqrstuvwxyz").find(c));
    return v;
}

std::list<std::string> L(std::initializer_list<char const*> items)
{
    std::list<std::string> out;
    for (char const* s : items)
        out.push_back(s);
    return out;
}

// The listing rule written plainly: directory order, subfolder lists merged in where met.
std::list<std::string> referenceListing(std::string const& folder)
{
    std::list<std::string> result;
    std::string base = folder + "/";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr)
        return result;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        bool isDir = lstat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!isDir) {
            result.push_back(base + name);
            continue;
        }
        std::list<std::string> sub = referenceListing(base + name + "/");
        auto it = result.begin();
        while (it != result.end()) {
            while (!sub.empty() && sub.front() < *it)
                result.splice(it, sub, sub.begin());
            ++it;
        }
        result.splice(result.end(), sub);
    }
    closedir(dir);
    return result;
}

} // namespace

TEST(HelperTest, CharacterClasses)
{
    struct Case { char const* s; bool numeric; bool alnum; };
    Case const cases[] = {{"", true, true},         {"0123", true, true}, {"-1", false, false},
                          {"1.5", false, false},    {"abcXYZ09", false, true}, {"a b", false, false},
                          {"\xc3\xa9", false, false}};
    for (Case const& c : cases) {
        EXPECT_EQ(OxHelper::isNumeric(c.s), c.numeric) << c.s;
        EXPECT_EQ(OxHelper::isAlphaNumeric(c.s), c.alnum) << c.s;
    }
}

TEST(HelperTest, PathsAndNames)
{
    struct Case { char const* path; char const* formatted; char const* folder; char const* name; };
    Case const cases[] = {
        {"a\\b\\\\c/", "a/b/c", "a/b", "c"},   {"/", "", ".", ""},          {"//", "", ".", ""},
        {"", "", ".", ""},                     {"file.txt", "file.txt", ".", "file.txt"},
        {"/file.txt", "/file.txt", "", "file.txt"}, {"a/b/", "a/b", "a", "b"},
        {"./x/../y.png", "./x/../y.png", "./x/..", "y.png"}, {"//srv//a b/C.JPG", "/srv/a b/C.JPG", "/srv/a b", "C.JPG"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(OxHelper::formatPath(c.path), c.formatted) << c.path;
        EXPECT_EQ(OxHelper::extractPath(c.path), c.folder) << c.path;
        EXPECT_EQ(OxHelper::extractFileName(c.path), c.name) << c.path;
    }
}

// Images are named to the user by their sequence (folder) and file name.
TEST(HelperTest, ImageLabelsNameTheSequence)
{
    struct Case { char const* path; char const* label; };
    Case const cases[] = {
        {"/data/roots/plate1/A_osr_0049.jpg", "plate1/A_osr_0049.jpg"},
        {"/data/roots/plate2/A_osr_0049.jpg", "plate2/A_osr_0049.jpg"},
        {"/A.jpg", "A.jpg"}, {"A.jpg", "A.jpg"}, {"plate/A.jpg", "plate/A.jpg"},
        {"/data//plate3//A.jpg", "plate3/A.jpg"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(OxHelper::imageLabel(c.path, {}), c.label) << c.path;
}

// An image's label is its folder's part, the shortest ending of the folder's path that no other
// folder shares, and its file name: every image of a folder has the same folder part, and no two
// folders have the same. One answer whether labels are asked one by one or all at once.
TEST(HelperTest, ImageLabelsTellEveryImageApart)
{
    struct Case { std::list<std::string> images; std::list<std::string> labels; };
    Case const cases[] = {
        {{"/d/exp1/plate1/B.jpg", "/d/exp2/plate1/B.jpg", "/d/exp1/plate2/B.jpg"},
         {"exp1/plate1/B.jpg", "exp2/plate1/B.jpg", "plate2/B.jpg"}},
        // Two experiments of two plates each, some file names in both: each folder reads one way,
        // whether or not its file name is another folder's too.
        {{"/d/exp1/plate1/B_91.jpg", "/d/exp1/plate1/B_95.jpg", "/d/exp2/plate1/B_91.jpg", "/d/exp2/plate1/C_29.jpg",
          "/d/exp1/plate2/B_95.jpg", "/d/exp2/plate2/B_91.jpg"},
         {"exp1/plate1/B_91.jpg", "exp1/plate1/B_95.jpg", "exp2/plate1/B_91.jpg", "exp2/plate1/C_29.jpg",
          "exp1/plate2/B_95.jpg", "exp2/plate2/B_91.jpg"}},
        {{"/a/x/y/B.jpg", "/b/x/y/B.jpg", "/a/z/y/B.jpg", "/a/x/y/C.jpg"},
         {"a/x/y/B.jpg", "b/x/y/B.jpg", "z/y/B.jpg", "a/x/y/C.jpg"}},
        // One folder only: its name.
        {{"/home/lab/exp1/plate1/a.jpg", "/home/lab/exp1/plate1/b.jpg"}, {"plate1/a.jpg", "plate1/b.jpg"}},
        // A folder's path is the ending of another's: it keeps the whole of it, the other goes on.
        {{"/p/B.jpg", "/q/p/B.jpg", "/q/p/C.jpg"}, {"p/B.jpg", "q/p/B.jpg", "q/p/C.jpg"}},
        {{"/a/plate1/A.jpg", "/b/x/plate1/B.jpg"}, {"a/plate1/A.jpg", "x/plate1/B.jpg"}},
        // Doubled separators (an import below the first level) and images with no folder.
        {{"/data//e1//p//A.jpg", "/data/e2/p/A.jpg", "/data/e2/p/B.jpg", "A.jpg", "/B.jpg"},
         {"e1/p/A.jpg", "e2/p/A.jpg", "e2/p/B.jpg", "A.jpg", "B.jpg"}},
        {{"C:\\lab\\exp1\\plate1\\a.jpg", "C:\\lab\\exp2\\plate1\\a.jpg", "C:\\lab\\exp2\\plate1\\b.jpg"},
         {"exp1/plate1/a.jpg", "exp2/plate1/a.jpg", "exp2/plate1/b.jpg"}},
        {{"/x/plate1/A.jpg", "/x/plate1/A.png"}, {"plate1/A.jpg", "plate1/A.png"}},
    };
    for (Case const& c : cases) {
        std::map<std::string, std::string> const all = OxHelper::imageLabels(c.images);
        std::map<std::string, std::string> const folders = OxHelper::imageFolderLabels(c.images);
        std::set<std::string> distinct;
        auto label = c.labels.begin();
        for (std::string const& path : c.images) {
            EXPECT_EQ(all.at(path), *label) << path;
            EXPECT_EQ(OxHelper::imageLabel(path, c.images), *label) << path;
            std::string const folder = label->find('/') == std::string::npos ? "" : label->substr(0, label->rfind('/'));
            EXPECT_EQ(folders.at(path), folder) << path;
            distinct.insert(*label++);
        }
        EXPECT_EQ(distinct.size(), c.images.size());
    }
    // An image not among them is told apart from them too.
    EXPECT_EQ(OxHelper::imageLabel("/d/exp3/plate1/B.jpg", {"/d/exp1/plate1/B.jpg"}), "exp3/plate1/B.jpg");
}

TEST(HelperTest, ExtensionsAndSuffixes)
{
    struct Ext { char const* path; char const* ext; };
    Ext const exts[] = {{"archive.tar.gz", "gz"}, {"a.d/file", ""}, {"a.d\\file", ""}, {"file.", ""},
                        {".hidden", "hidden"},    {"noext", ""},    {"IMG.JPG", "JPG"}};
    for (Ext const& e : exts)
        EXPECT_EQ(OxHelper::extractFileExt(e.path), e.ext) << e.path;

    struct End { char const* s; char const* suffix; bool result; };
    End const ends[] = {{"image.jpg", ".jpg", true}, {"image.jpg", "", true}, {"", "", true},
                        {"jpg", ".jpg", false},      {"image.png", ".jpg", false}};
    for (End const& e : ends)
        EXPECT_EQ(OxHelper::strEndsWith(e.s, e.suffix), e.result) << e.s << " / " << e.suffix;
}

TEST(HelperTest, SubPaths)
{
    struct Case { char const* path; int count; char const* result; };
    Case const cases[] = {
        {"a/b/c/file.jpg", 0, "c"},   {"a/b/c/file.jpg", 1, "b/c"}, {"a/b/c/file.jpg", 5, "a/b/c"},
        {"/a/b/c/file.jpg", 5, "a/b/c"}, {"file.jpg", 0, ""},       {"a/b/", 0, "a"},
        {"a/b/c/file.jpg", -3, "c"},  {"imgs/seq1//f.png", 0, "seq1"}, {"C:\\data\\s\\f.png", 1, "data/s"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(OxHelper::extractSubPath(c.path, c.count), c.result) << c.path << " " << c.count;
}

TEST(HelperTest, KeyLists)
{
    struct Split { char const* text; std::list<std::string> pieces; };
    Split const splits[] = {{"a;;b", L({"a", "", "b"})}, {"", L({""})}, {"a;", L({"a", ""})},
                            {";", L({"", ""})},          {"one", L({"one"})}};
    for (Split const& s : splits) {
        EXPECT_EQ(OxHelper::splitKeys(s.text, ';'), s.pieces) << s.text;
        EXPECT_EQ(OxHelper::combineKeys(s.pieces, ';'), s.text);
    }
    EXPECT_TRUE(OxHelper::splitKeys(nullptr, ';').empty());
    EXPECT_EQ(OxHelper::combineKeys(std::list<std::string>(), ','), "");
    EXPECT_EQ(OxHelper::combineKeys(L({"k"}), ','), "k");
    std::set<std::string> set = OxHelper::listToSet(L({"b", "a", "b", ""}));
    EXPECT_EQ(set, (std::set<std::string>{"", "a", "b"}));
    EXPECT_EQ(OxHelper::combineKeys(set, ';'), ";a;b");
    EXPECT_EQ(OxHelper::setToList(set), L({"", "a", "b"}));

    struct Tok { char const* s; char const* delims; bool skip; std::vector<std::string> pieces; };
    Tok const toks[] = {{"a,,b", ",", true, {"a", "b"}},      {"a,,b", ",", false, {"a", "", "b"}},
                        {"", ",", false, {""}},               {"", ",", true, {}},
                        {"a;b,c", ",;", false, {"a", "b", "c"}}, {"a,", ",", false, {"a", ""}}};
    for (Tok const& t : toks) {
        std::vector<std::string> pieces = {"kept"};
        OxHelper::tokenize(t.s, pieces, t.delims, t.skip);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), t.pieces.begin(), t.pieces.end());
        EXPECT_EQ(pieces, expected) << t.s;
    }
}

// A stored number: ten significant digits where they read back as the number itself (as stored
// files have always held them), the shortest longer text otherwise; six as the least for the
// configuration. Each text reads back as the very number it was made from.
TEST(HelperTest, NumberTextReadsBackAsTheSameNumber)
{
    struct Case {
        double value;
        char const* tenOrMore; // numberText(value, 10)
        char const* sixOrMore; // numberText(value), as the configuration writes it
    } const cases[] = {
        {1000.0 / 3.0, "333.3333333333333", "333.3333333333333"},
        {2500.0 / 7.3, "342.4657534246575", "342.4657534246575"},
        {1.0 / 1.956, "0.5112474437627812", "0.5112474437627812"},
        {342.4657534, "342.4657534", "342.4657534"},
        {271.0 / (2500.0 / 7.3), "0.79132", "0.79132"},
        {271.0 / 342.4657534, "0.7913200000569751", "0.7913200000569751"},
        {1e-7, "1e-07", "1e-07"},
        {1e7, "10000000", "1e+07"},
        {0.1, "0.1", "0.1"},
        {2.5, "2.5", "2.5"},
        {12.0, "12", "12"},
        {-3.0, "-3", "-3"},
        {0.0, "0", "0"},
        {1234567.0, "1234567", "1234567"},
        {9007199254740992.0, "9007199254740992", "9007199254740992"},
        {1e300 / 3.0, "3.3333333333333335e+299", "3.3333333333333335e+299"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(OxHelper::numberText(c.value, 10), c.tenOrMore) << c.tenOrMore;
        EXPECT_EQ(OxHelper::numberText(c.value), c.sixOrMore) << c.sixOrMore;
        for (int least : {6, 10}) {
            double back = 0;
            ASSERT_TRUE(OxHelper::readNumber(OxHelper::numberText(c.value, least), back)) << c.tenOrMore;
            EXPECT_EQ(back, c.value) << c.tenOrMore << " at " << least << " digits";
        }
    }
    // Single precision reads back as single precision.
    EXPECT_EQ(OxHelper::numberText(0.1f), "0.1");
    for (float f : {0.1f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f}) {
        float back = 0;
        std::istringstream in(OxHelper::numberText(f, 10));
        ASSERT_TRUE(in >> back) << f;
        EXPECT_EQ(back, f);
    }
}

// A value that does not exist is stored as "nan"; any other text, a number or not, is not that.
TEST(HelperTest, NoValueTexts)
{
    for (char const* text : {"nan", "-nan", "NaN", "NAN"})
        EXPECT_TRUE(OxHelper::isNoValueText(text)) << text;
    for (char const* text : {"", "0", "0.0", "inf", "-inf", "nan cm", " nan", "n", "1e-300"})
        EXPECT_FALSE(OxHelper::isNoValueText(text)) << text;
}

// What the user reads for a stored value: ten significant digits of the number, the same text
// whatever text of it was stored; infinities as themselves; anything else as it stands.
TEST(HelperTest, ValueTextShowsTenSignificantDigits)
{
    struct Case {
        char const* stored;
        char const* shown;
    } const cases[] = {
        {"8.999999999999998", "9"},
        {"9", "9"},
        {"9.000000000", "9"},
        {"0.7013250000000001", "0.701325"},
        {"1.0000000000000001e-07", "1e-07"},
        {"1e-07", "1e-07"},
        {"1e-7", "1e-07"},
        {"10000000", "10000000"},
        {"1e+07", "10000000"},
        {"333.3333333333333", "333.3333333"},
        {"342.4657534246575", "342.4657534"},
        {"0.30000000000000004", "0.3"},
        {"12345678901.5", "1.23456789e+10"},
        {"-2.5", "-2.5"},
        {"0", "0"},
        {"inf", "inf"},
        {"-inf", "-inf"},
        {"Infinity", "inf"},
        // Stays as it stands: no value, no decimal number.
        {"nan", "nan"},
        {"-nan", "-nan"},
        {"", ""},
        {" 9.000000000001", " 9.000000000001"},
        {"9.000000000001 cm", "9.000000000001 cm"},
        {"0x1A", "0x1A"},
        {"10 20 300 400", "10 20 300 400"},
        {"B_osr_0091.jpg", "B_osr_0091.jpg"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(OxHelper::valueText(std::string(c.stored)), c.shown) << c.stored;
    EXPECT_EQ(OxHelper::valueText(1000.0 / 3.0), "333.3333333");
    EXPECT_EQ(OxHelper::valueText(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(OxHelper::valueText(std::nan("")), "nan");
}

// The stored text of an infinite value reads back as that infinity; nothing else does.
TEST(HelperTest, InfinityTexts)
{
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* text;
        double value;
    } const infinities[] = {{"inf", inf}, {"-inf", -inf}, {"+inf", inf}, {"INF", inf}, {"infinity", inf}};
    for (Case const& c : infinities) {
        double value = 0;
        EXPECT_TRUE(OxHelper::readInfinity(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    for (char const* text : {"", "0", "1e400", "-1e400", "nan", " inf", "inf cm", "in", "1e308"}) {
        double value = 7;
        EXPECT_FALSE(OxHelper::readInfinity(text, value)) << text;
        EXPECT_EQ(value, 7) << text;
    }
}

TEST(HelperTest, FormatMsgIsBounded)
{
    char* text = OxHelper::formatMsg("value %d of [%s]", 3, "x");
    EXPECT_STREQ(text, "value 3 of [x]");
    delete[] text;
    std::string big(9000, 'q');
    text = OxHelper::formatMsg("%s", big.c_str());
    EXPECT_EQ(std::string(text), std::string(4095, 'q'));
    delete[] text;
}

TEST(HelperTest, ObjectIdFormat)
{
    std::time_t before = std::time(nullptr);
    std::string a = OxHelper::generateObjectId("rawimage");
    std::string b = OxHelper::generateObjectId("rawimage");
    std::time_t after = std::time(nullptr);
    std::regex const form("rawimage_[0-9a-z]{9}");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_EQ((base36(counterDigits(a)) + 1) % 46656, base36(counterDigits(b)));
    int t = base36(a.substr(9, 6));
    EXPECT_TRUE(t == static_cast<int>(before % 2176782336LL) || t == static_cast<int>(after % 2176782336LL));
    EXPECT_EQ(OxHelper::generateObjectId("").substr(0, 1), "_");
}

TEST(HelperTest, ObjectIdCounterWraps)
{
    std::string first = OxHelper::generateObjectId("w");
    std::string last;
    bool sawWrap = false;
    std::string previous = first;
    for (int i = 0; i < 46656; ++i) {
        last = OxHelper::generateObjectId("w");
        if (counterDigits(previous) == "zzz") {
            EXPECT_EQ(counterDigits(last), "000");
            sawWrap = true;
        }
        previous = last;
    }
    EXPECT_TRUE(sawWrap);
    EXPECT_EQ(counterDigits(last), counterDigits(first));
}

TEST(HelperTest, ObjectIdsAreUniqueAcrossThreads)
{
    int const threads = 4, perThread = 5000;
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&made, t] {
            for (int i = 0; i < perThread; ++i)
                made[t].push_back(OxHelper::generateObjectId("job"));
        });
    }
    for (std::thread& th : pool)
        th.join();
    std::set<std::string> counters;
    for (auto const& ids : made)
        for (std::string const& id : ids)
            counters.insert(counterDigits(id));
    EXPECT_EQ(counters.size(), static_cast<std::size_t>(threads * perThread));
}

using xaltest::HeldIdClock;
using xaltest::idDigits;

// A new id comes after every id made or reserved before, whatever the clock says: the clock held
// still, set back, or a project holding ids of this second or of a clock ahead.
TEST(HelperTest, ObjectIdsComeAfterEveryIdReserved)
{
    std::time_t const now = 1800000000;
    struct Case {
        char const* what;
        std::vector<std::string> reserved;
        std::time_t clock; // when the id is made
        std::string expected;
    } const cases[] = {
        {"nothing reserved", {}, now, idDigits(now, 1)},
        {"ids of this second", {"rawimage_" + idDigits(now, 40), "x_" + idDigits(now, 7)}, now, idDigits(now, 41)},
        {"the second's last counter", {"job_" + idDigits(now, 46655)}, now, idDigits(now + 1, 0)},
        {"a clock set back", {"crop_" + idDigits(now + 3600, 5)}, now, idDigits(now + 3600, 6)},
        {"older ids", {"crop_" + idDigits(now - 10, 500)}, now, idDigits(now, 1)},
        {"ids of another form", {"croppingrect", "a_ABCDEFGHI", "a_12345678", "", "_"}, now, idDigits(now, 1)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        HeldIdClock held(c.clock);
        for (std::string const& id : c.reserved)
            OxHelper::reserveObjectIds(id);
        EXPECT_EQ(OxHelper::generateObjectId("croppingrect"), "croppingrect_" + c.expected);
    }

    // Made on four threads with the clock held still and ids reserved meanwhile: all differ, each
    // thread's come in order, and none is at or below one reserved before it was made.
    HeldIdClock held(now);
    int const threads = 4, perThread = 20000; // more than one second's counter holds
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&made, t] {
            for (int i = 0; i < perThread; ++i) {
                if (t == 0 && i % 1000 == 0)
                    OxHelper::reserveObjectIds("other_" + idDigits(now + i / 1000, 46000));
                made[t].push_back(OxHelper::generatedIdPart(OxHelper::generateObjectId("w")));
            }
        });
    }
    for (std::thread& th : pool)
        th.join();
    std::set<std::string> all;
    for (auto const& ids : made) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    for (int i = 0; i < perThread; i += 1000)
        EXPECT_GT(made[0][i], idDigits(now + i / 1000, 46000)) << i;
}

// Nothing comes after the last id of the range: a project that holds "..._zzzzzzzzz" (a crafted
// one), or a clock at its end. The ids made then repeat none made or reserved, low ones included.
TEST(HelperTest, ObjectIdsNeverWrapAtTheEndOfTheRange)
{
    std::time_t const now = 1800000000;
    std::time_t const last = 2176782335; // the last second the six time digits hold
    struct Case {
        char const* what;
        std::time_t clock;
        std::vector<std::string> reserved;
        int made; // ids made in a row
    } const cases[] = {
        {"a project holding the last id", now,
         {"crop_zzzzzzzzz", "crop_000000000", "crop_000000001", "crop_000000003", "x_" + idDigits(now, 5)}, 10},
        {"the clock's last second", last, {"crop_000000000", "rawimage_000000002"}, 46656 + 10},
        {"the clock's last second, the last id held", last, {"crop_zzzzzzzzz", "crop_000000000"}, 10},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        HeldIdClock held(c.clock);
        std::set<std::string> taken;
        for (std::string const& id : c.reserved) {
            OxHelper::reserveObjectIds(id);
            taken.insert(OxHelper::generatedIdPart(id));
        }
        std::set<std::string> made;
        for (int i = 0; i < c.made; ++i) {
            std::string const id = OxHelper::generateObjectId("crop");
            std::string const part = OxHelper::generatedIdPart(id);
            ASSERT_EQ(id, "crop_" + part);
            ASSERT_EQ(taken.count(part), 0u) << id << " is held by the project";
            ASSERT_TRUE(made.insert(part).second) << id << " was made before";
        }
        // A project opened meanwhile reserves its ids: those are not made either.
        std::string const next = OxHelper::generatedIdPart(OxHelper::generateObjectId("crop"));
        std::string after = next; // the one after it
        for (int i = 8; i >= 0; --i) {
            char const* const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
            std::size_t const d = std::string(digits).find(after[i]);
            after[i] = digits[(d + 1) % 36];
            if (d != 35)
                break;
        }
        OxHelper::reserveObjectIds("other_" + after);
        EXPECT_NE(OxHelper::generatedIdPart(OxHelper::generateObjectId("crop")), after);
    }
}

class HelperFilesTest : public xaltest::TempDirTest {};

TEST_F(HelperFilesTest, EnsureFolderExistsMakesOneLevel)
{
    OxHelper::ensureFolderExists("made/file.xml");
    OxHelper::ensureFolderExists("plain");
    OxHelper::ensureFolderExists("slash/");
    OxHelper::ensureFolderExists("missing/parent/file.xml"); // parent missing: ignored
    OxHelper::ensureFolderExists("made/file.xml");           // exists: ignored
    struct stat st;
    for (char const* folder : {"made", "plain", "slash"}) {
        ASSERT_EQ(stat(folder, &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    EXPECT_NE(stat("missing", &st), 0);
}

TEST_F(HelperFilesTest, EnumerateFilesMergesSubfolders)
{
    ASSERT_EQ(mkdir("top", 0755), 0);
    ASSERT_EQ(mkdir("top/m", 0755), 0);
    ASSERT_EQ(mkdir("top/m/deep", 0755), 0);
    ASSERT_EQ(mkdir("top/empty", 0755), 0);
    for (char const* f : {"top/a.png", "top/z.png", "top/.hidden", "top/m/b.png", "top/m/deep/c.png"})
        xaltest::writeFile(f, "x");
    ASSERT_EQ(symlink("m", "top/link"), 0);

    std::list<std::string> flat = OxHelper::enumerateFiles("top", false);
    EXPECT_EQ(std::set<std::string>(flat.begin(), flat.end()),
              (std::set<std::string>{"top/a.png", "top/z.png", "top/.hidden", "top/link"}));

    std::list<std::string> all = OxHelper::enumerateFiles("top", true);
    std::set<std::string> names(all.begin(), all.end());
    EXPECT_EQ(names, (std::set<std::string>{"top/a.png", "top/z.png", "top/.hidden", "top/link", "top/m//b.png",
                                            "top/m//deep//c.png"}));
    EXPECT_EQ(all.size(), names.size());
    // The subfolder's files stay together.
    std::vector<std::string> v(all.begin(), all.end());
    auto b = std::find(v.begin(), v.end(), "top/m//b.png") - v.begin();
    auto c = std::find(v.begin(), v.end(), "top/m//deep//c.png") - v.begin();
    EXPECT_EQ(std::abs(c - b), 1);
    EXPECT_TRUE(OxHelper::enumerateFiles("nowhere", true).empty());
    std::list<std::string> sub = OxHelper::enumerateFiles("top/m/", true);
    EXPECT_EQ(std::set<std::string>(sub.begin(), sub.end()),
              (std::set<std::string>{"top/m//b.png", "top/m//deep//c.png"}));
}

TEST_F(HelperFilesTest, EnumerateFilesFollowsTheMergeRule)
{
    // A tree with files and folders interleaved by name at several levels: the result must be the
    // one of the plain rule applied to the same directory order.
    ASSERT_EQ(mkdir("tree", 0755), 0);
    unsigned seed = 12345;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) % 1000; };
    for (int i = 0; i < 40; ++i) {
        std::string folder = "tree/d" + std::to_string(next());
        mkdir(folder.c_str(), 0755);
        for (int j = 0; j < 8; ++j)
            xaltest::writeFile(folder + "/f" + std::to_string(next()) + ".png", "x");
        std::string deeper = folder + "/e" + std::to_string(next());
        mkdir(deeper.c_str(), 0755);
        for (int j = 0; j < 3; ++j)
            xaltest::writeFile(deeper + "/g" + std::to_string(next()), "x");
        xaltest::writeFile("tree/d" + std::to_string(next()) + "x", "file among folders");
    }
    std::list<std::string> expected = referenceListing("tree");
    ASSERT_GT(expected.size(), 300u);
    EXPECT_EQ(OxHelper::enumerateFiles("tree", true), expected);
    EXPECT_EQ(OxHelper::enumerateFiles("./tree/", true), referenceListing("./tree/"));
}
