// The reference plug-ins, loaded from the program's algorithms folder through the kernel: their
// data types, the cropping transform and algorithm, the analysis chain on a drawn image with known
// traits, the metric rescaling, their metadata files, the sample set, and a whole run on real
// photographs through the runtime facade.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pugixml.hpp>

#include "rsml.h"
#include "filefaults.h"
#include "heldclock.h"
#include "testlog.h"
#include "testoperators.h"
#include "testutil.h"

#include "csvdatastorage.h"
#include "executionroadmap.h"
#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpdatafactory.h"
#include "oxpownfiles.h"
#include "oxpprocessingcore.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "xalruntime.h"
#include "xaltransformation.h"
#include "xmldatastorage.h"
#include "rootcore/rootcore.h"

using Orvex::LogLevel;
using Orvex::OxConfiguration;
using Orvex::Kernel::OxAlgorithmManager;
using Orvex::Kernel::OxLogger;
// Shared pointer to the type-erased data wrapper the factory makes. getData() hands back a void
// pointer, so the helpers below cast it to the type each data type is known to hold.
typedef std::shared_ptr<Orvex::OxDataWrapper<void>> DataPtr;
// Key-value options passed to serialize and deserialize, such as "serialize_image_format" or
// "max_image_pixels", both read in the tests below.
typedef std::map<std::string, std::string> Options;

namespace {

// One trait the root analysis gives. Its unit decides the birth tags ("linear;scalable",
// "planar;scalable" or none) and how the scaling transform treats it: linear values are divided by
// the scale, planar ones by its square, and values without a unit are not scaled.
struct Trait {
    char const* type;
    char const* unit; // "linear", "planar" or "" (no unit)
};

// Ten traits: five linear (total length, average diameter, depth, width, perimeter), two planar
// (network area, convex area) and three without a unit (tips, components, solidity). Later tests
// check the 5 and 2 counts, and traitTypes() keeps this order.
Trait const kTraits[] = {
    {"networkarea", "planar"},     {"totalrootlength", "linear"}, {"averagerootdiameter", "linear"},
    {"roottipcount", ""},          {"componentcount", ""},        {"networkdepth", "linear"},
    {"networkwidth", "linear"},    {"convexarea", "planar"},      {"solidity", ""},
    {"networkperimeter", "linear"},
};

// Gives the trait type names in table order, as the target list for roadmap compute steps and for
// the export.
std::list<std::string> traitTypes()
{
    std::list<std::string> types;
    for (Trait const& t : kTraits)
        types.push_back(t.type);
    return types;
}

// Only for objects whose data is a cv::Mat, that is the image types, and only after their data is
// set. A scalar passed here would have its double read as a matrix.
cv::Mat& matOf(DataPtr const& object)
{
    return *static_cast<cv::Mat*>(object->getData());
}

// Only for scalar types whose data is a double: traits, metricscaleparameter.
double valueOf(DataPtr const& object)
{
    return *static_cast<double*>(object->getData());
}

// The tags are one semicolon-separated string, for example "linear;scalable", compared as a whole
// in the tests.
std::string tagsOf(DataPtr const& object)
{
    return object->getMetadata()["tags"];
}

/// Links the built plug-ins as the working directory's "algorithms" folder.
void linkPluginFolder()
{
    // The link name is relative, so it is made in the current working directory, the test's
    // temporary folder. symlink fails if "algorithms" already exists there, and ASSERT_EQ then
    // ends the calling function at once.
    ASSERT_EQ(::symlink(XAL_REFERENCE_PLUGIN_DIR, "algorithms"), 0);
}

/// The kernel's plug-in manager over the reference plug-ins, in a temporary working directory.
class ReferencePlugins : public xaltest::TempDirTest {
protected:
    // Order matters: the base class sets up the temporary folder first, the plug-in link is made
    // in it, and only then is the manager built, as the plug-ins are loaded from that folder.
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        linkPluginFolder();
        logger.setStream(&echo);
        // Only errors reach the echo stream, so the expected warnings of a run do not fill it.
        logger.setVerboseLevel(LogLevel::LLERROR);
        manager.reset(new OxAlgorithmManager(&logger));
        // A plain pointer taken from the manager. It is not used after TearDown has reset the
        // manager.
        factory = manager->getDataFactory();
    }

    // The manager, and with it the loaded plug-ins, goes before the base class's teardown runs.
    void TearDown() override
    {
        manager.reset();
        xaltest::TempDirTest::TearDown();
    }

    // The default source id "/data/img01.jpg" is what the serialization tests rely on: generated
    // file names start with its base name, "img01.jpg_".
    DataPtr make(std::string const& type, std::string const& source = "/data/img01.jpg")
    {
        DataPtr object = factory->createDataObject(type);
        object->setSourceId(source);
        return object;
    }

    // The pixels are cloned, so the object's matrix never shares a buffer with the caller's; a
    // test can change or reuse its own matrix afterwards.
    DataPtr image(std::string const& type, cv::Mat const& pixels)
    {
        DataPtr object = make(type);
        object->setData(new cv::Mat(pixels.clone()));
        return object;
    }

    // The birth tags are copied into the metadata so the scalar looks like a trait the algorithm
    // made. For "totalrootlength" the tags become "linear;scalable", which the scaling transform
    // needs before it will rescale the value.
    DataPtr scalar(std::string const& type, double value)
    {
        DataPtr object = make(type);
        object->setData(new double(value));
        object->getMetadata()["tags"] = object->birthTags();
        return object;
    }

    /// Runs one algorithm with the given inputs and configuration; returns its outputs by type.
    std::map<std::string, DataPtr> runAlgorithm(std::string const& name, std::list<DataPtr> const& inputs,
                                                OxConfiguration const& configuration = OxConfiguration())
    {
        // Records a failure naming the algorithm when the manager reports no outputs for it, but
        // runs it anyway so the real error also shows.
        EXPECT_FALSE(manager->getAlgorithmOutputs(name).empty()) << name;
        return xaltest::runAlgorithm(*manager, &logger, name, inputs, configuration);
    }

    // Returns null after a recorded failure if the manager knows no transform by this name. The
    // transform is owned here and deleted on return; an OxError it throws passes to the caller,
    // which several tests expect.
    DataPtr runTransform(std::string const& name, DataPtr const& input, OxConfiguration const& configuration)
    {
        std::unique_ptr<Orvex::XalTransform> transform(manager->getTransform(name));
        EXPECT_NE(transform, nullptr) << name;
        if (!transform)
            return nullptr;
        transform->setLogger(&logger);
        transform->setConfig(configuration);
        return transform->transform(input);
    }

    /// Every trait of the program's chain on `photo` (tagged as imported), cropped to `rect` through
    /// the program's cropping when the rectangle is not empty.
    std::map<std::string, double> chainTraits(cv::Mat const& photo, cv::Rect rect = {})
    {
        std::map<std::string, double> values;
        DataPtr raw = image("rawimage", photo);
        // "input" is the birth tag of an imported rawimage, so the photograph looks as if the
        // program had imported it.
        raw->getMetadata()["tags"] = "input";
        OxConfiguration configuration;
        configuration.setParameter<int>("transform_manual_cropping", "cropping_left", rect.x);
        configuration.setParameter<int>("transform_manual_cropping", "cropping_top", rect.y);
        configuration.setParameter<int>("transform_manual_cropping", "cropping_width", rect.width);
        configuration.setParameter<int>("transform_manual_cropping", "cropping_height", rect.height);
        DataPtr cropRect = runTransform("transform_manual_cropping", raw, configuration);
        if (!cropRect)
            return values;
        // The inputs go in the order the manager lists for root_cropping: the rectangle first,
        // then the photograph.
        DataPtr cropped = runAlgorithm("root_cropping", {cropRect, raw})["croppedimage"];
        if (!cropped)
            return values;
        DataPtr mask = runAlgorithm("root_segmentation", {cropped})["rootmaskimage"];
        if (!mask)
            return values;
        DataPtr skeleton = runAlgorithm("root_skeletonization", {mask})["skeletonimage"];
        if (!skeleton)
            return values;
        // The mask traits give seven values and the skeleton traits three, ten in all.
        // std::map::insert keeps the existing entry for a key already present, so it never
        // overwrites.
        auto traits = runAlgorithm("root_mask_traits", {mask});
        auto more = runAlgorithm("root_skeleton_traits", {mask, skeleton});
        traits.insert(more.begin(), more.end());
        // Outputs that came back null are left out, so a short map shows that a trait was not
        // made.
        for (auto const& [type, value] : traits)
            if (value)
                values[type] = valueOf(value);
        return values;
    }

    // Everything the logger writes at error level ends up here.
    std::ostringstream echo;
    OxLogger logger;
    std::unique_ptr<OxAlgorithmManager> manager;
    Orvex::Kernel::OxDataFactory* factory = nullptr;
};

/// A photograph-like test image: grey paper with two dark roots, and the mask of what was drawn.
/// Root 1: a straight vertical root 220 pixels long (2 tips). Root 2: a vertical root 240 long
/// with one lateral of length sqrt(70^2 + 30^2) (3 tips). Lines are drawn a few pixels wide.
struct DrawnRoots {
    // Three-channel paper-coloured image with the roots drawn dark, used as the croppedimage
    // input.
    cv::Mat photo;
    // 300 rows by 400 columns, 255 where a root was drawn.
    cv::Mat mask;
    // Centre-line length: 220 + 240 + sqrt(4900 + 900), about 220 + 240 + 76.16 = 536.16 pixels.
    double length = 220 + 240 + std::sqrt(70.0 * 70.0 + 30.0 * 30.0);
    // Root 1 has two ends; root 2 has its two ends plus the lateral's free end, which makes five.
    int tips = 5;
    int components = 2;
    int thickness = 5;
    // Filled in by the constructor, which counts mask pixels across root 1.
    int width = 0; // of a root as drawn, measured across root 1


    DrawnRoots()
    {
        // cv::Mat::zeros takes rows first, so the image is 400 wide and 300 high.
        mask = cv::Mat::zeros(300, 400, CV_8UC1);
        // cv::Point is (x, y): a vertical line at x = 100 from y = 40 to y = 260, which is 220
        // long.
        cv::line(mask, {100, 40}, {100, 260}, 255, thickness);
        // Root 2 runs from y = 30 to y = 270, which is 240 long.
        cv::line(mask, {250, 30}, {250, 270}, 255, thickness);
        // The lateral leaves root 2 at y = 120 and ends at (320, 150): 70 across and 30 down.
        cv::line(mask, {250, 120}, {320, 150}, 255, thickness);
        // Row 150 within columns 0 to 199 crosses only root 1, at x = 100. Root 2 and its lateral
        // lie at x = 250 and beyond, so the count is the drawn width of one line.
        width = cv::countNonZero(mask.row(150).colRange(0, 200));
        // Every pixel starts as paper colour, and the mask then paints the root pixels dark, so
        // the photo's roots match the mask pixel for pixel.
        photo = cv::Mat(mask.size(), CV_8UC3, cv::Scalar(200, 190, 180));
        photo.setTo(cv::Scalar(40, 50, 60), mask);
    }
};

} // namespace

// ---- registration -----------------------------------------------------------------------------------

TEST_F(ReferencePlugins, RegistersAlgorithmsTransformsAndTypes)
{
    // Every data type any loaded algorithm produces, as a set so each name can be looked up.
    std::list<std::string> outputs = manager->getOutputs();
    std::set<std::string> known(outputs.begin(), outputs.end());
    for (char const* type : {"croppedimage", "rootmaskimage", "skeletonimage"})
        EXPECT_EQ(known.count(type), 1u) << type;
    for (Trait const& t : kTraits)
        EXPECT_EQ(known.count(t.type), 1u) << t.type;

    // Each intermediate type and each trait type has exactly one producer. The lists are compared
    // whole, so a second producer would fail the test.
    EXPECT_EQ(manager->getProducers("croppedimage"), std::list<std::string>{"root_cropping"});
    EXPECT_EQ(manager->getProducers("rootmaskimage"), std::list<std::string>{"root_segmentation"});
    EXPECT_EQ(manager->getProducers("skeletonimage"), std::list<std::string>{"root_skeletonization"});
    EXPECT_EQ(manager->getProducers("networkarea"), std::list<std::string>{"root_mask_traits"});
    EXPECT_EQ(manager->getProducers("totalrootlength"), std::list<std::string>{"root_skeleton_traits"});
    // std::list equality depends on order, so this also fixes the order root_cropping's inputs are
    // given in everywhere in this file.
    EXPECT_EQ(manager->getAlgorithmInputs("root_cropping"), (std::list<std::string>{"croppingrect", "rawimage"}));
    // All three transforms, in this exact order and with no others.
    EXPECT_EQ(manager->getAllTransforms(),
              (std::list<std::string>{"transform_manual_cropping", "transform_scaling", "transform_setscale"}));

    // Each photograph extension, lower case, is tied to rawimage; an unknown extension gives an
    // empty name rather than a throw.
    for (char const* ext : {"jpg", "jpeg", "png", "tif", "tiff", "bmp"})
        EXPECT_EQ(factory->getAssociatedTypeName(ext), "rawimage") << ext;
    EXPECT_EQ(factory->getAssociatedTypeName("txt"), "");
    EXPECT_EQ(factory->createDataObject("rawimage")->birthTags(), "input");

    // Every trait is its own type; scalable traits carry their unit.
    for (Trait const& t : kTraits) {
        DataPtr object = factory->createDataObject(t.type);
        EXPECT_EQ(object->getTypeName(), t.type);
        // The trait's expected birth tags: the unit followed by ";scalable", or empty for tips,
        // components and solidity.
        std::string expected = *t.unit ? std::string(t.unit) + ";scalable" : std::string();
        EXPECT_EQ(object->birthTags(), expected) << t.type;
    }
    // Intermediate images carry the "image" tag instead of "input".
    for (char const* type : {"croppedimage", "rootmaskimage", "skeletonimage"})
        EXPECT_EQ(factory->createDataObject(type)->birthTags(), "image") << type;
    // The scale type is not in kTraits or the image types, but the factory must still be able to
    // create it.
    EXPECT_NO_THROW(factory->createDataObject("metricscaleparameter"));
}

// ---- serialization ----------------------------------------------------------------------------------

