// Image import: which files of a folder tree become families, the headers they get (the raw image
// with its empty cropping rectangle), skipping of known files, and re-import of removed test images.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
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
using Orvex::Kernel::OxHelper;
using Orvex::Kernel::OxProject;
using xaltest::CapturingLogger;

namespace {

/// The path with every run of slashes made one.
std::string cleanPath(std::string path)
{
    for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//", at))
        path.erase(at, 1);
    return path;
}

/// A raw image as a plug-in would define it: imports png/jpg/tif files; its payload is the file's
/// bytes; serializing writes them to a data file of its own in the working directory.
class RawImage : public OxDataWrapper<void> {
public:
    std::string bytes;
    std::string getTypeName() override { return "rawimage"; }
    std::string birthTags() override { return "image;input"; }
    std::string supportedFileExt() override { return "png;jpg;tif"; }
    OxDataWrapper<void>* newInstance() override { return new RawImage(); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        value = generateDataFileName();
        xaltest::writeFile(value, bytes);
    }
    void deserialize(std::string const& value, std::map<std::string, std::string> const&) override
    {
        std::ifstream in(value, std::ios::binary);
        if (!in)
            throw OxError("cannot read " + value);
        bytes = xaltest::readFile(value);
    }
    long getMemorySize() override { return 272 + 20000; }
};

/// Another importable type (one header per file, no cropping rectangle).
class MaskImage : public RawImage {
public:
    std::string getTypeName() override { return "maskimage"; }
    std::string birthTags() override { return "mask"; }
    std::string supportedFileExt() override { return "bmp"; }
    OxDataWrapper<void>* newInstance() override { return new MaskImage(); }
};

class Rect : public OxDataWrapper<void> {
public:
    std::string text;
    std::string getTypeName() override { return "croppingrect"; }
    OxDataWrapper<void>* newInstance() override { return new Rect(); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override { value = text; }
    void deserialize(std::string const& value, std::map<std::string, std::string> const&) override { text = value; }
};

class ImageTypes : public OxAlgorithm {
public:
    ImageTypes() : OxAlgorithm("import_test_types") {}
    void prepare() override
    {
        mockedOutputs["croppingrect"] = std::make_shared<Rect>();
        mockedOutputs["maskimage"] = std::make_shared<MaskImage>();
        mockedInputs["rawimage"] = std::make_shared<RawImage>();
    }
    void run() override {}
};

class ImportTest : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        ASSERT_EQ(mkdir(path("proj").c_str(), 0770), 0);
        factory.reset(new OxDataFactory(&logger));
        ImageTypes types;
        types.prepare();
        factory->registerAlgorithm(&types);
        project.reset(new OxProject(path("proj/project.xml"), &logger, factory.get()));
        configuration.setParameter<std::string>("core", "serialize_to", path("proj") + "/");
        project->setConfig(configuration);
    }

    void TearDown() override
    {
        project.reset();
        xaltest::TempDirTest::TearDown();
    }

    void makeFile(std::string const& rel, std::string const& content = "img")
    {
        std::string full = path(rel);
        // Create the folders on the way.
        for (size_t at = full.find('/', dir().size() + 1); at != std::string::npos;
             at = full.find('/', at + 1))
            mkdir(full.substr(0, at).c_str(), 0770);
        xaltest::writeFile(full, content);
    }

    /// The family's only live header of the type, or null.
    std::shared_ptr<XalDataHeader> familyHeader(std::string const& family, std::string const& type)
    {
        std::string id = project->getProperDataFromFamily(family, type, dr_prod);
        return id.empty() ? nullptr : project->getHeader(id, false);
    }

    std::vector<std::string> uploadedLines() const
    {
        std::vector<std::string> out;
        for (auto const& l : logger.lines())
            if (l.compare(0, 18, "project|Uploaded [") == 0)
                out.push_back(l);
        return out;
    }

    CapturingLogger logger;
    std::unique_ptr<OxDataFactory> factory;
    std::unique_ptr<OxProject> project;
    OxConfiguration configuration;
};

