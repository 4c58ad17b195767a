// The runtime facade: its defaults, project life cycle, last-error texts and exports. Most tests
// run the facade with an empty algorithms folder; one uses the engine's test plug-ins to hold a
// run open. The run with the reference plug-ins is in endtoend_test.cpp.

#include "csvdatastorage.h"
#include "engine_plugins/enginetypes.h"
#include "filefaults.h"
#include "heldclock.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfigurationmanager.h"
#include "oxpfiles.h"
#include "oxpownfiles.h"
#include "oxpdatafactory.h"
#include "oxpdigest.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "oxpprocessingcore.h"
#include "testlog.h"
#include "testutil.h"
#include "xalruntime.h"
#include "xmldatastorage.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

using namespace Orvex;
using Orvex::Kernel::OxProject;
using xaltest::clearLog;
using xaltest::collectLog;
using xaltest::countLog;

namespace {

bool exists(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/// A datum of `type` in `family` with the given value and role.
std::shared_ptr<XalDataHeader> valueHeader(std::string const& id, std::string const& family,
                                           std::string const& type, std::string const& value, DataRole role)
{
    auto h = std::make_shared<XalDataHeader>();
    h->setObjectId(id);
    h->setSourceId(family);
    h->setTypeName(type);
    h->setDataRole(role);
    h->properties["value"] = value;
    return h;
}

/// A production image of `type` whose data file is `value`.
std::shared_ptr<XalDataHeader> imageHeader(std::string const& id, std::string const& family,
                                           std::string const& type, std::string const& value)
{
    auto h = valueHeader(id, family, type, value, dr_prod);
    h->properties["metadata:tags"] = ";image";
    return h;
}

/// A raw image type that imports "png" files, as a plug-in's data type would.
class PngRawImage : public enginetest::EngineScalar {
public:
    PngRawImage() : EngineScalar("rawimage", "image") {}
    std::string supportedFileExt() override { return "png"; }
    OxDataWrapper<void>* newInstance() override { return new PngRawImage(); }
};

class ImportTypes : public OxAlgorithm {
public:
    ImportTypes() : OxAlgorithm("runtime_test_types") {}
    void prepare() override { mockedInputs["rawimage"] = std::make_shared<PngRawImage>(); }
    void run() override {}
};

/// Registers the png raw image with the facade's data factory.
void enablePngImport(XalRuntime& rt)
{
    ImportTypes types;
    types.prepare();
    rt.getCore()->getAlgorithmManager()->getDataFactory()->registerAlgorithm(&types);
}

/// Makes "blob" (xaltest::FileData, ".dat" files) a type of the facade's data factory, so that
/// the project knows the files it names.
class BlobTypes : public OxAlgorithm {
public:
    explicit BlobTypes(std::list<std::string> names) : OxAlgorithm("runtime_test_blobs"), names(std::move(names)) {}
    void prepare() override
    {
        for (auto const& name : names)
            mockedInputs[name] = std::make_shared<xaltest::FileData>(name);
    }
    void run() override {}
    std::list<std::string> names;
};

void enableBlobFiles(XalRuntime& rt, std::list<std::string> names = {"blob"})
{
    BlobTypes types(std::move(names));
    types.prepare();
    rt.getCore()->getAlgorithmManager()->getDataFactory()->registerAlgorithm(&types);
}

/// The live headers that the project file records, by id.
std::map<std::string, XalDataHeader> recordedIn(std::string const& file)
{
    Storage::XmlDataStorage xml(nullptr, nullptr);
    xml.connect(file, false, true);
    std::map<std::string, XalDataHeader> recorded;
    for (auto const& id : xml.getDataIds())
        recorded[id] = *xml.read(id);
    return recorded;
}

/// "<id> <- <input>" for every input that a header recorded in the file names and the file does
/// not record (a rescaled value's unscaled form, under its own type, is never stored).
std::vector<std::string> unfoundedIn(std::map<std::string, XalDataHeader> const& recorded)
{
    std::vector<std::string> unfounded;
    for (auto const& r : recorded) {
        for (auto const& p : r.second.properties) {
            if (p.first.rfind("history:inputs:", 0) != 0 || p.first == "history:inputs:" + r.second.getProperty<std::string>("type_name"))
                continue;
            if (!recorded.count(p.second))
                unfounded.push_back(r.first + " <- " + p.second);
        }
    }
    return unfounded;
}

/// A computed result of the photograph's family (xaltest::FileData) made from the given inputs.
std::shared_ptr<xaltest::FileData> madeResult(std::string const& type, std::string const& id, std::string const& photo,
                                              std::size_t bytes, std::map<std::string, std::string> const& inputs)
{
    auto result = std::make_shared<xaltest::FileData>(type, id, photo, bytes);
    result->getHistory().algorithm_name = "runtime_test_step";
    result->getHistory().inputs = inputs;
    return result;
}

class Runtime : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        ::mkdir("algorithms", 0770);
        ::mkdir("proj", 0770);
    }
};

} // namespace

TEST_F(Runtime, FreshFacadeDefaults)
{
    XalRuntime rt;
    EXPECT_EQ(XalRuntime::getInstance(), &rt);
    EXPECT_EQ(rt.getLastError(), "");
    EXPECT_EQ(rt.getConfiguration(), rt.getPtrConfiguration());
    OxConfiguration def = rt.getCore()->getConfigurationManager()->getConfiguration("default");
    EXPECT_EQ(def.getParameterString("core", "serialize_image_format"), "jpg");
    EXPECT_EQ(def.getParameter<int>("core", "thread_pool_size"), 2);
    EXPECT_EQ(rt.getCoreJobsRunning(), 0);
    EXPECT_TRUE(exists("xal.log"));
}

TEST_F(Runtime, FailedStartFreesWhatItBuiltAndLogsWhy)
{
    // A plug-in that hands over a null prototype makes the algorithm manager throw.
    std::string const plugin = std::string(XAL_TEST_PLUGIN_ROOT) + "/loader_plugins/liblp_nullproto.so";
    if (!exists(plugin))
        GTEST_SKIP() << "the loader's test plug-ins are not built";
    ASSERT_EQ(::symlink(plugin.c_str(), "algorithms/libnullproto.so"), 0);
    // The text names the library, so that the user knows which file to remove.
    std::string const reason = "VERY WRONG behavior! Algo [lp_nullproto] messed up! (plug-in library "
                               + dir() + "/algorithms/libnullproto.so)\nThe program will close. Remove that file from the algorithms folder (or fix the plug-in) and start the program again.";
    testing::internal::CaptureStdout();
    EXPECT_EQ(xaltest::thrownText([] { XalRuntime rt; }), reason);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(XalRuntime::getInstance(), nullptr);
    std::string logged = reason; // a log line holds no line break
    std::replace(logged.begin(), logged.end(), '\n', ' ');
    EXPECT_NE(xaltest::readFile("xal.log").find(logged), std::string::npos);

    ASSERT_EQ(::unlink("algorithms/libnullproto.so"), 0);
    XalRuntime rt;
    EXPECT_EQ(XalRuntime::getInstance(), &rt);
}

TEST_F(Runtime, OperationsWithoutProjectFailWithNoActiveProject)
{
    XalRuntime rt;
    std::unique_ptr<Kernel::OxExecutionRoadMap> roadmap(rt.createRoadmap());
    ASSERT_NE(roadmap, nullptr);
    EXPECT_EQ(roadmap->getProject(), nullptr);
    EXPECT_EQ(rt.getLastError(), "No active project");

    rt.createProject(dir() + "/proj");
    EXPECT_FALSE(rt.loadProject(dir() + "/missing-folder"));
    std::string failure = rt.getLastError();
    EXPECT_EQ(failure, "(" + dir() + "/missing-folder/project.xml) can't be loaded or does not exist.");
    EXPECT_EQ(rt.getProject(), nullptr);
    XalRuntime::getInstance(); // nothing clears the last error on success
    EXPECT_EQ(rt.getLastError(), failure);
}

TEST_F(Runtime, CreateSaveLoadKeepsHeadersAndSetsSerializeTo)
{
    {
        XalRuntime rt;
        ASSERT_TRUE(rt.createProject("proj")) << rt.getLastError();
        EXPECT_TRUE(exists(dir() + "/proj/project.xml"));
        // Relative folders are taken against the start folder and stored absolute.
        EXPECT_EQ(rt.getConfiguration()->getParameterString("core", "serialize_to"), dir() + "/proj/");
        rt.getProject()->addHeader(imageHeader("mask_1", "/img/a.jpg", "maskimage", "mask_1.png"), false);
        EXPECT_TRUE(rt.saveChanges()) << rt.getLastError();
        EXPECT_EQ(rt.getDataImageFilename("mask_1"), dir() + "/proj/mask_1.png");
        EXPECT_EQ(rt.getDataImageFilename("nope"), "");
        EXPECT_EQ(rt.getDataRoles({"mask_1", "nope"}), (std::set<std::string>{"", "maskimage"}));
    }
    XalRuntime rt;
    ASSERT_TRUE(rt.loadProject(dir() + "/proj")) << rt.getLastError();
    ASSERT_NE(rt.getProject()->getHeader("mask_1", false), nullptr);
    EXPECT_EQ(rt.getProject()->getTypeName("mask_1"), "maskimage");
}

