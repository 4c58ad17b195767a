// The project's data cache: loading on demand, deferred writes of large objects, eviction under the
// memory bound in order of last access, replacing results, and what happens when reading or
// writing a data file fails.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpdatafactory.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "testlog.h"
#include "testutil.h"

using namespace Orvex;
using Orvex::Kernel::OxDataFactory;
using Orvex::Kernel::OxProject;
using xaltest::CapturingLogger;

namespace {

typedef std::shared_ptr<OxDataWrapper<void>> DataPtr;
const int64_t MB = 1000000;

/// A test data type: a text payload (and the object's memory size) written to
/// "<data file name>.blob" in the working directory. Failures can be switched on per process.
class BlobData : public OxDataWrapper<void> {
public:
    static std::atomic<int> serialized;
    static std::atomic<int> deserialized;
    static std::atomic<int> failSerialize;   // 0 none, 1 OxError
    static std::atomic<int> failDeserialize; // 0 none, 1 OxError, 2 char*, 3 int
    static std::atomic<bool> holdDeserialize; // deserialize waits while it is set
    static std::atomic<bool> deserializeHeld;  // set once a deserialize waited

    std::string payload;
    long size = 272;

    std::string getTypeName() override { return "blob"; }
    OxDataWrapper<void>* newInstance() override { return new BlobData(); }
    long getMemorySize() override { return size; }

    /// Called at the start of every serialize of an object larger than 10000 bytes when set (set
    /// it only while no other thread runs).
    static std::function<void()> onSerialize;
    /// The same for objects of up to 10000 bytes (written at once).
    static std::function<void()> onSmallSerialize;

    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        if (onSerialize && size > 10000)
            onSerialize();
        if (onSmallSerialize && size <= 10000)
            onSmallSerialize();
        if (failSerialize)
            throw OxError("disk full");
        value = generateDataFileName() + ".blob";
        xaltest::writeFile(value, std::to_string(size) + "\n" + payload);
        ++serialized;
    }

    void deserialize(std::string const& value, std::map<std::string, std::string> const&) override
    {
        while (holdDeserialize) {
            deserializeHeld = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        switch (failDeserialize.load()) {
        case 1: throw OxError("broken file");
        case 2: throw OxHelperFormat("broken %s", "file");
        case 3: throw 7;
        default: break;
        }
        std::ifstream in(value, std::ios::binary);
        if (!in)
            throw OxError("missing file " + value);
        std::string text = xaltest::readFile(value);
        size_t cut = text.find('\n');
        size = std::stol(text.substr(0, cut));
        payload = text.substr(cut + 1);
        ++deserialized;
    }

private:
    static char* OxHelperFormat(char const* format, char const* arg)
    {
        return Kernel::OxHelper::formatMsg(format, arg);
    }
};
std::atomic<int> BlobData::serialized{0};
std::atomic<int> BlobData::deserialized{0};
std::atomic<int> BlobData::failSerialize{0};
std::atomic<int> BlobData::failDeserialize{0};
std::atomic<bool> BlobData::holdDeserialize{false};
std::atomic<bool> BlobData::deserializeHeld{false};
std::function<void()> BlobData::onSerialize;
std::function<void()> BlobData::onSmallSerialize;

/// Holds writers inside serialize: each waits until `release` was called or `expected` writers
/// are inside at once (or a timeout passed), and the largest number inside at once is kept.
class WriteGate {
public:
    explicit WriteGate(int expected) : expected_(expected) {}