TEST_F(ReferencePlugins, ImageTypesRoundTripThroughFiles)
{
    // Random colour pixels: only a lossless format gives them back unchanged.
    cv::Mat colour(30, 40, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::Mat binary = cv::Mat::zeros(30, 40, CV_8UC1);
    // A filled disc of radius 9 around (20, 15); thickness -1 fills it, giving a two-valued mask.
    cv::circle(binary, {20, 15}, 9, 255, -1);

    struct Case {
        char const* type;
        cv::Mat pixels;
        // May be given with or without a leading dot, as the ".bmp" case shows.
        char const* format;    // the configured format
        char const* extension; // the one written
    } const cases[] = {
        {"croppedimage", colour, "png", ".png"},
        {"croppedimage", colour, ".bmp", ".bmp"},
        {"rootmaskimage", binary, "png", ".png"},
        {"rootmaskimage", binary, "jpg", ".png"}, // masks never go through a lossy format
        {"skeletonimage", binary, "jpg", ".png"},
        {"skeletonimage", binary, "", ".png"},
    };
    // For each case: serialize, check the file name and memory size, read the file back into a
    // fresh object and compare every pixel.
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " as " + c.format);
        DataPtr original = image(c.type, c.pixels);
        Options options{{"serialize_image_format", c.format}};
        // Starts non-empty to show that serialize replaces the value instead of appending to it.
        std::string value = "stale";
        original->serialize(value, options);
        EXPECT_EQ(value, original->generateDataFileName() + c.extension);
        // rfind with start position 0 only finds a match at the very start, so this checks that
        // the name begins with the source's base name and an underscore.
        EXPECT_EQ(value.rfind("img01.jpg_", 0), 0u);
        // The reported memory is more than the bare pixel bytes: 30 × 40 × 3 = 3600 for colour,
        // 1200 for the single-channel mask.
        EXPECT_GT(original->getMemorySize(), static_cast<long>(c.pixels.total() * c.pixels.elemSize()));

        DataPtr loaded = factory->createDataObject(c.type);
        loaded->deserialize(value, options);
        ASSERT_NE(loaded->getData(), nullptr);
        EXPECT_EQ(matOf(loaded).type(), c.pixels.type());
        // NORM_INF is the largest pixel difference, so 0 means every pixel came back exactly.
        EXPECT_EQ(cv::norm(matOf(loaded), c.pixels, cv::NORM_INF), 0.0);
        // Masks and skeletons are one-bit PNG files (the bit depth is byte 24, in the header).
        if (c.pixels.type() == CV_8UC1) {
            EXPECT_EQ(xaltest::readFile(value).substr(24, 1), std::string(1, '\1'));
        }
    }

    // A fresh object with no data, reused for the three failure cases below.
    DataPtr missing = factory->createDataObject("croppedimage");
    EXPECT_THROW(missing->deserialize("no-such-file.png", {}), Orvex::OxError);
    // A named pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0660), 0);
    // thrownText gives the thrown message, so the whole text is compared.
    EXPECT_EQ(xaltest::thrownText([&] { missing->deserialize(path("pipe.png"), {}); }),
              "Image file (" + path("pipe.png") + ") is not a regular file");
    std::string value;
    // An object with no data has nothing to write and throws.
    EXPECT_THROW(missing->serialize(value, {}), Orvex::OxError); // nothing to write
}

// A data file is written only where no file is, or over the one the project folder's record
// shows the program wrote, as it wrote it: a file of the user's that has the name (a copy of an
// exported mask, say) stays byte for byte and the write fails, naming it.
TEST_F(ReferencePlugins, ADataFileIsNeverWrittenOverAFileTheProgramDidNotWrite)
{
    // The same disc mask as in the round-trip test.
    cv::Mat binary = cv::Mat::zeros(30, 40, CV_8UC1);
    cv::circle(binary, {20, 15}, 9, 255, -1);
    DataPtr mask = image("rootmaskimage", binary);
    Options const options{{"serialize_image_format", "png"}};
    // The exact name serialize will choose, computed beforehand so a file can be put there first.
    std::string const name = mask->generateDataFileName() + ".png";
    xaltest::writeFile(path(name), "the user's mask");
    std::string value;
    // Without any ownership record, the existing file counts as the user's, so the write must fail
    // and the error name the file.
    std::string const thrown = xaltest::thrownText([&] { mask->serialize(value, options); });
    EXPECT_NE(thrown.find("Image file (" + name + ") could not be written"), std::string::npos) << thrown;
    EXPECT_EQ(xaltest::readFile(path(name)), "the user's mask");

    // Starts again from an empty folder, this time with a record of what the program writes.
    ASSERT_EQ(::unlink(path(name).c_str()), 0);
    Orvex::Kernel::OwnFiles record(dir());
    {
        // While the scope is open, the first serialize creates the file and the second finds a
        // file the record holds and writes over it. The extra argument is passed as the test needs
        // it.
        Orvex::Kernel::OwnFiles::Scope scope(record, mask->getObjectId(), true);
        mask->serialize(value, options);
        EXPECT_EQ(value, name);
        mask->serialize(value, options); // its own file, as written
    }
    // After the scope closes, the record still lists the name.
    EXPECT_TRUE(record.holds(name));
    // Each entry of the folder is checked for ".tmp-" in its name.
    for (auto const& file : std::filesystem::directory_iterator(dir()))
        EXPECT_EQ(file.path().string().find(".tmp-"), std::string::npos) << file.path(); // no temporary left
}

TEST_F(ReferencePlugins, RawImageIsReadFromThePhotographAndNeverRewritten)
{
    cv::Mat photo(20, 30, CV_8UC3, cv::Scalar(10, 20, 30));
    // The upper-case extension shows that the extension is matched without regard to case.
    ASSERT_TRUE(cv::imwrite(path("Photo.PNG"), photo));
    DataPtr raw = factory->createDataObject("rawimage");
    raw->deserialize(path("Photo.PNG"), {});
    ASSERT_NE(raw->getData(), nullptr);
    EXPECT_EQ(cv::norm(matOf(raw), photo, cv::NORM_INF), 0.0);

    // Saving it again (as the cache does with a fresh header) names the photograph itself.
    std::string value;
    // Asking for jpg makes no new file: the value is the photograph's own path.
    raw->serialize(value, {{"serialize_image_format", "jpg"}});
    EXPECT_EQ(value, path("Photo.PNG"));
}

/// Writes raw bytes to a file.
void writeBytes(std::string const& file, std::vector<uchar> const& bytes)
{
    // Opens with truncation, so any earlier content is replaced. An empty vector leaves an empty
    // file, which is how empty.jpg is made.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ReferencePlugins, ImagesThatDoNotDecodeWholeOrUnchangedAreErrors)
{
    // Random pixels give a file of many bytes, so cutting it in half leaves a real partial image.
    cv::Mat photo(120, 160, CV_8UC3);
    cv::randu(photo, 0, 256);
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", photo, jpeg));
    writeBytes(path("whole.jpg"), jpeg);
    std::vector<uchar> trailing = jpeg;
    // 64 zero bytes after the end marker; the case table expects this file to load.
    trailing.insert(trailing.end(), 64, 0); // bytes after the end of the image do no harm
    writeBytes(path("trailing.jpg"), trailing);
    writeBytes(path("half.jpg"), std::vector<uchar>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    // The last two bytes of a JPEG file are its end-of-image marker; dropping them leaves the data
    // complete but unterminated.
    writeBytes(path("nearly.jpg"), std::vector<uchar>(jpeg.begin(), jpeg.end() - 2)); // without its end marker
    // Restart markers inside the image data are not its end; a cut right after a 0xFF byte is.
    std::vector<uchar> restarts;
    // A restart interval of 2 puts restart markers all through the entropy-coded data, so a reader
    // must not take any 0xFF-prefixed marker for the end.
    ASSERT_TRUE(cv::imencode(".jpg", photo, restarts, {cv::IMWRITE_JPEG_RST_INTERVAL, 2}));
    writeBytes(path("restarts.jpg"), restarts);
    // Searches backwards, starting two bytes before the end so the final end marker is skipped,
    // for the last 0xFF byte. Its base() points one past it, so the cut file ends with that 0xFF
    // byte.
    auto lastMarker = std::find(restarts.rbegin() + 2, restarts.rend(), 0xFF);
    ASSERT_NE(lastMarker, restarts.rend());
    writeBytes(path("cut-at-marker.jpg"), std::vector<uchar>(restarts.begin(), lastMarker.base()));

    // Floats in [0, 1), which the reader is to scale by 255.
    cv::Mat fraction(40, 50, CV_32FC1);
    cv::randu(fraction, 0.0f, 1.0f);
    ASSERT_TRUE(cv::imwrite(path("fraction.tif"), fraction)); // read as values times 255, not as black
    // All 0.5 except one NaN at row 3, column 4, which no 8-bit value can stand for.
    cv::Mat nan(40, 50, CV_32FC1, cv::Scalar(0.5));
    nan.at<float>(3, 4) = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(cv::imwrite(path("nan.tif"), nan));
    // The next lines round the random floats to 8-bit and back, so integral holds whole numbers
    // from 0 to 255 as floats. They lie outside 0 to 1, and the expected message quotes their
    // smallest and largest values.
    cv::Mat integral(40, 50, CV_32FC1);
    cv::randu(integral, 0, 256);
    integral.convertTo(integral, CV_32F);
    cv::Mat rounded;
    integral.convertTo(rounded, CV_8U);
    rounded.convertTo(integral, CV_32F);
    ASSERT_TRUE(cv::imwrite(path("integral.tif"), integral));
    cv::Mat deep(40, 50, CV_16UC1);
    // Values up to 4095, which the reader is to divide by 257.
    cv::randu(deep, 0, 4096);
    ASSERT_TRUE(cv::imwrite(path("deep.png"), deep));
    cv::Mat shallow;
    // 16-bit PNG whose values all fit in 8 bits; as a mask it must load.
    rounded.convertTo(shallow, CV_16U);
    ASSERT_TRUE(cv::imwrite(path("shallow.png"), shallow));

    writeBytes(path("empty.jpg"), {});
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", photo, png));
    writeBytes(path("half.png"), std::vector<uchar>(png.begin(), png.begin() + png.size() / 2));
    // A PNG file ends with a 12-byte end chunk (length, type and checksum); cutting 12 bytes
    // removes exactly that chunk.
    writeBytes(path("nearly.png"), std::vector<uchar>(png.begin(), png.end() - 12)); // without its end chunk
    writeBytes(path("whole.png"), png);
    std::string const incomplete = ") is incomplete: it ends before its image does";
    std::string const beyond = ") holds values that 8 bits cannot show unchanged";
    double low = 0.0, high = 0.0;
    // The range quoted in the message, formatted with %g exactly as the reader is expected to
    // print it.
    cv::minMaxIdx(integral, &low, &high);
    std::string const outside = Orvex::formatText(
        ") holds floating-point values from %g to %g; only values from 0 to 1 can be read", low, high);
    struct Case {
        char const* file;
        char const* type;
        char const* error; // null: loads
    } const cases[] = {
        {"whole.jpg", "rawimage", nullptr},         {"trailing.jpg", "rawimage", nullptr},
        {"half.jpg", "rawimage", incomplete.c_str()}, {"nearly.jpg", "rawimage", incomplete.c_str()},
        {"half.jpg", "rootmaskimage", incomplete.c_str()},
        {"restarts.jpg", "rawimage", nullptr},      {"cut-at-marker.jpg", "rawimage", incomplete.c_str()},
        {"fraction.tif", "rawimage", nullptr},      {"integral.tif", "rawimage", outside.c_str()},
        {"nan.tif", "rawimage", beyond.c_str()},
        {"deep.png", "rawimage", nullptr},          {"shallow.png", "rootmaskimage", nullptr},
        {"empty.jpg", "rawimage", ") is empty"},    {"empty.jpg", "rootmaskimage", ") is empty"},
        {"whole.png", "rawimage", nullptr},         {"half.png", "rawimage", incomplete.c_str()},
        {"nearly.png", "rootmaskimage", incomplete.c_str()},
    };
    // Cases with an error must throw that exact text and leave the object with no data; the others
    // must load with the right type and size.
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.type);
        DataPtr object = factory->createDataObject(c.type);
        if (c.error != nullptr) {
            EXPECT_EQ(xaltest::thrownText([&] { object->deserialize(path(c.file), {}); }),
                      "Image file (" + path(c.file) + c.error);
            EXPECT_EQ(object->getData(), nullptr);
            continue;
        }
        ASSERT_NO_THROW(object->deserialize(path(c.file), {}));
        ASSERT_NE(object->getData(), nullptr);
        // A rawimage always comes back as 8-bit three-channel, a mask as 8-bit single-channel,
        // whatever the file held.
        EXPECT_EQ(matOf(object).type(), std::string(c.type) == "rawimage" ? CV_8UC3 : CV_8UC1);
        std::string const file = c.file;
        // The JPEG files and whole.png came from the 160 × 120 photo; the TIFF and 16-bit PNG
        // files are 50 × 40.
        EXPECT_EQ(matOf(object).size(), file.find("jpg") != std::string::npos || file == "whole.png"
                                            ? photo.size()
                                            : rounded.size());
    }
    // Floating-point values from 0 to 1 come as 255 times the value, 16-bit values as the value
    // divided by 257, both rounded (as common image readers do).
    struct Scaled {
        char const* file;
        cv::Mat const& stored;
        double scale;
        double tolerance; // float products near a half may round either way
    } const scaledCases[] = {{"fraction.tif", fraction, 255.0, 1.0}, {"deep.png", deep, 1.0 / 257.0, 0.0}};
    for (Scaled const& c : scaledCases) {
        SCOPED_TRACE(c.file);
        DataPtr read = factory->createDataObject("rawimage");
        read->deserialize(path(c.file), {});
        cv::Mat grey, wanted;
        // The result is compared as grey, so the single stored channel is compared against one
        // value per pixel.
        cv::cvtColor(matOf(read), grey, cv::COLOR_BGR2GRAY);
        cv::Mat values;
        // convertTo multiplies by the scale, and the conversion to 8-bit then rounds and saturates
        // as the reader is expected to.
        c.stored.convertTo(values, CV_64F, c.scale);
        values.convertTo(wanted, CV_8U);
        EXPECT_LE(cv::norm(grey, wanted, cv::NORM_INF), c.tolerance);
    }
}

TEST_F(ReferencePlugins, ImagesOfMorePixelsThanAllowedAreRefusedBeforeDecoding)
{
    // A small file whose header states 20000 x 20000 pixels and holds nothing behind it: refused on
    // the header's word, before any memory is taken for the pixels.
    std::vector<uchar> const huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    // Only the header is written; nothing follows it.
    writeBytes(path("huge.png"), huge);
    DataPtr raw = factory->createDataObject("rawimage");
    EXPECT_EQ(xaltest::thrownText([&] { raw->deserialize(path("huge.png"), {}); }),
              "Image file (" + path("huge.png")
                  + ") has 20000 x 20000 pixels, more than the 250000000 allowed ([core] max_image_pixels)");

    // The limit comes from the configuration's section "core"; every format's header is read.
    cv::Mat photo(100, 200, CV_8UC3);
    cv::randu(photo, 0, 256);
    // The limit test runs for every format whose writer is always in the build.
    std::vector<std::string> formats = {"png", "jpg", "tif", "bmp"};
    // WebP is added only when this OpenCV build can write it.
    if (cv::haveImageWriter("x.webp"))
        formats.push_back("webp"); // no header reading: checked once decoded
    // 200 × 100 = 20000 pixels: a limit of 19999 refuses the image and 20000 lets it through, so
    // the limit includes its own value.
    for (std::string const& format : formats) {
        SCOPED_TRACE(format);
        std::string const file = path("small." + format);
        ASSERT_TRUE(cv::imwrite(file, photo));
        for (char const* type : {"rawimage", "croppedimage"}) {
            DataPtr object = factory->createDataObject(type);
            // The limit is passed in the deserialize options under the key the message names; the
            // message gives width before height.
            EXPECT_EQ(xaltest::thrownText([&] { object->deserialize(file, {{"max_image_pixels", "19999"}}); }),
                      "Image file (" + file + ") has 200 x 100 pixels, more than the 19999 allowed ([core] "
                      "max_image_pixels)");
            EXPECT_NO_THROW(object->deserialize(file, {{"max_image_pixels", "20000"}}));
            // A limit that is not a number does not refuse this 20000-pixel image.
            EXPECT_NO_THROW(object->deserialize(file, {{"max_image_pixels", "not a number"}}));
        }
    }
}

