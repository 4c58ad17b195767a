#pragma once
// Images of data items for display: the conversion of an OpenCV payload (cv::Mat) into a QImage
// that owns its pixels, the image of a data id in the open project, and the cropping rectangle of
// a family. XalSession's image operations forward here. Any thread: the thumbnail thread calls
// them while the GUI thread uses the same project (the project guards itself); none of them
// throws.

#include <string>

#include <QImage>
#include <QRect>
#include <QSize>

namespace cv {
class Mat;
}
namespace Orvex {
class XalRuntime;
}

namespace XalImages {

// A deep copy of the image as a QImage: 8-bit grey as Format_Indexed8 with a grey colour table,
// 8-bit BGR and BGRA as Format_RGB32 (alpha ignored). 16-bit and floating-point images are brought
// to 8 bits as image files are read (xal::plugins::toEightBits: 16-bit divided by 257,
// floating-point values from 0 to 1 times 255); floating-point images with values outside 0 to 1,
// NaN or infinite values give a null image after a debug message. A format that cannot be shown
// (other depths, two or more than four channels) gives a null image after a debug message, as do
// a null pointer and an empty image.
QImage convertMatToQImage(const cv::Mat* image);

// The image of data item `id` of the runtime's open project; null when there is no project, no
// such item, the item is not an image type, it holds no pixels or they cannot be read or shown.
// With a null image, `refusal` (when given) gets the reason in the user's words; for an item
// whose file the kernel could not load, the reason the project recorded then (naming the file
// and what is wrong with it).
QImage dataImage(Orvex::XalRuntime* runtime, const std::string& id, std::string* refusal = nullptr);

// The image pixel limit of the runtime's configuration ([core] "max_image_pixels"), read under
// the configuration's mutex. GUI thread (the configuration's other writers do not all lock).
long long maxImagePixels(Orvex::XalRuntime* runtime);

// The cropping rectangle stored in the family of data item `id` (production role, which also
// finds a rectangle of the undetermined role); a null QRect when there is none.
QRect croppingRect(Orvex::XalRuntime* runtime, const std::string& id);

// The size of the thumbnail of a width x height image: the longer side becomes 100 pixels
// (landscape images wider than 100) or the height becomes 100 (all others); small images are
// enlarged. An empty size for an empty image.
QSize thumbnailSize(int width, int height);

} // namespace XalImages