// Ids made after a project is opened repeat none that it or its folder holds, though another
// program made them in this very second or with its clock ahead: its data, and the files in its
// folder named as the program names its data files (of a datum archived since, say).
TEST_F(Runtime, IdsMadeAfterOpeningRepeatNoneTheProjectHolds)
{
    std::time_t const now = 1800000000;
    using xaltest::idDigits;
    struct Case {
        char const* what;
        std::string datum;
        std::string file; // in the project folder
        std::string last; // the greatest id part the project holds
    } const cases[] = {
        {"its data", "maskimage_" + idDigits(now, 30), "", idDigits(now, 30)},
        {"its data, of a clock ahead", "maskimage_" + idDigits(now + 86400, 3), "", idDigits(now + 86400, 3)},
        {"a file of its folder", "maskimage_" + idDigits(now, 30), "a.jpg_maskimage_" + idDigits(now + 40, 2) + ".png",
         idDigits(now + 40, 2)},
        {"a thumbnail", "maskimage_" + idDigits(now, 30), "_maskimage_" + idDigits(now, 900) + ".bmp", idDigits(now, 900)},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = dir() + "/held" + std::to_string(++n);
        xaltest::HeldIdClock const still(now);
        {
            XalRuntime first;
            ASSERT_TRUE(first.createProject(folder)) << first.getLastError();
            first.getProject()->addHeader(imageHeader(c.datum, "/img/a.jpg", "maskimage", c.datum + ".png"), false);
            ASSERT_TRUE(first.saveChanges()) << first.getLastError();
        }
        if (!c.file.empty())
            xaltest::writeFile(folder + "/" + c.file, "made by the first program");
        Kernel::OxHelper::restartObjectIds(); // the second program
        XalRuntime second;
        ASSERT_TRUE(second.loadProject(folder)) << second.getLastError();
        for (char const* prefix : {"maskimage", "rawimage", "job"})
            EXPECT_GT(Kernel::OxHelper::generatedIdPart(Kernel::OxHelper::generateObjectId(prefix)), c.last) << prefix;
    }
}

TEST_F(Runtime, FailedSaveIsNotReportedAsSuccess)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    rt.getProject()->addHeader(imageHeader("mask_1", "/img/a.jpg", "maskimage", "mask_1.png"), false);
    // The project folder turns into a plain file: nothing can be written there, whoever we are.
    ASSERT_EQ(std::system(("rm -rf '" + dir() + "/proj'").c_str()), 0);
    xaltest::writeFile(dir() + "/proj", "not a folder");
    EXPECT_FALSE(rt.saveChanges());
    // With its cause: the user reads this text.
    EXPECT_EQ(rt.getLastError(), "(" + dir() + "/proj/project.xml) was not saved properly! (" + dir()
                                     + "/proj/project.xml) cannot be read: Not a directory.");
    ::unlink((dir() + "/proj").c_str());
    ::mkdir((dir() + "/proj").c_str(), 0770);
    EXPECT_TRUE(rt.saveChanges());
}

// A save writes the data files of results still held in memory before project.xml records them;
// one that cannot be written fails the save, stays out of project.xml and leaves the result it
// replaced current there, file and all, until a later save writes it.
TEST_F(Runtime, AResultWhoseFileCannotBeWrittenFailsTheSaveAndReplacesNothingOnDisk)
{
    XalRuntime rt;
    enableBlobFiles(rt);
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    OxProject* project = rt.getProject();
    std::string const folder = dir() + "/proj/";
    project->setResult("job", std::make_shared<xaltest::FileData>("blob", "blob_0000first", "/img/a.jpg", 20000));
    ASSERT_TRUE(rt.saveChanges());
    EXPECT_TRUE(exists(folder + "a.jpg_blob_0000first.dat"));
    EXPECT_NE(xaltest::readFile(folder + "project.xml").find("<value>a.jpg_blob_0000first.dat</value>"), std::string::npos);
    {
        xaltest::FileSizeLimit full(10000);
        project->setResult("job", std::make_shared<xaltest::FileData>("blob", "blob_000second", "/img/a.jpg", 20000));
        EXPECT_FALSE(rt.saveChanges());
        EXPECT_EQ(rt.getLastError(), "The data file of [blob_000second] could not be written: the disk is full");
    }
    std::string xml = xaltest::readFile(folder + "project.xml");
    EXPECT_NE(xml.find("<data id=\"blob_0000first\">"), std::string::npos);
    EXPECT_EQ(xml.find("blob_000second"), std::string::npos);
    EXPECT_TRUE(exists(folder + "a.jpg_blob_0000first.dat"));
    EXPECT_FALSE(exists(folder + "a.jpg_blob_000second.dat"));

    // With room again the next save writes it, and the older result goes.
    ASSERT_TRUE(rt.saveChanges());
    xml = xaltest::readFile(folder + "project.xml");
    EXPECT_NE(xml.find("<value>a.jpg_blob_000second.dat</value>"), std::string::npos);
    EXPECT_EQ(xml.find("blob_0000first"), std::string::npos);
    EXPECT_TRUE(exists(folder + "a.jpg_blob_000second.dat"));
    EXPECT_FALSE(exists(folder + "a.jpg_blob_0000first.dat"));
    ASSERT_TRUE(rt.loadProject(dir() + "/proj"));
    EXPECT_EQ(rt.getProject()->getProperDataFromFamily("/img/a.jpg", "blob", dr_prod), "blob_000second");
}

// The files of a replaced result (its data file and thumbnail) go with the save that archives
// it, not before, and not when that save fails; an imported photograph is never removed.
TEST_F(Runtime, ArchivedResultsFilesGoOnlyOnceTheirArchivingIsSaved)
{
    XalRuntime rt;
    enableBlobFiles(rt);
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    OxProject* project = rt.getProject();
    std::string const folder = dir() + "/proj/";
    std::string const photo = dir() + "/a.jpg";
    xaltest::writeFile(photo, "photograph");
    project->addHeader(imageHeader("photo", photo, "rawimage", photo), false);
    for (int i = 0; i < 300; ++i) // project.xml larger than a data file
        project->addHeader(valueHeader("filler" + std::to_string(i), "/img/f.jpg", "value" + std::to_string(i),
                                       std::to_string(i), dr_prod),
                           false);
    project->setResult("job", std::make_shared<xaltest::FileData>("blob", "blob_0000first", photo, 20000));
    ASSERT_TRUE(rt.saveChanges());
    // Its thumbnail, as the thumbnail thread writes it: on the project folder's record.
    std::string error;
    ASSERT_TRUE(project->ownFiles().write("blob_0000first", "_blob_0000first.bmp", "thumbnail", 9, error)) << error;
    ASSERT_GT(xaltest::readFile(folder + "project.xml").size(), 30000u);

    project->setResult("job", std::make_shared<xaltest::FileData>("blob", "blob_000second", photo, 20000));
    EXPECT_TRUE(exists(folder + "a.jpg_blob_0000first.dat")); // archived in memory only
    {
        xaltest::FileSizeLimit full(25000); // the data file fits, project.xml does not
        EXPECT_FALSE(rt.saveChanges());
    }
    EXPECT_TRUE(exists(folder + "a.jpg_blob_000second.dat"));
    EXPECT_TRUE(exists(folder + "a.jpg_blob_0000first.dat"));
    EXPECT_TRUE(exists(folder + "_blob_0000first.bmp"));
    ASSERT_TRUE(rt.saveChanges());
    EXPECT_FALSE(exists(folder + "a.jpg_blob_0000first.dat"));
    EXPECT_FALSE(exists(folder + "_blob_0000first.bmp"));
    EXPECT_TRUE(exists(folder + "a.jpg_blob_000second.dat"));

    project->removeHeader("photo", false);
    ASSERT_TRUE(rt.saveChanges());
    EXPECT_TRUE(exists(photo));

    // A project whose file still records archived data (saved by an earlier version, which kept
    // no record of the files it wrote): nothing of its folder is removed when it is opened,
    // whatever the records say.
    ::mkdir((dir() + "/old").c_str(), 0770);
    auto record = [](char const* element, char const* id, char const* value) {
        return std::string("<") + element + " id=\"" + id + "\"><object_id>" + id
               + "</object_id><source_id>/img/b.jpg</source_id><type_name>blob</type_name><data_type>dr_prod"
                 "</data_type><value>"
               + value + "</value></" + element + ">";
    };
    xaltest::writeFile(dir() + "/old/project.xml",
                       "<?xml version=\"1.0\"?><orvex-project>" + record("data", "blob_00000kept", "b.jpg_blob_00000kept.dat")
                           + record("old", "blob_00000gone", "b.jpg_blob_00000gone.dat") + record("old", "blob_000shared", "b.jpg_blob_00000kept.dat")
                           + record("old", "blob_00outside", "../b.jpg_blob_00outside.dat") + "</orvex-project>");
    for (char const* name : {"/old/b.jpg_blob_00000kept.dat", "/old/b.jpg_blob_00000gone.dat", "/b.jpg_blob_00outside.dat"})
        xaltest::writeFile(dir() + name, "data");
    ASSERT_TRUE(rt.loadProject(dir() + "/old"));
    EXPECT_TRUE(exists(dir() + "/old/b.jpg_blob_00000gone.dat"));
    EXPECT_TRUE(exists(dir() + "/old/b.jpg_blob_00000kept.dat"));
    EXPECT_TRUE(exists(dir() + "/b.jpg_blob_00outside.dat"));
    EXPECT_EQ(rt.getProject()->getProperDataFromFamily("/img/b.jpg", "blob", dr_prod), "blob_00000kept");
}

