#ifndef XAL_PLUGINS_IMAGEFILE_H
#define XAL_PLUGINS_IMAGEFILE_H

// Reading image files that come from outside: only regular files, only images that decode
// completely, brought to 8 bits the same way everywhere (the analysis, the thumbnails and the
// full-size view all read pictures through these functions). A partly decoded image would
// otherwise be measured as if it were whole (OpenCV fills what is missing of a truncated JPEG and
// only warns).

#include <map>
#include <string>

#include <opencv2/core.hpp>

namespace xal {
namespace plugins {

/// Images of more pixels than this are not read unless the configuration allows more
/// ([core] "max_image_pixels").
constexpr long long kDefaultMaxImagePixels = 250000000LL; // 250 million

/// The pixel limit of the configuration's section "core" (`options`): its "max_image_pixels" when
/// that is a positive whole number, kDefaultMaxImagePixels otherwise.
long long maxImagePixels(std::map<std::string, std::string> const& options);

/// How an image of any depth came to 8 bits (toEightBits).
enum class EightBits
{
    Read,       // done
    Unshowable, // NaN or infinite values, or integers that 8 bits do not hold unchanged
    OutOfRange  // floating-point values outside 0 to 1
};

/// The image in 8 bits into `eight`, with its channels as they are: 8-bit as it is; 16-bit
/// values divided by 257 and rounded (as common image readers do, 65535 becomes 255);
/// floating-point values from 0 to 1 times 255, rounded. Other integer depths only when 8 bits
/// hold every value unchanged.
EightBits toEightBits(cv::Mat const& image, cv::Mat& eight);

/// The image in the file at `path`: 8-bit BGR, or 8-bit single channel with `grey`, brought to
/// 8 bits by toEightBits (alpha dropped). Throws Orvex::OxError naming the path when the file is
/// no regular file, is empty, cannot be read, has more than `maxPixels` pixels (found from the
/// file's header before anything is decoded, for PNG, JPEG, TIFF and BMP; after decoding for
/// other formats), ends before its image does (JPEG, PNG), does not decode completely, holds NaN
/// or infinite values, or floating-point values outside 0 to 1. With `atLeast` > 0 a JPEG may
/// come decoded straight at 1/2, 1/4 or 1/8 of its size, as long as both sides keep at least
/// `atLeast` pixels (for thumbnails); other formats come at full size.
cv::Mat readImageFile(std::string const& path, bool grey, long long maxPixels, int atLeast = 0);

/// Width and height as the header of a PNG, JPEG, TIFF or BMP file states them; false when the
/// format is another or the header does not say.
bool imageSizeFromHeader(unsigned char const* data, size_t size, unsigned long long& width,
                         unsigned long long& height);

/// Whether the JPEG stream runs up to its end-of-image marker (a truncated file does not).
bool jpegIsComplete(unsigned char const* data, size_t size);

/// Whether the PNG stream's chunks run whole up to its end chunk (a truncated file's do not).
bool pngIsComplete(unsigned char const* data, size_t size);

} // namespace plugins
} // namespace xal

#endif
