#ifndef XAL_PLUGINS_XALDATATYPES_H
#define XAL_PLUGINS_XALDATATYPES_H

// The data types of the reference plug-ins. Every plug-in library links this code (a static
// library) and registers the prototypes of the types it consumes and produces; the kernel creates
// every later object of a type from the first prototype registered under its name.
//
// Payloads:
// - image types ("rawimage", "croppedimage", "rootmaskimage", "skeletonimage"): a heap cv::Mat*,
//   released by the type's own destructor. Colour images are 8-bit BGR, masks and skeletons 8-bit
//   single channel with 0 for background and 255 for root pixels;
// - "croppingrect": a heap CropRect (four 32-bit integers x, y, width, height, in this order); an
//   empty rectangle (width or height 0) stands for the whole image;
// - "metricscaleparameter" and every measured value: a heap double. The metric scale is in pixels
//   per centimetre; a measured value is in pixel units until the kernel rescales it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "oxpdatawrapper.h"
#include "xalplugintypes.h"

namespace xal {
namespace plugins {

typedef Orvex::OxDataWrapper<void> DataObject;
typedef std::shared_ptr<DataObject> DataPtr;

// ---- type names ---------------------------------------------------------------------------------

extern char const* const kRawImage;        // "rawimage"
extern char const* const kCroppingRect;    // "croppingrect"
extern char const* const kCroppedImage;    // "croppedimage"
extern char const* const kRootMask;        // "rootmaskimage"
extern char const* const kSkeleton;        // "skeletonimage"
extern char const* const kMetricScale;     // "metricscaleparameter"

// ---- images -------------------------------------------------------------------------------------

/// How an image type stores its pixels in the project folder.
enum class ImageStorage {
    /// The configured format ([core] "serialize_image_format"; png when missing or unknown).
    Configured,
    /// Binary images (masks, skeletons): always a lossless format. A lossy configured format
    /// (jpg, ...) would turn a mask's edges into grey values that read back as extra root pixels.
    Lossless,
};

/// An image data type: payload cv::Mat*, written to an image file named by
/// generateDataFileName() plus the format's extension, read back with OpenCV. Reading refuses
/// images of more pixels than [core] "max_image_pixels" allows (250 million when not set).
class ImageData : public DataObject {
public:
    /// A new, empty image of the given type.
    ImageData(std::string typeName, std::string birthTags, ImageStorage storage, bool binary);
    /// Releases the image.
    ~ImageData() override;

    std::string birthTags() override { return birthTags_; }
    std::string getTypeName() override { return typeName_; }
    DataObject* newInstance() override;
    void serialize(std::string& value, std::map<std::string, std::string> const& options) override;
    void deserialize(std::string const& value, std::map<std::string, std::string> const& options) override;
    long getMemorySize() override;

    /// The image, or null when there is none.
    cv::Mat* image() const { return static_cast<cv::Mat*>(getData()); }
    /// Replaces the payload by a new cv::Mat sharing `image`'s pixels (the old one is released).
    void setImage(cv::Mat const& image);
    /// Declares that the pixels are exactly those read from the image file `path` (a whole
    /// photograph passed on unchanged). When the configured format is the file's own, the data
    /// file is then a copy of that file: the same pixels, without encoding them again. setImage
    /// forgets it.
    void setFileSource(std::string const& path) { fileSource_ = path; }

    bool isBinary() const { return binary_; }

protected:
    /// Reads an image file into the payload (see readImageFile); throws Orvex::OxError when it
    /// cannot be read whole and unchanged or has more than `maxPixels` pixels.
    void load(std::string const& path, long long maxPixels);

private:
    std::string typeName_;
    std::string birthTags_;
    ImageStorage storage_;
    bool binary_;
    std::string fileSource_;
};

/// "rawimage": an imported photograph. Its data file is the photograph itself, read on first use
/// (when the project first loads the object) and never rewritten: serializing an imported image
/// stores the path it was read from. Files ending in jpg, jpeg, png, tif, tiff and bmp (in any
/// case) import as this type.
class RawImage : public ImageData {
public:
    RawImage();
    DataObject* newInstance() override { return new RawImage(); }
    std::string supportedFileExt() override;
    void serialize(std::string& value, std::map<std::string, std::string> const& options) override;
    void deserialize(std::string const& value, std::map<std::string, std::string> const& options) override;
    /// The file the photograph was read from ("" for an image made in memory).
    std::string const& origin() const { return origin_; }

private:
    std::string origin_;
};

/// A new, empty object of one of the image types above, by type name (null for other names).
DataObject* newImageType(std::string const& typeName);

// ---- cropping rectangle -------------------------------------------------------------------------

/// The payload of "croppingrect": four 32-bit integers, read as such by the interface.
struct CropRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

/// "croppingrect": stored as the text "x y width height" in the header's "value" (the same form
/// the image import writes for a new image: "0 0 0 0", the whole image).
class CroppingRect : public DataObject {
public:
    CroppingRect() = default;
    explicit CroppingRect(CropRect const& rect);
    std::string getTypeName() override { return kCroppingRect; }
    DataObject* newInstance() override { return new CroppingRect(); }
    void serialize(std::string& value, std::map<std::string, std::string> const& options) override;
    void deserialize(std::string const& value, std::map<std::string, std::string> const& options) override;
    long getMemorySize() override { return 272 + static_cast<long>(sizeof(CropRect)); }