// The program removes from the project folder only files on its record of what it wrote there
// (a data file, a thumbnail or the temporary file of a write, of data the project does not hold),
// still as it wrote them: a killed run's leftovers go when the project is opened. Every other file
// stays byte for byte whatever its name and whatever project.xml records: files named as the
// program names its own (a copied-back exported mask, a photograph, the lab type "blob"'s),
// recorded files the user replaced, changed or made a link since, and what a link leads to.
TEST_F(Runtime, OnlyTheProgramsOwnLeftoversLeaveTheProjectFolder)
{
    std::string const folder = dir() + "/proj";
    std::filesystem::remove_all(folder);
    std::filesystem::copy(std::string(XAL_SOURCE_DIR) + "/tests/fixtures/userfiles", folder,
                          std::filesystem::copy_options::recursive);
    ::mkdir((dir() + "/elsewhere").c_str(), 0700);
    xaltest::writeFile(dir() + "/elsewhere/victim.txt", "victim");
    // What an earlier session of the program wrote there before it was killed: file -> datum.
    std::map<std::string, std::string> const written = {
        {"B_osr_0091.jpg_skeletonimage_sxk2rf000.png", "skeletonimage_sxk2rf000"}, // live
        {"_skeletonimage_sxk2rf000.bmp", "skeletonimage_sxk2rf000"},
        {"B_osr_0091.jpg_rootmaskimage_sxk2rd000.png", "rootmaskimage_sxk2rd000"}, // not in project.xml
        {"_rootmaskimage_sxk2rd000.bmp", "rootmaskimage_sxk2rd000"},
        {"B_osr_0091.jpg_croppedimage_sxk2rg000.jpg", "croppedimage_sxk2rg000"}, // replaced by the user
        {"B_osr_0091.jpg_croppedimage_sxk2rh000.jpg", "croppedimage_sxk2rh000"}, // changed by the user
        {"_croppedimage_sxk2ri000.bmp", "croppedimage_sxk2ri000"},               // made a link by the user
    };
    {
        Kernel::OwnFiles earlier(folder);
        for (auto const& w : written) {
            std::string error;
            std::string const content = "the program's " + w.first;
            ASSERT_TRUE(earlier.write(w.second, w.first, content.data(), content.size(), error)) << error;
        }
        // A data file and a save of project.xml, each killed while it was written.
        ASSERT_TRUE(xaltest::killedWrite(earlier, "rootmaskimage_sxk2rj000",
                                         folder + "/B_osr_0091.jpg_rootmaskimage_sxk2rj000.png", Kernel::Replacing::Own));
        ASSERT_TRUE(xaltest::killedWrite(earlier, "", folder + "/project.xml", Kernel::Replacing::Any));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    xaltest::writeFile(folder + "/new.jpg", "the user's own crop");
    ASSERT_EQ(std::rename((folder + "/new.jpg").c_str(), (folder + "/B_osr_0091.jpg_croppedimage_sxk2rg000.jpg").c_str()),
              0);
    xaltest::writeFile(folder + "/B_osr_0091.jpg_croppedimage_sxk2rh000.jpg", "the program's crop, painted on");
    ASSERT_EQ(::unlink((folder + "/_croppedimage_sxk2ri000.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere/victim.txt", (folder + "/_croppedimage_sxk2ri000.bmp").c_str()), 0);

    // Everything there now (a link by what it leads to), but the project's and the record's files
    // and the log.
    auto contents = [&] {
        std::map<std::string, std::string> files;
        for (auto const& entry : std::filesystem::recursive_directory_iterator(dir())) {
            std::string const name = entry.path().string().substr(dir().size() + 1);
            if (entry.is_symlink())
                files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
            else if (entry.is_regular_file() && name != "proj/project.xml" && name != "xal.log"
                     && name != std::string("proj/") + Kernel::OwnFiles::kListName)
                files[name] = xaltest::readFile(entry.path().string());
        }
        return files;
    };
    std::map<std::string, std::string> before = contents();
    std::set<std::string> temporaries;
    for (auto const& file : before)
        if (file.first.find(".tmp-") != std::string::npos && file.second == "half")
            temporaries.insert(file.first);
    ASSERT_EQ(temporaries.size(), 2u);
    for (char const* name : {"plant_rawimage_000000001.jpg", "roots_skeletonimage_2024day01.png",
                             "B_osr_0091.jpg_rootmaskimage_sxk2q9zzz.png", "notes_blob_000000001.txt",
                             "scan_blob_abcdefghi.tiff", "_mine.bmp", "project.xml.tmp-a1b2c3"})
        ASSERT_EQ(before.count(std::string("proj/") + name), 1u) << name;
    auto expectGone = [&](std::set<std::string> const& gone, char const* when) {
        std::map<std::string, std::string> expected = before;
        for (auto const& name : gone)
            expected.erase(name);
        EXPECT_EQ(contents(), expected) << when;
    };

    XalRuntime rt;
    enableBlobFiles(rt, {"rawimage", "croppedimage", "rootmaskimage", "skeletonimage", "blob"});
    ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
    std::set<std::string> gone = temporaries;
    gone.insert({"proj/B_osr_0091.jpg_rootmaskimage_sxk2rd000.png", "proj/_rootmaskimage_sxk2rd000.bmp"});
    expectGone(gone, "opened");

    // A save that takes the archived records out of project.xml removes nothing of the user's (a
    // thumbnail's name of the mask archived now included). The live skeleton archived: its file
    // and thumbnail go with the save. The mask replaced by one that names its file keeps the file.
    rt.getProject()->removeHeader("rootmaskimage_sxk2ra00f", false);
    rt.getProject()->addHeader(imageHeader("rootmaskimage_sxk2rc000", "/photographs/B_osr_0091.jpg", "rootmaskimage",
                                           "B_osr_0091.jpg_rootmaskimage_sxk2ra00f.png"),
                               false);
    rt.getProject()->removeHeader("skeletonimage_sxk2rf000", false);
    ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
    gone.insert({"proj/B_osr_0091.jpg_skeletonimage_sxk2rf000.png", "proj/_skeletonimage_sxk2rf000.bmp"});
    expectGone(gone, "saved");
    EXPECT_EQ(xaltest::readFile(folder + "/project.xml").find("<old"), std::string::npos);
    // What is gone left the record; what stays of the user's is not on it.
    EXPECT_TRUE(rt.getProject()->ownFiles().listed().empty());
}

// A project received from someone else holds a record that names files outside its folder (a
// temporary whose suffix climbs out, a name with "..", an absolute name, a name below a link in the
// folder), each with the true identity of a file of the opener's: opening it removes none of them,
// nor anything else through that record (a leftover of the program's own included), and says once
// why nothing is removed. The same record without the crafted line removes the leftover.
TEST_F(Runtime, ARecordThatNamesFilesOutsideTheFolderRemovesNothing)
{
    std::string const victims = dir() + "/victims";
    ASSERT_EQ(::mkdir(victims.c_str(), 0700), 0);
    // The record's "f" line that a victim's identity gives under `name`.
    auto written = [](std::string const& file, std::string const& name) {
        struct stat st;
        EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
        Kernel::FileIdentity const id = Kernel::fileIdentity(st);
        return "w - someone " + name + "\n"
               + formatText("f - %llu %lld %lld %lld %s\n", id.inode, id.size, id.modifiedNs, id.changedNs, name.c_str());
    };
    std::string climb;
    for (int i = 0; i < 40; ++i)
        climb += "../";
    struct Case {
        char const* what;
        // Prepares the project folder and gives the record's crafted lines (for the victim's path).
        std::function<std::string(std::string const& folder, std::string const& victim)> craft;
    };
    std::vector<Case> const cases = {
        {"the program's own record", [](std::string const&, std::string const&) { return std::string(); }},
        {"a temporary's suffix climbing out beside a folder k.tmp-",
         [&](std::string const& folder, std::string const& victim) {
             EXPECT_EQ(::mkdir((folder + "/k.tmp-").c_str(), 0700), 0);
             return "w /" + climb + victim.substr(1) + " x k\n";
         }},
        {"a temporary's suffix of the writer's length that climbs out",
         [&](std::string const& folder, std::string const& victim) {
             EXPECT_EQ(::mkdir((folder + "/k.tmp-..").c_str(), 0700), 0);
             return "w ../../../victims/" + victim.substr(victim.rfind('/') + 1) + " x k\n";
         }},
        {"a name with ..",
         [&](std::string const&, std::string const& victim) {
             return written(victim, "../victims/" + victim.substr(victim.rfind('/') + 1));
         }},
        {"an absolute name", [&](std::string const&, std::string const& victim) { return written(victim, victim); }},
        {"a name below a link in the folder",
         [&](std::string const& folder, std::string const& victim) {
             EXPECT_EQ(::symlink("../victims", (folder + "/docs").c_str()), 0);
             return written(victim, "docs/" + victim.substr(victim.rfind('/') + 1));
         }},
        {"a temporary of a name with ..",
         [&](std::string const& folder, std::string const& victim) {
             // A file of the opener's named as the temporary of "../victims/thesis.txt" would be.
             xaltest::writeFile(victim + ".tmp-abc123", "the opener's draft");
             (void)folder;
             return "w abc123 x ../victims/" + victim.substr(victim.rfind('/') + 1) + "\n";
         }},
        {"an empty name", [&](std::string const&, std::string const& victim) { return written(victim, "\\e"); }},
        {"a line of another kind", [](std::string const&, std::string const&) { return std::string("x ../victims\n"); }},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = dir() + "/p" + std::to_string(n);
        std::string const victim = victims + "/thesis" + std::to_string(n) + ".txt";
        ++n;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        xaltest::writeFile(folder + "/project.xml", "<?xml version=\"1.0\"?><orvex-project></orvex-project>");
        xaltest::writeFile(victim, "the opener's thesis " + victim);
        {
            // A file the program wrote for a datum the project does not hold: a leftover.
            Kernel::OwnFiles earlier(folder);
            std::string error;
            ASSERT_TRUE(earlier.write("croppedimage_gone", "b.jpg_croppedimage_gone.dat", "data", 4, error)) << error;
        }
        std::string const crafted = c.craft(folder, victim);
        {
            std::ofstream record(folder + "/" + Kernel::OwnFiles::kListName, std::ios::app | std::ios::binary);
            record << crafted;
        }
        std::map<std::string, std::string> victimsBefore;
        for (auto const& entry : std::filesystem::directory_iterator(victims))
            victimsBefore[entry.path().string()] = xaltest::readFile(entry.path().string());

        XalRuntime rt;
        rt.getLogger()->setStream(nullptr);
        ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
        std::map<std::string, std::string> victimsAfter;
        for (auto const& entry : std::filesystem::directory_iterator(victims))
            victimsAfter[entry.path().string()] = xaltest::readFile(entry.path().string());
        EXPECT_EQ(victimsAfter, victimsBefore);
        std::string const notice = rt.getProject()->takeOwnFilesNotice();
        if (crafted.empty()) {
            EXPECT_FALSE(exists(folder + "/b.jpg_croppedimage_gone.dat"));
            EXPECT_EQ(notice, "");
        } else {
            EXPECT_TRUE(exists(folder + "/b.jpg_croppedimage_gone.dat"));
            EXPECT_NE(notice.find("is not the program's record of its files"), std::string::npos) << notice;
            EXPECT_NE(notice.find("1 file(s) (4 bytes)"), std::string::npos) << notice;
            EXPECT_EQ(rt.getProject()->takeOwnFilesNotice(), ""); // told once
        }
    }
}

// A project received as a tar whose record names, each with its true size, modification time and
// digest but another inode and change time (as a copy has), files that the receiver has in the
// folder: a photograph of a public data set copied in (cp -a), a note, a name holding a line end,
// another project's thumbnail. None of them is removed by the record's word: each stays byte for
// byte and the window is told once how many stay. The program's own leftover still goes.
TEST_F(Runtime, AReceivedRecordRemovesNoFileByItsContentAlone)
{
    std::string const folder = dir() + "/received";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    xaltest::writeFile(folder + "/project.xml", "<?xml version=\"1.0\"?><orvex-project></orvex-project>");
    {
        // A file the program wrote for a datum the project does not hold: a leftover.
        Kernel::OwnFiles earlier(folder);
        std::string error;
        ASSERT_TRUE(earlier.write("croppedimage_gone", "b.jpg_croppedimage_gone.dat", "data", 4, error)) << error;
    }
    std::string const photograph = std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    std::map<std::string, std::string> const users = {
        {"B_osr_0091.jpg", xaltest::readFile(photograph)},
        {"note.txt", "the receiver's note"},
        {"two\nlines.txt", "a name holding a line end"},
        {"_rawimage_0other001.bmp", "another project's thumbnail"},
    };
    std::string crafted;
    unsigned long long bytes = 0;
    for (auto const& u : users) {
        std::string const path = folder + "/" + u.first;
        xaltest::writeFile(path, u.second);
        if (u.first == "B_osr_0091.jpg") {
            struct stat st;
            ASSERT_EQ(::stat(photograph.c_str(), &st), 0);
            struct timespec const times[2] = {st.st_atim, st.st_mtim}; // cp -a
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        Kernel::FileIdentity const id = Kernel::fileIdentity(st);
        std::string name = u.first;
        for (std::string::size_type p = name.find('\n'); p != std::string::npos; p = name.find('\n', p))
            name.replace(p, 1, "\\n");
        crafted += "w - nobody_000000000 " + name + "\n"
                   + formatText("f - %llu %lld %lld %lld %s %s\n", id.inode + 7, id.size, id.modifiedNs,
                                id.changedNs - 3, Kernel::fileContentDigest(path).c_str(), name.c_str());
        bytes += u.second.size();
    }
    {
        std::ofstream record(folder + "/" + Kernel::OwnFiles::kListName, std::ios::app | std::ios::binary);
        record << crafted;
    }

    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
    for (auto const& u : users)
        EXPECT_TRUE(xaltest::readFile(folder + "/" + u.first) == u.second) << u.first << " is not as it was";
    EXPECT_FALSE(exists(folder + "/b.jpg_croppedimage_gone.dat"));
    std::string const notice = rt.getProject()->takeOwnFilesNotice();
    EXPECT_NE(notice.find(formatText("names 4 file(s) (%.1f MB)", static_cast<double>(bytes) / 1048576.0)),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("It removes none of them"), std::string::npos) << notice;
    ASSERT_TRUE(rt.saveChanges());
    EXPECT_EQ(rt.getProject()->takeOwnFilesNotice(), ""); // told once
    for (auto const& u : users)
        EXPECT_TRUE(xaltest::readFile(folder + "/" + u.first) == u.second) << u.first << " is not as it was";
}

// A project moved through an archive that keeps whole seconds of the times (GNU tar's default
// format, zip): its files get new inodes, change times and modification times. The program's
// files are still its own by their names, sizes and contents: re-run five times, the folder keeps
// its size, and there is nothing to tell.
TEST_F(Runtime, AProjectMovedByAnArchiveThatKeepsWholeSecondsStaysInStep)
{
    std::string const photo = dir() + "/a.jpg";
    xaltest::writeFile(photo, "photograph");
    int n = 0;
    for (bool rounded : {false, true}) {
        SCOPED_TRACE(rounded ? "zip" : "tar");
        std::string const folder = dir() + "/p" + std::to_string(n++);
        // A result and its thumbnail, as a run and the thumbnail thread write them.
        auto run = [&](OxProject* project, int number) {
            std::string const id = "blob_00000run" + std::to_string(number);
            project->setResult("job", std::make_shared<xaltest::FileData>("blob", id, photo, 3000 + number));
            std::string error;
            std::string const thumbnail = "thumbnail of " + id;
            EXPECT_TRUE(project->ownFiles().write(id, "_" + id + ".bmp", thumbnail.data(), thumbnail.size(), error, true))
                << error;
        };
        std::string moved;
        {
            XalRuntime rt;
            rt.getLogger()->setStream(nullptr);
            enableBlobFiles(rt);
            ASSERT_TRUE(rt.createProject(folder)) << rt.getLastError();
            rt.getProject()->addHeader(imageHeader("rawimage_0000photo", photo, "rawimage", photo), false);
            run(rt.getProject(), 0);
            ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
            moved = xaltest::copyToWholeSeconds(folder, folder + "-moved", rounded);
        }
        ::unlink((moved + "/project.lock").c_str());
        std::set<std::string> const files = xaltest::namesIn(moved);
        XalRuntime rt;
        rt.getLogger()->setStream(nullptr);
        enableBlobFiles(rt);
        ASSERT_TRUE(rt.loadProject(moved)) << rt.getLastError();
        for (int number = 1; number <= 5; ++number) {
            SCOPED_TRACE("re-run " + std::to_string(number));
            run(rt.getProject(), number);
            ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
            std::set<std::string> now = xaltest::namesIn(moved);
            EXPECT_EQ(now.size(), files.size());
            std::string const id = "blob_00000run" + std::to_string(number);
            EXPECT_EQ(now.count("a.jpg_" + id + ".dat"), 1u);
            EXPECT_EQ(now.count("_" + id + ".bmp"), 1u);
        }
        EXPECT_EQ(xaltest::namesIn(moved).count("a.jpg_blob_00000run0.dat"), 0u);
        EXPECT_EQ(rt.getProject()->takeOwnFilesNotice(), "");
    }
}

// Projects saved by the previous version (tests/fixtures/olderversion, as it wrote them; only the
// photographs' folder and a third photograph's records were changed or left out): a rescaled
// value named only its unscaled form and the scale, so a crop or a mask made after it did not take
// it along. Opened now, such a value stays only where the crop, mask and skeleton its trait is made
// from were made before it; the same with a lab's library installed that also produces the network
// area from an input these projects never held (so it made none of their values).
TEST_F(Runtime, ValuesRescaledByTheOlderVersionStayOnlyWithWhatTheyWereMadeFrom)
{
    std::string const plugins = XAL_REFERENCE_PLUGIN_DIR;
    if (!exists(plugins + "/libxal_root_mask_traits.so"))
        GTEST_SKIP() << "no reference plug-ins in " << plugins;
    for (std::string const& name : Orvex::Kernel::OxAlgorithmManager::shippedLibraries())
        ASSERT_EQ(::symlink((plugins + "/" + name).c_str(), ("algorithms/" + name).c_str()), 0) << name;
    std::string const lab = std::string(XAL_TEST_PLUGIN_ROOT) + "/lab_plugins/liblab_greyarea.so";
    std::set<std::string> const mask = {"componentcount", "convexarea", "croppedimage", "croppingrect",
                                        "metricscaleparameter", "networkarea", "networkdepth", "networkperimeter",
                                        "networkwidth", "rawimage", "rootmaskimage", "solidity"};
    std::set<std::string> all = mask;
    all.insert({"averagerootdiameter", "roottipcount", "skeletonimage", "totalrootlength"});
    struct Case {
        char const* fixture;
        std::set<std::string> first, second; // live types of B_osr_0091.jpg and B_osr_0095.jpg
    };
    std::vector<Case> const cases = {
        // Both images scaled and run; then B_osr_0091 cropped: its values went with its mask.
        {"cropped.xml", {"croppingrect", "metricscaleparameter", "rawimage"}, all},
        // Then the network area run again with other segmentation parameters: the lengths and
        // diameters of the first masks go.
        {"remasked.xml", mask, mask},
    };
    for (bool withLab : {false, true}) {
        if (withLab) {
            if (!exists(lab))
                break; // the lab's test plug-ins are not built in this configuration
            ASSERT_EQ(::symlink(lab.c_str(), "algorithms/liblab_greyarea.so"), 0);
        }
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.fixture) + (withLab ? " with the lab's producer" : ""));
            std::string const folder = dir() + "/proj";
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(std::string(XAL_SOURCE_DIR) + "/tests/fixtures/olderversion/" + c.fixture,
                                       folder + "/project.xml");
            XalRuntime rt;
            ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
            OxProject* project = rt.getProject();
            auto liveTypes = [&](std::string const& photo) {
                std::set<std::string> types;
                for (auto const& id : project->getSourceDataIds("/home/lab/exp1/samples/" + photo, dr_prod))
                    types.insert(project->getTypeName(id));
                return types;
            };
            EXPECT_EQ(liveTypes("B_osr_0091.jpg"), c.first);
            EXPECT_EQ(liveTypes("B_osr_0095.jpg"), c.second);
            // What stays goes with a crop set in place of the one it was made with.
            std::string const family = "/home/lab/exp1/samples/B_osr_0095.jpg";
            std::string const area = project->getProperDataFromFamily(family, "networkarea", dr_prod);
            ASSERT_FALSE(area.empty());
            project->removeHeader(project->getProperDataFromFamily(family, "croppingrect", dr_prod), false);
            EXPECT_TRUE(project->getHeader(area, false)->isArchived());
            EXPECT_EQ(liveTypes("B_osr_0095.jpg"), (std::set<std::string>{"metricscaleparameter", "rawimage"}));
        }
    }
}

