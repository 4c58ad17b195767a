/*
 * Implements the plug-ins' data types: image objects that hold a heap cv::Mat and write it to a
 * data file, a cropping rectangle, and numbers kept as text, plus helpers that operators share. An
 * image is saved by copying its source file when the formats agree, and otherwise by encoding in
 * memory and writing the file whole. Reading goes through readImageFile, and masks are thresholded
 * back to 0 and 255. The cropping rectangle and numbers parse before they free the old payload, so
 * a failed read leaves the object as it was.
 */
#include "xaldatatypes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <sys/stat.h>
#include <unistd.h>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bilevelpng.h"
#include "imagefile.h"
#include "oxerror.h"
#include "oxphelper.h"
#include "oxpfiles.h"

namespace xal {
namespace plugins {

char const* const kRawImage = "rawimage";
char const* const kCroppingRect = "croppingrect";
char const* const kCroppedImage = "croppedimage";
char const* const kRootMask = "rootmaskimage";
char const* const kSkeleton = "skeletonimage";
char const* const kMetricScale = "metricscaleparameter";

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The file extension (without the dot) that an image of the given storage kind is written with.
std::string imageExtension(std::map<std::string, std::string> const& options, ImageStorage storage)
{
    // Example: " .JPG " becomes "jpg" after trimming, lower-casing and dropping leading dots; for
    // a Lossless type it is then cleared and falls back to "png".
    std::string ext;
    auto it = options.find("serialize_image_format");
    if (it != options.end())
        ext = lowerCase(Orvex::Kernel::OxHelper::trimmed(it->second));
    while (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    static char const* const lossy[] = {"jpg", "jpeg", "jpe", "jp2", "webp"};
    if (storage == ImageStorage::Lossless
        && std::find_if(std::begin(lossy), std::end(lossy), [&](char const* l) { return ext == l; })
               != std::end(lossy))
        ext.clear();
    // A slash would let the extension reach into another folder, and an extension OpenCV cannot
    // write would fail later at imencode; both become "png".
    if (ext.empty() || ext.find_first_of("/\\") != std::string::npos || !cv::haveImageWriter("x." + ext))
        ext = "png";
    return ext;
}

/// The lower-case extension of a file name, with the spellings of JPEG made one ("jpg").
std::string formatOf(std::string const& path)
{
    std::string::size_type dot = path.rfind('.');
    // A dot before the last separator belongs to a folder name: "a.b/file" has no extension and
    // yields "".
    std::string::size_type slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = lowerCase(path.substr(dot + 1));
    return ext == "jpeg" || ext == "jpe" ? "jpg" : ext;
}

/// Puts a byte-for-byte copy of the file `from` at the data file `to` whole; false, with `failure`
/// set, when it could not be done.
bool copyFile(std::string const& from, std::string const& to, std::string& failure)
{
    // O_CLOEXEC keeps the descriptor from leaking into child processes; once opened, it is closed
    // on every path below.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    // Only a regular file is copied, so a device or FIFO given as a source is never streamed into
    // the project.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode)
              && Orvex::Kernel::copyFileWhole(to, Orvex::Kernel::Replacing::Own, in, failure);
    ::close(in);
    return ok;
}

} // namespace

// ---- ImageData ------------------------------------------------------------------------------------

ImageData::ImageData(std::string typeName, std::string birthTags, ImageStorage storage, bool binary)
    : typeName_(std::move(typeName)), birthTags_(std::move(birthTags)), storage_(storage), binary_(binary)
{
}

ImageData::~ImageData()
{
    // The payload is released here and the pointer cleared so the base never holds a dangling
    // cv::Mat*.
    delete image();
    setData(nullptr);
}

DataObject* ImageData::newInstance()
{
    return new ImageData(typeName_, birthTags_, storage_, binary_);
}

void ImageData::setImage(cv::Mat const& image)
{
    // The new header is made before the old one is deleted, so passing the object's own image
    // (*image()) still works. A cv::Mat copy shares the pixels rather than duplicating them.
    cv::Mat* fresh = new cv::Mat(image);
    delete this->image();
    setData(fresh);
    // New pixels may differ from the file they were once read from, so the copy shortcut in
    // serialize no longer applies.
    fileSource_.clear();
}

void ImageData::serialize(std::string& value, std::map<std::string, std::string> const& options)
{
    cv::Mat* mat = image();
    if (mat == nullptr || mat->empty())
        throw Orvex::OxError(Orvex::formatText("Image [%s] of type {%s} holds no pixels to save",
                                               getObjectId().c_str(), typeName_.c_str()));
    std::string const ext = imageExtension(options, storage_);
    std::string const base = generateDataFileName();
    std::string const name = base + "." + ext;
    // Encoded in memory and put in place whole (Orvex::Kernel::writeFileWhole): a data file is
    // whole on disk before project.xml names it, a failed write (a full disk) leaves no cut file,
    // and a file there that the program did not write (the project folder's record tells) is
    // never written over: the write fails instead.
    std::string failure;
    bool written = false;
    // Formats are compared after merging the JPEG spellings, so a ".jpeg" source copies when the
    // configured format is "jpg". Any other mismatch re-encodes.
    if (!fileSource_.empty() && formatOf(fileSource_) == formatOf(name))
        written = copyFile(fileSource_, name, failure);
    if (!written) {
        // A failed copy is not an error: its reason is dropped and the image is encoded instead.
        failure.clear();
        // A mask or skeleton is stored as a one-bit PNG: every non-zero pixel is set, and it reads
        // back as 255.
        bool const bilevel = binary_ && ext == "png";
        std::vector<unsigned char> bytes;
        bool encoded = false;
        try {
            // A single-channel 8-bit mask takes the dedicated encoder; other types go through
            // OpenCV's bilevel PNG option with run-length compression.
            if (bilevel && mat->type() == CV_8UC1) {
                bytes = encodeBilevelPng(*mat);
                encoded = true;
            } else if (bilevel) {
                encoded = cv::imencode(".png", *mat, bytes, {cv::IMWRITE_PNG_BILEVEL, 1, cv::IMWRITE_PNG_COMPRESSION, 1,
                                                             cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE});
            } else {
                encoded = cv::imencode("." + ext, *mat, bytes);
            }
        } catch (std::exception const& e) {
            encoded = false;
            failure = e.what();
        }
        // An encoder that reports success with no bytes would leave an empty data file, so it
        // counts as a failure.
        if (encoded && bytes.empty())
            encoded = false;
        if (encoded)
            written = Orvex::Kernel::writeFileWhole(name, Orvex::Kernel::Replacing::Own, bytes.data(), bytes.size(),
                                                    failure);
    }
    if (!written) {
        if (!failure.empty())
            throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be written: %s", name.c_str(),
                                                   failure.c_str()));
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be written", name.c_str()));
    }
    value = name;
}