    void enter()
    {
        std::unique_lock<std::mutex> lock(m_);
        ++inside_;
        most_ = std::max(most_, inside_);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_ || inside_ >= expected_; });
        if (inside_ >= expected_)
            open_ = true; // all arrived: nobody waits any more
        changed_.notify_all();
        --inside_;
    }
    /// Waits (up to five seconds) until a writer is inside; true when one is.
    bool waitForWriter()
    {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return inside_ > 0; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    int mostInside()
    {
        std::lock_guard<std::mutex> lock(m_);
        return most_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int expected_;
    int inside_ = 0;
    int most_ = 0;
    bool open_ = false;
};

/// Registers the test types with the data factory the way plug-ins do: as prototypes of an
/// algorithm's declared outputs.
class TypesAlgorithm : public OxAlgorithm {
public:
    TypesAlgorithm() : OxAlgorithm("cache_test_types") {}
    void prepare() override { mockedOutputs["blob"] = std::make_shared<BlobData>(); }
    void run() override {}
};

/// Exposes the access queue's length.
class InspectableProject : public OxProject {
public:
    using OxProject::OxProject;
    size_t queueLength() { return accessQueue.size(); }
};

class ProjectCacheTest : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        BlobData::serialized = 0;
        BlobData::deserialized = 0;
        BlobData::failSerialize = 0;
        BlobData::failDeserialize = 0;
        BlobData::onSerialize = nullptr;
        BlobData::onSmallSerialize = nullptr;
        ASSERT_EQ(mkdir(path("proj").c_str(), 0770), 0);
        factory.reset(new OxDataFactory(&logger));
        TypesAlgorithm types;
        types.prepare();
        factory->registerAlgorithm(&types);
        project = makeProject("");
    }

    void TearDown() override
    {
        project.reset();
        BlobData::onSerialize = nullptr;
        BlobData::onSmallSerialize = nullptr;
        xaltest::TempDirTest::TearDown();
    }

    std::unique_ptr<InspectableProject> makeProject(std::string const& memoryLimit)
    {
        std::unique_ptr<InspectableProject> p(
            new InspectableProject(path("proj/project.xml"), &logger, factory.get()));
        p->setConfig(config(memoryLimit));
        return p;
    }

    OxConfiguration config(std::string const& memoryLimit)
    {
        OxConfiguration c;
        c.setParameter<std::string>("core", "serialize_to", path("proj") + "/");
        if (!memoryLimit.empty())
            c.setParameter<std::string>("core", "memory_limit", memoryLimit);
        return c;
    }

    std::shared_ptr<BlobData> blob(long size, std::string const& payload = "data",
                                   std::string const& source = "/img/a.png", DataRole role = dr_prod)
    {
        auto b = std::make_shared<BlobData>();
        b->size = size;
        b->payload = payload;
        b->setObjectId(Kernel::OxHelper::generateObjectId("blob"));
        b->setSourceId(source);
        b->setDataRole(role);
        return b;
    }

    /// A new project limited to 150 MB that holds two objects of 60 MB, stored in this order.
    std::pair<DataPtr, DataPtr> twoLargeObjects(std::string const& first, std::string const& second)
    {
        project = makeProject("150");
        std::pair<DataPtr, DataPtr> made(blob(60 * MB, first), blob(60 * MB, second));
        project->setData(made.first, false);
        project->setData(made.second, false);
        return made;
    }

    bool projFileExists(std::string const& name) { return access(path("proj/" + name).c_str(), F_OK) == 0; }

    CapturingLogger logger;
    std::unique_ptr<OxDataFactory> factory;
    std::unique_ptr<InspectableProject> project;
};

// ---- loading and hits ------------------------------------------------------------------------

TEST_F(ProjectCacheTest, SmallObjectIsWrittenIntoTheProjectFolderAtOnceAndLoadsOnDemand)
{
    auto b = blob(10000, "hello");
    project->setData(b, false);
    // Written now, into the project folder (not the test's working directory).
    EXPECT_EQ(BlobData::serialized, 1);
    auto header = project->getHeader(b->getObjectId(), false);
    ASSERT_TRUE(header);
    std::string value = header->getProperty<std::string>("value");
    EXPECT_TRUE(projFileExists(value)) << value;
    EXPECT_FALSE(header->needsResaving());

    // A hit hands out the same object and touches no file.
    EXPECT_EQ(project->getDataWrapper(b->getObjectId(), false), b);
    EXPECT_EQ(BlobData::deserialized, 0);

    // Evicting it writes nothing again; the next fetch loads a fresh object from the file.
    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 1);
    EXPECT_EQ(project->getMemoryUsage(), 0);
    DataPtr loaded = project->getDataWrapper(b->getObjectId(), false);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded, b);
    EXPECT_EQ(static_cast<BlobData*>(loaded.get())->payload, "hello");
    EXPECT_EQ(loaded->getObjectId(), b->getObjectId());
    EXPECT_EQ(loaded->getSourceId(), "/img/a.png");
    EXPECT_EQ(project->getDataWrapper(b->getObjectId(), false), loaded);
    EXPECT_EQ(BlobData::deserialized, 1);
    EXPECT_EQ(project->getMemoryUsage(), 10000);
}