TEST_F(Runtime, SaveAfterTheProjectFileVanishedOrWasDamagedWritesEveryHeader)
{
    struct Case {
        char const* folder;
        std::function<void(std::string const&)> damage;
    };
    std::vector<Case> const cases = {
        {"removed", [](std::string const& f) { ::unlink(f.c_str()); }},
        {"emptied", [](std::string const& f) { xaltest::writeFile(f, ""); }},
        {"cut-short",
         [](std::string const& f) {
             std::string text = xaltest::readFile(f);
             xaltest::writeFile(f, text.substr(0, text.size() / 2));
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string const folder = dir() + "/" + c.folder;
        {
            XalRuntime rt;
            ASSERT_TRUE(rt.createProject(folder)) << rt.getLastError();
            OxProject* p = rt.getProject();
            for (int i = 0; i < 6; ++i) {
                std::string n = std::to_string(i), family = "/img/" + n + ".jpg";
                p->addHeader(imageHeader("raw_" + n, family, "rawimage", family), false);
                p->addHeader(valueHeader("area_" + n, family, "area", n, dr_prod), false);
                p->addHeader(valueHeader("length_" + n, family, "length", n, dr_prod), false);
            }
            ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
            c.damage(folder + "/project.xml");
            // One family is run again: its new result supersedes the old one.
            p->removeHeader("area_0", false);
            p->addHeader(valueHeader("area_0b", "/img/0.jpg", "area", "10", dr_prod), false);
            ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
        }
        XalRuntime rt;
        ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
        OxProject* p = rt.getProject();
        EXPECT_EQ(p->getSourceIds().size(), 6u);
        EXPECT_EQ(p->getDataIds(dr_prod).size(), 18u);
        EXPECT_EQ(p->getProperDataFromFamily("/img/0.jpg", "area", dr_prod), "area_0b");
        EXPECT_EQ(p->getProperDataFromFamily("/img/5.jpg", "length", dr_prod), "length_5");
    }
}

// A save never records a result without what it was made from. Here a run's new cropped image
// cannot be written (a full disk): the mask and the value made from it stay out of project.xml
// with it, and the cropped image, mask and value they replace stay there as current, files and
// all, whether project.xml is saved into or had vanished while the project was open (then it is
// written whole, holding back and keeping the same). Killed there, the project is whole; with
// room again the next save records the new results and their files replace the old ones.
TEST_F(Runtime, ASaveHoldsBackWhatWasMadeFromAResultItCannotWrite)
{
    for (char const* projectFile : {"kept", "vanished"}) {
        SCOPED_TRACE(projectFile);
        std::string const folder = dir() + "/" + projectFile;
        XalRuntime rt;
        enableBlobFiles(rt, {"rawimage", "croppedimage", "rootmaskimage", "area"});
        ASSERT_TRUE(rt.createProject(folder)) << rt.getLastError();
        OxProject* project = rt.getProject();
        std::string const photo = dir() + "/a.jpg";
        xaltest::writeFile(photo, "photograph");
        project->addHeader(imageHeader("rawimage_000000raw", photo, "rawimage", photo), false);
        auto run = [&](std::string const& n) {
            project->setResult("job", madeResult("croppedimage", "croppedimage_" + n, photo, 20000,
                                                 {{"rawimage", "rawimage_000000raw"}}));
            project->setResult("job", madeResult("rootmaskimage", "rootmaskimage_" + n, photo, 5000,
                                                 {{"croppedimage", "croppedimage_" + n}}));
            project->setResult("job", madeResult("area", "area_" + n, photo, 10, {{"rootmaskimage", "rootmaskimage_" + n}}));
        };
        run("0000first");
        ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
        if (std::string(projectFile) == "vanished")
            ::unlink((folder + "/project.xml").c_str());
        {
            xaltest::FileSizeLimit full(10000); // the mask's and the value's files fit, the cropped image's not
            run("000second");
            EXPECT_FALSE(rt.saveChanges());
            EXPECT_EQ(rt.getLastError(),
                      "The data file of [croppedimage_000second] could not be written: the disk is full");
        }
        std::map<std::string, XalDataHeader> recorded = recordedIn(folder + "/project.xml");
        std::set<std::string> ids;
        for (auto const& r : recorded)
            ids.insert(r.first);
        EXPECT_EQ(ids, (std::set<std::string>{"area_0000first", "croppedimage_0000first", "rawimage_000000raw",
                                              "rootmaskimage_0000first"}));
        EXPECT_EQ(unfoundedIn(recorded), std::vector<std::string>{});
        for (char const* type : {"croppedimage", "rootmaskimage", "area"})
            EXPECT_TRUE(exists(folder + "/a.jpg_" + type + "_0000first.dat")) << type;

        ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
        recorded = recordedIn(folder + "/project.xml");
        ids.clear();
        for (auto const& r : recorded)
            ids.insert(r.first);
        EXPECT_EQ(ids, (std::set<std::string>{"area_000second", "croppedimage_000second", "rawimage_000000raw",
                                              "rootmaskimage_000second"}));
        EXPECT_EQ(unfoundedIn(recorded), std::vector<std::string>{});
        for (char const* type : {"croppedimage", "rootmaskimage", "area"}) {
            EXPECT_FALSE(exists(folder + "/a.jpg_" + type + "_0000first.dat")) << type;
            EXPECT_TRUE(exists(folder + "/a.jpg_" + type + "_000second.dat")) << type;
        }
    }
}

// A project file that records results without what they were made from (saved so by an earlier
// version after a crash or on a full disk): opening it drops them and what was made from them, as
// a crop change would, and the next save takes them out of the file, their files with them.
TEST_F(Runtime, ResultsRecordedWithoutWhatTheyWereMadeFromGoAtOpening)
{
    std::string const folder = dir() + "/proj";
    ::mkdir(folder.c_str(), 0770);
    auto record = [](std::string const& id, std::string const& type, std::string const& value,
                     std::string const& input = "") {
        std::string text = "<data id=\"" + id + "\"><data_type>dr_prod</data_type>";
        if (!input.empty())
            text += "<history:algorithm_name>step</history:algorithm_name><history:inputs:" + input.substr(0, input.find('_'))
                    + ">" + input + "</history:inputs:" + input.substr(0, input.find('_')) + ">";
        return text + "<object_id>" + id + "</object_id><source_id>/img/b.jpg</source_id><type_name>" + type
               + "</type_name><value>" + value + "</value></data>";
    };
    xaltest::writeFile(folder + "/project.xml",
                       "<?xml version=\"1.0\"?><orvex-project>" + record("rawimage_000000raw", "rawimage", "/img/b.jpg")
                           + record("croppedimage_0000first", "croppedimage", "b.jpg_croppedimage_0000first.dat",
                                    "rawimage_000000raw")
                           + record("rootmaskimage_000second", "rootmaskimage", "b.jpg_rootmaskimage_000second.dat",
                                    "croppedimage_000second")
                           + record("area_000second", "area", "3", "rootmaskimage_000second") + "</orvex-project>");
    {
        // The data files, as the program wrote them.
        Kernel::OwnFiles earlier(folder);
        for (char const* id : {"croppedimage_0000first", "rootmaskimage_000second"}) {
            std::string error;
            ASSERT_TRUE(earlier.write(id, std::string("b.jpg_") + id + ".dat", "data", 4, error)) << error;
        }
    }
    XalRuntime rt;
    enableBlobFiles(rt, {"rawimage", "croppedimage", "rootmaskimage", "area"});
    ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
    OxProject* project = rt.getProject();
    EXPECT_FALSE(project->getHeader("croppedimage_0000first", false)->isArchived());
    EXPECT_TRUE(project->getHeader("rootmaskimage_000second", false)->isArchived());
    EXPECT_TRUE(project->getHeader("area_000second", false)->isArchived());
    ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();
    std::map<std::string, XalDataHeader> const recorded = recordedIn(folder + "/project.xml");
    EXPECT_EQ(recorded.size(), 2u);
    EXPECT_EQ(unfoundedIn(recorded), std::vector<std::string>{});
    EXPECT_TRUE(exists(folder + "/b.jpg_croppedimage_0000first.dat"));
    EXPECT_FALSE(exists(folder + "/b.jpg_rootmaskimage_000second.dat"));
}

TEST_F(Runtime, CreatingAProjectMakesItsFoldersAndReportsAFailedFirstSave)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/new/nested/proj")) << rt.getLastError();
    EXPECT_TRUE(exists(dir() + "/new/nested/proj/project.xml"));

    xaltest::writeFile(dir() + "/plain", "a file, not a folder");
    EXPECT_FALSE(rt.createProject(dir() + "/plain/proj"));
    EXPECT_EQ(rt.getLastError(), "(" + dir() + "/plain/proj/project.xml) was not saved properly! (" + dir()
                                     + "/plain/proj/project.xml) cannot be read: Not a directory.");
    EXPECT_EQ(rt.getProject(), nullptr);
    EXPECT_FALSE(rt.saveChanges());
}

TEST_F(Runtime, FailedSaveWhenSwitchingOrImportingKeepsTheUnsavedWork)
{
    std::string const folder = dir() + "/proj";
    std::string const failure = "(" + folder + "/project.xml) was not saved properly! (" + folder
        + "/project.xml) cannot be read: Not a directory.";
    // The project folder moves away and a plain file takes its place: nothing can be written
    // there, whoever we are. Then it comes back.
    auto block = [&] {
        ASSERT_EQ(std::rename(folder.c_str(), (folder + ".away").c_str()), 0);
        xaltest::writeFile(folder, "not a folder");
    };
    auto unblock = [&] {
        ASSERT_EQ(::unlink(folder.c_str()), 0);
        ASSERT_EQ(std::rename((folder + ".away").c_str(), folder.c_str()), 0);
    };
    {
        XalRuntime rt;
        rt.getLogger()->setStream(nullptr);
        enablePngImport(rt);
        ASSERT_TRUE(rt.createProject(folder)) << rt.getLastError();
        OxProject* p = rt.getProject();
        p->addHeader(valueHeader("area_1", "/img/1.png", "area", "1", dr_prod), false);
        block();

        EXPECT_FALSE(rt.uploadImages({dir() + "/img/2.png", dir() + "/img/3.png"}));
        EXPECT_EQ(rt.getLastError(), failure);
        EXPECT_EQ(p->getSourceIds().size(), 3u);

        EXPECT_FALSE(rt.createProject(dir() + "/other"));
        EXPECT_EQ(rt.getLastError(), failure);
        EXPECT_FALSE(rt.loadProject(dir() + "/other"));
        EXPECT_EQ(rt.getLastError(), failure);
        ASSERT_EQ(rt.getProject(), p); // still open, with everything it holds
        EXPECT_EQ(p->getSourceIds().size(), 3u);

        unblock();
        EXPECT_TRUE(rt.createProject(dir() + "/other")) << rt.getLastError();
    }
    XalRuntime rt;
    ASSERT_TRUE(rt.loadProject(folder)) << rt.getLastError();
    EXPECT_EQ(rt.getProject()->getSourceIds().size(), 3u);
    EXPECT_EQ(rt.getProject()->getProperDataFromFamily("/img/1.png", "area", dr_prod), "area_1");
}

TEST_F(Runtime, AbsoluteStoredValueNamesItsOwnFile)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    rt.getProject()->addHeader(imageHeader("raw_1", "/data/x.jpg", "rawimage", "/data/x.jpg"), false);
    EXPECT_EQ(rt.getDataImageFilename("raw_1"), "/data/x.jpg");
}