TEST_F(ReferencePlugins, CroppingRectAndNumbersAreStoredAsText)
{
    DataPtr rect = factory->createDataObject("croppingrect");
    // Four zeros, the whole-image rectangle.
    rect->deserialize("0 0 0 0", {}); // the form the image import writes
    int32_t const* r = static_cast<int32_t const*>(rect->getData());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 0);
    // Spaces before, between and after the numbers are accepted.
    rect->deserialize(" 10 20 300 400 ", {});
    r = static_cast<int32_t const*>(rect->getData());
    // The four values are, in order, left, top, width and height.
    EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{10, 20, 300, 400}));
    std::string value;
    rect->serialize(value, {});
    // Written back with single spaces and no padding, whatever spacing it was read with.
    EXPECT_EQ(value, "10 20 300 400");
    // Refused: empty text, three or five numbers, words, and a negative width.
    for (char const* bad : {"", "1 2 3", "1 2 3 4 5", "a b c d", "0 0 -1 5"})
        EXPECT_THROW(rect->deserialize(bad, {}), Orvex::OxError) << bad;

    for (char const* type : {"metricscaleparameter", "totalrootlength", "solidity"}) {
        // 1/3 serialized as "0.3333333333333333", sixteen digits, the shortest text that reads
        // back as the same double.
        DataPtr number = scalar(type, 1.0 / 3.0);
        number->serialize(value, {});
        EXPECT_EQ(value, "0.3333333333333333") << type;
        DataPtr loaded = factory->createDataObject(type);
        loaded->deserialize(value, {});
        EXPECT_EQ(valueOf(loaded), 1.0 / 3.0);
        // Text after the number, such as a unit, is refused rather than ignored.
        EXPECT_THROW(loaded->deserialize("12 cm", {}), Orvex::OxError);
        EXPECT_THROW(loaded->deserialize("", {}), Orvex::OxError);
    }
}

// A value goes into the project file and comes back as that very number, an infinity and a value
// that does not exist included; the export shows it at ten significant digits, whatever text of
// it was stored, and a value that does not exist as an empty cell.
TEST_F(ReferencePlugins, ValuesComeBackFromTheProjectFileAsThemselves)
{
    // Each case has three columns: the double, its shortest round-trip text in project.xml, and
    // its export cell at ten significant digits with trailing zeros dropped. For example,
    // 12345678901.5 shows as 1.23456789e+10, and 0.1 + 0.2 is stored as 0.30000000000000004 but
    // shown as 0.3.
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        char const* stored; // its text in project.xml
        char const* shown;  // its cell in the export
    } const cases[] = {
        {8.999999999999998, "8.999999999999998", "9"},
        {9.0, "9", "9"},
        {0.7013250000000001, "0.7013250000000001", "0.701325"},
        {1.0000000000000001e-07, "1.0000000000000001e-07", "1e-07"},
        {1e-7, "1e-07", "1e-07"},
        {1e7, "10000000", "10000000"},
        {1000.0 / 3.0, "333.3333333333333", "333.3333333"},
        {2500.0 / 7.3, "342.4657534246575", "342.4657534"},
        {0.1 + 0.2, "0.30000000000000004", "0.3"},
        {1.7976931348623157e308, "1.7976931348623157e+308", "1.797693135e+308"},
        {12345678901.5, "12345678901.5", "1.23456789e+10"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
        {std::nan(""), "nan", ""},
    };
    // NaN never equals itself, so two NaNs count as the same here.
    auto const same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    // Each case gets its own source id, and so its own row in the CSV, keyed by that id.
    auto const source = [](size_t i) { return "/data/img" + std::to_string(i) + ".jpg"; };
    std::string const file = path("project.xml");
    std::vector<std::string> ids;
    {
        Orvex::Storage::XmlDataStorage storage(&logger, nullptr);
        storage.connect(file, true, false);
        for (size_t i = 0; i < std::size(cases); ++i) {
            DataPtr number = scalar("totalrootlength", cases[i].value);
            number->setSourceId(source(i));
            number->setObjectId("totalrootlength_" + std::to_string(i));
            auto header = std::make_shared<Orvex::XalDataHeader>();
            // Builds the header the storage writes; its "value" text must be exactly the stored
            // column.
            number->writeSerializationInfo(header, {}, false);
            EXPECT_EQ(header->getProperty<std::string>("value"), cases[i].stored);
            storage.write(header);
            ids.push_back(number->getObjectId());
        }
        storage.flush(false, false);
        ASSERT_TRUE(storage.lastFlushSucceeded());
    }

    Orvex::Storage::XmlDataStorage reopened(&logger, nullptr);
    // A second storage object over the same file, so values come from disk and not from memory.
    reopened.connect(file, false, true);
    Orvex::Storage::CsvDataStorage table(&logger, nullptr, {});
    table.connect(path("table.csv"), true, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        std::shared_ptr<Orvex::XalDataHeader> header = reopened.read(ids[i]);
        ASSERT_TRUE(header) << c.stored;
        EXPECT_EQ(header->getProperty<std::string>("value"), c.stored);
        // The double parsed from the stored text must be the very same number, not just close to
        // it.
        EXPECT_TRUE(same(header->getProperty<double>("value"), c.value))
            << c.stored << " reads as " << header->getProperty<double>("value");
        DataPtr loaded = factory->createDataObject("totalrootlength");
        // Rebuilds a data object from the header alone, as a reopened project does.
        loaded->readSerializationInfo(header, {});
        EXPECT_TRUE(same(valueOf(loaded), c.value)) << c.stored << " loads as " << valueOf(loaded);
        table.write(header);
    }
    // The CSV is written only at this flush.
    table.flush(true, true);
    std::ifstream csv(path("table.csv"));
    std::map<std::string, std::string> cells; // source id -> its value cell
    // Each line is split on commas to take the first two cells: the source id and the value. The
    // title line is read the same way, which is why one more entry than there are cases is
    // expected.
    for (std::string line; std::getline(csv, line);) {
        std::istringstream fields(line);
        std::string id, cell;
        std::getline(fields, id, ',');
        std::getline(fields, cell, ',');
        cells[id] = cell;
    }
    EXPECT_EQ(cells.size(), std::size(cases) + 1); // and the titles
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cells[source(i)], cases[i].shown) << cases[i].stored;
}

// ---- cropping ---------------------------------------------------------------------------------------

TEST_F(ReferencePlugins, ManualCroppingMakesTheRectangleAndCroppingCutsIt)
{
    // 100 rows by 120 columns of random colour, so any wrong offset in the crop would show.
    cv::Mat photo(100, 120, CV_8UC3);
    cv::randu(photo, 0, 256);
    DataPtr raw = image("rawimage", photo);
    raw->getMetadata()["tags"] = "input";
    // Ordinary metadata that the cropped image is expected to carry over.
    raw->getMetadata()["sequence"] = "tray1";

    OxConfiguration configuration;
    configuration.setParameter<int>("transform_manual_cropping", "cropping_left", 10);
    configuration.setParameter<int>("transform_manual_cropping", "cropping_top", 20);
    configuration.setParameter<int>("transform_manual_cropping", "cropping_width", 50);
    configuration.setParameter<int>("transform_manual_cropping", "cropping_height", 40);
    // The transform turns the photograph and the four configured numbers into a croppingrect for
    // the same source.
    DataPtr rect = runTransform("transform_manual_cropping", raw, configuration);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->getTypeName(), "croppingrect");
    EXPECT_EQ(rect->getSourceId(), raw->getSourceId());
    EXPECT_TRUE(rect->getMetadata().containsTag("input"));
    int32_t const* r = static_cast<int32_t const*>(rect->getData());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{10, 20, 50, 40}));
    // The history keeps each parameter as text.
    EXPECT_EQ(rect->getHistory().parameters["cropping_width"], "50");

    auto outputs = runAlgorithm("root_cropping", {rect, raw});
    DataPtr cropped = outputs["croppedimage"];
    ASSERT_NE(cropped, nullptr);
    // The crop must be exactly the photograph's sub-matrix at (10, 20), 50 wide and 40 high.
    EXPECT_EQ(cv::norm(matOf(cropped), photo(cv::Rect(10, 20, 50, 40)), cv::NORM_INF), 0.0);
    // The output carries the photograph's metadata, with its own tags only.
    EXPECT_EQ(cropped->getMetadata()["sequence"], "tray1");
    // The photograph's "input" tag is not copied; the crop has only its own birth tag.
    EXPECT_EQ(tagsOf(cropped), "image");

    // The imported empty rectangle keeps the whole image; a rectangle reaching out is clipped.
    DataPtr whole = factory->createDataObject("croppingrect");
    whole->deserialize("0 0 0 0", {});
    EXPECT_EQ(matOf(runAlgorithm("root_cropping", {whole, raw})["croppedimage"]).size(), photo.size());
    DataPtr beyond = factory->createDataObject("croppingrect");
    // Starts at x 100, y 90 in a 120 × 100 image: the width is clipped to 120 − 100 = 20 and the
    // height to 100 − 90 = 10, so the result is cv::Size(20, 10), width first.
    beyond->deserialize("100 90 50 50", {});
    EXPECT_EQ(matOf(runAlgorithm("root_cropping", {beyond, raw})["croppedimage"]).size(), cv::Size(20, 10));

    // A rectangle outside the photograph is refused by both.
    DataPtr outside = factory->createDataObject("croppingrect");
    // Starts beyond both edges, so nothing of it lies in the image.
    outside->deserialize("500 500 10 10", {});
    EXPECT_THROW(runAlgorithm("root_cropping", {outside, raw}), Orvex::OxError);
    // A left edge of 500 lies past the 120-pixel width, and −1 lies before the image; both are
    // refused before any rectangle is made. The other three settings are still 20, 50 and 40.
    configuration.setParameter<int>("transform_manual_cropping", "cropping_left", 500);
    EXPECT_THROW(runTransform("transform_manual_cropping", raw, configuration), Orvex::OxError);
    configuration.setParameter<int>("transform_manual_cropping", "cropping_left", -1);
    EXPECT_THROW(runTransform("transform_manual_cropping", raw, configuration), Orvex::OxError);
}

TEST_F(ReferencePlugins, WholePhotographCropIsWrittenAsACopyOfThePhotograph)
{
    cv::Mat photo(60, 80, CV_8UC3);
    cv::randu(photo, 0, 256);
    // JPEG is lossy, so a byte copy and a re-encoding of the same pixels give different files.
    ASSERT_TRUE(cv::imwrite(path("photo.jpg"), photo));
    DataPtr raw = factory->createDataObject("rawimage");
    raw->deserialize(path("photo.jpg"), {});
    // The source id is the photograph's real path, so serializing the crop can find the
    // photograph.
    raw->setSourceId(path("photo.jpg"));
    DataPtr whole = factory->createDataObject("croppingrect");
    whole->deserialize("0 0 0 0", {});
    DataPtr part = factory->createDataObject("croppingrect");
    part->deserialize("0 0 40 30", {});

    struct Case {
        DataPtr rect;
        char const* format;
        bool copy; // a byte copy of the photograph, or its pixels encoded again
    } const cases[] = {{whole, "jpg", true}, {whole, "png", false}, {part, "jpg", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.format);
        DataPtr cropped = runAlgorithm("root_cropping", {c.rect, raw})["croppedimage"];
        ASSERT_NE(cropped, nullptr);
        // A crop from the algorithm has no source of its own here, so it gets the photograph's.
        cropped->setSourceId(raw->getSourceId());
        std::string value;
        cropped->serialize(value, {{"serialize_image_format", c.format}});
        // The written name ends with a dot and the format asked for.
        EXPECT_EQ(value.substr(value.size() - 4), std::string(".") + c.format);
        EXPECT_EQ(xaltest::readFile(value) == xaltest::readFile(path("photo.jpg")), c.copy);
        // Either way the file holds the pixels that were analysed.
        DataPtr loaded = factory->createDataObject("croppedimage");
        loaded->deserialize(value, {});
        // A re-encoded JPEG is lossy and is not compared pixel by pixel. A byte copy decodes to
        // the decoded photograph, and PNG is lossless.
        if (c.copy || std::string(c.format) == "png") {
            EXPECT_EQ(cv::norm(matOf(loaded), matOf(cropped), cv::NORM_INF), 0.0);
        }
    }
}

// ---- the analysis chain -----------------------------------------------------------------------------

TEST_F(ReferencePlugins, ChainMeasuresDrawnRoots)
{
    DrawnRoots drawn;
    DataPtr cropped = image("croppedimage", drawn.photo);
    cropped->getMetadata()["tags"] = "image";

    // A fixed threshold halfway between paper and root keeps the drawn outline exactly.
    OxConfiguration segmentation;
    // With a fixed threshold, the mask depends on pixel levels only, so it can be compared with
    // the drawn mask.
    segmentation.setParameter<std::string>("root_segmentation", "threshold_method", "fixed");
    segmentation.setParameter<int>("root_segmentation", "fixed_threshold", 60);
    DataPtr mask = runAlgorithm("root_segmentation", {cropped}, segmentation)["rootmaskimage"];
    ASSERT_NE(mask, nullptr);
    cv::Mat const& m = matOf(mask);
    ASSERT_EQ(m.type(), CV_8UC1);
    double drawnArea = cv::countNonZero(drawn.mask);
    // The segmentation may add or remove a few edge pixels, so 3% of the drawn area is allowed.
    EXPECT_NEAR(cv::countNonZero(m), drawnArea, 0.03 * drawnArea);

    OxConfiguration configuration;
    // Spurs shorter than 10 pixels are pruned, and the history records the value as text.
    configuration.setParameter<int>("root_skeletonization", "min_spur_length", 10);
    DataPtr skeleton = runAlgorithm("root_skeletonization", {mask}, configuration)["skeletonimage"];
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->getHistory().parameters["min_spur_length"], "10");

    auto traits = runAlgorithm("root_mask_traits", {mask});
    auto more = runAlgorithm("root_skeleton_traits", {mask, skeleton});
    traits.insert(more.begin(), more.end());
    // Seven mask traits and three skeleton traits, with no type given twice.
    ASSERT_EQ(traits.size(), 10u);

    // Depth and width are compared against the drawn mask's bounding box, height and width, within
    // 2 pixels.
    cv::Rect box = cv::boundingRect(drawn.mask);
    EXPECT_NEAR(valueOf(traits["networkarea"]), drawnArea, 0.03 * drawnArea);
    EXPECT_EQ(valueOf(traits["componentcount"]), drawn.components);
    EXPECT_EQ(valueOf(traits["roottipcount"]), drawn.tips);
    EXPECT_NEAR(valueOf(traits["totalrootlength"]), drawn.length, 0.03 * drawn.length);
    // The average diameter is compared with the measured drawn width, within half a pixel.
    EXPECT_NEAR(valueOf(traits["averagerootdiameter"]), drawn.width, 0.5);
    EXPECT_NEAR(valueOf(traits["networkdepth"]), box.height, 2);
    EXPECT_NEAR(valueOf(traits["networkwidth"]), box.width, 2);
    // Two thin lines fill little of their convex hull, so solidity lies between 0 and 0.5, and it
    // must equal area over convex area almost exactly.
    double solidity = valueOf(traits["solidity"]);
    EXPECT_GT(solidity, 0.0);
    EXPECT_LT(solidity, 0.5);
    EXPECT_NEAR(solidity, valueOf(traits["networkarea"]) / valueOf(traits["convexarea"]), 1e-12);
    // Two thin roots: the outline runs along both sides of every root.
    EXPECT_NEAR(valueOf(traits["networkperimeter"]), 2 * drawn.length, 0.15 * 2 * drawn.length);

    // Each trait keeps the default source, carries its unit tags and records the mask among its
    // inputs; the skeleton traits take the mask too.
    for (Trait const& t : kTraits) {
        DataPtr value = traits[t.type];
        ASSERT_NE(value, nullptr) << t.type;
        EXPECT_EQ(value->getSourceId(), "/data/img01.jpg");
        EXPECT_EQ(tagsOf(value), *t.unit ? std::string(t.unit) + ";scalable" : std::string()) << t.type;
        EXPECT_EQ(value->getHistory().inputs.count("rootmaskimage"), 1u) << t.type;
    }
    EXPECT_EQ(tagsOf(mask), "image");
    EXPECT_EQ(tagsOf(skeleton), "image");
}