TEST_F(ProjectCacheTest, UnknownIdsAndHeadersWithoutValue)
{
    EXPECT_FALSE(project->getDataWrapper("nothing_here", false));

    auto live = std::make_shared<XalDataHeader>();
    live->setObjectId("blob_live");
    live->setSourceId("/img/a.png");
    live->setTypeName("blob");
    project->addHeader(live, false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(project->getDataWrapper("blob_live", false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "weird state in blob_live\n");

    project->clearCaches();
    auto archived = std::make_shared<XalDataHeader>();
    archived->setObjectId("blob_old");
    archived->setSourceId("/img/a.png");
    archived->setTypeName("blob");
    project->addHeader(archived, false);
    project->removeHeader("blob_old", false);
    project->clearCaches();
    EXPECT_FALSE(project->getDataWrapper("blob_old", false));
    // Only the unsaved mark was set.
    testing::internal::CaptureStdout();
    project.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AAAAA, unsaved data!\n");
}

// ---- deferred writes and eviction ---------------------------------------------------------------

TEST_F(ProjectCacheTest, LargeObjectIsWrittenOnlyWhenEvicted)
{
    auto b = blob(10001, "large");
    project->setData(b, false);
    std::string id = b->getObjectId();
    auto deferred = project->getHeader(id, false);
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(deferred->needsResaving());
    EXPECT_FALSE(deferred->hasProperty("value"));
    EXPECT_EQ(BlobData::serialized, 0);
    EXPECT_EQ(project->getMemoryUsage(), 10001);

    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 1);
    EXPECT_TRUE(deferred->isArchived());
    auto fresh = project->getHeader(id, false);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, deferred);
    EXPECT_FALSE(fresh->isArchived());
    EXPECT_FALSE(fresh->needsResaving());
    EXPECT_TRUE(fresh->isModified());
    EXPECT_TRUE(projFileExists(fresh->getProperty<std::string>("value")));
    EXPECT_EQ(project->getMemoryUsage(), 0);

    testing::internal::CaptureStdout();
    project.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ProjectCacheTest, MemoryLimitFromConfiguration)
{
    struct Case {
        std::string setting;
        int64_t limit;
    };
    const Case cases[] = {{"", 500 * MB},  {"0", 500 * MB},   {"1", 150 * MB},
                          {"-5", 150 * MB}, {"800", 800 * MB}, {"lots", 500 * MB}};
    for (auto const& c : cases) {
        SCOPED_TRACE("memory_limit=" + c.setting);
        auto p = makeProject(c.setting);
        auto exact = blob(c.limit);
        p->setData(exact, false);
        EXPECT_EQ(p->getMemoryUsage(), c.limit); // at the bound: kept
        p->setData(blob(1), false);              // one byte over: the older one leaves
        EXPECT_EQ(p->getMemoryUsage(), 1);
        EXPECT_NE(p->getDataWrapper(exact->getObjectId(), false), exact);
        p->clearCaches();
    }
}