TEST_F(Runtime, DamagedProjectFileIsNeverOverwritten)
{
    std::string damaged = "<orvex-project><data id=\"a\"><type_name>x</type_name>"; // cut short
    xaltest::writeFile(dir() + "/proj/project.xml", damaged);
    {
        XalRuntime rt;
        EXPECT_FALSE(rt.loadProject(dir() + "/proj"));
        EXPECT_NE(rt.getLastError(), "");
        rt.saveChanges();
    } // the destructor saves too
    // Whatever happened, the damaged bytes are still there, in place or moved aside.
    bool kept = xaltest::readFile(dir() + "/proj/project.xml") == damaged;
    if (!kept) {
        DIR* d = opendir((dir() + "/proj").c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("project.xml.damaged", 0) == 0 &&
                xaltest::readFile(dir() + "/proj/" + name) == damaged)
                kept = true;
        }
        closedir(d);
    }
    EXPECT_TRUE(kept);
}

TEST_F(Runtime, ANamedPipeForAProjectFileIsAnErrorNotAHang)
{
    std::string const file = dir() + "/proj/project.xml";
    ASSERT_EQ(::mkfifo(file.c_str(), 0660), 0);
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    std::atomic<int> result{-1};
    std::thread opener([&] { result = rt.loadProject(dir() + "/proj") ? 1 : 0; });
    for (int i = 0; i < 3000 && result < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result, 0) << "opening waits for a writer of the pipe";
    if (result < 0) {
        // Release the waiting reader, so that the test ends.
        int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    opener.join();
    EXPECT_EQ(rt.getLastError(), "(" + file + ") cannot be read: not a regular file");
    EXPECT_EQ(rt.getProject(), nullptr);
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)); // left as it is
}