TEST_F(ReferencePlugins, SegmentationParametersAreCheckedAndRecorded)
{
    DrawnRoots drawn;
    DataPtr cropped = image("croppedimage", drawn.photo);

    OxConfiguration configuration;
    // "Darker" in mixed case is stored in lower case, as the history check below shows.
    configuration.setParameter<std::string>("root_segmentation", "polarity", "Darker");
    configuration.setParameter<std::string>("root_segmentation", "threshold_method", "fixed");
    configuration.setParameter<int>("root_segmentation", "fixed_threshold", 60);
    configuration.setParameter<int>("root_segmentation", "min_particle_size", 50);
    DataPtr mask = runAlgorithm("root_segmentation", {cropped}, configuration)["rootmaskimage"];
    ASSERT_NE(mask, nullptr);
    auto& parameters = mask->getHistory().parameters;
    EXPECT_EQ(parameters["polarity"], "darker");
    EXPECT_EQ(parameters["threshold_method"], "fixed");
    EXPECT_EQ(parameters["fixed_threshold"], "60");
    EXPECT_EQ(parameters["min_particle_size"], "50");
    double drawnArea = cv::countNonZero(drawn.mask);
    EXPECT_NEAR(cv::countNonZero(matOf(mask)), drawnArea, 0.03 * drawnArea);

    // A wrong setting stops the step instead of giving a wrong mask.
    struct Bad {
        char const* key;
        char const* value;
    } const bad[] = {{"polarity", "sideways"}, {"threshold_method", "magic"}, {"fixed_threshold", "300"},
                     {"fixed_threshold", "ten"},  {"min_particle_size", "-1"}};
    for (Bad const& b : bad) {
        OxConfiguration wrong = configuration;
        wrong.setParameter<std::string>("root_segmentation", b.key, b.value);
        EXPECT_THROW(runAlgorithm("root_segmentation", {cropped}, wrong), Orvex::OxError) << b.key << "=" << b.value;
    }
}

TEST_F(ReferencePlugins, ASmallerPhotographFindsTheSameRoots)
{
    // Each sample photograph (1916 x 2500) reduced to a common smaller size still has its roots:
    // the mask is never empty, and the total length given back at full size (divided by the
    // reduction) stays within the bound of that size of the full-size length. Lower sizes lose
    // the faintest laterals, hence the looser bounds.
    struct Size {
        double factor;
        double bound; // largest relative departure from the full-size length
    } const sizes[] = {{1.0, 0.0}, {0.6, 0.10}, {0.4, 0.20}, {0.3, 0.35}};
    for (char const* name : {"B_osr_0091", "B_osr_0095", "B_osr_0101"}) {
        cv::Mat const photo =
            cv::imread(std::string(XAL_SOURCE_DIR) + "/runtime/samples/" + name + ".jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << name;
        double full = 0;
        for (Size const& s : sizes) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(std::lround(100 * s.factor)) + "%");
            // At factor 1 the same matrix is used without resizing; image() clones it anyway.
            cv::Mat pixels = photo;
            // INTER_AREA averages the pixels being merged, as a reduction needs.
            if (s.factor < 1)
                cv::resize(photo, pixels, cv::Size(), s.factor, s.factor, cv::INTER_AREA);
            DataPtr cropped = image("croppedimage", pixels);
            cropped->getMetadata()["tags"] = "image";
            DataPtr mask = runAlgorithm("root_segmentation", {cropped})["rootmaskimage"];
            ASSERT_NE(mask, nullptr);
            EXPECT_GT(cv::countNonZero(matOf(mask)), 0);
            DataPtr skeleton = runAlgorithm("root_skeletonization", {mask})["skeletonimage"];
            ASSERT_NE(skeleton, nullptr);
            DataPtr length = runAlgorithm("root_skeleton_traits", {mask, skeleton})["totalrootlength"];
            ASSERT_NE(length, nullptr);
            // Gives the length back at full size. For example, 600 pixels at factor 0.4 becomes
            // 1500 pixels.
            double const atFullSize = valueOf(length) / s.factor;
            if (s.factor == 1.0)
                full = atFullSize;
            ASSERT_GT(full, 0);
            EXPECT_NEAR(atFullSize, full, s.bound * full);
        }
    }
}

