#ifndef XAL_PLUGINS_BILEVELPNG_H
#define XAL_PLUGINS_BILEVELPNG_H

// Masks and skeletons leave the cache as one-bit greyscale PNG files, one for every image of a
// run. A general PNG encoder spends most of its time turning bytes into bits one pixel at a time;
// this one packs eight pixels in a few instructions and hands whole rows to zlib (run-length
// strategy at the fastest level: long runs of background are all there is to compress).

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "oxpfiles.h"

namespace xal {
namespace plugins {

/// The PNG file of `image` (8-bit, one channel, any step) as one bit per pixel: every non-zero
/// pixel is set, and reads back as 255. Throws std::invalid_argument for another image type.
std::vector<unsigned char> encodeBilevelPng(cv::Mat const& image);

/// Puts encodeBilevelPng(image) at `path` whole (Orvex::Kernel::writeFileWhole, replacing what
/// `replacing` allows); false (with errno set) when the file could not be written, in which case
/// no partial file is left behind.
bool writeBilevelPng(std::string const& path, cv::Mat const& image, Orvex::Kernel::Replacing replacing);

} // namespace plugins
} // namespace xal

#endif