TEST_F(Runtime, FailedOpenLeavesNoProjectOpen)
{
    std::string const file = dir() + "/proj/project.xml";
    for (std::string const& content :
         {std::string("<orvex-project><data id=\"a\"><type_name>x</type_name>"), // cut short
          std::string("<?xml version=\"1.0\"?>\n<html><body>not a project</body></html>\n")}) {
        SCOPED_TRACE(content);
        xaltest::writeFile(file, content);
        {
            XalRuntime rt;
            ASSERT_TRUE(rt.createProject(dir() + "/other")) << rt.getLastError();
            EXPECT_FALSE(rt.loadProject(dir() + "/proj"));
            EXPECT_EQ(rt.getLastError(), "(" + file + ") can't be loaded or is damaged");
            EXPECT_EQ(rt.getProject(), nullptr);
            EXPECT_FALSE(rt.saveChanges());
            EXPECT_EQ(rt.getLastError(), "No active project");
        } // the destructor has no project to save either
        EXPECT_EQ(xaltest::readFile(file), content);
        XalRuntime rt;
        EXPECT_FALSE(rt.loadProject(dir() + "/proj"));
    }
}

TEST_F(Runtime, ExportResultsFailsOnUnwritableFile)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    EXPECT_FALSE(rt.exportResults(dir() + "/no/such/dir/out.csv", {}, "query=all", {}));
    EXPECT_EQ(rt.getLastError(), "File can not be written to (" + dir() + "/no/such/dir/out.csv)!");
    EXPECT_TRUE(rt.exportResults(dir() + "/out.csv", {}, "query=all", {}));
}

TEST_F(Runtime, ExportHoldsTheLiveProductionResultsOnly)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    OxProject* p = rt.getProject();
    // F1: an archived older value, the current production value and a later preview.
    p->addHeader(imageHeader("raw_1", "F1", "rawimage", "/img/1.jpg"), false);
    p->addHeader(valueHeader("area_0", "F1", "area", "3-archived", dr_prod), false);
    p->removeHeader("area_0", false);
    p->addHeader(valueHeader("area_1", "F1", "area", "12", dr_prod), false);
    p->addHeader(valueHeader("area_2", "F1", "area", "55-preview", dr_preview), false);
    // F2: a test image with its result, removed from the project.
    p->addHeader(imageHeader("raw_2", "F2", "rawimage", "/img/2.jpg"), false);
    p->addHeader(valueHeader("area_3", "F2", "area", "7", dr_prod), false);
    ASSERT_TRUE(p->trackData("raw_2"));
    p->removeTracked();
    ASSERT_TRUE(rt.saveChanges()) << rt.getLastError();

    ASSERT_TRUE(rt.exportResults(dir() + "/out.csv", {}, "query=all", {})) << rt.getLastError();
    EXPECT_EQ(xaltest::readFile(dir() + "/out.csv"), "source_id,area,\r\nF1,12,\r\n");
    // Exporting saves nothing and changes nothing: the preview is still there for the pages.
    EXPECT_EQ(p->getProperDataFromFamily("F1", "area", dr_preview), "area_2");
}