    /// The rectangle; all zero when there is none.
    CropRect rect() const;
    /// Parses "x y width height"; throws Orvex::OxError on anything else or a negative size.
    static CropRect parse(std::string const& text);
};

// ---- numbers ------------------------------------------------------------------------------------

/// A number stored as text in the header's "value" (no data file). Each measured trait and the
/// metric scale is an instance of this class with its own type name and birth tags.
class ScalarValue : public DataObject {
public:
    ScalarValue(std::string typeName, std::string birthTags);
    ScalarValue(std::string typeName, std::string birthTags, double value);
    std::string birthTags() override { return birthTags_; }
    std::string getTypeName() override { return typeName_; }
    DataObject* newInstance() override { return new ScalarValue(typeName_, birthTags_); }
    void serialize(std::string& value, std::map<std::string, std::string> const& options) override;
    void deserialize(std::string const& value, std::map<std::string, std::string> const& options) override;
    long getMemorySize() override { return 272 + static_cast<long>(sizeof(double)); }

    /// The value; throws Orvex::OxError when there is none.
    double value();
    /// Text form of a value as stored: ten significant digits where they read back as the value
    /// itself, more where they would not (so that a value, and the scale above all, is the same
    /// number after it was read back from the project).
    static std::string format(double value);

private:
    std::string typeName_;
    std::string birthTags_;
};

/// "metricscaleparameter": pixels per centimetre.
std::shared_ptr<ScalarValue> newMetricScale();

// ---- traits -------------------------------------------------------------------------------------

/// Unit of a measured trait, kept as a tag: "linear", "planar", or none (the kinds every plug-in
/// has through xalplugintypes.h).
using TraitUnit = Orvex::XalUnitKind;

struct TraitInfo {
    char const* typeName;
    TraitUnit unit;
};

/// Every measured trait of the reference plug-ins, by output type name.
extern TraitInfo const kTraits[];
extern int const kTraitCount;

/// A new, empty measurement of the trait `typeName` (throws Orvex::OxError for an unknown name).
std::shared_ptr<ScalarValue> newTrait(std::string const& typeName);

// ---- helpers for operators ----------------------------------------------------------------------

/// The image of an image object; throws Orvex::OxError naming `what` when it holds none.
cv::Mat const& imageOf(DataPtr const& object, char const* what);

/// Makes OpenCV work in the calling thread, once per process (later calls do nothing). The job
/// engine already gives every image a thread of its own; OpenCV's worker threads inside an image
/// would only compete with the other jobs, and cost more in switching than they save even with one
/// job thread. Every reference plug-in's factory calls it, so that it takes effect when the
/// plug-ins are loaded, before any job runs.
void imageWorkInCallingThread();

/// An output's metadata becomes that of `origin` (its sequence and other entries), with the
/// output's own birth tags as its only tags. Outputs thus never inherit "input" or a unit tag.
void adoptMetadata(DataPtr const& output, DataPtr const& origin);

/// Metadata key of the size factor a root mask was made with (its roots' scale against the
/// reference photographs), which the steps after the segmentation take their sizes from.
extern char const* const kSizeFactorKey;

/// The size factor recorded on `object`, or 0 when there is none (or it does not read back).
double sizeFactorOf(DataPtr const& object);

/// Records `factor` on `object` as its size factor, in the shortest text that reads back exactly.
void setSizeFactor(DataPtr const& object, double factor);

} // namespace plugins
} // namespace xal

#endif