TEST_F(ReferencePlugins, APieceCutBeforeImportMeasuresAsTheSameRectangleCroppedInTheProgram)
{
    // The same pixels give the same values however the image was prepared: a piece of a sample
    // photograph (1916 x 2500) cut and saved losslessly before import against the same rectangle
    // of the whole photograph cropped in the program. The pieces: a 1000 x 1000 square, the top
    // half, and the field of a smaller scanner.
    std::string const folder = std::string(XAL_SOURCE_DIR) + "/runtime/samples/";
    // Each rectangle lies inside the 1916 × 2500 photograph: 458 + 1000 = 1458 and 700 + 1000 =
    // 1700; the top half ends at 1250; 300 + 1200 = 1500 and 400 + 1600 = 2000.
    cv::Rect const rects[] = {{458, 700, 1000, 1000}, {0, 0, 1916, 1250}, {300, 400, 1200, 1600}};
    for (char const* name : {"B_osr_0095", "B_osr_0101"}) {
        cv::Mat const photo = cv::imread(folder + name + ".jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << name;
        for (cv::Rect const& rect : rects) {
            SCOPED_TRACE(std::string(name) + " piece " + std::to_string(rect.width) + " x " +
                         std::to_string(rect.height) + " at " + std::to_string(rect.x) + ", " +
                         std::to_string(rect.y));
            // A relative name, so it is written in the working directory, the test's temporary
            // folder.
            std::string const file = "piece.png"; // in the test's own folder
            ASSERT_TRUE(cv::imwrite(file, photo(rect)));
            cv::Mat const piece = cv::imread(file, cv::IMREAD_COLOR);
            // PNG is lossless, so the read-back piece must equal the region exactly, an L1 norm of
            // 0, before the two measurements are compared.
            ASSERT_EQ(cv::norm(piece, photo(rect), cv::NORM_L1), 0.0);

            // The piece as a whole image, against the full photograph cropped to the same
            // rectangle in the program.
            auto const cut = chainTraits(piece);
            auto const inside = chainTraits(photo, rect);
            ASSERT_EQ(cut.size(), 10u);
            ASSERT_EQ(inside.size(), 10u);
            // The values must be identical, not close. NaN is checked with isnan, as NaN never
            // compares equal.
            for (auto const& [type, value] : cut) {
                double const other = inside.at(type);
                if (std::isnan(value))
                    EXPECT_TRUE(std::isnan(other)) << type;
                else
                    EXPECT_EQ(value, other) << type;
            }
            // A positive length makes sure the match is not just two empty measurements.
            EXPECT_GT(cut.at("totalrootlength"), 0);
        }
    }
}

TEST_F(ReferencePlugins, TheSameRootsAtAnotherResolutionGiveTheSameValues)
{
    // Each sample photograph resized to 40%, 60%, 150% and 200% of its size (as another camera
    // or scanner would give it) is measured at its roots' scale: the total length given back at
    // full size (divided by the size) stays within kLengthBound of the full-size length, the
    // average diameter within kDiameterBound, the tips within a factor kTipsFactor.
    double const kLengthBound = 0.20;
    double const kDiameterBound = 0.25;
    double const kTipsFactor = 2.0;
    std::string const folder = std::string(XAL_SOURCE_DIR) + "/runtime/samples/";
    for (char const* name : {"B_osr_0091", "B_osr_0095", "B_osr_0101"}) {
        cv::Mat const photo = cv::imread(folder + name + ".jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << name;
        auto const full = chainTraits(photo);
        ASSERT_EQ(full.size(), 10u);
        ASSERT_GT(full.at("totalrootlength"), 0);
        // Sizes both below and above 1; INTER_AREA is used for reduction and bilinear for
        // enlarging.
        for (double size : {0.4, 0.6, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(std::lround(100 * size)) + "%");
            cv::Mat resized;
            cv::resize(photo, resized, cv::Size(), size, size, size < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
            auto const t = chainTraits(resized);
            ASSERT_EQ(t.size(), 10u);
            // Length and diameter are linear, so each is divided by the size to go back to full
            // size: 4500 at 1.5 gives 3000. The tip count has no unit and is only kept within a
            // factor of 2 either way.
            EXPECT_NEAR(t.at("totalrootlength") / size, full.at("totalrootlength"),
                        kLengthBound * full.at("totalrootlength"));
            EXPECT_NEAR(t.at("averagerootdiameter") / size, full.at("averagerootdiameter"),
                        kDiameterBound * full.at("averagerootdiameter"));
            EXPECT_LE(t.at("roottipcount"), kTipsFactor * full.at("roottipcount"));
            EXPECT_GE(t.at("roottipcount"), full.at("roottipcount") / kTipsFactor);
        }
    }
}

TEST_F(ReferencePlugins, TheRootScaleIsMeasuredOrStatedAndKeptWithTheMask)
{
    // The segmentation takes its sizes at the root scale it measures on the image, or at the root
    // width the user states (in pixels of the image); the mask records the factor, and the
    // pruning of its skeleton follows it, also once the mask is read back from its files.
    cv::Mat const photo =
        cv::imread(std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0095.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    // The clone makes a separate matrix for the piece, so it does not refer to the whole
    // photograph.
    cv::Mat const piece = photo(cv::Rect(458, 700, 1000, 1000)).clone();
    DataPtr cropped = image("croppedimage", piece);
    cropped->getMetadata()["tags"] = "image";
    // 0 means no width is stated and the scale is measured on the image; 25 pixels is a stated
    // width.
    for (double stated : {0.0, 25.0}) {
        SCOPED_TRACE("stated root width " + std::to_string(stated));
        OxConfiguration configuration;
        if (stated > 0)
            configuration.setParameter<double>("root_segmentation", "root_width", stated);
        DataPtr mask = runAlgorithm("root_segmentation", {cropped}, configuration)["rootmaskimage"];
        ASSERT_NE(mask, nullptr);
        // The library function run directly with the same stated width gives the mask and factor
        // the algorithm must match.
        xal::roots::ScaledMask const expected = xal::roots::segmentAtRootScale(piece, {}, stated);
        if (stated > 0) {
            // A stated width gives a factor of that width over the reference root width, exactly.
            EXPECT_EQ(expected.sizeFactor, stated / xal::roots::kReferenceRootWidth);
        }
        EXPECT_EQ(expected.source == xal::roots::ScaleSource::StatedWidth, stated > 0);
        // The factor in the mask's metadata is parsed from text and must equal the double exactly,
        // so its text must keep every digit.
        EXPECT_EQ(std::stod(mask->getMetadata()["size_factor"]), expected.sizeFactor);
        EXPECT_EQ(cv::norm(matOf(mask), expected.mask, cv::NORM_L1), 0.0);

        // The expected skeleton prunes spurs at the default minimum spur length times the size
        // factor.
        cv::Mat const expectedSkeleton = xal::roots::pruneSpurs(
            xal::roots::skeletonize(expected.mask), xal::roots::AnalysisParams().minSpurLength * expected.sizeFactor);
        auto header = std::make_shared<Orvex::XalDataHeader>();
        // Writes the mask's files and header, then rebuilds a mask from the header alone; both
        // masks must give the expected skeleton.
        mask->writeSerializationInfo(header, {{"serialize_image_format", "png"}}, false);
        DataPtr reopened = factory->createDataObject("rootmaskimage");
        reopened->readSerializationInfo(header, {});
        for (DataPtr const& m : {mask, reopened}) {
            DataPtr skeleton = runAlgorithm("root_skeletonization", {m})["skeletonimage"];
            ASSERT_NE(skeleton, nullptr);
            EXPECT_EQ(cv::norm(matOf(skeleton), expectedSkeleton, cv::NORM_L1), 0.0);
        }
    }
}

// ---- metric scale -----------------------------------------------------------------------------------

TEST_F(ReferencePlugins, ScalingDividesByThePowerOfTheUnit)
{
    OxConfiguration configuration;
    // A scale of 10 pixels per unit. The value 500 becomes 500 / 10 = 50 for linear traits and 500
    // / 10² = 5 for planar ones.
    configuration.setParameter<double>("transform_scaling", "scale", 10.0);
    struct Case {
        char const* type;
        double expected; // of the pixel value 500
    } const cases[] = {
        {"totalrootlength", 50.0}, {"networkperimeter", 50.0}, {"networkarea", 5.0},
        {"convexarea", 5.0},       {"networkdepth", 50.0},
    };
    for (Case const& c : cases) {
        DataPtr pixels = scalar(c.type, 500.0);
        DataPtr scaled = runTransform("transform_scaling", pixels, configuration);
        ASSERT_NE(scaled, nullptr) << c.type;
        EXPECT_EQ(scaled->getTypeName(), c.type);
        EXPECT_DOUBLE_EQ(valueOf(scaled), c.expected) << c.type;
        // The value keeps "scalable" and gains "scaled".
        EXPECT_TRUE(scaled->getMetadata().containsTag("scaled"));
        EXPECT_TRUE(scaled->getMetadata().containsTag("scalable"));
        EXPECT_EQ(scaled->getHistory().parameters["scale"], "10");
        // The stored form is the rescaled number.
        std::string value;
        scaled->serialize(value, {});
        // The serialized text is parsed and compared with the rescaled number, not with the pixel
        // value.
        EXPECT_EQ(std::stod(value), c.expected);
    }

    // Values without a unit are not scalable; a scaled value is not scaled twice; no scale, no result.
    EXPECT_THROW(runTransform("transform_scaling", scalar("roottipcount", 5), configuration), Orvex::OxError);
    // The value already tagged "scaled" is given to the scaling again, which throws.
    DataPtr once = runTransform("transform_scaling", scalar("totalrootlength", 500.0), configuration);
    EXPECT_THROW(runTransform("transform_scaling", once, configuration), Orvex::OxError);
    // An empty configuration has no scale, so the transform gives no result and throws.
    EXPECT_THROW(runTransform("transform_scaling", scalar("networkarea", 1), OxConfiguration()), Orvex::OxError);
}

TEST_F(ReferencePlugins, SetScaleGivesPixelsPerCentimetre)
{
    DataPtr raw = image("rawimage", cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(0)));
    OxConfiguration configuration;
    configuration.setParameter<int>("transform_setscale", "metric_scale", 300);
    configuration.setParameter<double>("transform_setscale", "reference_length", 2.5);
    DataPtr scale = runTransform("transform_setscale", raw, configuration);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->getTypeName(), "metricscaleparameter");
    EXPECT_DOUBLE_EQ(valueOf(scale), 120.0);
    EXPECT_EQ(scale->getSourceId(), raw->getSourceId());

    // A line length of 0 stands for no line, and no scale is made.
    configuration.setParameter<int>("transform_setscale", "metric_scale", 0); // no line drawn
    EXPECT_THROW(runTransform("transform_setscale", raw, configuration), Orvex::OxError);
}

TEST_F(ReferencePlugins, MaskTraitsOfSimpleShapesAreExact)
{
    // Each case lists its filled rectangles and every expected trait value.
    struct Case {
        char const* name;
        std::vector<cv::Rect> boxes; // filled rectangles of the mask
        double area, convexArea, solidity, components, depth, width, perimeter;
    } const cases[] = {
        // One filled rectangle: its hull is itself, its outline runs through the border pixels.
        {"rectangle", {{10, 20, 30, 40}}, 1200, 1200, 1.0, 1, 40, 30, 2 * 29 + 2 * 39},
        // Two squares side by side with a gap: the hull spans the gap.
        {"two squares", {{10, 10, 10, 10}, {30, 10, 10, 10}}, 200, 300, 200.0 / 300.0, 2, 10, 30, 4 * 9 * 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // cv::Mat::zeros takes rows first: 60 wide and 80 high, so both cases fit.
        cv::Mat mask = cv::Mat::zeros(80, 60, CV_8UC1);
        for (cv::Rect const& box : c.boxes)
            mask(box).setTo(255);
        auto traits = runAlgorithm("root_mask_traits", {image("rootmaskimage", mask)});
        // Mask traits alone: seven values.
        ASSERT_EQ(traits.size(), 7u);
        EXPECT_EQ(valueOf(traits["networkarea"]), c.area);
        EXPECT_NEAR(valueOf(traits["convexarea"]), c.convexArea, 1e-9);
        // Solidity must not go above 1, even where the hull is the shape itself.
        EXPECT_LE(valueOf(traits["solidity"]), 1.0);
        EXPECT_NEAR(valueOf(traits["solidity"]), c.solidity, 1e-12);
        EXPECT_EQ(valueOf(traits["componentcount"]), c.components);
        EXPECT_EQ(valueOf(traits["networkdepth"]), c.depth);
        EXPECT_EQ(valueOf(traits["networkwidth"]), c.width);
        // Perimeters: the rectangle's outline through its border pixel centres is 2 × 29 + 2 × 39
        // = 136, and each 10 × 10 square gives 4 × 9 = 36, 72 for both.
        EXPECT_NEAR(valueOf(traits["networkperimeter"]), c.perimeter, 1e-9);
    }
}

// ---- metadata files ---------------------------------------------------------------------------------

namespace {

struct ParameterMeta {
    std::string id, valueType, defaultValue, tie;
    std::vector<std::string> values;
};

// One <xal_algorithm> or <xal_transform> element: transform is true only for the second kind.
struct OperatorMeta {
    bool transform = false;
    std::string screenName, description;
    std::vector<std::string> inputs;
    std::vector<ParameterMeta> parameters;
};

struct TypeMeta {
    std::string screenName, description, category;
};

/// Everything the interface reads from the metadata folder, and every departure from the format.
struct Metadata {
    // Keyed by id. A second element with the same id merges into the first entry: parameters are
    // appended and text fields replaced.
    std::map<std::string, OperatorMeta> operators;
    std::map<std::string, TypeMeta> types;
    // Each departure from the format is stored here instead of failing at once, so one run reports
    // them all.
    std::vector<std::string> faults;
};

// Trims spaces, tabs, carriage returns and line feeds at both ends; text made only of these gives
// "". For example, "  Crop\n" becomes "Crop".
std::string trimmedText(pugi::xml_node const& element)
{
    std::string text = element.text().get();
    std::string::size_type b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Exact, case-sensitive comparison with each name.
bool isOneOf(std::string const& name, std::initializer_list<char const*> names)
{
    for (char const* n : names) {
        if (name == n)
            return true;
    }
    return false;
}

/// A text element holds text only: the interface's reader refuses an element inside it.
void checkTextElement(pugi::xml_node const& element, std::string const& where, std::vector<std::string>& faults)
{
    // Text, CDATA and comments are allowed inside. Any other child, an element or a processing
    // instruction, adds one fault, naming the enclosing element.
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata
            && child.type() != pugi::node_comment)
            faults.push_back(where + ": <" + element.name() + "> holds more than text");
    }
}

// Adds one operator to meta from its element, with every fault named by file and id. An element
// without id is still read, under the empty id.
void readOperator(pugi::xml_node const& element, std::string const& file, Metadata& meta)
{
    std::string id = element.attribute("id").value();
    std::string where = file + " " + id;
    if (id.empty())
        meta.faults.push_back(file + ": an operator without id");
    OperatorMeta& op = meta.operators[id];
    op.transform = std::string(element.name()) == "xal_transform";
    for (pugi::xml_node child : element.children()) {
        // Processing instructions and doctypes are nodes here only because readMetadata parses
        // with them turned on.
        if (child.type() == pugi::node_pi || child.type() == pugi::node_doctype) {
            meta.faults.push_back(where + ": unexpected token");
            continue;
        }
        if (child.type() != pugi::node_element)
            continue;
        std::string name = child.name();
        if (name == "parameter") {
            ParameterMeta p;
            for (pugi::xml_attribute a : child.attributes()) {
                // Only these six attributes may appear on a parameter; any other is named in a
                // fault.
                if (!isOneOf(a.name(), {"id", "screen_name", "value_type", "category", "default_value", "tie"}))
                    meta.faults.push_back(where + ": parameter attribute " + a.name());
            }
            p.id = child.attribute("id").value();
            p.valueType = child.attribute("value_type").value();
            p.defaultValue = child.attribute("default_value").value();
            p.tie = child.attribute("tie").value();
            // A parameter needs both an id and a screen name.
            if (p.id.empty() || std::string(child.attribute("screen_name").value()).empty())
                meta.faults.push_back(where + ": parameter without id or screen name");
            for (pugi::xml_node value : child.children()) {
                if (value.type() == pugi::node_pi || value.type() == pugi::node_doctype)
                    meta.faults.push_back(where + " " + p.id + ": unexpected token");
                if (value.type() != pugi::node_element)
                    continue;
                // Any child element other than <value> is a fault, but its text is still kept as a
                // value, so the declaration check below still sees it.
                if (std::string(value.name()) != "value")
                    meta.faults.push_back(where + " " + p.id + ": element " + value.name() + " in its values");
                checkTextElement(value, where, meta.faults);
                p.values.push_back(trimmedText(value));
            }
            op.parameters.push_back(p);
            continue;
        }
        // Elements other than parameters must hold text only. <url> is allowed and not kept; any
        // other name is a fault.
        checkTextElement(child, where, meta.faults);
        if (name == "screen_name")
            op.screenName = trimmedText(child);
        else if (name == "description")
            op.description = trimmedText(child);
        else if (name == "input")
            op.inputs.push_back(trimmedText(child));
        else if (name != "url")
            meta.faults.push_back(where + ": unknown element " + name);
    }
}

// Like readOperator for <xal_data_type>, with screen name, description and category and no
// parameters.
void readType(pugi::xml_node const& element, std::string const& file, Metadata& meta)
{
    std::string id = element.attribute("id").value();
    std::string where = file + " " + id;
    TypeMeta& type = meta.types[id];
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pi || child.type() == pugi::node_doctype)
            meta.faults.push_back(where + ": unexpected token");
        if (child.type() != pugi::node_element)
            continue;
        std::string name = child.name();
        checkTextElement(child, where, meta.faults);
        if (name == "screen_name")
            type.screenName = trimmedText(child);
        else if (name == "description")
            type.description = trimmedText(child);
        else if (name == "category")
            type.category = trimmedText(child);
        else if (name != "url")
            meta.faults.push_back(where + ": unknown element " + name);
    }
}

// Reads every .xml file in the folder. Files are sorted by name so the faults come in a stable
// order; a folder with none is a fault of its own.
Metadata readMetadata(std::string const& folder)
{
    Metadata meta;
    std::vector<std::string> files;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    if (files.empty())
        meta.faults.push_back("no metadata files in " + folder);
    for (std::string const& file : files) {
        pugi::xml_document document;
        // Without parse_pi and parse_doctype, pugixml drops those nodes, and the checks for them
        // would never fire.
        pugi::xml_parse_result parsed = document.load_file(
            (folder + "/" + file).c_str(), pugi::parse_default | pugi::parse_pi | pugi::parse_doctype);
        if (!parsed) {
            meta.faults.push_back(file + ": " + parsed.description());
            continue;
        }
        pugi::xml_node root = document.document_element();
        // A file whose root is not xal_meta_data is reported and skipped as a whole.
        if (std::string(root.name()) != "xal_meta_data") {
            meta.faults.push_back(file + ": root element " + root.name());
            continue;
        }
        for (pugi::xml_node child : root.children()) {
            if (child.type() == pugi::node_pi || child.type() == pugi::node_doctype)
                meta.faults.push_back(file + ": unexpected token at the file level");
            if (child.type() != pugi::node_element)
                continue;
            std::string name = child.name();
            if (name == "xal_algorithm" || name == "xal_transform")
                readOperator(child, file, meta);
            else if (name == "xal_data_type")
                readType(child, file, meta);
            else
                meta.faults.push_back(file + ": element " + name + " at the file level");
        }
    }
    return meta;
}

// True only if the whole text is a number. strtod skips leading white space but not trailing
// characters, so "1.5" passes and "1.5 cm" does not.
bool asNumber(std::string const& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// Like asNumber, in base 10: "3.0" fails because ".0" is left over.
bool asInteger(std::string const& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

/// Whether the parameter's declaration is one the parameter editor can show.
std::string declarationFault(ParameterMeta const& p)
{
    if (p.valueType == "int") {
        if (p.tie == "%width%" || p.tie == "%height%") {
            long d;
            return asInteger(p.defaultValue, d) && d >= 0 ? "" : "default is no integer of the tied range";
        }
        long lo, hi, d;
        if (p.values.size() != 2 || !asInteger(p.values[0], lo) || !asInteger(p.values[1], hi) || lo > hi)
            return "needs an integer minimum and maximum";
        if (!asInteger(p.defaultValue, d) || d < lo || d > hi)
            return "default is no integer within its range";
        return "";
    }
    if (p.valueType == "float") {
        // Float bounds must differ: minimum < maximum, while int allows them to be equal.
        double lo, hi, d;
        if (p.values.size() != 2 || !asNumber(p.values[0], lo) || !asNumber(p.values[1], hi) || lo >= hi)
            return "needs a minimum below its maximum";
        if (!asNumber(p.defaultValue, d) || d < lo || d > hi)
            return "default is no number within its range";
        return "";
    }
    if (p.valueType == "range")
        return std::find(p.values.begin(), p.values.end(), p.defaultValue) != p.values.end()
                   ? ""
                   : "default is not one of the choices";
    if (p.valueType == "bool")
        return p.defaultValue == "true" || p.defaultValue == "false" ? "" : "default is neither true nor false";
    return "unknown value type " + p.valueType;
}

// Numbers are compared with a relative tolerance of 1e-9 × max(1, |x|), so "10" and "10.0" are the
// same setting; anything else is compared as exact text.
bool sameSetting(std::string const& a, std::string const& b)
{
    double x, y;
    if (asNumber(a, x) && asNumber(b, y))
        return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
    return a == b;
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether the type is one of the ten kTraits names.
bool isTrait(std::string const& type)
{
    for (Trait const& t : kTraits) {
        if (type == t.type)
            return true;
    }
    return false;
}

} // namespace

TEST_F(ReferencePlugins, MetadataFilesDescribeEveryOperatorAndFeature)
{
    Metadata meta = readMetadata(std::string(XAL_SOURCE_DIR) + "/runtime/info");
    // Each fault found in the files becomes its own test failure.
    for (std::string const& fault : meta.faults)
        ADD_FAILURE() << fault;

    // Every algorithm and transform has its element, of its kind, and nothing else is described.
    std::set<std::string> algorithms;
    // The algorithms are found through their outputs, as the producer of each type.
    for (std::string const& type : manager->getOutputs()) {
        for (std::string const& producer : manager->getProducers(type))
            algorithms.insert(producer);
    }
    std::list<std::string> transformList = manager->getAllTransforms();
    std::set<std::string> transforms(transformList.begin(), transformList.end());
    for (auto const& entry : meta.operators) {
        SCOPED_TRACE(entry.first);
        EXPECT_TRUE(algorithms.count(entry.first) || transforms.count(entry.first)) << "not registered";
        // An operator is written as xal_transform exactly when the manager knows it as a
        // transform.
        EXPECT_EQ(entry.second.transform, transforms.count(entry.first) == 1);
        EXPECT_FALSE(entry.second.screenName.empty());
        EXPECT_FALSE(entry.second.description.empty());
        for (ParameterMeta const& p : entry.second.parameters)
            EXPECT_EQ(declarationFault(p), "") << p.id;
    }
    // The other direction: every algorithm and transform has its element.
    for (std::string const& name : algorithms)
        EXPECT_EQ(meta.operators.count(name), 1u) << name;
    for (std::string const& name : transforms)
        EXPECT_EQ(meta.operators.count(name), 1u) << name;

    // Every output type is a feature with a label, its definition and its group.
    std::list<std::string> outputList = manager->getOutputs();
    std::set<std::string> outputs(outputList.begin(), outputList.end());
    for (std::string const& type : outputs) {
        SCOPED_TRACE(type);
        ASSERT_EQ(meta.types.count(type), 1u);
        TypeMeta const& t = meta.types[type];
        EXPECT_FALSE(t.screenName.empty());
        EXPECT_FALSE(t.description.empty());
        // Traits are in group "basic2d"; the intermediate types are in "tech2d" and have "image"
        // in their ids.
        EXPECT_EQ(t.category, isTrait(type) ? "basic2d" : "tech2d");
        if (!isTrait(type)) {
            EXPECT_NE(type.find("image"), std::string::npos);
        }
    }
    // Every described type must also be produced, and its id must already be in lower case.
    for (auto const& entry : meta.types) {
        EXPECT_EQ(outputs.count(entry.first), 1u) << entry.first << " is described but no algorithm makes it";
        EXPECT_EQ(entry.first, lowered(entry.first)) << "type ids are matched in lower case";
    }

    // The transform panel drives these parameters with integer sliders: the cropping rectangle
    // of a transform whose id holds "cropping", the drawn line of one whose id holds "setscale".
    struct PanelParameters {
        char const* transform;
        std::vector<std::string> ids;
    } const panel[] = {
        {"transform_manual_cropping", {"cropping_left", "cropping_top", "cropping_width", "cropping_height"}},
        {"transform_setscale", {"metric_scale"}},
    };
    // Both transforms take only the photograph as input, and every panel parameter must be
    // declared as an int.
    for (PanelParameters const& p : panel) {
        ASSERT_EQ(meta.operators.count(p.transform), 1u) << p.transform;
        OperatorMeta const& op = meta.operators[p.transform];
        EXPECT_EQ(op.inputs, std::vector<std::string>{"rawimage"}) << p.transform;
        for (std::string const& id : p.ids) {
            auto found = std::find_if(op.parameters.begin(), op.parameters.end(),
                                      [&](ParameterMeta const& m) { return m.id == id; });
            ASSERT_NE(found, op.parameters.end()) << p.transform << " " << id;
            EXPECT_EQ(found->valueType, "int") << id;
        }
    }
}

TEST_F(ReferencePlugins, MetadataDefaultsAreTheDefaultsOfTheCode)
{
    Metadata meta = readMetadata(std::string(XAL_SOURCE_DIR) + "/runtime/info");
    DrawnRoots drawn;
    std::map<std::string, DataPtr> objects;
    // Inputs keyed by type name: an algorithm's required input keys are looked up here, so each
    // key must be one of these five.
    objects["rawimage"] = image("rawimage", drawn.photo);
    objects["croppedimage"] = image("croppedimage", drawn.photo);
    objects["rootmaskimage"] = image("rootmaskimage", drawn.mask);
    objects["skeletonimage"] = image("skeletonimage", drawn.mask);
    objects["croppingrect"] = make("croppingrect");
    objects["croppingrect"]->deserialize("0 0 0 0", {});

    // The parameter values an operator runs with (and records) under a configuration; a refusal
    // later in the run (no metric scale drawn) does not matter here.
    auto recorded = [&](std::string const& name, OxConfiguration const& configuration) {
        std::map<std::string, std::string> parameters;
        if (std::unique_ptr<Orvex::OxAlgorithm> algorithm{manager->getAlgorithm(name)}) {
            algorithm->setLogger(&logger);
            algorithm->setConfig(configuration);
            // prepare comes first; then the inputs are set in the order getRequiredInputKeys lists
            // them, and only then run.
            algorithm->prepare();
            for (std::string const& key : algorithm->getRequiredInputKeys())
                algorithm->setRequiredInput(objects.at(key));
            EXPECT_NO_THROW(algorithm->run()) << name;
            parameters = algorithm->getRequiredParameters();
        } else if (std::unique_ptr<Orvex::XalTransform> transform{manager->getTransform(name)}) {
            transform->setLogger(&logger);
            transform->setConfig(configuration);
            try {
                transform->transform(objects.at("rawimage"));
            } catch (Orvex::OxError const&) {
            }
            parameters = transform->getRequiredParameters();
        }
        return parameters;
    };

    int checked = 0;
    for (auto const& entry : meta.operators) {
        if (entry.second.parameters.empty())
            continue;
        // As the interface leaves it at start-up: every default written as text into the section.
        OxConfiguration asStarted;
        for (ParameterMeta const& p : entry.second.parameters)
            asStarted.setParameter<std::string>(entry.first, p.id, p.defaultValue);
        // The empty configuration tests the code's own defaults; the second tests the metadata's
        // defaults as text. Both must record the metadata's value.
        for (OxConfiguration const& configuration : {OxConfiguration(), asStarted}) {
            std::map<std::string, std::string> used = recorded(entry.first, configuration);
            for (ParameterMeta const& p : entry.second.parameters) {
                SCOPED_TRACE(entry.first + " " + p.id);
                ASSERT_EQ(used.count(p.id), 1u) << "the code does not read it";
                EXPECT_TRUE(sameSetting(used[p.id], p.defaultValue))
                    << "the code runs with " << used[p.id] << ", the metadata say " << p.defaultValue;
                ++checked;
            }
        }
    }
    // Makes sure at least one parameter was compared, so the test cannot pass on an empty loop.
    EXPECT_GT(checked, 0);
}

TEST(SampleSet, ShipsPhotographsWithTheirLicence)
{
    std::string const folder = std::string(XAL_SOURCE_DIR) + "/runtime/samples";
    int photographs = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        // Only .jpg files count as photographs; the licence, README and trace files are skipped.
        if (ext != ".jpg")
            continue;
        ++photographs;
        // IMREAD_REDUCED_COLOR_8 decodes at an eighth of the size, enough to show that the file
        // decodes.
        cv::Mat small = cv::imread(entry.path().string(), cv::IMREAD_REDUCED_COLOR_8);
        EXPECT_FALSE(small.empty()) << entry.path();
        // Beside it, its roots traced by hand.
        std::filesystem::path traces = entry.path();
        // The traces file is the photograph's path with ".rsml" in place of ".jpg".
        traces.replace_extension(".rsml");
        EXPECT_FALSE(xaltest::tracedRoots(traces.string()).empty()) << traces;
    }
    EXPECT_EQ(photographs, 3);
    EXPECT_NE(xaltest::readFile(folder + "/LICENSE").find("BSD 3-Clause"), std::string::npos);
    EXPECT_NE(xaltest::readFile(folder + "/README.md").find("LICENSE"), std::string::npos);
}

// ---- a whole run on real photographs ----------------------------------------------------------------

namespace {

std::vector<std::vector<std::string>> readCsv(std::string const& file)
{
    std::vector<std::vector<std::string>> rows;
    // Reads the file line by line, dropping a trailing carriage return and skipping blank lines.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // A line with any semicolon is split on semicolons, any other on commas, so either export
        // delimiter works.
        char delimiter = line.find(';') != std::string::npos ? ';' : ',';
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, delimiter))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

using xaltest::waitForJobs;

/// Runs a road map made by `steps` on one photograph's family, or on every one when `scope` is
/// empty, and waits for its jobs; the ticket it was registered under.
template <class Steps>
std::string runRoadmap(Orvex::XalRuntime& runtime, std::string const& scope, Steps const& steps)
{
    // Builds, registers, scopes and runs one roadmap, then waits. The roadmap is destroyed only
    // after waitForJobs returns. If compute fails, a failure is recorded but the ticket is still
    // returned.
    std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
    EXPECT_NE(roadmap, nullptr);
    if (!roadmap)
        return {};
    // The ticket is the key used later to ask for the run's transform outcome or its failures.
    std::string const ticket = runtime.registerRoadmap(roadmap.get());
    if (scope.empty())
        roadmap->setScopeAll();
    else
        roadmap->setScopeFamily(scope);
    // The caller's steps fill the roadmap after its scope is set.
    steps(*roadmap);
    EXPECT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
    EXPECT_TRUE(waitForJobs(runtime));
    return ticket;
}

} // namespace

// Only a temporary folder. Each test builds its own runtime, project and plug-in link.
class RealPhotographs : public xaltest::TempDirTest {};

TEST_F(RealPhotographs, RunMeasuresEveryTraitOfEveryImageAndExportsThem)
{
    linkPluginFolder();
    // The sample set in the repository: three photographs, each with its roots traced by hand.
    std::string const samples = std::string(XAL_SOURCE_DIR) + "/runtime/samples/";
    std::list<std::string> photos = {samples + "B_osr_0091.jpg", samples + "B_osr_0095.jpg",
                                     samples + "B_osr_0101.jpg"};
    // The family id of an uploaded photograph is its path, so this path selects that one
    // photograph.
    std::string const scaled = samples + "B_osr_0095.jpg";

    Orvex::XalRuntime runtime;
    // A null stream stops the runtime's log from being printed.
    runtime.getLogger()->setStream(nullptr);
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    ASSERT_TRUE(runtime.uploadImages(photos)) << runtime.getLastError();
    Orvex::Kernel::OxProject* project = runtime.getProject();
    ASSERT_EQ(project->getSourceIds().size(), 3u);

    // Every photograph gets a metric scale: 50 pixels per centimetre, then 100 for one of them
    // (which supersedes its first scale).
    auto setScale = [&](std::string const& scope, int pixels) {
        runtime.getConfiguration()->setParameter<int>("transform_setscale", "metric_scale", pixels);
        runtime.getConfiguration()->setParameter<double>("transform_setscale", "reference_length", 1.0);
        runRoadmap(runtime, scope, [](auto& roadmap) { roadmap.transformType("transform_setscale", "rawimage", true); });
    };
    setScale("", 50);
    // The second scale for this photograph replaces its first: its stored scale must read 100
    // while the others keep 50.
    setScale(scaled, 100);
    std::map<std::string, double> pixelsPerCm;
    for (std::string const& family : project->getSourceIds()) {
        std::string id = project->getProperDataFromFamily(family, "metricscaleparameter", Orvex::dr_prod);
        ASSERT_NE(id, "") << family;
        pixelsPerCm[family] = std::stod(project->getHeader(id, false)->getProperty<std::string>("value"));
        EXPECT_EQ(pixelsPerCm[family], family == scaled ? 100.0 : 50.0) << family;
    }

    std::list<std::string> const traits = traitTypes();
    runRoadmap(runtime, "", [&](auto& roadmap) {
        roadmap.compute(traits, {});
        // The roadmap must hold at least five steps to reach every trait from the photographs.
        EXPECT_GE(roadmap.getSteps().size(), 5u);
    });
    // Without the run's data, the reads below would give many follow-on failures.
    if (HasFailure())
        return;

    std::map<std::string, std::map<std::string, double>> measured; // family -> type -> value
    for (std::string const& family : project->getSourceIds()) {
        for (std::string const& type : traits) {
            std::string id = project->getProperDataFromFamily(family, type, Orvex::dr_prod);
            ASSERT_NE(id, "") << type << " of " << family;
            auto header = project->getHeader(id, false);
            ASSERT_NE(header, nullptr);
            std::string value = header->getProperty<std::string>("value");
            ASSERT_FALSE(value.empty()) << type << " of " << family;
            measured[family][type] = std::stod(value);
            // Lengths and areas were rescaled to centimetres, counts and ratios were left alone.
            EXPECT_EQ(header->getMetadata().containsTag("scaled"), header->getMetadata().containsTag("scalable"))
                << type << " of " << family;
        }
        for (char const* type : {"croppedimage", "rootmaskimage", "skeletonimage"})
            EXPECT_NE(project->getProperDataFromFamily(family, type, Orvex::dr_prod), "") << type;
    }
    // Plausible values for seedlings on paper: a few roots, some thousand pixels long, close to
    // the length traced by hand.
    for (auto const& entry : measured) {
        auto const& v = entry.second;
        // A value in centimetres times pixels per centimetre gives pixels again: 60 cm × 50 = 3000
        // pixels.
        double toPixels = pixelsPerCm[entry.first];
        std::string const family = entry.first;
        // The family is the photograph's path: dropping ".jpg" (four characters) and adding
        // ".rsml" gives its traces file.
        double traced = xaltest::tracedLength(family.substr(0, family.size() - 4) + ".rsml");
        ASSERT_GT(traced, 1000.0) << family;
        EXPECT_NEAR(v.at("totalrootlength") * toPixels, traced, 0.25 * traced) << family;
        EXPECT_GE(v.at("roottipcount"), 2.0) << entry.first;
        EXPECT_GE(v.at("componentcount"), 1.0) << entry.first;
        EXPECT_GT(v.at("solidity"), 0.0);
        EXPECT_LE(v.at("solidity"), 1.0);
        // Both areas are divided by the same squared scale, so their quotient still equals the
        // solidity.
        EXPECT_NEAR(v.at("solidity"), v.at("networkarea") / v.at("convexarea"), 1e-6);
    }

    ASSERT_TRUE(runtime.exportResults(dir() + "/results.csv", traits, "query=all", {})) << runtime.getLastError();
    auto rows = readCsv(dir() + "/results.csv");
    ASSERT_EQ(rows.size(), 4u); // the header and one row per photograph
    // source_id, every trait, and the other values each photograph has (its cropping rectangle and
    // metric scale).
    ASSERT_EQ(rows[0].size(), traits.size() + 3);
    for (std::string const& type : traits) {
        bool found = false;
        // A column title need only contain the type name.
        for (std::string const& title : rows[0])
            found = found || title.find(type) != std::string::npos;
        EXPECT_TRUE(found) << type;
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), rows[0].size()) << r;
        for (std::string const& cell : rows[r])
            EXPECT_FALSE(cell.empty()) << "row " << r;
    }
}