TEST_F(ProjectCacheTest, EvictsLeastRecentlyAccessedFirst)
{
    DataPtr a, b;
    std::tie(a, b) = twoLargeObjects("a", "b");
    // Touch a again: b is now the least recently accessed.
    EXPECT_EQ(project->getDataWrapper(a->getObjectId(), false), a);
    auto c = blob(60 * MB, "c");
    project->setData(c, false);

    EXPECT_EQ(project->getMemoryUsage(), 120 * MB);
    EXPECT_EQ(BlobData::serialized, 1); // b, written on its way out
    EXPECT_EQ(project->getDataWrapper(a->getObjectId(), false), a);
    EXPECT_EQ(project->getDataWrapper(c->getObjectId(), false), c);
    // Fetching b loads it (a fresh object) and pushes out the least recent of a and c, i.e. a.
    DataPtr b2 = project->getDataWrapper(b->getObjectId(), false);
    ASSERT_TRUE(b2);
    EXPECT_NE(b2, b);
    EXPECT_EQ(static_cast<BlobData*>(b2.get())->payload, "b");
    EXPECT_EQ(BlobData::serialized, 2);
    EXPECT_EQ(project->getDataWrapper(c->getObjectId(), false), c);
    EXPECT_NE(project->getDataWrapper(a->getObjectId(), false), a);
}

TEST_F(ProjectCacheTest, PreviewIsNeverWrittenByEviction)
{
    auto p = blob(20000, "preview", "/img/a.png", dr_preview);
    project->setData(p, false);
    ASSERT_TRUE(project->getHeader(p->getObjectId(), false)->needsResaving());
    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 0);
    EXPECT_EQ(project->getMemoryUsage(), 0);
}

TEST_F(ProjectCacheTest, StoringUnderACachedIdReplacesTheObjectAndItsSize)
{
    auto first = blob(100);
    project->setData(first, false);
    auto second = std::make_shared<BlobData>();
    second->size = 300;
    second->setObjectId(first->getObjectId());
    second->setSourceId("/img/a.png");
    project->setData(second, false);
    EXPECT_EQ(project->getDataWrapper(first->getObjectId(), false), second);
    EXPECT_EQ(project->getMemoryUsage(), 300);
    project->setData(second, false); // the same object again counts once
    EXPECT_EQ(project->getMemoryUsage(), 300);
}

TEST_F(ProjectCacheTest, AccessQueueStaysProportionalToTheCache)
{
    auto a = blob(100);
    project->setData(a, false);
    for (int i = 0; i < 20000; ++i)
        project->getDataWrapper(a->getObjectId(), false);
    EXPECT_LE(project->queueLength(), 4u * 1 + 1024);
    // Recency still works after the queue was rebuilt.
    auto b = blob(100);
    project->setData(b, false);
    project->getDataWrapper(a->getObjectId(), false);
    project->checkCache(150, false);
    EXPECT_EQ(project->getDataWrapper(a->getObjectId(), false), a);
    EXPECT_EQ(project->getMemoryUsage(), 100);
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(ProjectCacheTest, FailedWriteBackKeepsObjectAndOldHeader)
{
    auto b = blob(20000, "keep me");
    project->setData(b, false);
    std::string id = b->getObjectId();
    auto header = project->getHeader(id, false);
    BlobData::failSerialize = 1;
    project->clearCaches();

    EXPECT_TRUE(logger.has("core|Error while saving data [" + id + "]"));
    EXPECT_EQ(project->getHeader(id, false), header);
    EXPECT_FALSE(header->isArchived());
    EXPECT_TRUE(header->needsResaving());
    EXPECT_FALSE(project->getHeader("", false));
    EXPECT_EQ(project->getMemoryUsage(), 20000);
    EXPECT_EQ(project->getDataWrapper(id, false), b);

    // The next eviction tries again.
    BlobData::failSerialize = 0;
    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 1);
    EXPECT_TRUE(header->isArchived());
    EXPECT_EQ(project->getMemoryUsage(), 0);
    testing::internal::CaptureStdout();
    project.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ProjectCacheTest, UnsavedObjectStaysUnsavedWhenItCannotBeWritten)
{
    project->setData(blob(20000), false);
    BlobData::failSerialize = 1;
    project->clearCaches();
    testing::internal::CaptureStdout();
    project.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AAAAA, unsaved data!\n");
}

TEST_F(ProjectCacheTest, EvictionOfObjectWhoseHeaderIsGoneDropsIt)
{
    auto b = blob(20000);
    project->setData(b, false);
    project->rejectChanges(); // drops the new (modified) header
    ASSERT_FALSE(project->getHeader(b->getObjectId(), false));
    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 0);
    EXPECT_EQ(project->getMemoryUsage(), 0);
    EXPECT_FALSE(project->getHeader("", false));
}