TEST_F(ImportTest, FolderTreeBecomesOneFamilyPerImage)
{
    makeFile("root/seqA/img1.png");
    makeFile("root/seqA/IMG2.PNG");
    makeFile("root/seqB/deep/x.Jpg");
    makeFile("root/seqB/notes.txt");
    makeFile("root/seqB/mask.bmp");
    makeFile("root/top.tif");
    std::string const root = path("root");

    project->uploadImages({root}, configuration, 0);

    // Files are taken in the folder listing's order; unknown extensions are skipped silently.
    std::vector<std::string> expectedFamilies;
    std::vector<std::string> expectedLines;
    for (auto const& file : OxHelper::enumerateFiles(root, true)) {
        if (file.find("notes.txt") != std::string::npos)
            continue;
        // Stored spelled cleanly: the listing doubles the slashes below its first level.
        std::string const clean = cleanPath(file);
        expectedFamilies.push_back(clean);
        expectedLines.push_back("project|Uploaded [" + clean + "] @ {"
                                + (file.find("mask") != std::string::npos ? "maskimage" : "rawimage") + "}");
    }
    EXPECT_EQ(uploadedLines(), expectedLines);
    std::list<std::string> families = project->getSourceIds();
    std::set<std::string> expectedSet(expectedFamilies.begin(), expectedFamilies.end());
    EXPECT_EQ(std::set<std::string>(families.begin(), families.end()), expectedSet);
    EXPECT_EQ(families.size(), 5u);

    // The raw image's header names the file itself and carries its sequence (its folder's name).
    std::string const png = root + "/seqA/IMG2.PNG";
    ASSERT_TRUE(expectedSet.count(png)) << "listing spelled the path differently";
    auto raw = familyHeader(png, "rawimage");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->getProperty<std::string>("object_id").compare(0, 9, "rawimage_"), 0);
    EXPECT_EQ(raw->getObjectId().size(), std::string("rawimage").size() + 10);
    EXPECT_EQ(raw->getProperty<std::string>("source_id"), png);
    EXPECT_EQ(raw->getProperty<std::string>("type_name"), "rawimage");
    EXPECT_EQ(raw->getProperty<std::string>("value"), png);
    EXPECT_EQ(raw->getProperty<std::string>("metadata:tags"), "image;input");
    EXPECT_EQ(raw->getProperty<std::string>("metadata:sequence"), "seqA");
    EXPECT_FALSE(raw->hasProperty("data_type"));
    EXPECT_TRUE(raw->isModified());

    // ... and its family holds an empty cropping rectangle.
    auto crop = familyHeader(png, "croppingrect");
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->getProperty<std::string>("object_id").compare(0, 13, "croppingrect_"), 0);
    EXPECT_EQ(crop->getProperty<std::string>("source_id"), png);
    EXPECT_EQ(crop->getProperty<std::string>("value"), "0 0 0 0");
    EXPECT_EQ(crop->getProperty<std::string>("base_type"), "CvRect");
    EXPECT_EQ(crop->getProperty<std::string>("metadata:tags"), "input");
    EXPECT_FALSE(crop->hasProperty("data_type"));
    EXPECT_EQ(project->getSourceDataIds(png, dr_prod).size(), 2u);

    // Deeper folders: the sequence is the folder that directly holds the file.
    auto jpg = familyHeader(root + "/seqB/deep/x.Jpg", "rawimage");
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->getProperty<std::string>("metadata:sequence"), "deep");
    EXPECT_EQ(familyHeader(root + "/top.tif", "rawimage")->getProperty<std::string>("metadata:sequence"),
              "root");

    // Another type: one header, no rectangle.
    std::string const bmp = root + "/seqB/mask.bmp";
    EXPECT_EQ(project->getSourceDataIds(bmp, dr_prod).size(), 1u);
    EXPECT_EQ(familyHeader(bmp, "maskimage")->getProperty<std::string>("metadata:tags"), "mask");
}

TEST_F(ImportTest, SubPathDepthWidensTheSequence)
{
    makeFile("root/a/b/c.png");
    project->uploadImages({path("root/a/b/c.png")}, configuration, 1);
    EXPECT_EQ(familyHeader(path("root/a/b/c.png"), "rawimage")->getProperty<std::string>("metadata:sequence"),
              "a/b");
}

TEST_F(ImportTest, KnownFilesAreSkipped)
{
    makeFile("root/s/one.png");
    makeFile("root/s/two.png");
    project->uploadImages({path("root")}, configuration, 0);
    size_t before = project->getModifiedIds(false).size();
    EXPECT_EQ(logger.count("project|No new data found"), 0);

    project->uploadImages({path("root")}, configuration, 0);
    EXPECT_EQ(project->getModifiedIds(false).size(), before);
    EXPECT_EQ(logger.count("project|No new data found"), 1);

    // A known file next to a new one: only the new one, and no warning.
    makeFile("root/s/three.png");
    project->uploadImages({path("root")}, configuration, 0);
    EXPECT_EQ(project->getSourceIds().size(), 3u);
    EXPECT_EQ(logger.count("project|No new data found"), 1);
}