TEST_F(Runtime, ExportWritesEveryImagesRowAndTellsWhatIsEmpty)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    OxProject* p = rt.getProject();
    // F1 measured with a metric scale, F2 without, F3's analysis failed.
    p->addHeader(imageHeader("raw_1", "F1", "rawimage", "/img/1.jpg"), false);
    p->addHeader(valueHeader("scale_1", "F1", "metricscaleparameter", "50", dr_prod), false);
    p->addHeader(valueHeader("area_1", "F1", "area", "0.25", dr_prod), false);
    p->addHeader(imageHeader("raw_2", "F2", "rawimage", "/img/2.jpg"), false);
    p->addHeader(valueHeader("area_2", "F2", "area", "700", dr_prod), false);
    p->addHeader(imageHeader("raw_3", "F3", "rawimage", "/img/3.jpg"), false);

    Storage::CsvTableSummary summary;
    ASSERT_TRUE(rt.exportResults(dir() + "/out.csv", {}, "query=all", {}, &summary)) << rt.getLastError();
    EXPECT_EQ(xaltest::readFile(dir() + "/out.csv"),
              "source_id,area,metricscaleparameter,\r\nF1,0.25,50,\r\nF2,700,,\r\nF3,,,\r\n");
    EXPECT_EQ(summary.rows, 3);
    EXPECT_EQ(summary.emptyCells, 1);
    EXPECT_EQ(summary.rowsWithoutScale, 2);
}

TEST_F(Runtime, ImageExportCopiesInBlocksAndStaysInsideTheDestination)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    std::string big(40000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    xaltest::writeFile(dir() + "/proj/mask_1.png", big);
    xaltest::writeFile(dir() + "/secret.txt", "outside");
    OxProject* p = rt.getProject();
    p->addHeader(imageHeader("mask_1", "fam", "maskimage", "mask_1.png"), false);
    p->addHeader(imageHeader("mask_2", "fam", "skelimage", "missing.png"), false);
    p->addHeader(imageHeader("evil_1", "fam", "maskimage", "../secret.txt"), false);
    p->addHeader(imageHeader("evil_2", "fam", "maskimage", dir() + "/secret.txt"), false);

    ::mkdir("out", 0770);
    // The missing file and the two refused ones are failures: the export says so.
    EXPECT_FALSE(rt.exportResultsImg(dir() + "/out/", {}, "query=all"));
    EXPECT_EQ(xaltest::readFile(dir() + "/out/mask_1.png"), big);
    EXPECT_FALSE(exists(dir() + "/out/missing.png"));
    EXPECT_FALSE(exists(dir() + "/secret.txt.copy"));
    EXPECT_EQ(xaltest::readFile(dir() + "/secret.txt"), "outside");

    // A target that cannot be created (a folder stands in its place) is skipped with a log line;
    // the other items are still copied.
    clearLog();
    rt.getLogger()->subscribe(&collectLog, LogLevel::LLCONFIG);
    ::mkdir("blocked", 0770);
    ::mkdir("blocked/mask_1.png", 0770);
    p->addHeader(imageHeader("mask_3", "fam", "maskimage", "sub/mask_3.png"), false);
    ::mkdir((dir() + "/proj/sub").c_str(), 0770);
    xaltest::writeFile(dir() + "/proj/sub/mask_3.png", "three");
    EXPECT_FALSE(rt.exportResultsImg(dir() + "/blocked/", {}, "query=all"));
    EXPECT_EQ(countLog("Export target (" + dir() + "/blocked/mask_1.png) can't be created, skipped"), 1);
    EXPECT_EQ(countLog("Export of [evil_1] refused"), 1);
    EXPECT_EQ(countLog("Export of [evil_2] refused"), 1);
    EXPECT_EQ(countLog("Export of [mask_2] skipped: its file (" + dir() + "/proj/missing.png) cannot be read"), 1);
    EXPECT_EQ(xaltest::readFile(dir() + "/blocked/sub/mask_3.png"), "three");
    rt.getLogger()->unsubscribe(&collectLog);

    ::mkdir("only", 0770);
    EXPECT_FALSE(rt.exportResultsImg(dir() + "/only/", {"skelimage"}, "query=all")); // its file is missing
    EXPECT_FALSE(exists(dir() + "/only/mask_1.png"));
    ::mkdir("masks", 0770);
    EXPECT_TRUE(rt.exportResultsImg(dir() + "/masks/", {"maskimage"}, "family=nothing"));
}

// A lab's number computed from an image, stored in a project made before outputs stopped taking
// their inputs' tags: it is tagged "image" but is a value, not a file. Exporting with its type
// among the chosen ones (the CSV table needs it) copies the masks and reports no failure.
TEST_F(Runtime, ImageExportNeverTakesANumberForAFile)
{
    XalRuntime rt;
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    xaltest::writeFile(dir() + "/proj/mask_1.png", "mask");
    OxProject* p = rt.getProject();
    p->addHeader(imageHeader("mask_1", "fam", "rootmaskimage", "mask_1.png"), false);
    p->addHeader(imageHeader("grey_1", "fam", "labmeangrey", "117.25"), false);
    ::mkdir("out", 0770);
    int copies = -1;
    EXPECT_TRUE(rt.exportResultsImg(dir() + "/out/", {"labmeangrey", "rootmaskimage"}, "query=all", &copies))
        << rt.getLastError();
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(xaltest::readFile(dir() + "/out/mask_1.png"), "mask");
    EXPECT_FALSE(exists(dir() + "/out/117.25"));
}

TEST_F(Runtime, ImageExportReportsFailuresAndLeavesNoPartialCopies)
{
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    std::string big(40000, 'b');
    xaltest::writeFile(dir() + "/proj/mask_1.png", big);
    OxProject* p = rt.getProject();
    p->addHeader(imageHeader("mask_1", "fam", "maskimage", "mask_1.png"), false);

    // A destination without a trailing separator is a folder all the same.
    ::mkdir("out", 0770);
    EXPECT_TRUE(rt.exportResultsImg(dir() + "/out", {}, "query=all")) << rt.getLastError();
    EXPECT_TRUE(xaltest::readFile(dir() + "/out/mask_1.png") == big);
    EXPECT_FALSE(exists(dir() + "/outmask_1.png"));

    // Nothing can be created: not a success.
    xaltest::writeFile(dir() + "/plainfile", "x");
    EXPECT_FALSE(rt.exportResultsImg(dir() + "/plainfile/", {}, "query=all"));
    EXPECT_EQ(rt.getLastError(), "Export target (" + dir() + "/plainfile/mask_1.png) can't be created, skipped");

    // The disk fills up during the copy: no truncated copy is left behind.
    ::mkdir("full", 0770);
    {
        xaltest::FileSizeLimit full(10000);
        EXPECT_FALSE(rt.exportResultsImg(dir() + "/full/", {}, "query=all"));
    }
    EXPECT_EQ(rt.getLastError(), "Export target (" + dir() + "/full/mask_1.png) was not written completely");
    EXPECT_FALSE(exists(dir() + "/full/mask_1.png"));

    // A link inside the project folder that leads out of it is not followed.
    ::mkdir("private", 0770);
    xaltest::writeFile(dir() + "/private/secret.png", "secret");
    ASSERT_EQ(::symlink((dir() + "/private").c_str(), (dir() + "/proj/linked").c_str()), 0);
    p->addHeader(imageHeader("mask_2", "fam", "maskimage", "linked/secret.png"), false);
    ::mkdir("out2", 0770);
    EXPECT_FALSE(rt.exportResultsImg(dir() + "/out2/", {}, "query=all"));
    EXPECT_EQ(rt.getLastError(),
              "Export of [mask_2] refused: its file (linked/secret.png) is not inside the project folder");
    EXPECT_FALSE(exists(dir() + "/out2/linked/secret.png"));
    EXPECT_TRUE(xaltest::readFile(dir() + "/out2/mask_1.png") == big);

    // An empty destination would copy every file onto itself.
    EXPECT_FALSE(rt.exportResultsImg("", {}, "query=all"));
    EXPECT_TRUE(xaltest::readFile(dir() + "/proj/mask_1.png") == big);
}