TEST_F(ProjectCacheTest, LoadFailureCachesNothing)
{
    auto b = blob(500, "payload");
    project->setData(b, false);
    std::string id = b->getObjectId();
    project->clearCaches();

    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        BlobData::failDeserialize = mode;
        EXPECT_FALSE(project->getDataWrapper(id, false));
        EXPECT_EQ(project->getMemoryUsage(), 0);
        EXPECT_TRUE(logger.has("storage|Data object [" + id + "] couldn't be loaded"));
    }
    BlobData::failDeserialize = 0;

    // A serialization folder that cannot be entered is a load failure, not a read elsewhere.
    OxConfiguration elsewhere;
    elsewhere.setParameter<std::string>("core", "serialize_to", path("missing") + "/");
    project->setConfig(elsewhere);
    EXPECT_FALSE(project->getDataWrapper(id, false));
    EXPECT_EQ(project->getMemoryUsage(), 0);
    EXPECT_EQ(BlobData::deserialized, 0);
    project->setConfig(config(""));

    // A missing data file and an unknown type are load failures too.
    auto header = project->getHeader(id, false);
    std::string file = header->getProperty<std::string>("value");
    ASSERT_EQ(unlink(path("proj/" + file).c_str()), 0);
    EXPECT_FALSE(project->getDataWrapper(id, false));

    auto unknown = std::make_shared<XalDataHeader>();
    unknown->setObjectId("mystery_1");
    unknown->setSourceId("/img/a.png");
    unknown->setTypeName("mystery");
    unknown->setProperty<std::string>("value", "x.bin");
    project->addHeader(unknown, false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(project->getDataWrapper("mystery_1", false));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(logger.has("storage|Data object [mystery_1] couldn't be loaded"));
    EXPECT_EQ(project->getMemoryUsage(), 0);
}

TEST_F(ProjectCacheTest, ReadingADataFileDoesNotHoldTheProject)
{
    // A data file whose reading blocks (a network folder, a named pipe): everyone else keeps
    // working with the project meanwhile.
    auto b = blob(500, "payload");
    project->setData(b, false);
    std::string id = b->getObjectId();
    project->clearCaches();

    BlobData::holdDeserialize = true;
    DataPtr loaded;
    std::thread reader([&] { loaded = project->getDataWrapper(id, false); });
    for (int i = 0; i < 5000 && !BlobData::deserializeHeld; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(BlobData::deserializeHeld);
    std::atomic<bool> answered{false};
    std::thread other([&] {
        project->getSourceIds();
        project->getHeader(id, false);
        answered = true;
    });
    for (int i = 0; i < 2000 && !answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answered);
    BlobData::holdDeserialize = false;
    reader.join();
    other.join();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::static_pointer_cast<BlobData>(loaded)->payload, "payload");
    EXPECT_EQ(project->getDataWrapper(id, false), loaded); // cached as usual
    EXPECT_EQ(BlobData::deserialized, 1);
}