TEST_F(ImportTest, TheSameImageByFolderAndByFileIsOneFamily)
{
    // A folder listing spells the path with a doubled slash below the first level; the family
    // keeps the clean spelling.
    makeFile("root/s/a.png");
    std::string const listed = path("root/s/a.png");
    project->uploadImages({path("root")}, configuration, 0);
    ASSERT_EQ(project->getSourceIds(), std::list<std::string>{listed});
    for (std::string const& spelling :
         {path("root/s/a.png"), path("root") + "/./s/a.png", path("root") + "//s/a.png/"}) {
        project->uploadImages({spelling}, configuration, 0);
        EXPECT_EQ(project->getSourceIds(), std::list<std::string>{listed}) << spelling;
    }
    // By file first, then by folder.
    makeFile("other/t/b.png");
    project->uploadImages({path("other/t/b.png")}, configuration, 0);
    project->uploadImages({path("other")}, configuration, 0);
    EXPECT_EQ(project->getSourceIds(), (std::list<std::string>{path("other/t/b.png"), listed}));
    EXPECT_EQ(logger.count("project|No new data found"), 4);
}

// Projects written while families were stored as the folder listing spelled them (with doubled
// slashes) keep those families, and importing the same files again finds them known.
TEST_F(ImportTest, FamiliesStoredWithDoubledSlashesStillMatch)
{
    makeFile("root/s/deep/old.png");
    makeFile("root/s/new.png");
    std::string const stored = path("root") + "/s//deep//old.png";
    auto header = std::make_shared<XalDataHeader>();
    header->setObjectId("rawimage_old000001");
    header->setSourceId(stored);
    header->setTypeName("rawimage");
    header->setProperty<std::string>("value", stored);
    project->addHeader(header, false);

    project->uploadImages({path("root")}, configuration, 0);
    project->uploadImages({path("root/s/deep/old.png")}, configuration, 0);
    std::list<std::string> families = project->getSourceIds();
    EXPECT_EQ(std::set<std::string>(families.begin(), families.end()),
              (std::set<std::string>{stored, path("root/s/new.png")}));
    EXPECT_EQ(project->getProperDataFromFamily(stored, "rawimage", dr_prod), "rawimage_old000001");
}

TEST_F(ImportTest, PathListsOfDifferentLengths)
{
    makeFile("root/s/one.png");
    makeFile("two.png");

    // Nothing: nothing happens, nothing is logged.
    project->uploadImages({}, configuration, 0);
    EXPECT_TRUE(logger.empty());

    // One file path: that file.
    project->uploadImages({path("two.png")}, configuration, 0);
    EXPECT_EQ(project->getSourceIds(), std::list<std::string>{path("two.png")});

    // Two paths, one a folder: the folder is not walked (and has no known extension).
    makeFile("three.png");
    project->uploadImages({path("root"), path("three.png")}, configuration, 0);
    EXPECT_EQ(project->getSourceIds(), (std::list<std::string>{path("three.png"), path("two.png")}));

    // The same new path twice in one list makes one family.
    makeFile("four.png");
    project->uploadImages({path("four.png"), path("four.png")}, configuration, 0);
    EXPECT_EQ(project->getSourceDataIds(path("four.png"), dr_prod).size(), 2u);
}