void ImageData::load(std::string const& path, long long maxPixels)
{
    if (path.empty())
        throw Orvex::OxError(Orvex::formatText("No image file named for {%s}", typeName_.c_str()));
    cv::Mat read = readImageFile(path, binary_, maxPixels);
    // Values above 127 become 255 and the rest 0 (200 reads as 255, 100 as 0), restoring the 0/255
    // rule for masks read from any file.
    if (binary_)
        cv::threshold(read, read, 127, 255, cv::THRESH_BINARY);
    setImage(read);
}

void ImageData::deserialize(std::string const& value, std::map<std::string, std::string> const& options)
{
    load(value, maxImagePixels(options));
}

long ImageData::getMemorySize()
{
    // The cv::Mat header is counted even when there is no image. Pixel bytes are total() times
    // elemSize(): a 100×50 CV_8UC3 image adds 15000.
    long size = 272 + static_cast<long>(sizeof(cv::Mat));
    if (cv::Mat* mat = image())
        size += static_cast<long>(mat->total() * mat->elemSize());
    return size;
}

// ---- RawImage -------------------------------------------------------------------------------------

RawImage::RawImage() : ImageData(kRawImage, "input", ImageStorage::Configured, false) {}

std::string RawImage::supportedFileExt()
{
    return "bmp;jpeg;jpg;png;tif;tiff";
}

void RawImage::serialize(std::string& value, std::map<std::string, std::string> const& options)
{
    // An imported photograph stays where it is: its file is the data file.
    if (!origin_.empty()) {
        value = origin_;
        return;
    }
    ImageData::serialize(value, options);
}