TEST_F(ProjectCacheTest, WritingASmallResultsDataFileDoesNotHoldTheProject)
{
    // A run's small result is written at once, and its file synced to the disk: everyone else
    // keeps working with the project meanwhile (the window reloads its pages while a run goes).
    std::atomic<bool> writing{false};
    std::atomic<bool> answered{false};
    BlobData::onSmallSerialize = [&] {
        writing = true;
        for (int i = 0; i < 5000 && !answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto b = blob(500, "result");
    std::thread runner([&] { project->setResult("ticket", b); });
    for (int i = 0; i < 5000 && !writing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(writing);
    std::thread other([&] {
        project->getSourceIds();
        project->getMemoryUsage();
        answered = true;
    });
    for (int i = 0; i < 2000 && !answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answered);
    runner.join();
    other.join();
    BlobData::onSmallSerialize = nullptr;
    // Filed as ever: current, cached, its file written once.
    auto header = project->getHeader(b->getObjectId(), false);
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->needsResaving());
    EXPECT_EQ(BlobData::serialized, 1);
    EXPECT_EQ(project->getDataWrapper(b->getObjectId(), false), b);
    EXPECT_EQ(project->getProperDataFromFamily("/img/a.png", "blob", dr_prod), b->getObjectId());
}

TEST_F(ProjectCacheTest, AnIdHoldingAPathWritesNothingOutsideTheProject)
{
    // With a folder in the project that matches the id's first part, the file name built from the
    // id would lead out of the project folder.
    ASSERT_EQ(mkdir(path("proj/a.png_blob_1").c_str(), 0770), 0);
    auto b = blob(500, "payload");
    b->setObjectId("blob_1/../../outside");
    project->setData(b, false);
    EXPECT_NE(access(path("outside.blob").c_str(), F_OK), 0);
    EXPECT_TRUE(logger.has("core|Error while saving data [blob_1/../../outside]"));
    project->clearCaches();
    EXPECT_NE(access(path("outside.blob").c_str(), F_OK), 0);
}

TEST_F(ProjectCacheTest, UnreachableFolderWritesNothingElsewhere)
{
    OxConfiguration c;
    c.setParameter<std::string>("core", "serialize_to", path("missing") + "/");
    project->setConfig(c);

    auto b = blob(100, "small");
    project->setData(b, false);
    std::string id = b->getObjectId();
    EXPECT_EQ(BlobData::serialized, 0);
    EXPECT_TRUE(logger.has("core|Error while saving data [" + id + "]"));
    // Kept for a later write instead.
    auto header = project->getHeader(id, false);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->needsResaving());
    EXPECT_FALSE(header->hasProperty("value"));

    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 0);
    EXPECT_EQ(project->getDataWrapper(id, false), b);

    // Once the folder exists the object is written there.
    ASSERT_EQ(mkdir(path("missing").c_str(), 0770), 0);
    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 1);
    auto written = project->getHeader(id, false);
    EXPECT_EQ(access(path("missing/" + written->getProperty<std::string>("value")).c_str(), F_OK), 0);
}

TEST_F(ProjectCacheTest, CreateDataFromHeader)
{
    EXPECT_FALSE(project->createDataFromHeader(std::make_shared<XalDataHeader>()));
    auto b = blob(100, "x");
    project->setData(b, false);
    auto header = project->getHeader(b->getObjectId(), false);
    testing::internal::CaptureStdout();
    EXPECT_THROW(project->createDataFromHeader(header), OxError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "throw in create data from header\n");
    project->clearCaches();
    DataPtr made = project->createDataFromHeader(project->getHeader(b->getObjectId(), false));
    ASSERT_TRUE(made);
    EXPECT_EQ(static_cast<BlobData*>(made.get())->payload, "x");
    EXPECT_EQ(project->getMemoryUsage(), 0); // not cached
}

TEST_F(ProjectCacheTest, StoringWithoutSerializationFolderFails)
{
    project->setConfig(OxConfiguration());
    testing::internal::CaptureStdout();
    EXPECT_THROW(project->setData(blob(10), false), OxError);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(project->getMemoryUsage(), 0);
}

// ---- results ---------------------------------------------------------------------------------------

TEST_F(ProjectCacheTest, ResultReplacesOlderDataOfItsTypeAndRole)
{
    std::string const family = "/img/f.png";
    auto prod = blob(100, "p", family, dr_prod);
    auto preview = blob(100, "v", family, dr_preview);
    project->setData(prod, false);
    project->setData(preview, false);

    // A new preview archives only the older preview.
    auto preview2 = blob(100, "v2", family, dr_preview);
    project->setResult("job_1", preview2);
    EXPECT_TRUE(project->getHeader(preview->getObjectId(), false)->isArchived());
    EXPECT_FALSE(project->getHeader(prod->getObjectId(), false)->isArchived());
    EXPECT_EQ(project->getProperDataFromFamily(family, "blob", dr_preview), preview2->getObjectId());

    // A production result archives the older production datum and the preview.
    auto prod2 = blob(100, "p2", family, dr_prod);
    project->setResult("job_2", prod2);
    EXPECT_TRUE(project->getHeader(prod->getObjectId(), false)->isArchived());
    EXPECT_TRUE(project->getHeader(preview2->getObjectId(), false)->isArchived());
    EXPECT_EQ(project->getProperDataFromFamily(family, "blob", dr_prod), prod2->getObjectId());

    // The family's current datum stored again changes nothing.
    int64_t used = project->getMemoryUsage();
    auto header = project->getHeader(prod2->getObjectId(), false);
    project->setResult("job_3", prod2);
    EXPECT_EQ(project->getMemoryUsage(), used);
    EXPECT_EQ(project->getHeader(prod2->getObjectId(), false), header);
    EXPECT_FALSE(header->isArchived());
}