TEST_F(ImportTest, OnlyRegularFilesAreImported)
{
    // Reading a named pipe or a device blocks or never ends: only regular files (also through a
    // symbolic link) become images. (The linked file lies outside the imported folder: a link to
    // an image imported already is that image.)
    makeFile("root/s/real.png");
    makeFile("elsewhere/target.png");
    ASSERT_EQ(symlink(path("elsewhere/target.png").c_str(), path("root/s/linked.png").c_str()), 0);
    ASSERT_EQ(mkfifo(path("root/s/pipe.png").c_str(), 0660), 0);
    ASSERT_EQ(symlink(path("root/s/pipe.png").c_str(), path("root/s/pipelink.png").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", path("root/s/device.png").c_str()), 0);
    ASSERT_EQ(mkdir(path("root/folder.png").c_str(), 0770), 0);
    ASSERT_EQ(symlink(path("root/s").c_str(), path("root/s/loop.png").c_str()), 0);

    project->uploadImages({path("root")}, configuration, 0);
    std::list<std::string> families = project->getSourceIds();
    EXPECT_EQ(std::set<std::string>(families.begin(), families.end()),
              (std::set<std::string>{path("root/s/linked.png"), path("root/s/real.png")}));

    // Named one by one, they are refused with a line each.
    project->uploadImages({path("root/s/pipe.png"), path("root/s/device.png"), path("root/folder.png")},
                          configuration, 0);
    EXPECT_EQ(project->getSourceIds().size(), 2u);
    for (char const* name : {"root/s/pipe.png", "root/s/device.png", "root/folder.png"})
        EXPECT_TRUE(logger.has("project|(" + path(name) + ") is not a regular file; it is not imported")) << name;
    project->uploadImages({path("root/s/pipe.png")}, configuration, 0);
    EXPECT_EQ(project->getSourceIds().size(), 2u);
}

TEST_F(ImportTest, TheProgramsOwnFilesAreNeverImported)
{
    // A type the factory does not know (its plug-in is gone), known from the project's headers.
    auto legacy = std::make_shared<XalDataHeader>();
    legacy->setObjectId("legacytype_tq0abc999");
    legacy->setSourceId(path("root/seen.png"));
    legacy->setTypeName("legacytype");
    legacy->setProperty<std::string>("value", "seen.png_legacytype_tq0abc999.png");
    project->addHeader(legacy, false);
    ASSERT_EQ(symlink(path("proj").c_str(), path("projlink").c_str()), 0);

    struct Case {
        char const* file;
        char const* reason; // null: a photograph, imported
    };
    Case const cases[] = {
        // Data files, a write under way and thumbnails in the project folder (also reached
        // through a link), by a type of the factory or of a header.
        {"proj/a.png_maskimage_tq0abc123.png", Kernel::kOwnProjectFile},
        {"proj/a.png_maskimage_tq0abc124.part.png", Kernel::kOwnProjectFile},
        {"proj/_rawimage_tq0abc125.bmp", Kernel::kOwnProjectFile},
        {"proj/plate 3.jpg_croppingrect_00000000z.jpg", Kernel::kOwnProjectFile},
        {"proj/seen.png_legacytype_tq0abc999.png", Kernel::kOwnProjectFile},
        {"projlink/b.png_maskimage_tq0abc126.png", Kernel::kOwnProjectFile},
        // The record of the files the program wrote there, and its rewrite under way.
        {"proj/written_files.txt", Kernel::kOwnProjectFile},
        {"proj/written_files.txt.tmp-a1b2c3", Kernel::kOwnProjectFile},
        // The same names elsewhere: an export inside the tree, another project.
        {"export/seqA/a.png_maskimage_tq0abc123.png", Kernel::kOwnOutputFile},
        {"export/b.jpg_rawimage_tq0abc127.jpg", Kernel::kOwnOutputFile},
        {"other/_rawimage_tq0abc128.bmp", Kernel::kOwnOutputFile},
        // Photographs, in the project folder too: names that only look alike.
        {"proj/B_osr_0093_day2.jpg", nullptr},
        {"proj/plate_3_maskimage.png", nullptr},
        {"proj/x_maskimage_TQ0ABC123.png", nullptr},    // not an id the program makes
        {"proj/x_maskimage_tq0abc12.png", nullptr},     // one character short
        {"proj/x_maskimage_tq0abc1234.png", nullptr},   // one too many
        {"proj/x_othertype_tq0abc123.png", nullptr},    // no type of the program
        {"proj/xmaskimage_tq0abc123.png", nullptr},     // the type is not a word of its own
        {"proj/x_maskimage_tq0abc123.old.png", nullptr},
        {"export/a.png", nullptr},
    };
    std::list<std::string> files;
    std::set<std::string> photographs;
    for (Case const& c : cases) {
        makeFile(c.file);
        files.push_back(path(c.file));
        if (c.reason == nullptr)
            photographs.insert(path(c.file));
    }
    std::list<std::pair<std::string, std::string>> expectedOut;
    for (Case const& c : cases)
        if (c.reason != nullptr)
            expectedOut.emplace_back(path(c.file), c.reason);
    std::list<std::string> kept = files;
    EXPECT_EQ(project->takeOutOwnFiles(kept), expectedOut);
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), photographs);

    // An import of the whole tree takes the photographs only, with a line for each file left out.
    ASSERT_EQ(unlink(path("projlink").c_str()), 0); // the tree would list the project folder twice
    project->uploadImages({dir()}, configuration, 0);
    std::set<std::string> families;
    for (std::string const& family : project->getSourceIds())
        families.insert(cleanPath(family));
    photographs.insert(path("root/seen.png")); // the legacy header's family
    EXPECT_EQ(families, photographs);
    for (Case const& c : cases) {
        if (c.reason == nullptr || std::string(c.file).compare(0, 9, "projlink/") == 0)
            continue;
        EXPECT_EQ(logger.count("project|(" + path(c.file) + ") is not imported: it is " + c.reason), 1) << c.file;
    }
}