void RawImage::deserialize(std::string const& value, std::map<std::string, std::string> const& options)
{
    load(value, maxImagePixels(options));
    // Set only after load succeeds, so a file that fails to read never becomes the stored path.
    origin_ = value;
}

DataObject* newImageType(std::string const& typeName)
{
    if (typeName == kRawImage)
        return new RawImage();
    if (typeName == kCroppedImage)
        return new ImageData(kCroppedImage, "image", ImageStorage::Configured, false);
    if (typeName == kRootMask)
        return new ImageData(kRootMask, "image", ImageStorage::Lossless, true);
    if (typeName == kSkeleton)
        return new ImageData(kSkeleton, "image", ImageStorage::Lossless, true);
    // Callers use null to tell that the name is not an image type.
    return nullptr;
}

// ---- CroppingRect ---------------------------------------------------------------------------------

CroppingRect::CroppingRect(CropRect const& rect) : DataObject(new CropRect(rect)) {}

CropRect CroppingRect::rect() const
{
    CropRect const* r = static_cast<CropRect const*>(getData());
    // A rectangle never set reads as all zeros, which stands for the whole image.
    return r ? *r : CropRect();
}

CropRect CroppingRect::parse(std::string const& text)
{
    std::istringstream in(text);
    long v[4];
    // Each of the four fields must read as an integer: "1 2 3" throws here, and "1 2 3 4 5" throws
    // at the trailing-text check below.
    for (long& x : v) {
        if (!(in >> x))
            throw Orvex::OxError(Orvex::formatText("Cropping rectangle (%s) is not of the form "
                                                   "'x y width height'", text.c_str()));
    }
    std::string rest;
    if (in >> rest)
        throw Orvex::OxError(Orvex::formatText("Cropping rectangle (%s) is not of the form 'x y width height'",
                                               text.c_str()));
    // Values are read as long and range-checked before the narrowing casts, so none wraps around
    // when stored in int32_t.
    for (long x : v) {
        if (x < INT32_MIN || x > INT32_MAX)
            throw Orvex::OxError(Orvex::formatText("Cropping rectangle (%s) is out of range", text.c_str()));
    }
    // Only the size must be non-negative; a negative x or y is accepted as it stands.
    if (v[2] < 0 || v[3] < 0)
        throw Orvex::OxError(Orvex::formatText("Cropping rectangle (%s) has a negative size", text.c_str()));
    CropRect r;
    r.x = static_cast<int32_t>(v[0]);
    r.y = static_cast<int32_t>(v[1]);
    r.width = static_cast<int32_t>(v[2]);
    r.height = static_cast<int32_t>(v[3]);
    return r;
}

void CroppingRect::serialize(std::string& value, std::map<std::string, std::string> const&)
{
    CropRect r = rect();
    std::ostringstream out;
    out << r.x << ' ' << r.y << ' ' << r.width << ' ' << r.height;
    value = out.str();
}

void CroppingRect::deserialize(std::string const& value, std::map<std::string, std::string> const&)
{
    // Parsing first means a malformed text throws before the old rectangle is freed.
    CropRect parsed = parse(value);
    delete static_cast<CropRect*>(getData());
    setData(new CropRect(parsed));
}

// ---- ScalarValue ----------------------------------------------------------------------------------

ScalarValue::ScalarValue(std::string typeName, std::string birthTags)
    : typeName_(std::move(typeName)), birthTags_(std::move(birthTags))
{
}

ScalarValue::ScalarValue(std::string typeName, std::string birthTags, double value)
    : DataObject(new double(value)), typeName_(std::move(typeName)), birthTags_(std::move(birthTags))
{
}

std::string ScalarValue::format(double value)
{
    // A value that does not exist is written one way, whatever the sign the NaN carries.
    if (std::isnan(value))
        return "nan";
    // Ten significant digits are the preferred form; numberText chooses the digits.
    return Orvex::Kernel::OxHelper::numberText(value, 10);
}

double ScalarValue::value()
{
    // An instance made by newInstance or the two-argument constructor has no payload until
    // deserialize stores one.
    if (getData() == nullptr)
        throw Orvex::OxError(Orvex::formatText("Value [%s] of type {%s} is not set", getObjectId().c_str(),
                                               typeName_.c_str()));
    return *static_cast<double*>(getData());
}

void ScalarValue::serialize(std::string& value, std::map<std::string, std::string> const&)
{
    value = format(this->value());
}

