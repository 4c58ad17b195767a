// The project store: header table, families, removal and archiving, roles, tracking, the
// exchange with a storage, and the lock discipline.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idatastorage.h"
#include "oxerror.h"
#include "oxpdatafactory.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "testlog.h"
#include "testutil.h"
#include "xmldatastorage.h"

#include <thread>

using namespace Orvex;
using Orvex::Kernel::IDataStorage;
using Orvex::Kernel::OxProject;
using xaltest::CapturingLogger;

namespace {

typedef std::shared_ptr<XalDataHeader> HeaderPtr;
typedef std::list<std::string> Ids;

HeaderPtr header(std::string const& id, std::string const& family, std::string const& type,
                 std::string const& role = "", std::map<std::string, std::string> inputs = {})
{
    auto h = std::make_shared<XalDataHeader>();
    h->setObjectId(id);
    h->setSourceId(family);
    h->setTypeName(type);
    if (!role.empty())
        h->properties["data_type"] = role;
    for (auto const& in : inputs)
        h->properties["history:inputs:" + in.first] = in.second;
    return h;
}

/// Records what the project hands over.
class RecordingStorage : public IDataStorage {
public:
    explicit RecordingStorage(bool empty) : IDataStorage(nullptr, nullptr), empty(empty) {}
    void connect(std::string const& path, bool, bool) override { connectionString = path; }
    Ids getDataIds() override
    {
        Ids ids;
        for (auto const& s : stored)
            ids.push_back(s.first);
        return ids;
    }
    void write(HeaderPtr h) override { written.push_back(h->getObjectId()); }
    HeaderPtr read(std::string const& id) override
    {
        auto it = stored.find(id);
        if (it == stored.end())
            return std::make_shared<XalDataHeader>();
        return std::make_shared<XalDataHeader>(it->second);
    }
    void flush(bool, bool) override { ++flushes; }
    bool isEmpty() override { return empty; }

    bool empty;
    std::vector<std::string> written;
    int flushes = 0;
    std::map<std::string, XalDataHeader> stored;
};

/// A factory that knows exactly the types it is told about.
class NamedData : public OxDataWrapper<void> {
public:
    explicit NamedData(std::string type) : type(std::move(type)) {}
    std::string getTypeName() override { return type; }
    OxDataWrapper<void>* newInstance() override { return new NamedData(type); }
    void serialize(std::string&, std::map<std::string, std::string> const&) override {}
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}
    std::string type;
};

class KnownTypesFactory : public Kernel::OxDataFactory {
public:
    KnownTypesFactory() : OxDataFactory(nullptr) {}
    std::shared_ptr<OxDataWrapper<void>> createDataObject(std::string const& t) override
    {
        if (t == "unknowable")
            return nullptr;
        return std::make_shared<NamedData>(t);
    }
};

class ProjectStoreTest : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        project.reset(new OxProject(path("project.xml"), &logger, &factory));
    }
    void TearDown() override
    {
        project.reset();
        xaltest::TempDirTest::TearDown();
    }
    void add(HeaderPtr h) { project->addHeader(h, false); }
    bool archived(std::string const& id) { return project->getHeader(id, false)->isArchived(); }
    bool modified(std::string const& id) { return project->getHeader(id, false)->isModified(); }

    CapturingLogger logger{CapturingLogger::WithLevel};
    KnownTypesFactory factory;
    std::unique_ptr<OxProject> project;
};

TEST_F(ProjectStoreTest, AddHeaderRefusesEmptyAndReplacesById)
{
    project->addHeader(std::make_shared<XalDataHeader>(), false);
    project->addHeader(nullptr, false);
    EXPECT_TRUE(project->getSourceIds().empty());
    EXPECT_TRUE(project->getDataIds(dr_prod).empty());

    add(header("a", "f1", "rawimage"));
    auto replacement = header("a", "f2", "other");
    add(replacement);
    EXPECT_EQ(project->getHeader("a", false), replacement);
    EXPECT_TRUE(replacement->isModified());
    EXPECT_EQ(project->getSourceIds(), (Ids{"f1", "f2"}));
    // The id stays in the set of the family that the replaced header named.
    EXPECT_EQ(project->getSourceDataIds("f1", dr_prod), (Ids{"a"}));
    EXPECT_EQ(project->getTypeName("a"), "other");
    EXPECT_EQ(project->getDataFamilyId("a"), "f2");
    EXPECT_EQ(project->getDataFamilyId("nope"), "");
}