TEST_F(ImportTest, UploadDir)
{
    ASSERT_EQ(mkdir(path("empty").c_str(), 0770), 0);
    project->uploadDir(path("empty"), configuration, 0);
    EXPECT_EQ(logger.count("project|No images found in the [" + path("empty") + "] folder"), 1);
    EXPECT_TRUE(project->getSourceIds().empty());

    makeFile("full/only.png");
    project->uploadDir(path("full"), configuration, 0);
    EXPECT_EQ(project->getSourceIds(), std::list<std::string>{path("full") + "/only.png"});
}

TEST_F(ImportTest, RemovedTestImagesComeBackWhenImportedAgain)
{
    makeFile("root/s/one.png");
    makeFile("root/s/two.png");
    project->uploadImages({path("root")}, configuration, 0);
    std::string const one = path("root/s/one.png");
    std::string oldRaw = project->getProperDataFromFamily(one, "rawimage", dr_prod);
    ASSERT_FALSE(oldRaw.empty());
    ASSERT_TRUE(project->trackData(oldRaw));
    project->removeTracked();
    ASSERT_EQ(project->getSourceIds().size(), 1u);

    project->uploadImages({path("root")}, configuration, 0);
    EXPECT_EQ(project->getSourceIds().size(), 2u);
    std::string newRaw = project->getProperDataFromFamily(one, "rawimage", dr_prod);
    EXPECT_FALSE(newRaw.empty());
    EXPECT_NE(newRaw, oldRaw);
    EXPECT_TRUE(project->getHeader(oldRaw, false)->isArchived());
    EXPECT_EQ(project->getSourceDataIds(one, dr_prod).size(), 2u); // image and rectangle
    EXPECT_EQ(logger.count("project|No new data found"), 0);
}

TEST_F(ImportTest, ImportedImageLoadsFromItsFileAndIsSavedIntoTheProjectWhenEvicted)
{
    makeFile("pics/a.png", "PNGDATA");
    project->uploadImages({path("pics/a.png")}, configuration, 0);
    std::string id = project->getProperDataFromFamily(path("pics/a.png"), "rawimage", dr_prod);
    auto header = project->getHeader(id, false);

    auto image = project->getDataWrapper(id, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(static_cast<RawImage*>(image.get())->bytes, "PNGDATA");
    EXPECT_EQ(image->getSourceId(), path("pics/a.png"));
    EXPECT_TRUE(image->getMetadata().containsTag("input"));
    EXPECT_EQ(image->getMetadata()["sequence"], "pics");
    EXPECT_TRUE(header->needsResaving()); // it names a file outside the project

    project->clearCaches();
    auto saved = project->getHeader(id, false);
    ASSERT_NE(saved, header);
    std::string value = saved->getProperty<std::string>("value");
    EXPECT_EQ(value, "a.png_" + id);
    EXPECT_EQ(xaltest::readFile(path("proj/" + value)), "PNGDATA");
    EXPECT_EQ(saved->getProperty<std::string>("metadata:sequence"), "pics");
    EXPECT_EQ(saved->getProperty<std::string>("source_id"), path("pics/a.png"));
}

TEST_F(ImportTest, RelativePathsAreStoredAbsoluteAndLoadFromTheProjectFolder)
{
    makeFile("pics/a.png", "A");
    makeFile("tree/s/b.png", "B");
    // Both paths are relative to the working directory, the test folder.
    project->uploadImages({"pics/a.png"}, configuration, 0);
    project->uploadImages({"./tree"}, configuration, 0);
    std::list<std::string> families = project->getSourceIds();
    ASSERT_EQ(families.size(), 2u);
    for (std::string const& family : families) {
        SCOPED_TRACE(family);
        EXPECT_EQ(family.compare(0, dir().size() + 1, dir() + "/"), 0);
        auto raw = familyHeader(family, "rawimage");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->getProperty<std::string>("value"), family);
        // Loading happens in the project folder.
        auto image = project->getDataWrapper(raw->getObjectId(), false);
        ASSERT_TRUE(image);
        EXPECT_EQ(static_cast<RawImage*>(image.get())->bytes, family.find("a.png") != std::string::npos ? "A" : "B");
    }
    EXPECT_EQ(familyHeader(path("pics/a.png"), "rawimage")->getProperty<std::string>("metadata:sequence"), "pics");
}

