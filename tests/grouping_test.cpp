// Scope strings (including ids that hold the separator characters) and grouping by criteria.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "oxerror.h"
#include "oxpproject.h"
#include "testutil.h"

using namespace Orvex;
using Orvex::Kernel::OxProject;
using Orvex::Kernel::XalDataGroup;
using Orvex::Kernel::XalDataGrouping;

namespace {

// Lists compare element by element in order, so each expectation built from Ids checks member
// order as well as membership.
typedef std::list<std::string> Ids;
typedef std::list<std::pair<std::string, std::string>> Criteria;

// Builds a header whose source id is the family, with each entry of props copied into its
// properties; props defaults to none.
std::shared_ptr<XalDataHeader> header(std::string const& id, std::string const& family,
                                      std::string const& type,
                                      std::map<std::string, std::string> props = {})
{
    auto h = std::make_shared<XalDataHeader>();
    h->setObjectId(id);
    h->setSourceId(family);
    h->setTypeName(type);
    for (auto const& p : props)
        h->properties[p.first] = p.second;
    return h;
}

/// Group names and members, as one comparable value.
std::vector<std::pair<std::string, Ids>> shape(XalDataGrouping const& g)
{
    std::vector<std::pair<std::string, Ids>> out;
    // Groups are copied in iteration order, so a Shape comparison fails if groups come out
    // reordered.
    for (auto const& group : g)
        out.emplace_back(group.getGroupName(), group.ids);
    return out;
}

// SetUp runs the base first and TearDown destroys the project before the base TearDown, so each
// test gets a fresh project that never outlives the fixture's directory.
class GroupingTest : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        project.reset(new OxProject(path("project.xml"), nullptr, nullptr));
    }
    void TearDown() override
    {
        project.reset();
        xaltest::TempDirTest::TearDown();
    }
    // Every test adds headers through this, always passing false.
    void add(std::shared_ptr<XalDataHeader> h) { project->addHeader(h, false); }
    // Expects the scope query to throw OxError and the same text to have been printed to stdout
    // followed by a newline; if nothing is thrown, "(no exception)" is returned and the caller's
    // comparison fails.
    std::string failure(std::string const& scope)
    {
        testing::internal::CaptureStdout();
        std::string text = "(no exception)";
        try {
            project->getFamilyIdsInScope(scope);
        } catch (OxError const& e) {
            text = e.what();
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, text + "\n") << scope;
        return text;
    }
    std::unique_ptr<OxProject> project;
};