// Exporting again into a folder where the copies' paths are taken: a copy the user painted on, a
// file put there by hand, a link (to a file, to a folder) and a folder reached through a link are
// all left as they are, also when the disk is full; the other copies are made.
TEST_F(Runtime, ImageExportLeavesWhatStandsAtItsCopiesPaths)
{
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    std::string const big(40000, 'm');
    OxProject* p = rt.getProject();
    ::mkdir((dir() + "/proj/sub").c_str(), 0770);
    for (char const* name : {"mask_1.png", "mask_2.png", "mask_3.png", "mask_4.png", "sub/mask_5.png"}) {
        xaltest::writeFile(dir() + "/proj/" + name, big + name);
        std::string const id = std::string(name).substr(std::string(name).rfind('/') + 1, 6);
        p->addHeader(imageHeader(id, "fam", "maskimage", name), false);
    }
    std::string const out = dir() + "/out/";
    ASSERT_TRUE(rt.exportResultsImg(out, {}, "query=all")) << rt.getLastError();
    ASSERT_EQ(xaltest::readFile(out + "mask_1.png"), big + "mask_1.png");

    ::mkdir("elsewhere", 0770);
    xaltest::writeFile(dir() + "/elsewhere/linked.png", "the user's, elsewhere");
    xaltest::writeFile(out + "mask_1.png", "painted");
    ASSERT_EQ(::unlink((out + "mask_2.png").c_str()), 0);
    ASSERT_EQ(::symlink((dir() + "/elsewhere/linked.png").c_str(), (out + "mask_2.png").c_str()), 0);
    ASSERT_EQ(::unlink((out + "mask_3.png").c_str()), 0);
    ASSERT_EQ(::unlink((out + "sub/mask_5.png").c_str()), 0);
    ASSERT_EQ(::rmdir((out + "sub").c_str()), 0);
    ASSERT_EQ(::symlink((dir() + "/elsewhere").c_str(), (out + "sub").c_str()), 0);
    auto userFiles = [&] {
        return xaltest::readFile(out + "mask_1.png") + "|" + xaltest::readFile(dir() + "/elsewhere/linked.png") + "|"
               + std::to_string(exists(dir() + "/elsewhere/mask_5.png"));
    };
    std::string const before = userFiles();

    // The disk full: nothing that stood there is cut or removed.
    {
        xaltest::FileSizeLimit full(100);
        rt.exportResultsImg(out, {}, "query=all");
    }
    EXPECT_EQ(userFiles(), before);
    EXPECT_FALSE(exists(out + "mask_3.png"));
    // Nor is anything left of the copies that could not be written.
    std::set<std::string> names;
    if (DIR* folder = ::opendir(out.c_str())) {
        while (struct dirent* entry = ::readdir(folder))
            names.insert(entry->d_name);
        ::closedir(folder);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "mask_1.png", "mask_2.png", "mask_4.png", "sub"}));

    // Again: only the missing copy is made; the folder behind the link is not written into.
    EXPECT_FALSE(rt.exportResultsImg(out, {}, "query=all"));
    EXPECT_EQ(rt.getLastError(), "Export target (" + out + "sub/mask_5.png) can't be created, skipped");
    EXPECT_EQ(userFiles(), before);
    EXPECT_EQ(xaltest::readFile(out + "mask_3.png"), big + "mask_3.png");
    EXPECT_EQ(xaltest::readFile(out + "mask_4.png"), big + "mask_4.png");
    struct stat st;
    ASSERT_EQ(::lstat((out + "mask_2.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// An export that replaces its earlier copies under a journal (nothing synced one by one): every
// new copy reaches the disk before the first replaced file is removed, so that a crash of the
// system in between leaves the old files, never empty new ones in their place.
TEST_F(Runtime, AnExportSyncsItsCopiesBeforeItRemovesTheFilesTheyReplace)
{
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    ASSERT_TRUE(rt.createProject(dir() + "/proj"));
    OxProject* p = rt.getProject();
    ::mkdir((dir() + "/proj/sub").c_str(), 0770);
    std::vector<std::string> const names = {"mask_1.png", "mask_2.png", "mask_3.png", "sub/mask_4.png"};
    for (std::string const& name : names) {
        xaltest::writeFile(dir() + "/proj/" + name, std::string(5000, 'm') + name);
        p->addHeader(imageHeader(name.substr(name.rfind('/') + 1, 6), "fam", "maskimage", name), false);
    }
    std::string const out = dir() + "/out/";
    Kernel::PutJournal journal;
    journal.sync = false;
    XalImageExport first;
    ASSERT_TRUE(rt.exportResultsImg(out, {}, "query=all", {}, first, &journal)) << rt.getLastError();
    std::map<std::string, Kernel::FileIdentity> replaceable;
    for (XalImageExport::Copy const& copy : first.copies)
        replaceable[copy.relative] = copy.identity;
    ASSERT_EQ(replaceable.size(), names.size());

    std::vector<long> calls;
    ASSERT_TRUE(xaltest::writingSystemCalls(
        [&] {
            XalImageExport again;
            bool const done = rt.exportResultsImg(out, {}, "query=all", replaceable, again, &journal);
            ::_exit(done && again.copies.size() == names.size() ? 0 : 3);
        },
        calls));
    std::vector<std::size_t> syncs;
    std::vector<std::size_t> removals;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == SYS_fsync || calls[i] == SYS_fdatasync)
            syncs.push_back(i);
        else if (calls[i] == SYS_unlinkat || calls[i] == SYS_unlink)
            removals.push_back(i);
    }
    // The copies, then their folders; then the files replaced, each once.
    ASSERT_GE(syncs.size(), names.size());
    ASSERT_EQ(removals.size(), names.size());
    EXPECT_LT(syncs.back(), removals.front());
    // What the child did stays on disk: the new copies alone.
    for (std::string const& name : names)
        EXPECT_EQ(xaltest::readFile(out + name), std::string(5000, 'm') + name);
    std::set<std::string> left;
    for (std::string const& folder : {out, out + "sub/"}) {
        if (DIR* listed = ::opendir(folder.c_str())) {
            while (struct dirent* entry = ::readdir(listed))
                left.insert(entry->d_name);
            ::closedir(listed);
        }
    }
    EXPECT_EQ(left, (std::set<std::string>{".", "..", "mask_1.png", "mask_2.png", "mask_3.png", "mask_4.png", "sub"}));
}

TEST_F(Runtime, OpeningAnotherProjectWaitsForTheRunningJobsAndDropsTheQueuedOnes)
{
    // The engine's test plug-ins, among them a gate whose run blocks until it is opened.
    std::string plugins = std::string(XAL_TEST_PLUGIN_ROOT) + "/engine_plugins";
    ASSERT_EQ(::rmdir("algorithms"), 0);
    ASSERT_EQ(::symlink(plugins.c_str(), "algorithms"), 0);
    XalRuntime rt;
    void* gate = dlopen((plugins + "/libengine_gate.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(gate, nullptr);
    auto gateFn = [gate](char const* name) { return dlsym(gate, name); };
    reinterpret_cast<void (*)()>(gateFn("engine_gate_reset"))();

    ASSERT_TRUE(rt.createProject(dir() + "/proj")) << rt.getLastError();
    for (int i = 1; i <= 4; ++i) {
        auto raw = std::make_shared<enginetest::EngineScalar>("rawimage", i);
        raw->setObjectId(Kernel::OxHelper::generateObjectId("rawimage"));
        raw->setSourceId("/img/" + std::to_string(i) + ".jpg");
        raw->setDataRole(dr_prod);
        rt.getProject()->setData(raw, false);
    }
    std::unique_ptr<Kernel::OxExecutionRoadMap> roadmap(rt.createRoadmap());
    roadmap->setScopeAll();
    roadmap->getSteps().push_back(Kernel::ExecutionStep("engine_gate"));
    rt.registerRoadmap(roadmap.get());
    ASSERT_TRUE(rt.computeOutput(*roadmap)) << rt.getLastError();
    // A pool of 2 (the facade's default): two jobs run, two wait.
    ASSERT_EQ(reinterpret_cast<int (*)(int, int)>(gateFn("engine_gate_wait_entered"))(2, 30000), 2);
    EXPECT_EQ(rt.getCoreJobsRunning(), 4);

    bool created = false;
    std::thread opener([&] { created = rt.createProject(dir() + "/proj2"); });
    // The queued jobs are dropped first; the project stays until the running ones are done.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rt.getCore()->getNumberOfPendingJobs() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rt.getCore()->getNumberOfPendingJobs(), 0);
    reinterpret_cast<void (*)()>(gateFn("engine_gate_open"))();
    opener.join();
    EXPECT_TRUE(created) << rt.getLastError();
    EXPECT_EQ(rt.getCoreJobsRunning(), 0);
    EXPECT_EQ(reinterpret_cast<int (*)()>(gateFn("engine_gate_entered"))(), 2);
    EXPECT_TRUE(rt.getProject()->getSourceIds().empty());
    dlclose(gate);
}

TEST_F(Runtime, ProjectSwitchWaitsForTheImportInFlight)
{
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    enablePngImport(rt);
    ASSERT_TRUE(rt.createProject(dir() + "/proj")) << rt.getLastError();
    // Import reads nothing from the files: a long list of names keeps it busy for a while.
    std::list<std::string> paths;
    for (int i = 0; i < 1500; ++i)
        paths.push_back(dir() + "/img/" + std::to_string(i) + ".png");
    bool imported = false;
    std::thread upload([&] { imported = rt.uploadImages(paths); });
    OxProject* first = rt.getProject();
    while (first->getSourceIds().empty())
        std::this_thread::yield();
    bool created = rt.createProject(dir() + "/proj2");
    upload.join();
    EXPECT_TRUE(imported) << rt.getLastError();
    EXPECT_TRUE(created) << rt.getLastError();
    EXPECT_TRUE(rt.getProject()->getSourceIds().empty());
    // The import went whole into the project it started in, which was saved when it was closed.
    ASSERT_TRUE(rt.loadProject(dir() + "/proj")) << rt.getLastError();
    EXPECT_EQ(rt.getProject()->getSourceIds().size(), paths.size());
}

TEST_F(Runtime, ConfigurationEditedInPlaceWhileImagesAreImported)
{
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    enablePngImport(rt);
    ASSERT_TRUE(rt.createProject(dir() + "/proj")) << rt.getLastError();
    // The interface's upload thread imports one path at a time while the parameter editors change
    // the current configuration in place, without any lock.
    std::thread upload([&] {
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(rt.uploadImages({dir() + "/img/" + std::to_string(i) + ".png"})) << rt.getLastError();
    });
    for (int i = 0; i < 200; ++i) {
        rt.getConfiguration()->setParameter<int>("editor", "value_" + std::to_string(i % 7), i);
        rt.getPtrConfiguration()->setParameter<std::string>("editor" + std::to_string(i % 5), "text", "x");
    }
    upload.join();
    EXPECT_EQ(rt.getProject()->getSourceIds().size(), 200u);
}