TEST_F(ImportTest, ImportedRectangleLoadsAsEmpty)
{
    makeFile("pics/b.jpg");
    project->uploadImages({path("pics/b.jpg")}, configuration, 0);
    std::string id = project->getProperDataFromFamily(path("pics/b.jpg"), "croppingrect", dr_prod);
    auto rect = project->getDataWrapper(id, false);
    ASSERT_TRUE(rect);
    EXPECT_EQ(static_cast<Rect*>(rect.get())->text, "0 0 0 0");
    EXPECT_EQ(rect->getTypeName(), "croppingrect");
}

} // namespace

TEST_F(ImportTest, AFileChangedSinceItsImportLosesWhatWasComputedFromItButNotWhatWasSetOnIt)
{
    makeFile("pics/a.png", "A");
    makeFile("pics/b.png", "B");
    project->uploadImages({path("pics")}, configuration, 0);
    std::string const a = path("pics/a.png");
    std::string const b = path("pics/b.png");
    std::string const raw = familyHeader(a, "rawimage")->getObjectId();
    // In a's family: a crop and a scale set on the photograph, the cropped image made from both,
    // a value made from that and its rescaled value (which names the value's inputs too).
    auto add = [&](std::string const& id, std::string const& type, std::string const& tags,
                   std::map<std::string, std::string> const& inputs) {
        auto header = std::make_shared<XalDataHeader>();
        header->setObjectId(id);
        header->setSourceId(a);
        header->setTypeName(type);
        header->setProperty<std::string>("value", id + ".dat");
        header->setProperty<std::string>("metadata:tags", tags);
        for (auto const& in : inputs)
            header->setProperty<std::string>("history:inputs:" + in.first, in.second);
        project->addHeader(header, false);
    };
    add("croppingrect_1", "croppingrect", "input", {{"rawimage", raw}});
    add("metricscaleparameter_1", "metricscaleparameter", "input", {{"rawimage", raw}});
    add("croppedimage_1", "croppedimage", "image", {{"rawimage", raw}, {"croppingrect", "croppingrect_1"}});
    add("area_1", "area", "scalable", {{"croppedimage", "croppedimage_1"}});
    add("area_2", "area", "input;scalable;scaled",
        {{"area", "area_0"}, {"croppedimage", "croppedimage_1"}, {"metricscaleparameter", "metricscaleparameter_1"}});
    // b as a project saved before files were recorded.
    std::shared_ptr<XalDataHeader> older = familyHeader(b, "rawimage");
    older->properties.erase("file_size");
    older->properties.erase("file_modified");

    EXPECT_TRUE(project->noticeChangedFiles().empty()); // nothing changed; b recorded now
    EXPECT_FALSE(familyHeader(b, "rawimage")->getProperty<std::string>("file_size").empty());
    EXPECT_TRUE(project->takeChangedFiles().empty());

    makeFile("pics/a.png", "another photograph");
    project->uploadImages({path("pics")}, configuration, 0); // the folder imported again
    EXPECT_EQ(project->takeChangedFiles(), std::list<std::string>{a});
    EXPECT_TRUE(project->takeChangedFiles().empty());
    struct Case {
        std::string id;
        bool live;
    };
    for (Case const& c : std::vector<Case>{{raw, true},
                                           {"croppingrect_1", true},
                                           {"metricscaleparameter_1", true},
                                           {"croppedimage_1", false},
                                           {"area_1", false},
                                           {"area_2", false}})
        EXPECT_EQ(!project->getHeader(c.id, false)->isArchived(), c.live) << c.id;
    EXPECT_EQ(familyHeader(a, "rawimage")->getProperty<std::string>("file_size"), "18");
    EXPECT_FALSE(familyHeader(b, "rawimage")->isArchived());

    // Gone: left as it is (its tile tells it cannot be read), nothing more is dropped.
    ASSERT_EQ(unlink(a.c_str()), 0);
    EXPECT_TRUE(project->noticeChangedFiles().empty());
    EXPECT_EQ(familyHeader(a, "rawimage")->getProperty<std::string>("file_size"), "18");
}