TEST_F(ProjectCacheTest, LateResultOfARemovedTestImageIsDropped)
{
    std::string const family = "/img/f.png";
    auto prod = blob(100, "p", family, dr_prod);
    project->setData(prod, false);
    project->setData(blob(100, "other", "/img/g.png", dr_prod), false);
    ASSERT_TRUE(project->trackData(prod->getObjectId()));
    project->removeTracked();
    ASSERT_EQ(project->getSourceIds(), std::list<std::string>{"/img/g.png"});

    // A job that was still running during the removal stores its result afterwards.
    auto late = blob(100, "late", family, dr_prod);
    project->setResult("job_1", late);
    EXPECT_EQ(project->getSourceIds(), std::list<std::string>{"/img/g.png"});
    EXPECT_TRUE(project->getSourceDataIds(family, dr_prod).empty());
    EXPECT_FALSE(project->getHeader(late->getObjectId(), false));
    EXPECT_TRUE(logger.mentions("Result [" + late->getObjectId() + "] is dropped: its family [" + family
                                + "] was removed"));
}

TEST_F(ProjectCacheTest, ResultThatCannotBeStoredLeavesTheFamilyAsItWas)
{
    std::string const family = "/img/f.png";
    auto prod = blob(100, "p", family, dr_prod);
    project->setData(prod, false);
    project->setConfig(OxConfiguration()); // no serialization folder any more

    auto prod2 = blob(100, "p2", family, dr_prod);
    testing::internal::CaptureStdout();
    EXPECT_THROW(project->setResult("job_1", prod2), OxError);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(project->getHeader(prod->getObjectId(), false)->isArchived());
    EXPECT_EQ(project->getProperDataFromFamily(family, "blob", dr_prod), prod->getObjectId());
    EXPECT_FALSE(project->getHeader(prod2->getObjectId(), false));
}

// ---- threads ---------------------------------------------------------------------------------------

TEST_F(ProjectCacheTest, ConcurrentStoresAndFetchesStayWithinTheBound)
{
    project = makeProject("150");
    const int threads = 4, perThread = 12;
    std::vector<std::vector<std::string>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto b = blob(40 * MB, "t" + std::to_string(t) + "_" + std::to_string(i));
                project->setData(b, false);
                ids[t].push_back(b->getObjectId());
                DataPtr again = project->getDataWrapper(ids[t][i / 2], false);
                EXPECT_TRUE(again);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_LE(project->getMemoryUsage(), 150 * MB);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            DataPtr d = project->getDataWrapper(ids[t][i], false);
            ASSERT_TRUE(d);
            EXPECT_EQ(static_cast<BlobData*>(d.get())->payload,
                      "t" + std::to_string(t) + "_" + std::to_string(i));
        }
    }
}

TEST_F(ProjectCacheTest, ConcurrentResultsLeaveOneCurrentDatumPerTypeAndRole)
{
    // Each result archives the family's current datum and takes its place in one step, so racing
    // jobs can never leave two current data of a type behind.
    std::string const family = "/img/race.png";
    const int threads = 4, perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                DataRole role = (i + t) % 3 == 0 ? dr_preview : dr_prod;
                project->setResult("job_" + std::to_string(t), blob(100, "r", family, role));
            }
        });
    }
    for (auto& w : workers)
        w.join();
    int current = 0;
    for (auto const& id : project->getSourceDataIds(family, dr_prod))
        current += project->getTypeName(id) == "blob";
    int previews = static_cast<int>(project->getSourceDataIds(family, dr_preview).size());
    EXPECT_EQ(current, 1);
    EXPECT_LE(previews, 1);
}