// A program that opens a project in the second another one wrote it (a script, a second window,
// a computer whose clock is behind) makes no id that the project holds. The clock held still:
// one program imports three photographs and runs; a second, started then, crops every image ten
// times on two threads; every crop is there, as it was applied, in the project reopened too by a
// third program, and a run there measures every image with its crop.
TEST_F(RealPhotographs, AProgramStartedInTheSecondAnotherWroteTheProjectMakesNoIdItHolds)
{
    linkPluginFolder();
    // The clock behind the ids is held at one value for the whole test, so every program below
    // runs in the same second.
    xaltest::HeldIdClock const still(1800000000);
    std::string const samples = std::string(XAL_SOURCE_DIR) + "/runtime/samples/";
    std::list<std::string> const photos = {samples + "B_osr_0091.jpg", samples + "B_osr_0095.jpg",
                                           samples + "B_osr_0101.jpg"};
    std::string const folder = dir() + "/project";
    // ASSERTs inside the lambda end only the lambda, not the test.
    auto run = [](Orvex::XalRuntime& runtime, auto const& steps) {
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
        ASSERT_NE(roadmap, nullptr);
        runtime.registerRoadmap(roadmap.get());
        roadmap->setScopeAll();
        steps(*roadmap);
        ASSERT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
        ASSERT_TRUE(waitForJobs(runtime));
    };
    // Maps each family to its current crop rectangle as text, or "(none)" if it has none.
    auto crops = [](Orvex::Kernel::OxProject* project) {
        std::map<std::string, std::string> values; // family -> its crop rectangle
        for (std::string const& family : project->getSourceIds()) {
            std::string const id = project->getProperDataFromFamily(family, "croppingrect", Orvex::dr_prod);
            auto header = id.empty() ? nullptr : project->getHeader(id, false);
            values[family] = header ? header->getProperty<std::string>("value") : "(none)";
        }
        return values;
    };

    std::set<std::string> held; // every id the first program left in the project
    {
        // Restarted before each runtime, so each behaves as a freshly started program.
        Orvex::Kernel::OxHelper::restartObjectIds();
        Orvex::XalRuntime first;
        first.getLogger()->setStream(nullptr);
        ASSERT_TRUE(first.createProject(folder)) << first.getLastError();
        ASSERT_TRUE(first.uploadImages(photos)) << first.getLastError();
        run(first, [](auto& roadmap) { roadmap.compute(std::list<std::string>{"networkarea", "networkdepth"}, {}); });
        ASSERT_TRUE(first.saveChanges()) << first.getLastError();
        for (std::string const& id : first.getProject()->getDataIds(Orvex::dr_prod))
            held.insert(id);
        // At least six data per photograph, 3 × 6 = 18, in the saved project.
        ASSERT_GE(held.size(), 3u * 6);
    }

    std::map<std::string, std::string> applied;
    {
        Orvex::Kernel::OxHelper::restartObjectIds();
        ASSERT_EQ(::chdir(dir().c_str()), 0); // where the plug-ins are, as the first program started
        Orvex::XalRuntime second;
        second.getLogger()->setStream(nullptr);
        ASSERT_TRUE(second.loadProject(folder)) << second.getLastError();
        Orvex::Kernel::OxProject* project = second.getProject();
        ASSERT_EQ(project->getSourceIds().size(), 3u);
        // Ten different rectangles: round 3 gives "30 15 403 303", round 10 gives "100 50 410
        // 310".
        for (int round = 1; round <= 10; ++round) {
            SCOPED_TRACE("crop " + std::to_string(round));
            OxConfiguration* configuration = second.getConfiguration();
            configuration->setParameter<int>("transform_manual_cropping", "cropping_left", 10 * round);
            configuration->setParameter<int>("transform_manual_cropping", "cropping_top", 5 * round);
            configuration->setParameter<int>("transform_manual_cropping", "cropping_width", 400 + round);
            configuration->setParameter<int>("transform_manual_cropping", "cropping_height", 300 + round);
            run(second, [](auto& roadmap) { roadmap.transformType("transform_manual_cropping", "rawimage", true); });
            std::string const rectangle = std::to_string(10 * round) + " " + std::to_string(5 * round) + " "
                                          + std::to_string(400 + round) + " " + std::to_string(300 + round);
            applied = crops(project);
            for (auto const& [family, value] : applied)
                EXPECT_EQ(value, rectangle) << family;
            // The crop in use must never take an id the first program already saved.
            for (std::string const& family : project->getSourceIds()) {
                std::string const id = project->getProperDataFromFamily(family, "croppingrect", Orvex::dr_prod);
                EXPECT_EQ(held.count(id), 0u) << id << " was the first program's";
            }
        }
        ASSERT_TRUE(second.saveChanges()) << second.getLastError();
    }

    Orvex::Kernel::OxHelper::restartObjectIds();
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    Orvex::XalRuntime third;
    third.getLogger()->setStream(nullptr);
    ASSERT_TRUE(third.loadProject(folder)) << third.getLastError();
    Orvex::Kernel::OxProject* project = third.getProject();
    // The third program must read back round 10's crop for every family.
    EXPECT_EQ(crops(project), applied);
    run(third, [](auto& roadmap) { roadmap.compute(std::list<std::string>{"networkarea"}, {}); });
    for (std::string const& family : project->getSourceIds()) {
        std::string const area = project->getProperDataFromFamily(family, "networkarea", Orvex::dr_prod);
        std::string const cropped = project->getProperDataFromFamily(family, "croppedimage", Orvex::dr_prod);
        ASSERT_FALSE(area.empty() || cropped.empty()) << family;
        auto const croppedHeader = project->getHeader(cropped, false);
        // The cropped image the run used records, as its input, the crop currently in use.
        EXPECT_EQ(croppedHeader->getProperty<std::string>("history:inputs:croppingrect"),
                  project->getProperDataFromFamily(family, "croppingrect", Orvex::dr_prod))
            << family;
    }
}