void ScalarValue::deserialize(std::string const& value, std::map<std::string, std::string> const&)
{
    std::string text = Orvex::Kernel::OxHelper::trimmed(value);
    char* end = nullptr;
    errno = 0;
    // strtod also accepts "nan" and "inf", so the "nan" written by format reads back. ERANGE
    // rejects overflow and underflow such as "1e-400", and any trailing text is refused.
    double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE)
        throw Orvex::OxError(Orvex::formatText("Value (%s) of type {%s} is not a number", value.c_str(),
                                               typeName_.c_str()));
    delete static_cast<double*>(getData());
    setData(new double(parsed));
}

std::shared_ptr<ScalarValue> newMetricScale()
{
    // No birth tags and no payload: the scale holds a value only once one is deserialized.
    return std::make_shared<ScalarValue>(kMetricScale, "");
}

// ---- traits ---------------------------------------------------------------------------------------

TraitInfo const kTraits[] = {
    {"networkarea", TraitUnit::Planar},
    {"totalrootlength", TraitUnit::Linear},
    {"averagerootdiameter", TraitUnit::Linear},
    {"roottipcount", TraitUnit::None},
    {"componentcount", TraitUnit::None},
    {"networkdepth", TraitUnit::Linear},
    {"networkwidth", TraitUnit::Linear},
    {"convexarea", TraitUnit::Planar},
    {"solidity", TraitUnit::None},
    {"networkperimeter", TraitUnit::Linear},
};
// Counted from the array itself, so adding an entry to kTraits updates the count.
int const kTraitCount = static_cast<int>(sizeof kTraits / sizeof kTraits[0]);

std::shared_ptr<ScalarValue> newTrait(std::string const& typeName)
{
    for (int i = 0; i < kTraitCount; ++i) {
        // The unit in the table decides the tags every new measurement of that trait carries.
        if (typeName == kTraits[i].typeName)
            return std::make_shared<ScalarValue>(typeName, Orvex::unitTags(kTraits[i].unit));
    }
    throw Orvex::OxError(Orvex::formatText("Unknown trait {%s}", typeName.c_str()));
}

// ---- helpers --------------------------------------------------------------------------------------

cv::Mat const& imageOf(DataPtr const& object, char const* what)
{
    // Throws for a null object and for an empty image alike. The returned reference lives as long
    // as the object keeps that payload.
    cv::Mat const* mat = object ? static_cast<cv::Mat const*>(object->getData()) : nullptr;
    if (mat == nullptr || mat->empty())
        throw Orvex::OxError(Orvex::formatText("No %s image was supplied", what));
    return *mat;
}

void imageWorkInCallingThread()
{
    // A function-local static is initialised exactly once even under concurrent calls, so
    // setNumThreads runs a single time per process.
    static bool const done = [] {
        cv::setNumThreads(1);
        return true;
    }();
    (void)done;
}

void adoptMetadata(DataPtr const& output, DataPtr const& origin)
{
    if (!output)
        return;
    // Without an origin the output keeps its own metadata, but its tags are still reset.
    if (origin)
        output->setMetadata(origin->getMetadata());
    output->getMetadata()["tags"] = output->birthTags();
}

char const* const kSizeFactorKey = "size_factor";

double sizeFactorOf(DataPtr const& object)
{
    if (!object)
        return 0;
    Orvex::XalObjectMetadata const& metadata = object->getMetadata();
    auto entry = metadata.find(kSizeFactorKey);
    if (entry == metadata.end())
        return 0;
    std::istringstream in(entry->second);
    // The classic locale fixes '.' as the decimal point whatever the process's global locale is.
    in.imbue(std::locale::classic());
    double factor = 0;
    char more = 0;
    // Trailing characters, zero, negative, NaN (fails factor > 0) and infinite values all give 0:
    // "0.5" reads as 0.5, "0.5x" and "-1" as 0.
    if (!(in >> factor) || in >> more || !(factor > 0) || !std::isfinite(factor))
        return 0;
    return factor;
}

void setSizeFactor(DataPtr const& object, double factor)
{
    if (!object)
        return;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Seventeen significant digits are enough for any double to read back as the same value.
    out << std::setprecision(17) << factor;
    object->getMetadata()[kSizeFactorKey] = out.str();
}

} // namespace plugins
} // namespace xal