TEST_F(ProjectStoreTest, RemovalArchivesAndCascadesWithinTheFamily)
{
    add(header("R", "f", "rawimage"));
    add(header("S", "f", "segm", "dr_prod", {{"rawimage", "R"}}));
    add(header("T", "f", "skel", "dr_prod", {{"segm", "S"}}));
    add(header("U", "f", "other", "dr_prod", {{"rawimage", "elsewhere"}}));
    for (auto id : {"R", "S", "T", "U"})
        project->getHeader(id, false)->setModified(false);

    project->removeHeader("R", false);
    for (auto id : {"R", "S", "T"}) {
        ASSERT_TRUE(project->getHeader(id, false)) << id; // archived, never erased
        EXPECT_TRUE(archived(id)) << id;
        EXPECT_TRUE(modified(id)) << id;
    }
    EXPECT_FALSE(archived("U"));
    EXPECT_EQ(project->getSourceDataIds("f", dr_prod), (Ids{"U"}));
    EXPECT_EQ(project->getDataIds(dr_prod), (Ids{"U"}));

    // Removing an archived or unknown id does nothing.
    project->getHeader("R", false)->setModified(false);
    project->removeHeader("R", false);
    project->removeHeader("zzz", false);
    EXPECT_FALSE(modified("R"));
}

TEST_F(ProjectStoreTest, CascadeStopsAtTheFamilyButArchiveDataDoesNot)
{
    add(header("R", "f", "rawimage"));
    add(header("S", "f", "segm", "dr_prod", {{"rawimage", "R"}}));
    add(header("T", "g", "skel", "dr_prod", {{"segm", "S"}}));
    project->removeHeader("R", false);
    EXPECT_FALSE(archived("T"));

    // Data computed only from data that were archived before the call stay live.
    add(header("V", "g", "area", "dr_prod", {{"skel", "gone"}}));
    add(header("W", "g", "len", "dr_prod", {{"segm", "S"}}));
    project->archiveData("rawimage"); // nothing live of the type: nothing changes
    EXPECT_FALSE(archived("W"));

    project->archiveData("skel");
    EXPECT_TRUE(archived("T"));
    EXPECT_FALSE(archived("W"));

    add(header("R2", "h", "rawimage"));
    add(header("S2", "i", "segm", "dr_prod", {{"rawimage", "R2"}}));
    add(header("T2", "j", "skel", "dr_prod", {{"segm", "S2"}}));
    add(header("X2", "j", "calc", "dr_prod", {{"a", "zz"}, {"skel", "T2"}}));
    project->archiveData("rawimage");
    for (auto id : {"R2", "S2", "T2", "X2"})
        EXPECT_TRUE(archived(id)) << id;
    // archiveData leaves the family tables alone.
    EXPECT_EQ(project->getDataSetWrapper("j")->idsByType.size(), 2u);
}

