#ifndef XAL_PLUGINS_IMAGEFILE_H
#define XAL_PLUGINS_IMAGEFILE_H

// Reading image files that come from outside: only regular files, only images that decode
// completely, and only values that 8 bits hold unchanged. A partly decoded image would otherwise
// be measured as if it were whole (OpenCV fills what is missing of a truncated JPEG and only warns).

#include <map>
#include <string>

#include <opencv2/core.hpp>

namespace xal {
namespace plugins {

/// Images of more pixels than this are not read unless the configuration allows more
/// ([core] "max_image_pixels").
extern long long const kDefaultMaxImagePixels; // 250 million

/// The pixel limit of the configuration's section "core" (`options`): its "max_image_pixels" when
/// that is a positive whole number, kDefaultMaxImagePixels otherwise.
long long maxImagePixels(std::map<std::string, std::string> const& options);

/// The image in the file at `path`: 8-bit BGR, or 8-bit single channel with `grey`. Throws
/// Orvex::OxError naming the path when the file is no regular file, cannot be read, has more than
/// `maxPixels` pixels (found from the file's header before anything is decoded, for PNG, JPEG,
/// TIFF and BMP; after decoding for other formats), does not decode completely, or holds values
/// that 8 bits cannot show unchanged (a 16-bit or floating-point image beyond 0 to 255, or with
/// fractions).
cv::Mat readImageFile(std::string const& path, bool grey, long long maxPixels);

/// Width and height as the header of a PNG, JPEG, TIFF or BMP file states them; false when the
/// format is another or the header does not say.
bool imageSizeFromHeader(unsigned char const* data, size_t size, unsigned long long& width,
                         unsigned long long& height);

/// Whether the JPEG stream runs up to its end-of-image marker (a truncated file does not).
bool jpegIsComplete(unsigned char const* data, size_t size);

} // namespace plugins
} // namespace xal

#endif