// A value in centimetres is its value in pixels divided by the whole scale (or its square), to the
// last digit of the stored texts: one photograph twice, once without a scale and once with
// 1000 pixels along 3 cm (333.33... pixels per centimetre, which six digits would round).
TEST_F(RealPhotographs, ValuesInCentimetresUseTheWholeScale)
{
    linkPluginFolder();
    std::string const photo = std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    std::string const pixels = dir() + "/pixels.jpg", centimetres = dir() + "/centimetres.jpg";
    // Two copies of the same photograph, two families with identical pixels: one stays in pixels,
    // the other gets a scale.
    std::filesystem::copy_file(photo, pixels);
    std::filesystem::copy_file(photo, centimetres);

    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    ASSERT_TRUE(runtime.uploadImages({pixels, centimetres})) << runtime.getLastError();
    Orvex::Kernel::OxProject* project = runtime.getProject();
    ASSERT_EQ(project->getSourceIds().size(), 2u);
    auto run = [&](std::string const& scope, auto const& steps) { runRoadmap(runtime, scope, steps); };
    runtime.getConfiguration()->setParameter<int>("transform_setscale", "metric_scale", 1000);
    runtime.getConfiguration()->setParameter<double>("transform_setscale", "reference_length", 3.0);
    run(centimetres, [](auto& roadmap) { roadmap.transformType("transform_setscale", "rawimage", true); });
    std::string const scaleId = project->getProperDataFromFamily(centimetres, "metricscaleparameter", Orvex::dr_prod);
    ASSERT_NE(scaleId, "");
    // 1000 / 3 is stored with sixteen significant digits, enough to read back as the same double.
    EXPECT_EQ(project->getHeader(scaleId, false)->getProperty<std::string>("value"), "333.3333333333333");
    run("", [](auto& roadmap) { roadmap.compute(traitTypes(), {}); });

    double const scale = 1000.0 / 3.0;
    int linear = 0, planar = 0;
    for (Trait const& trait : kTraits) {
        auto header = [&](std::string const& family) {
            std::string const id = project->getProperDataFromFamily(family, trait.type, Orvex::dr_prod);
            return id.empty() ? nullptr : project->getHeader(id, false);
        };
        auto inPixels = header(pixels), inCentimetres = header(centimetres);
        ASSERT_TRUE(inPixels && inCentimetres) << trait.type;
        double const value = std::stod(inPixels->getProperty<std::string>("value"));
        std::string const shown = inCentimetres->getProperty<std::string>("value");
        std::string const unit = trait.unit;
        EXPECT_EQ(inCentimetres->getMetadata().containsTag("scaled"), !unit.empty()) << trait.type;
        // Linear values are divided by the scale and planar ones by its square, e.g. 30000 px² /
        // 111111.1 = 0.27 cm². The comparison is exact, so no digit may be lost.
        double const expected = unit == "linear" ? value / scale : unit == "planar" ? value / (scale * scale) : value;
        linear += unit == "linear" ? 1 : 0;
        planar += unit == "planar" ? 1 : 0;
        // Both values read back from their text as the numbers they were: exactly the quotient.
        EXPECT_EQ(std::stod(shown), expected) << trait.type << ": " << value << " px gives " << shown;
        // What the value was scaled with reads back as the scale itself.
        if (!unit.empty()) {
            double recorded = 0;
            // The scale in the value's history must also read back as 1000 / 3 exactly.
            ASSERT_TRUE(Orvex::Kernel::OxHelper::readNumber(
                inCentimetres->getProperty<std::string>("history:parameters:scale"), recorded));
            EXPECT_EQ(recorded, scale) << trait.type;
        }
    }
    EXPECT_EQ(linear, 5);
    EXPECT_EQ(planar, 2);
}

// A value does not depend on how the scale reached the run: one set in this session, one read
// back from the project after reopening it, after an export (which empties the cache) or after the
// cache let it go under a small memory limit all give the same numbers, to the last digit, at
// scales that ten digits do not hold.
TEST_F(RealPhotographs, ValuesDoNotDependOnWhereTheScaleWasReadFrom)
{
    linkPluginFolder();
    std::string const photo = std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    // Three scales: 1000 px over 3 cm, 2500 over 7.3, and 1 over 1.956.
    struct Scale {
        int pixels;
        double centimetres;
    } const scales[] = {{1000, 3.0}, {2500, 7.3}, {1, 1.956}};
    enum class Way { Fresh, Reopened, Exported, SmallCache };
    // Per scale, the texts of every trait and the numbers they stand for.
    typedef std::map<std::string, std::pair<std::string, double>> Values;
    // Builds a project in its own folder with copies of one photograph for each scale, scales each
    // family, runs the chosen way and then measures every trait. It returns each family's scale
    // index and each trait's stored text and value.
    auto measure = [&](Way way, std::string const& name, int copies) {
        // Each measurement starts from the test folder, where the plug-in link is.
        std::filesystem::current_path(dir());
        std::string const folder = dir() + "/" + name;
        std::filesystem::create_directories(folder + "/photos");
        std::list<std::string> photos;
        std::map<std::string, int> scaleOf; // family -> index into scales
        for (int s = 0; s < 3; ++s)
            for (int c = 0; c < copies; ++c) {
                // The name s<scale>_<copy>.jpg ties each copy to a scale.
                std::string const path = folder + "/photos/s" + std::to_string(s) + "_" + std::to_string(c) + ".jpg";
                std::filesystem::copy_file(photo, path);
                photos.push_back(path);
                scaleOf[path] = s;
            }
        auto runtime = std::make_unique<Orvex::XalRuntime>();
        runtime->getLogger()->setStream(nullptr);
        // A small cache limit so cached data is let go during the run.
        if (way == Way::SmallCache)
            runtime->getConfiguration()->setParameter<std::string>("core", "memory_limit", "150");
        EXPECT_TRUE(runtime->createProject(folder + "/project")) << runtime->getLastError();
        EXPECT_TRUE(runtime->uploadImages(photos)) << runtime->getLastError();
        // One setscale run per family, each scoped to that one family with its own scale.
        for (auto const& family : scaleOf) {
            Scale const& scale = scales[family.second];
            runtime->getConfiguration()->setParameter<int>("transform_setscale", "metric_scale", scale.pixels);
            runtime->getConfiguration()->setParameter<double>("transform_setscale", "reference_length",
                                                              scale.centimetres);
            runRoadmap(*runtime, family.first,
                       [](auto& roadmap) { roadmap.transformType("transform_setscale", "rawimage", true); });
        }
        // Saves, discards the runtime, then loads the project, so the scales come back from disk.
        if (way == Way::Reopened) {
            EXPECT_TRUE(runtime->saveChanges()) << runtime->getLastError();
            runtime.reset();
            // The project's data files made its folder the working directory; the plug-ins are
            // found from the test's.
            std::filesystem::current_path(dir());
            runtime = std::make_unique<Orvex::XalRuntime>();
            runtime->getLogger()->setStream(nullptr);
            EXPECT_TRUE(runtime->loadProject(folder + "/project")) << runtime->getLastError();
        } else if (way == Way::Exported) {
            // The export of the scales comes before the trait run.
            EXPECT_TRUE(runtime->exportResults(folder + "/scales.csv", {"metricscaleparameter"}, "query=all", {}))
                << runtime->getLastError();
        }
        runRoadmap(*runtime, "", [](auto& roadmap) { roadmap.compute(traitTypes(), {}); });
        std::map<std::string, Values> values; // family -> its values
        Orvex::Kernel::OxProject* project = runtime->getProject();
        for (auto const& family : scaleOf) {
            for (Trait const& trait : kTraits) {
                std::string const id = project->getProperDataFromFamily(family.first, trait.type, Orvex::dr_prod);
                auto const header = id.empty() ? nullptr : project->getHeader(id, false);
                // Both the stored text and the double in memory, so both forms can be compared.
                DataPtr const object = id.empty() ? nullptr : project->getDataWrapper(id, false);
                EXPECT_TRUE(header && object && object->getData()) << name << ": " << trait.type << " of " << family.first;
                if (header && object && object->getData())
                    values[family.first][trait.type] = {header->getProperty<std::string>("value"), valueOf(object)};
            }
        }
        return std::make_pair(scaleOf, values);
    };

    auto const fresh = measure(Way::Fresh, "fresh", 1);
    std::map<int, Values> expected; // scale -> values
    // For each scale, the values of the one fresh copy are the reference.
    for (auto const& family : fresh.first)
        expected[family.second] = fresh.second.at(family.first);
    ASSERT_EQ(expected.size(), 3u);
    struct Other {
        Way way;
        char const* name;
        int copies;
    } const others[] = {{Way::Reopened, "reopened", 1}, {Way::Exported, "exported", 1}, {Way::SmallCache, "small", 2}};
    for (Other const& other : others) {
        auto const measured = measure(other.way, other.name, other.copies);
        for (auto const& family : measured.first) {
            Values const& want = expected.at(family.second);
            auto const got = measured.second.find(family.first);
            ASSERT_NE(got, measured.second.end()) << other.name;
            for (auto const& value : want) {
                auto const same = got->second.find(value.first);
                ASSERT_NE(same, got->second.end()) << other.name << ": " << value.first;
                // Both the text and the double must be equal, not just close.
                EXPECT_EQ(same->second.first, value.second.first)
                    << other.name << ": " << value.first << " of " << family.first;
                EXPECT_EQ(same->second.second, value.second.second)
                    << other.name << ": " << value.first << " of " << family.first;
            }
        }
    }
}

// A photograph where nothing is found (an empty root mask): its area, length, tips, components
// and extent are 0, which is true of it, but its solidity and average diameter divide by nothing
// and do not exist. They are no number at all, not 0, in the project, after rescaling and in the
// export (an empty cell, the reason in the log); the log says that no root was found.
TEST_F(RealPhotographs, AnImageWithoutRootsHasNoRatiosAndSaysSo)
{
    linkPluginFolder();
    std::string const blank = dir() + "/blank.png";
    // Paper colour only, with nothing dark for the segmentation to find.
    ASSERT_TRUE(cv::imwrite(blank, cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 190, 180))));
    std::ostringstream log;
    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(&log);
    // Warnings and errors go to the log string, so both log messages can be found.
    runtime.getLogger()->setVerboseLevel(LogLevel::LLWARNING);
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    ASSERT_TRUE(runtime.uploadImages({blank})) << runtime.getLastError();
    Orvex::Kernel::OxProject* project = runtime.getProject();
    ASSERT_EQ(project->getSourceIds().size(), 1u);
    std::string const family = project->getSourceIds().front();
    // With a scale, the ratio traits are also rescaled, and NaN must survive that.
    runtime.getConfiguration()->setParameter<int>("transform_setscale", "metric_scale", 1000);
    runtime.getConfiguration()->setParameter<double>("transform_setscale", "reference_length", 3.0);
    runRoadmap(runtime, family, [](auto& roadmap) { roadmap.transformType("transform_setscale", "rawimage", true); });
    runRoadmap(runtime, "", [](auto& roadmap) { roadmap.compute(traitTypes(), {}); });

    std::string const mask = project->getProperDataFromFamily(family, "rootmaskimage", Orvex::dr_prod);
    ASSERT_NE(mask, "");
    DataPtr const maskObject = project->getDataWrapper(mask, false);
    ASSERT_TRUE(maskObject && maskObject->getData());
    // If the mask were not empty, the checks below would test nothing.
    ASSERT_EQ(cv::countNonZero(matOf(maskObject)), 0) << "the blank image is to give an empty mask";
    EXPECT_NE(project->getHeader(mask, false)->getProperty<std::string>("history:messages:no_root"), "");
    EXPECT_NE(log.str().find("No root found in image (" + family + ")"), std::string::npos) << log.str();

    for (Trait const& trait : kTraits) {
        std::string const id = project->getProperDataFromFamily(family, trait.type, Orvex::dr_prod);
        ASSERT_NE(id, "") << trait.type;
        auto const header = project->getHeader(id, false);
        std::string const value = header->getProperty<std::string>("value");
        std::string const why = header->getProperty<std::string>("history:messages:no_value");
        // Only the two ratio traits divide by something that is 0 here; they are "nan" with a
        // reason, and every other trait is "0" with no reason.
        bool const ratio = std::string(trait.type) == "solidity" || std::string(trait.type) == "averagerootdiameter";
        if (ratio) {
            EXPECT_EQ(value, "nan") << trait.type;
            EXPECT_NE(why.find("No root found"), std::string::npos) << trait.type << ": " << why;
            DataPtr const object = project->getDataWrapper(id, false);
            ASSERT_TRUE(object && object->getData()) << trait.type;
            EXPECT_TRUE(std::isnan(valueOf(object))) << trait.type;
        } else {
            EXPECT_EQ(value, "0") << trait.type;
            EXPECT_EQ(why, "") << trait.type;
        }
    }

    Orvex::Storage::CsvTableSummary summary;
    // Emptied, so what is looked for below comes from the export alone.
    log.str("");
    ASSERT_TRUE(runtime.exportResults(dir() + "/results.csv", traitTypes(), "query=all", {}, &summary))
        << runtime.getLastError();
    auto const rows = readCsv(dir() + "/results.csv");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), rows[1].size());
    int traitColumns = 0;
    // Column 0 is the source id. Columns titled by something other than a trait name, the crop and
    // the scale, are skipped.
    for (size_t c = 1; c < rows[0].size(); ++c) {
        std::string const& title = rows[0][c];
        std::list<std::string> const traits = traitTypes();
        if (std::find(traits.begin(), traits.end(), title) == traits.end())
            continue; // the crop rectangle and the scale
        ++traitColumns;
        bool const ratio = title == "solidity" || title == "averagerootdiameter";
        EXPECT_EQ(rows[1][c], ratio ? "" : "0") << title;
    }
    EXPECT_EQ(traitColumns, 10);
    // The two ratio cells are the export's only empty cells.
    EXPECT_EQ(summary.emptyCells, 2);
    EXPECT_NE(log.str().find("has 2 empty cell(s)"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("no value: No root found"), std::string::npos) << log.str();
}

