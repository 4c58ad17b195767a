#ifndef XAL_PLUGINS_IMAGEFILE_H
#define XAL_PLUGINS_IMAGEFILE_H

// Reading image files that come from outside: only regular files, only images that decode
// completely, and only values that 8 bits hold unchanged. A partly decoded image would otherwise
// be measured as if it were whole (OpenCV fills what is missing of a truncated JPEG and only warns).

#include <string>

#include <opencv2/core.hpp>

namespace xal {
namespace plugins {

/// The image in the file at `path`: 8-bit BGR, or 8-bit single channel with `grey`. Throws
/// Orvex::OxError naming the path when the file is no regular file, cannot be read, does not decode
/// completely, or holds values that 8 bits cannot show unchanged (a 16-bit or floating-point image
/// beyond 0 to 255, or with fractions).
cv::Mat readImageFile(std::string const& path, bool grey);

/// Whether the JPEG stream runs up to its end-of-image marker (a truncated file does not).
bool jpegIsComplete(unsigned char const* data, size_t size);

} // namespace plugins
} // namespace xal

#endif