// Header x1 is added before x2, yet "query=all" gives {"a", "b"}, so the families do not come in
// insertion order. '=' and '@' both split kind from argument; ';' ends the argument, so
// "family=a;b" gives {"a"}; commas split families, keeping order and empty pieces.
TEST_F(GroupingTest, ScopeStrings)
{
    add(header("x1", "b", "rawimage"));
    add(header("x2", "a", "rawimage"));
    struct Case {
        std::string scope;
        Ids families;
    } cases[] = {
        {"query=all", {"a", "b"}},       {"query@all", {"a", "b"}},
        {"query=some", {}},              {"family=a,b,c", {"a", "b", "c"}},
        {"family@c,a", {"c", "a"}},      {"family=a;b", {"a"}},
        {"family=", {""}},               {"family=a,,b", {"a", "", "b"}},
        {"data=x1", {"b"}},              {"data=x2;ignored", {"a"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(project->getFamilyIdsInScope(c.scope), c.families) << c.scope;

    // An empty or unknown kind reports "something strange", a known kind with no separator reports
    // its own name, and an unknown data id reports the id.
    struct Failure {
        std::string scope, text;
    } failures[] = {
        {"", "scope string is invalid: something strange"},
        {"everything", "scope string is invalid: something strange"},
        {"data", "scope string is invalid: data"},
        {"family", "scope string is invalid: family"},
        {"query", "scope string is invalid: query"},
        {"data=nope", "No such data nope"},
    };
    for (auto const& f : failures)
        EXPECT_EQ(failure(f.scope), f.text) << f.scope;

    // A default header has an empty id and is not added, so "data=" still names no datum.
    add(std::make_shared<XalDataHeader>()); // refused: no such data either
    EXPECT_EQ(failure("data="), "No such data ");
}

// Each odd id holds one of the scope separators, a backslash, a trailing backslash, or is empty;
// the whole list must survive being made into one scope and parsed back.
TEST_F(GroupingTest, IdsWithSeparatorsKeepTheirFamilies)
{
    std::vector<std::string> odd = {"/img/a,b.png", "/img/x;y.png", "/img/p@q.png",
                                    "/img/k=v.png", "/img/back\\slash,.png", "/img/end\\",
                                    "", "/img/plain.png"};
    Ids families(odd.begin(), odd.end());
    EXPECT_EQ(project->getFamilyIdsInScope(OxProject::makeScopeFamilies(families)), families);
    for (auto const& id : odd)
        EXPECT_EQ(OxProject::unescapeScopeId(OxProject::escapeScopeId(id)), id) << id;

    // Plain ids, the common case, are left as they are.
    EXPECT_EQ(OxProject::escapeScopeId("/data/run 1/img_01.png"), "/data/run 1/img_01.png");
    EXPECT_EQ(OxProject::makeScopeFamilies({"a", "b"}), "family=a,b");
    // An empty list and a list of one empty id share this text, since "family=" parses back as
    // {""}.
    EXPECT_EQ(OxProject::makeScopeFamilies({}), "family=");
    EXPECT_EQ(OxProject::makeScopeAll(), "query=all");
    EXPECT_EQ(OxProject::makeScopeData("id1"), "data=id1");

    // An unescaped ';' would end the argument, as in "data=x2;ignored", so this lookup finds the
    // datum only if makeScopeData escapes the id.
    add(header("rawimage_1;2=3", "/img/a,b.png", "rawimage"));
    EXPECT_EQ(project->getFamilyIdsInScope(OxProject::makeScopeData("rawimage_1;2=3")),
              (Ids{"/img/a,b.png"}));
    EXPECT_EQ(project->getFamilyIdsInScope("query=all"), (Ids{"/img/a,b.png"}));
}

// metadata:ind joins species and ind_id with ':', giving "oak:7", or ":" when both are absent;
// metadata:date joins year, month and day, "2010"+"05"+"31" = "20100531", or "" when absent; an
// unknown id gives "" for every criterion.
TEST_F(GroupingTest, CriteriaValues)
{
    add(header("a", "f", "rawimage",
               {{"metadata:species", "oak"}, {"metadata:ind_id", "7"}, {"metadata:year", "2010"},
                {"metadata:month", "05"}, {"metadata:day", "31"}, {"metadata:sequence", "s1"}}));
    add(header("b", "f", "segm"));
    struct Case {
        std::string id, criterion, value;
    } cases[] = {
        {"a", "none", ""},        {"a", "type_name", "rawimage"}, {"a", "metadata:ind", "oak:7"},
        {"a", "metadata:date", "20100531"}, {"a", "metadata:sequence", "s1"}, {"b", "metadata:ind", ":"},
        {"b", "metadata:date", ""}, {"b", "missing", ""}, {"nope", "type_name", ""},
        {"nope", "metadata:ind", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(project->getDataCriteriaValue(c.id, c.criterion), c.value) << c.id << " " << c.criterion;
}

TEST_F(GroupingTest, GroupData)
{
    // Years 2011, 2010, 2010 across families f1, f2, f0. p1 is a preview and the removed "gone" is
    // absent, so neither shows up in any group below.
    add(header("i2", "f1", "rawimage", {{"metadata:year", "2011"}}));
    add(header("i1", "f2", "rawimage", {{"metadata:year", "2010"}}));
    add(header("i3", "f0", "rawimage", {{"metadata:year", "2010"}}));
    add(header("s1", "f2", "segm"));
    add(header("p1", "f2", "segm", {{"data_type", "dr_preview"}}));
    add(header("gone", "f1", "segm"));
    project->removeHeader("gone", false);

    // No criteria means no groups at all, not one group of everything.
    EXPECT_TRUE(project->groupData({}).empty());
    typedef std::vector<std::pair<std::string, Ids>> Shape;
    // Members come in family order f0, f1, f2, whatever order they were added in.
    EXPECT_EQ(shape(project->groupData({{"none", ""}})), (Shape{{"", {"i3", "i2", "i1", "s1"}}}));
    // A criterion with an empty value makes one group per distinct value; type_name leaves those
    // groups unnamed.
    EXPECT_EQ(shape(project->groupData({{"type_name", ""}})),
              (Shape{{"", {"i3", "i2", "i1"}}, {"", {"s1"}}}));
    // A non-empty value keeps only matching data, here dropping s1; i3 and i1 share the date
    // "2010" because they have no month or day.
    EXPECT_EQ(shape(project->groupData({{"type_name", "rawimage"}, {"metadata:date", ""}})),
              (Shape{{"2010", {"i3", "i1"}}, {"2011", {"i2"}}}));
    EXPECT_EQ(shape(project->groupData({{"metadata:ind", ""}})), (Shape{{":", {"i3", "i2", "i1", "s1"}}}));
    // A named parent prefixes its children's names; an empty value keeps the parent's name.
    EXPECT_EQ(shape(project->groupData({{"metadata:date", ""}, {"type_name", ""}, {"metadata:x", ""}})),
              (Shape{{"", {"s1"}}, {"2010", {"i3", "i1"}}, {"2011", {"i2"}}}));
    EXPECT_EQ(shape(project->groupData({{"type_name", ""}, {"metadata:date", ""}, {"none", ""}})),
              (Shape{{"2010", {"i3", "i1"}}, {"2011", {"i2"}}, {"", {"s1"}}}));
    // The same criterion twice joins the names with ':', so 2010 becomes "2010:2010", while s1's
    // empty date keeps an empty name.
    EXPECT_EQ(shape(project->groupData({{"metadata:date", ""}, {"metadata:date", ""}})),
              (Shape{{"", {"s1"}}, {"2010:2010", {"i3", "i1"}}, {"2011:2011", {"i2"}}}));
    // A value matching no datum yields no groups rather than an empty one.
    EXPECT_TRUE(project->groupData({{"type_name", "nothing"}}).empty());
}

// The data of chosen families, as the pages follow a run: what groupData({{"type_name", ""}})
// holds of them, with their types and families, and nothing of the other families.
TEST_F(GroupingTest, DataEntriesOfFamilies)
{
    add(header("i2", "f1", "rawimage"));
    add(header("i1", "f2", "rawimage"));
    add(header("i3", "f0", "rawimage"));
    add(header("s1", "f2", "segm"));
    // s0 is marked dr_unknown and still listed, unlike the preview p1.
    add(header("s0", "f2", "segm", {{"data_type", "dr_unknown"}}));
    add(header("p1", "f2", "segm", {{"data_type", "dr_preview"}}));
    add(header("gone", "f1", "segm"));
    project->removeHeader("gone", false);

    typedef std::vector<std::string> Rows;
    auto const rows = [](std::vector<OxProject::DataEntry> const& entries) {
        Rows out;
        for (auto const& e : entries)
            out.push_back(e.type + "/" + e.family + "/" + e.id);
        return out;
    };
    // "unknown" names no family and only matches nothing; f1's i2 drops out.
    std::set<std::string> const twoFamilies{"f2", "f0", "unknown"};
    std::set<std::string> const none;
    struct Case {
        std::set<std::string> const* families;
        Rows expected;
    };
    // A null set means every family and an empty set means none; rows come sorted by type, family,
    // then id, so s0 precedes s1 though added later.
    for (Case const& c : std::vector<Case>{
             {nullptr, {"rawimage/f0/i3", "rawimage/f1/i2", "rawimage/f2/i1", "segm/f2/s0", "segm/f2/s1"}},
             {&twoFamilies, {"rawimage/f0/i3", "rawimage/f2/i1", "segm/f2/s0", "segm/f2/s1"}},
             {&none, {}},
         })
        EXPECT_EQ(rows(project->getDataEntries(c.families)), c.expected);

    // Every datum of the project: the members of groupData by type, in its order.
    Ids grouped;
    for (auto const& group : project->groupData({{"type_name", ""}}))
        grouped.insert(grouped.end(), group.ids.begin(), group.ids.end());
    Ids listed;
    for (auto const& e : project->getDataEntries(nullptr))
        listed.push_back(e.id);
    EXPECT_EQ(listed, grouped);
}

// The interface thread's variant: the same entries, with their values, while the lock is free;
// none, at once, while another thread holds it.
TEST_F(GroupingTest, DataEntriesWithoutWaiting)
{
    // Exposes the protected projectMutex so another thread can hold it.
    struct Holdable : OxProject {
        using OxProject::OxProject;
        std::mutex& mutex() { return projectMutex; }
    };
    auto held = std::make_unique<Holdable>(path("held.xml"), nullptr, nullptr);
    held->addHeader(header("v1", "f1", "length", {{"value", "12.5"}, {"metadata:tags", "linear;scaled"}}), false);
    held->addHeader(header("v0", "f1", "length", {{"value", "3"}}), false);
    std::set<std::string> const family{"f1"};
    std::vector<OxProject::DataEntry> entries;
    ASSERT_TRUE(held->tryGetDataEntries(family, entries));
    ASSERT_EQ(entries.size(), 2u);
    // v0 comes first although v1 was added first.
    EXPECT_EQ(entries[0].id, "v0");
    EXPECT_EQ(entries[0].value, "3");
    EXPECT_EQ(entries[0].tags, "");
    EXPECT_EQ(entries[1].value, "12.5");
    EXPECT_EQ(entries[1].tags, "linear;scaled");
    EXPECT_EQ(entries[0].id, held->getProperDataFromFamily("f1", "length", dr_prod));

    // taken makes sure the lock is held before the try; release keeps it held until the failed try
    // has been checked.
    std::promise<void> taken;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(held->mutex());
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    // The third DataEntry field is the id; a failed try must leave this one sentinel entry
    // untouched.
    std::vector<OxProject::DataEntry> untouched{OxProject::DataEntry{"x", "y", "z", "", ""}};
    EXPECT_FALSE(held->tryGetDataEntries(family, untouched));
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0].id, "z");
    release.set_value();
    holder.join();
    EXPECT_TRUE(held->tryGetDataEntries(family, untouched));
    // Two entries, not three, so a successful try replaces the vector's contents rather than
    // appending.
    EXPECT_EQ(untouched.size(), 2u);
}

TEST_F(GroupingTest, FilterGrouping)
{
    add(header("a", "f", "rawimage", {{"metadata:sequence", "plot 12"}}));
    add(header("b", "g", "rawimage"));
    XalDataGroup g1(Ids{"a", "b", "unknown"});
    g1.setGroupName("one");
    XalDataGroup g2(Ids{"b"});
    g2.setGroupName("two");
    XalDataGrouping grouping{g1, g2};

    typedef std::vector<std::pair<std::string, Ids>> Shape;
    // Even with an empty filter, "unknown" is dropped from group one, being no datum of the
    // project.
    EXPECT_EQ(shape(project->filterGrouping(&grouping, "")), (Shape{{"one", {"a", "b"}}, {"two", {"b"}}}));
    // "plot 1" is a substring of a's sequence value "plot 12"; group two loses its only member and
    // is dropped altogether.
    EXPECT_EQ(shape(project->filterGrouping(&grouping, "plot 1")), (Shape{{"one", {"a"}}}));
    EXPECT_EQ(shape(project->filterGrouping(&grouping, "metadata")), Shape{}); // keys are not searched
    EXPECT_EQ(shape(project->filterGrouping(&grouping, "g")), (Shape{{"one", {"a", "b"}}, {"two", {"b"}}}));
}

TEST_F(GroupingTest, ManyImagesGroupAndScope)
{
    Ids families;
    // Each family path holds a comma, so the scope built from all 10000 must escape every one; i %
    // 10 spreads the images over ten sequences of 1000.
    for (int i = 0; i < 10000; ++i) {
        std::string f = "/img/seq" + std::to_string(i % 10) + "/" + std::to_string(i) + ",x.png";
        families.push_back(f);
        add(header("rawimage_" + std::to_string(i), f, "rawimage",
                   {{"metadata:sequence", "seq" + std::to_string(i % 10)}}));
    }
    auto grouping = project->groupData({{"type_name", "rawimage"}, {"metadata:sequence", ""}});
    ASSERT_EQ(grouping.size(), 10u);
    EXPECT_EQ(grouping[3].ids.size(), 1000u);
    // Only the seq3 group has members matching "seq3", so exactly one group remains.
    EXPECT_EQ(project->filterGrouping(&grouping, "seq3").size(), 1u);
    EXPECT_EQ(project->getFamilyIdsInScope(OxProject::makeScopeFamilies(families)), families);
}

} // namespace