// ---- write-back outside the project lock -----------------------------------------------------------

TEST_F(ProjectCacheTest, ThreadsWriteWhatTheyEvictSideBySideWithoutHoldingTheProject)
{
    DataPtr x1, x2;
    std::tie(x1, x2) = twoLargeObjects("x1", "x2");
    // Each of two threads stores 60 MB and so evicts one of x1 and x2; both writes wait for each
    // other inside serialize, which only works when neither holds a lock the other needs.
    WriteGate gate(2);
    BlobData::onSerialize = [&] { gate.enter(); };
    std::vector<DataPtr> stored{blob(60 * MB, "y1"), blob(60 * MB, "y2")};
    std::vector<std::thread> threads;
    for (auto const& y : stored)
        threads.emplace_back([&, y] { project->setData(y, false); });
    for (auto& t : threads)
        t.join();
    BlobData::onSerialize = nullptr;
    EXPECT_EQ(gate.mostInside(), 2);
    EXPECT_EQ(BlobData::serialized, 2);
    // Written when setData returned: both load back from their files.
    for (auto const& x : {x1, x2}) {
        auto header = project->getHeader(x->getObjectId(), false);
        ASSERT_TRUE(header);
        EXPECT_FALSE(header->needsResaving());
        EXPECT_TRUE(projFileExists(header->getProperty<std::string>("value")));
    }
    EXPECT_EQ(project->getMemoryUsage(), 120 * MB);
}

TEST_F(ProjectCacheTest, ObjectBeingWrittenIsHandedOutAndWrittenOnce)
{
    auto x = blob(20000, "x");
    project->setData(x, false);
    std::string const id = x->getObjectId();
    WriteGate gate(99);
    BlobData::onSerialize = [&] { gate.enter(); };
    std::thread writer([&] { project->clearCaches(); });
    ASSERT_TRUE(gate.waitForWriter());

    // While its file is written the project stays usable, and the object itself comes back.
    EXPECT_EQ(project->getDataWrapper(id, false), x);
    EXPECT_EQ(BlobData::deserialized, 0);
    EXPECT_EQ(project->getMemoryUsage(), 20000);
    project->setData(blob(10, "small"), false);

    // Another clearCaches returns only once the write in progress has been filed.
    std::atomic<bool> cleared{false};
    std::thread second([&] {
        project->clearCaches();
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared);
    gate.release();
    writer.join();
    second.join();
    BlobData::onSerialize = nullptr;

    EXPECT_EQ(BlobData::serialized, 2); // x once, and the small object when it was stored
    auto header = project->getHeader(id, false);
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->needsResaving());
    EXPECT_EQ(project->getMemoryUsage(), 0);
    DataPtr loaded = project->getDataWrapper(id, false);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded, x);
    EXPECT_EQ(static_cast<BlobData*>(loaded.get())->payload, "x");
    project->clearCaches();
    EXPECT_EQ(BlobData::serialized, 2);
}

TEST_F(ProjectCacheTest, DataArchivedWhileBeingWrittenStaysArchivedAndOutOfItsFamily)
{
    std::string const family = "/img/f.png";
    auto r = blob(20000, "r", family, dr_prod);
    project->setResult("job_1", r);
    std::string const id = r->getObjectId();
    WriteGate gate(99);
    BlobData::onSerialize = [&] { gate.enter(); };
    std::thread writer([&] { project->clearCaches(); });
    ASSERT_TRUE(gate.waitForWriter());
    project->removeHeader(id, false);
    gate.release();
    writer.join();
    BlobData::onSerialize = nullptr;

    EXPECT_EQ(BlobData::serialized, 1);
    auto header = project->getHeader(id, false);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->isArchived());
    EXPECT_TRUE(header->hasProperty("value"));
    EXPECT_EQ(project->getProperDataFromFamily(family, "blob", dr_prod), "");
    EXPECT_EQ(project->getDataSetWrapper(family)->idsByType.count("blob"), 0u);
}

} // namespace