TEST_F(ProjectStoreTest, RolesSelectFamilyMembers)
{
    add(header("p", "f", "t", "dr_prod"));
    add(header("v", "f", "t", "dr_preview"));
    add(header("u", "f", "t"));
    add(header("x", "f", "t", "something"));
    struct Case {
        DataRole role;
        Ids expected;
    } cases[] = {{dr_prod, {"p", "u", "x"}}, {dr_unknown, {"u", "x"}}, {dr_preview, {"v"}}};
    for (auto const& c : cases)
        EXPECT_EQ(project->getSourceDataIds("f", c.role), c.expected) << c.role;
    EXPECT_EQ(project->getDataIds(dr_preview), (Ids{"p", "u", "x"}));
    EXPECT_EQ(project->getProperDataFromFamily("f", "t", dr_prod), "p");
    EXPECT_EQ(project->getProperDataFromFamily("f", "t", dr_preview), "v");
    EXPECT_EQ(project->getProperDataFromFamily("f", "none", dr_prod), "");
    EXPECT_EQ(project->getProperDataFromFamily("nofamily", "t", dr_prod), "");
    // Reading roles does not add properties to the headers.
    EXPECT_FALSE(project->getHeader("u", false)->hasProperty("data_type"));

    project->cleanFamily("f");
    EXPECT_TRUE(archived("v"));
    EXPECT_FALSE(archived("p"));
}

TEST_F(ProjectStoreTest, DataSetWrapperTakesTheFirstIdPerTypeWhateverItsState)
{
    add(header("b", "f", "t1"));
    add(header("a", "f", "t1"));
    add(header("c", "f", "t2", "dr_preview"));
    project->archiveData("t1");
    auto w = project->getDataSetWrapper("f");
    EXPECT_EQ(w->idsByType, (std::map<std::string, std::string>{{"t1", "a"}, {"t2", "c"}}));
    EXPECT_EQ(w->getSourceId(), "");
    EXPECT_TRUE(project->getDataSetWrapper("unknown")->idsByType.empty());
}

TEST_F(ProjectStoreTest, RejectChangesDropsModifiedHeadersOnly)
{
    add(header("old", "f", "t"));
    project->getHeader("old", false)->setModified(false);
    add(header("new", "f", "t"));
    EXPECT_EQ(project->getModifiedIds(false), (Ids{"new"}));
    project->rejectChanges();
    EXPECT_FALSE(project->getHeader("new", false));
    EXPECT_EQ(project->getSourceDataIds("f", dr_prod), (Ids{"old"}));
    testing::internal::CaptureStdout();
    project->debug();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[new] is absent\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[old] in [f] of type {t}\n"), std::string::npos) << out;
}