// A scale or crop rectangle applied to images that hold that very value already is not stored
// again: they keep theirs, and everything made with it; the run tells which images kept theirs,
// and how many data went with the values that were replaced.
TEST_F(RealPhotographs, TheSameScaleOrCropAgainKeepsWhatWasMadeWithIt)
{
    linkPluginFolder();
    std::string const samples = std::string(XAL_SOURCE_DIR) + "/runtime/samples/";
    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    ASSERT_TRUE(runtime.uploadImages({samples + "B_osr_0091.jpg", samples + "B_osr_0095.jpg"}))
        << runtime.getLastError();
    Orvex::Kernel::OxProject* project = runtime.getProject();
    std::list<std::string> const families = project->getSourceIds();
    ASSERT_EQ(families.size(), 2u);
    std::string const one = families.front();
    auto run = [&](std::string const& scope, auto const& steps) {
        // Runs a roadmap and gives back the transform outcome stored under its ticket.
        return runtime.getTransformOutcome(runRoadmap(runtime, scope, steps));
    };
    // Maps each family to the id of its current data of the type, or "" for none.
    auto data = [&](char const* type) {
        std::map<std::string, std::string> ids;
        for (std::string const& family : families)
            ids[family] = project->getProperDataFromFamily(family, type, Orvex::dr_prod);
        return ids;
    };
    // Values in centimetres are made only after a scale exists, so this first run makes the masks.
    run("", [](auto& roadmap) { roadmap.compute(std::list<std::string>{"networkarea"}, {}); });

    // Each step gives its parameters, whether it reaches all images or only the first, how many
    // images already held the value, and whether data went with the replaced values.
    struct Step {
        char const* transform;
        std::map<std::string, double> parameters;
        bool all;         // every image, or the first
        size_t unchanged; // images that had the value already
        bool dropped;     // values went with the values replaced
    } const steps[] = {
        {"transform_setscale", {{"metric_scale", 300}, {"reference_length", 2}}, true, 0, false},
        {"transform_setscale", {{"metric_scale", 300}, {"reference_length", 2}}, true, 2, false},
        {"transform_setscale", {{"metric_scale", 150}, {"reference_length", 1}}, true, 2, false},
        {"transform_setscale", {{"metric_scale", 160}, {"reference_length", 1}}, false, 0, true},
        {"transform_manual_cropping", {{"cropping_width", 0}, {"cropping_height", 0}}, true, 2, false},
        {"transform_manual_cropping", {{"cropping_width", 300}, {"cropping_height", 200}}, false, 0, true},
        {"transform_manual_cropping", {{"cropping_width", 300}, {"cropping_height", 200}}, false, 1, false},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(std::string(step.transform) + (step.all ? " on all" : " on one"));
        // Values in centimetres (made from the scale) and the masks (made from the crop) to keep.
        run("", [](auto& roadmap) { roadmap.compute(std::list<std::string>{"networkarea"}, {}); });
        // Set as doubles even for the integer settings.
        for (auto const& [name, value] : step.parameters)
            runtime.getConfiguration()->setParameter<double>(step.transform, name, value);
        std::string const type = std::string(step.transform) == "transform_setscale" ? "metricscaleparameter"
                                                                                     : "croppingrect";
        std::map<std::string, std::string> const before = data(type.c_str());
        std::map<std::string, std::string> const values = data("networkarea");
        Orvex::Kernel::OxTransformOutcome const outcome = run(step.all ? std::string() : one, [&](auto& roadmap) {
            roadmap.transformType(step.transform, "rawimage", true);
        });
        EXPECT_EQ(outcome.unchanged.size(), step.unchanged);
        EXPECT_EQ(outcome.dropped > 0, step.dropped) << outcome.dropped;
        std::map<std::string, std::string> const after = data(type.c_str());
        std::map<std::string, std::string> const valuesAfter = data("networkarea");
        for (std::string const& family : families) {
            bool const kept = outcome.unchanged.count(family) != 0;
            bool const reached = step.all || family == one;
            // The stored value keeps its id exactly when the image kept its value or the step did
            // not reach it.
            EXPECT_EQ(after.at(family) == before.at(family), kept || !reached) << family;
            // The measured value changes only on an image that was reached, replaced and whose
            // data went with it.
            EXPECT_EQ(valuesAfter.at(family) == values.at(family), kept || !reached || !step.dropped) << family;
            EXPECT_FALSE(after.at(family).empty()) << family;
        }
    }
    auto const scale = project->getHeader(data("metricscaleparameter").at(one), false);
    ASSERT_NE(scale, nullptr);
    // The last scale applied to the first image is 160 px over 1 cm.
    EXPECT_DOUBLE_EQ(std::stod(scale->getProperty<std::string>("value")), 160.0);
}

// A scanner's 16-bit file of a photograph is measured as the photograph saved in 8 bits.
// A data file is whole on disk before project.xml names it: a disk that fills while an image
// file is written (100 bytes short of its size) fails the save; project.xml names neither the
// cut file nor one left in its place, and a later save with room again writes the whole file.
TEST_F(RealPhotographs, AnImageFileTheDiskCannotHoldFailsTheSaveAndIsNeverNamed)
{
    linkPluginFolder();
    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    // PNG, so the file written can be compared pixel by pixel after the failed save.
    runtime.getConfiguration()->setParameter<std::string>("core", "serialize_image_format", "png");
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    Orvex::Kernel::OxProject* project = runtime.getProject();
    Orvex::Kernel::OxDataFactory* factory = runtime.getCore()->getAlgorithmManager()->getDataFactory();

    cv::Mat colour(300, 400, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::Mat mask = cv::Mat::zeros(300, 400, CV_8UC1);
    // Random noise of 0 and 255 compresses poorly, so the file stays above 10000 bytes.
    cv::randu(mask, 0, 2);
    mask *= 255;
    struct Case {
        char const* type;
        cv::Mat pixels;
    } const cases[] = {
        {"croppedimage", colour}, // OpenCV's encoder
        {"rootmaskimage", mask},  // the one-bit encoder
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        std::string const id = std::string(c.type) + "_" + std::to_string(++n);
        std::string const family = dir() + "/photo" + std::to_string(n) + ".jpg";
        auto make = [&] {
            DataPtr object = factory->createDataObject(c.type);
            object->setObjectId(id);
            object->setSourceId(family);
            object->setDataRole(Orvex::dr_prod);
            object->setData(new cv::Mat(c.pixels.clone()));
            return object;
        };
        // The size the whole file has.
        std::string const sizing = dir() + "/sizing";
        ::mkdir(sizing.c_str(), 0770);
        std::string value;
        {
            DataPtr probe = make();
            // Serialize writes in the working directory, so the probe's file lands in the sizing
            // folder; the directory is changed back at once.
            ASSERT_EQ(::chdir(sizing.c_str()), 0);
            probe->serialize(value, {{"serialize_image_format", "png"}});
            ASSERT_EQ(::chdir(dir().c_str()), 0);
        }
        struct stat st;
        ASSERT_EQ(::stat((sizing + "/" + value).c_str(), &st), 0);
        ASSERT_GT(st.st_size, 10000);
        // The same id and source give the same generated name in the project folder.
        std::string const file = dir() + "/project/" + value;

        project->setResult("job", make());
        {
            // The limit is set for the size of the whole file less 100 bytes, so the write fails
            // near its end, and only inside this block.
            xaltest::FileSizeLimit full(static_cast<rlim_t>(st.st_size - 100));
            EXPECT_FALSE(runtime.saveChanges());
        }
        EXPECT_NE(runtime.getLastError().find("The data file of [" + id + "] could not be written"), std::string::npos)
            << runtime.getLastError();
        EXPECT_NE(runtime.getLastError().find("File too large"), std::string::npos) << runtime.getLastError();
        // The failed save must leave the id out of project.xml, with no file at its name and no
        // ".part" file in the folder.
        EXPECT_EQ(xaltest::readFile(dir() + "/project/project.xml").find(id), std::string::npos);
        EXPECT_NE(::access(file.c_str(), F_OK), 0);
        for (auto const& entry : std::filesystem::directory_iterator(dir() + "/project"))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();

        // With the limit gone, the same save writes the whole file and names it in project.xml.
        ASSERT_TRUE(runtime.saveChanges()) << runtime.getLastError();
        EXPECT_NE(xaltest::readFile(dir() + "/project/project.xml").find("<value>" + value + "</value>"),
                  std::string::npos);
        DataPtr loaded = factory->createDataObject(c.type);
        ASSERT_NO_THROW(loaded->deserialize(file, {}));
        EXPECT_EQ(cv::norm(matOf(loaded), c.pixels, cv::NORM_INF), 0.0);
    }
}

TEST_F(RealPhotographs, ASixteenBitScanMeasuresAsItsEightBitOriginal)
{
    linkPluginFolder();
    std::string const original = std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    cv::Mat eight = cv::imread(original, cv::IMREAD_COLOR);
    ASSERT_FALSE(eight.empty());
    cv::Mat sixteen;
    // 255 × 257 = 65535, so each 8-bit level maps to its 16-bit level, and dividing by 257 gives
    // it back.
    eight.convertTo(sixteen, CV_16U, 257.0);
    std::string const scan = dir() + "/scan16.png";
    ASSERT_TRUE(cv::imwrite(scan, sixteen));

    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    ASSERT_TRUE(runtime.uploadImages({original, scan})) << runtime.getLastError();
    std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
    runtime.registerRoadmap(roadmap.get());
    roadmap->setScopeAll();
    std::list<std::string> const targets = {"totalrootlength"};
    roadmap->compute(targets, {});
    ASSERT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
    ASSERT_TRUE(waitForJobs(runtime));

    Orvex::Kernel::OxProject* project = runtime.getProject();
    auto length = [&](std::string const& family) {
        std::string const id = project->getProperDataFromFamily(family, "totalrootlength", Orvex::dr_prod);
        EXPECT_NE(id, "") << family;
        return id.empty() ? 0.0 : std::stod(project->getHeader(id, false)->getProperty<std::string>("value"));
    };
    double const expected = length(original);
    ASSERT_GT(expected, 1000.0);
    // The two lengths must agree within 1%.
    EXPECT_NEAR(length(scan), expected, 0.01 * expected);
}

// A reference step that fails names itself once: the engine puts the step's name on the line and
// in the run's list, so the plug-in's own text does not.
TEST_F(RealPhotographs, AFailingReferenceStepIsNamedOnceInTheLogAndInTheRunsList)
{
    linkPluginFolder();
    std::string const photo = std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    struct Case {
        std::string step;
        std::string section, key, value; // the setting that makes the step fail
        std::string says;                // what the failure says
    };
    // Each case gives one step, the setting that makes it fail, and a part of its message.
    std::vector<Case> const cases = {
        {"transform_setscale", "transform_setscale", "metric_scale", "0", "draw a line along a known distance first"},
        {"transform_manual_cropping", "transform_manual_cropping", "cropping_left", "100000",
         "cropping rectangle (100000 0 10 10) lies outside the image"},
        {"root_segmentation", "root_segmentation", "fixed_threshold", "300", "parameter fixed_threshold (300) is outside"},
    };
    // Counts non-overlapping occurrences of the word.
    auto occurrences = [](std::string const& text, std::string const& word) {
        int n = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
            ++n;
        return n;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(::chdir(dir().c_str()), 0); // an open project is the working directory
        Orvex::XalRuntime runtime;
        runtime.getLogger()->setStream(nullptr);
        // Clears what earlier cases collected, then collects warnings and errors of this runtime
        // only.
        xaltest::clearLog();
        runtime.getLogger()->subscribe(&xaltest::collectLog, LogLevel::LLWARNING);
        ASSERT_TRUE(runtime.createProject(dir() + "/" + c.step)) << runtime.getLastError();
        ASSERT_TRUE(runtime.uploadImages({photo})) << runtime.getLastError();
        OxConfiguration* configuration = runtime.getConfiguration();
        configuration->setParameter<std::string>(c.section, c.key, c.value);
        // A 10 × 10 rectangle, so the message of the cropping case shows "100000 0 10 10".
        configuration->setParameter<int>("transform_manual_cropping", "cropping_width", 10);
        configuration->setParameter<int>("transform_manual_cropping", "cropping_height", 10);
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
        ASSERT_NE(roadmap, nullptr);
        std::string const ticket = runtime.registerRoadmap(roadmap.get());
        roadmap->setScopeAll();
        // The transforms run as transform steps, the segmentation as part of computing all traits.
        if (c.step.rfind("transform_", 0) == 0)
            roadmap->transformType(c.step, "rawimage", true);
        else
            roadmap->compute(traitTypes(), {});
        // The run still starts; the failure is reported per step, in the log and in the run's
        // list.
        ASSERT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
        ASSERT_TRUE(waitForJobs(runtime));
        // Unsubscribed before the lines are read, so no more are added.
        runtime.getLogger()->unsubscribe(&xaltest::collectLog);

        std::vector<std::string> lines;
        {
            // The lock guards the collected lines while they are read.
            std::lock_guard<std::mutex> lock(xaltest::collectedLogMutex);
            for (std::string const& line : xaltest::collectedLogLines)
                if (line.find(c.says) != std::string::npos)
                    lines.push_back(line);
        }
        ASSERT_FALSE(lines.empty());
        for (std::string const& line : lines) {
            // The step's name appears once per line, in the form "step [name]" added by the
            // engine.
            EXPECT_EQ(occurrences(line, c.step), 1) << line;
            EXPECT_NE(line.find("step [" + c.step + "]"), std::string::npos) << line;
        }
        std::list<Orvex::Kernel::OxStepFailure> failures = runtime.getRunFailures(ticket);
        // The image's first failure is the one the run's box shows; the steps after it fail for
        // want of its output.
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.front().algorithm, c.step);
        EXPECT_NE(failures.front().message.find(c.says), std::string::npos) << failures.front().message;
        // No failure message contains its own step's name.
        for (Orvex::Kernel::OxStepFailure const& failure : failures)
            EXPECT_EQ(occurrences(failure.message, failure.algorithm), 0) << failure.message;
    }
}

TEST_F(RealPhotographs, APartlyDecodedPhotographIsAnErrorNotAMeasurement)
{
    linkPluginFolder();
    std::string const whole = xaltest::readFile(std::string(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg");
    ASSERT_GT(whole.size(), 1000u);
    std::string const cut = dir() + "/cut.jpg";
    // The first half of the photograph's bytes, which begins like a whole JPEG file.
    xaltest::writeFile(cut, whole.substr(0, whole.size() / 2));

    Orvex::XalRuntime runtime;
    runtime.getLogger()->setStream(nullptr);
    xaltest::clearLog();
    runtime.getLogger()->subscribe(&xaltest::collectLog, LogLevel::LLERROR);
    ASSERT_TRUE(runtime.createProject(dir() + "/project")) << runtime.getLastError();
    // The import accepts the file; the decode failure shows up only during the run.
    ASSERT_TRUE(runtime.uploadImages({cut})) << runtime.getLastError();
    std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(runtime.createRoadmap());
    runtime.registerRoadmap(roadmap.get());
    roadmap->setScopeAll();
    roadmap->compute(traitTypes(), {});
    ASSERT_TRUE(runtime.computeOutput(*roadmap)) << runtime.getLastError();
    ASSERT_TRUE(waitForJobs(runtime));

    Orvex::Kernel::OxProject* project = runtime.getProject();
    // No trait is made for the cut photograph.
    for (std::string const& type : traitTypes())
        EXPECT_EQ(project->getProperDataFromFamily(cut, type, Orvex::dr_prod), "") << type;
    // At least one error line says the image file is incomplete.
    EXPECT_GE(xaltest::countLog("ERR", "Image file (" + cut + ") is incomplete"), 1);
    runtime.getLogger()->unsubscribe(&xaltest::collectLog);
}