TEST_F(ProjectStoreTest, ReinterpretRenamesCompatibleTypesOnly)
{
    add(header("a", "f", "from"));
    add(header("b", "f", "from"));
    project->archiveData("from");
    project->getHeader("a", false)->setModified(false);
    project->reinterpretData("from", "to");
    EXPECT_EQ(project->getTypeName("a"), "to");
    EXPECT_EQ(project->getTypeName("b"), "to");
    EXPECT_TRUE(modified("a"));

    testing::internal::CaptureStdout();
    try {
        project->reinterpretData("to", "unknowable");
        FAIL() << "no exception";
    } catch (OxError const& e) {
        EXPECT_STREQ(e.what(), "Reinterpreting from [to] to [unknowable] is not possible");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Reinterpreting from [to] to [unknowable] is not possible\n");
    EXPECT_EQ(project->getTypeName("a"), "to");
}

TEST_F(ProjectStoreTest, TrackingWorksOnFamilies)
{
    add(header("img1", "f1", "rawimage"));
    add(header("res1", "f1", "segm"));
    add(header("img2", "f2", "rawimage"));
    EXPECT_TRUE(project->trackData("img2"));
    EXPECT_TRUE(project->trackData("img1"));
    EXPECT_FALSE(project->trackData("res1"));
    EXPECT_TRUE(project->isTracked("res1"));
    EXPECT_EQ(project->trackedData(), (Ids{"img2", "img1"})); // tracking order

    project->untrackData("res1");
    EXPECT_FALSE(project->isTracked("img1"));
    EXPECT_EQ(project->trackedData(), (Ids{"img2"}));
    project->emptyTracked();
    EXPECT_TRUE(project->trackedData().empty());
}

TEST_F(ProjectStoreTest, TrackedDataSkipsAmbiguousAndArchivedFamilies)
{
    add(header("a1", "fa", "rawimage"));
    add(header("a2", "fa", "rawimage"));
    add(header("b1", "fb", "rawimage"));
    add(header("c1", "fc", "rawimage"));
    for (auto id : {"a1", "b1", "c1"})
        project->trackData(id);
    project->removeHeader("b1", false);
    EXPECT_EQ(project->trackedData(), (Ids{"c1"}));
    EXPECT_EQ(logger.count("project|ERR|Inconsistency while processing tracking list - multiple "
                           "active data of the same type"),
              1);
}

TEST_F(ProjectStoreTest, RemovedTestImagesStayOutUntilImportedAgain)
{
    add(header("img1", "/p/a.png", "rawimage"));
    add(header("crop1", "/p/a.png", "croppingrect"));
    add(header("img2", "/p/b.png", "rawimage"));
    project->trackData("img1");
    project->removeTracked();
    EXPECT_TRUE(archived("img1"));
    EXPECT_TRUE(archived("crop1"));
    EXPECT_EQ(project->getSourceIds(), (Ids{"/p/b.png"}));
    EXPECT_TRUE(project->trackedData().empty());

    // Data filed again, archived or live (a late write-back, say), do not bring the family back;
    // only importing its image again does (import_test.cpp) ...
    auto late = header("late", "/p/a.png", "segm");
    late->setArchived(true);
    add(late);
    add(header("late2", "/p/a.png", "segm"));
    EXPECT_EQ(project->getSourceIds(), (Ids{"/p/b.png"}));
    EXPECT_EQ(project->getFamilyIdsInScope("query=all"), (Ids{"/p/b.png"}));
    // ... but the first header of a family always enters it, archived or not.
    auto first = header("first", "/p/c.png", "segm");
    first->setArchived(true);
    add(first);
    EXPECT_EQ(project->getSourceIds(), (Ids{"/p/b.png", "/p/c.png"}));
}

TEST_F(ProjectStoreTest, FillStorageIntoAnEmptyStoreWritesEverything)
{
    add(header("a", "f", "t"));
    add(header("p", "f", "t", "dr_preview"));
    add(header("z", "f", "t"));
    project->removeHeader("z", false);
    project->getHeader("a", false)->setModified(false);
    project->lockProject(); // consulted only for a non-empty store
    RecordingStorage store(true);
    project->fillStorage(&store, false, false);
    EXPECT_EQ(store.written, (std::vector<std::string>{"a", "p", "z"}));
    EXPECT_EQ(store.flushes, 1);
    EXPECT_FALSE(modified("a"));
    EXPECT_TRUE(modified("p"));
}

TEST_F(ProjectStoreTest, FillStorageIntoAFilledStore)
{
    add(header("a", "f", "t"));
    add(header("p", "f", "t", "dr_preview"));
    add(header("z", "f", "t"));
    add(header("s", "f", "t"));
    project->getHeader("s", false)->setModified(false);
    project->removeHeader("z", false);

    RecordingStorage locked(false);
    project->lockProject();
    project->fillStorage(&locked, false, false);
    EXPECT_TRUE(locked.written.empty());
    EXPECT_EQ(locked.flushes, 0);
    EXPECT_EQ(logger.count("proj|INF|Project locked"), 1);
    project->unlockProject();

    RecordingStorage all(false);
    project->fillStorage(&all, true, false);
    EXPECT_EQ(all.written, (std::vector<std::string>{"a", "s"}));
    EXPECT_TRUE(modified("a"));

    RecordingStorage changed(false);
    project->fillStorage(&changed, false, false);
    EXPECT_EQ(changed.written, (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(project->getModifiedIds(false), Ids{});
}

TEST_F(ProjectStoreTest, AbsorbStorageLoadsHeadersAsSaved)
{
    RecordingStorage store(false);
    store.connect("/somewhere/project.xml", false, false);
    store.stored["a"] = *header("a", "f", "t");
    store.stored["b"] = *header("b", "g", "t");
    store.stored["empty"] = XalDataHeader();
    project->absorbStorage(&store);
    EXPECT_EQ(project->getConnectionString(), "/somewhere/project.xml");
    EXPECT_EQ(project->getSourceIds(), (Ids{"f", "g"}));
    EXPECT_TRUE(project->getModifiedIds(false).empty());
}

TEST_F(ProjectStoreTest, RescaledValuesStoredWithoutTheirScaleAreBoundOrRecomputedAtLoad)
{
    // Values rescaled before a result named its scale among its inputs: one whose recorded factor
    // is its image's scale now is bound to that scale (a scale set in its place takes it along);
    // one scaled with another factor goes (the next run computes it); one without a scale stays.
    struct Case {
        std::string family, recorded, scale; // scale "": the image has none
        bool live;
        std::string boundTo;
    };
    std::vector<Case> cases = {
        {"f1", "100", "100", true, "s_f1"},
        {"f2", "123.457", "123.456789", true, "s_f2"}, // handed on with six digits
        {"f3", "100", "50", false, ""},
        {"f4", "", "50", true, "s_f4"},
        {"f5", "100", "", true, ""},
    };
    RecordingStorage store(false);
    for (Case const& c : cases) {
        // The photograph and its crop rectangle, made before the value.
        for (char const* type : {"rawimage", "croppingrect"}) {
            XalDataHeader made = *header(std::string(type) + "_0000100" + c.family, c.family, type);
            store.stored[made.getObjectId()] = made;
        }
        XalDataHeader value = *header("v_0000200" + c.family, c.family, "networkarea");
        value.properties["history:algorithm_name"] = "transform_scaling";
        value.properties["history:inputs:networkarea"] = "unscaled_" + c.family;
        if (!c.recorded.empty())
            value.properties["history:parameters:scale"] = c.recorded;
        store.stored[value.getObjectId()] = value;
        if (!c.scale.empty()) {
            XalDataHeader scale = *header("s_" + c.family, c.family, "metricscaleparameter");
            scale.properties["value"] = c.scale;
            store.stored[scale.getObjectId()] = scale;
        }
    }
    project->absorbStorage(&store);
    for (Case const& c : cases) {
        HeaderPtr value = project->getHeader("v_0000200" + c.family, false);
        EXPECT_EQ(!value->isArchived(), c.live) << c.family;
        EXPECT_EQ(value->getProperty<std::string>("history:inputs:metricscaleparameter"), c.boundTo) << c.family;
    }
    // Bound in memory only: nothing to save but the value that went.
    EXPECT_EQ(project->getModifiedIds(false), Ids{"v_0000200f3"});
    project->removeHeader("s_f1", false);
    EXPECT_TRUE(archived("v_0000200f1"));
}

TEST_F(ProjectStoreTest, RescaledValuesOfAnOlderVersionStayOnlyWhereWhatTheyWereMadeFromIsOlder)
{
    // Values rescaled by an older version name only their unscaled form and the scale, and a crop
    // or a mask made after them did not take them along. One stays only where the live data its
    // trait is made from, and what those were made from, were made before it (an id tells when:
    // generateObjectId), and is bound to them; otherwise it goes. A value that names what it was
    // made from is left as it is.
    // The area has a lab's producer too, from a type no image here holds: it cannot have made
    // the values, and its input is none of what they stay with.
    project->setProducerInputs({{"networkarea", {{"rootmaskimage"}, {"labmeangrey"}}},
                                {"totalrootlength", {{"rootmaskimage", "skeletonimage"}}}});
    RecordingStorage store(false);
    // A family made at the given stamps: photograph and crop, cropped image, mask, skeleton (a
    // stamp "" leaves the datum out: archived by the older version).
    auto family = [&](std::string const& f, char const* crop, char const* mask, char const* skeleton) {
        auto keep = [&](std::string const& type, char const* stamp, std::map<std::string, std::string> inputs) {
            std::string const id = type + "_" + stamp + f;
            if (*stamp)
                store.stored[id] = *header(id, f, type, "", inputs);
            return id;
        };
        std::string const raw = keep("rawimage", "0000100", {});
        std::string const rect = keep("croppingrect", crop, {});
        std::string const cropped = keep("croppedimage", mask, {{"rawimage", raw}, {"croppingrect", rect}});
        std::string const m = keep("rootmaskimage", mask, {{"croppedimage", cropped}});
        keep("skeletonimage", skeleton, {{"rootmaskimage", m}});
    };
    auto value = [&](std::string const& f, std::string const& type, char const* stamp,
                     std::map<std::string, std::string> inputs = {}) {
        std::string const id = type + "_" + stamp + f;
        inputs[type] = "unscaled_" + id; // never stored
        inputs["metricscaleparameter"] = "metricscaleparameter_0000100" + f;
        HeaderPtr h = header(id, f, type, "", inputs);
        h->properties["history:algorithm_name"] = "transform_scaling";
        store.stored[id] = *h;
        store.stored["metricscaleparameter_0000100" + f] = *header("metricscaleparameter_0000100" + f, f, "metricscaleparameter");
    };
    family("f1", "0000100", "0000200", "0000300"); // run once
    value("f1", "networkarea", "0000400");
    value("f1", "totalrootlength", "0000400");
    value("f1", "otherarea", "0000400"); // no known producer: its photograph and crop
    family("f2", "0000500", "", "");      // cropped after the run: no live mask
    value("f2", "networkarea", "0000400");
    value("f2", "otherarea", "0000400");
    family("f3", "0000100", "0000600", "0000300"); // a mask made again for the area alone
    value("f3", "networkarea", "0000700");
    value("f3", "totalrootlength", "0000400");
    family("f4", "0000100", "0000200", "0000300"); // names what it was made from
    value("f4", "networkarea", "0000100", {{"rootmaskimage", "rootmaskimage_0000200f4"}});
    project->absorbStorage(&store);

    struct Expected {
        std::string id;
        bool live;
        std::string maskInput; // "history:inputs:rootmaskimage" after the load
    };
    for (Expected const& e : std::vector<Expected>{
             {"networkarea_0000400f1", true, "rootmaskimage_0000200f1"},
             {"totalrootlength_0000400f1", true, "rootmaskimage_0000200f1"},
             {"otherarea_0000400f1", true, ""},
             {"networkarea_0000400f2", false, ""},
             {"otherarea_0000400f2", false, ""},
             {"networkarea_0000700f3", true, "rootmaskimage_0000600f3"},
             {"totalrootlength_0000400f3", false, ""},
             {"networkarea_0000100f4", true, "rootmaskimage_0000200f4"}}) {
        HeaderPtr h = project->getHeader(e.id, false);
        ASSERT_TRUE(h) << e.id;
        EXPECT_EQ(!h->isArchived(), e.live) << e.id;
        if (e.live) {
            EXPECT_EQ(h->getProperty<std::string>("history:inputs:rootmaskimage"), e.maskInput) << e.id;
        }
    }
    EXPECT_EQ(project->getHeader("totalrootlength_0000400f1", false)->getProperty<std::string>("history:inputs:skeletonimage"),
              "skeletonimage_0000300f1");
    EXPECT_EQ(project->getHeader("otherarea_0000400f1", false)->getProperty<std::string>("history:inputs:croppingrect"),
              "croppingrect_0000100f1");
    EXPECT_FALSE(project->getHeader("networkarea_0000100f4", false)->hasProperty("history:inputs:croppingrect"));
    // Bound in memory only: nothing to save but the values that went.
    EXPECT_EQ(project->getModifiedIds(false),
              (Ids{"networkarea_0000400f2", "otherarea_0000400f2", "totalrootlength_0000400f3"}));

    // A crop set in place of the first family's takes its values along, as it takes the mask.
    project->removeHeader("croppingrect_0000100f1", false);
    for (char const* id : {"networkarea_0000400f1", "totalrootlength_0000400f1", "otherarea_0000400f1",
                           "rootmaskimage_0000200f1"})
        EXPECT_TRUE(archived(id)) << id;
    EXPECT_FALSE(archived("metricscaleparameter_0000100f1"));
}

TEST_F(ProjectStoreTest, UnsavedHeadersAreReportedAtDestruction)
{
    testing::internal::CaptureStdout();
    {
        OxProject p(path("project.xml"), &logger, &factory);
        p.addHeader(header("a", "f", "t"), false);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AAAAA, unsaved data!\n");
}

TEST_F(ProjectStoreTest, SavesWhileAnotherThreadAddsAndRemoves)
{
    Storage::XmlDataStorage store(&logger, nullptr);
    store.connect(path("project.xml"), false, false);
    project->absorbStorage(&store);
    const int n = 2000;
    std::thread producer([&] {
        for (int i = 0; i < n; ++i) {
            std::string s = std::to_string(i);
            add(header("r" + s, "f" + s, "rawimage"));
            if (i % 3 == 0)
                project->removeHeader("r" + s, false);
        }
    });
    for (int i = 0; i < 20; ++i)
        project->fillStorage(&store, false, false);
    producer.join();
    project->fillStorage(&store, false, false);

    Storage::XmlDataStorage again(&logger, nullptr);
    again.connect(path("project.xml"), false, true);
    OxProject reloaded(path("project.xml"), &logger, &factory);
    reloaded.absorbStorage(&again);
    EXPECT_EQ(reloaded.getDataIds(dr_prod).size(), static_cast<size_t>(n - (n + 2) / 3));
    EXPECT_EQ(reloaded.getConnectionString(), path("project.xml"));
}

#ifndef NDEBUG
TEST_F(ProjectStoreTest, AlreadyLockedWithoutTheLockIsCaught)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(project->getHeader("a", true), "alreadyLocked");
}
#endif

TEST_F(ProjectStoreTest, LargeProjectsStayManageable)
{
    // Ten thousand families of an image and a chain of three results: archiving a type,
    // tracking and removing every family, and saving stay linear.
    const int n = 10000;
    for (int i = 0; i < n; ++i) {
        std::string f = "/img/" + std::to_string(i) + ".png";
        std::string s = std::to_string(i);
        add(header("r" + s, f, "rawimage"));
        add(header("a" + s, f, "ta", "dr_prod", {{"rawimage", "r" + s}}));
        add(header("b" + s, f, "tb", "dr_prod", {{"ta", "a" + s}}));
        add(header("c" + s, f, "tc", "dr_prod", {{"tb", "b" + s}}));
    }
    RecordingStorage store(false);
    project->fillStorage(&store, false, false);
    EXPECT_EQ(store.written.size(), 4u * n);
    project->archiveData("ta");
    EXPECT_EQ(project->getDataIds(dr_prod).size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        project->trackData("r" + std::to_string(i));
    for (int i = 0; i < n; i += 2)
        project->untrackData("r" + std::to_string(i));
    EXPECT_EQ(project->trackedData().size(), static_cast<size_t>(n / 2));
    project->removeTracked();
    EXPECT_EQ(project->getSourceIds().size(), static_cast<size_t>(n / 2));

    // One family with a long chain of results: removing its start archives the whole chain.
    add(header("chain0", "/long.png", "rawimage"));
    for (int i = 1; i <= n; ++i)
        add(header("chain" + std::to_string(i), "/long.png", "t" + std::to_string(i), "dr_prod",
                   {{"t" + std::to_string(i - 1), "chain" + std::to_string(i - 1)}}));
    project->removeHeader("chain0", false);
    EXPECT_TRUE(archived("chain" + std::to_string(n)));
    EXPECT_TRUE(project->getSourceDataIds("/long.png", dr_prod).empty());
}

} // namespace
