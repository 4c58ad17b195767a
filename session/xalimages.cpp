// Images of data items for display (see xalimages.h).

#include "xalimages.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QDebug>
#include <QVector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imagefile.h"
#include "oxerror.h"
#include "oxpconfiguration.h"
#include "oxpdatawrapper.h"
#include "oxpproject.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace XalImages {

namespace {

// Built once on first use as a function-local static, then shared by every Indexed8 result: entry
// i is grey level i, so each pixel byte shows as its own brightness.
const QVector<QRgb>& greyTable()
{
    static const QVector<QRgb> table = [] {
        QVector<QRgb> colours(256);
        for (int i = 0; i < 256; ++i)
            colours[i] = qRgb(i, i, i);
        return colours;
    }();
    return table;
}

void reportUnsupported(const char* depthName, int channels)
{
    qDebug("IplImageToQImage: image format is not supported : depth=%s and %d channels\n", depthName,
           channels);
}

} // namespace

// Checks the Mat, brings it to 8 bits if needed, then copies it by channel count into a QImage
// allocated here, so the result never points into the Mat.
QImage convertMatToQImage(const cv::Mat* image)
{
    if (image == nullptr || image->empty() || image->dims != 2)
        return QImage();
    const int channels = image->channels();
    // Only 1, 3 or 4 channels can be shown; a 2-channel 8-bit Mat, for example, is reported and
    // refused below.
    const bool shown = channels == 1 || channels == 3 || channels == 4;

    cv::Mat scaled;
    const cv::Mat* source = image;
    switch (image->depth()) {
    case CV_8U:
        if (!shown) {
            reportUnsupported("8U", channels);
            return QImage();
        }
        break;
    case CV_16U:
    case CV_32F:
    case CV_64F: {
        const char* depthName = image->depth() == CV_16U ? "16U" : image->depth() == CV_32F ? "32F" : "64F";
        if (!shown) {
            reportUnsupported(depthName, channels);
            return QImage();
        }
        // As image files are read (for the analysis as well): the same picture everywhere.
        if (xal::plugins::toEightBits(*image, scaled) != xal::plugins::EightBits::Read) {
            qDebug("IplImageToQImage: %s image with values beyond 8 bits (NaN, infinite, or floating-point "
                   "values outside 0 to 1)",
                   depthName);
            return QImage();
        }
        // From here on the 8-bit copy is read instead of the caller's Mat; `scaled` lives to the
        // end of the function, so this pointer stays valid.
        source = &scaled;
        break;
    }
    default:
        qDebug("IplImageToQImage: image format is not supported : depth=%d and %d channels\n",
               image->depth(), channels);
        return QImage();
    }

    const int width = source->cols;
    const int height = source->rows;
    if (channels == 1) {
        QImage result(width, height, QImage::Format_Indexed8);
        if (result.isNull())
            return QImage();
        result.setColorTable(greyTable());
        // Rows are read with the Mat's own step and written with the QImage's (4-byte aligned).
        cv::Mat target(height, width, CV_8UC1, result.bits(), static_cast<size_t>(result.bytesPerLine()));
        // The Mat wraps the QImage's own buffer, so copyTo writes into it row by row with both
        // strides; a width of 5 gives bytesPerLine 8, leaving 3 padding bytes per row.
        source->copyTo(target);
        return result;
    }

    QImage result(width, height, QImage::Format_RGB32);
    if (result.isNull())
        return QImage();
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // Format_RGB32 is 0xffRRGGBB per pixel: bytes B, G, R, 0xff in memory.
    cv::Mat target(height, width, CV_8UC4, result.bits(), static_cast<size_t>(result.bytesPerLine()));
    // Three channels: cvtColor appends an alpha of 255 to B, G, R and writes into the QImage's
    // buffer, since target already has the size and type it needs.
    if (channels == 3) {
        cv::cvtColor(*source, target, cv::COLOR_BGR2BGRA);
    } else {
        // Four channels: alpha is preset to 255, then mixChannels copies only source channels 0,
        // 1, 2 to target channels 0, 1, 2, dropping the source's alpha.
        target.setTo(cv::Scalar(0, 0, 0, 255));
        const int fromTo[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(source, 1, &target, 1, fromTo, 3);
    }
#else
    // On big-endian hosts each pixel is packed with qRgb from its B, G, R bytes; `in` advances by
    // the channel count, skipping a fourth byte when there is one.
    for (int y = 0; y < height; ++y) {
        const uchar* in = source->ptr<uchar>(y);
        QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x, in += channels)
            out[x] = qRgb(in[2], in[1], in[0]);
    }
#endif
    return result;
}

// Gives the default limit when there is no runtime or the configuration has no [core] section; the
// lock is held across both the lookup and the read.
long long maxImagePixels(Orvex::XalRuntime* runtime)
{
    if (runtime == nullptr)
        return xal::plugins::kDefaultMaxImagePixels;
    std::lock_guard<std::mutex> lock(runtime->getConfigurationMutex());
    const auto& sections = runtime->getConfiguration()->getSections();
    const auto core = sections.find("core");
    return core != sections.end() ? xal::plugins::maxImagePixels(core->second) : xal::plugins::kDefaultMaxImagePixels;
}

// Tries the project, the wrapper, the type name and the pixel data in turn; the first failure sets
// `why`, and any exception is caught so that none escapes.
QImage dataImage(Orvex::XalRuntime* runtime, const std::string& id, std::string* refusal)
{
    std::string why;
    QImage image;
    Orvex::Kernel::OxProject* project = runtime != nullptr ? runtime->getProject() : nullptr;
    if (project == nullptr) {
        why = "No project is open";
    } else {
        try {
            std::shared_ptr<Orvex::OxDataWrapper<void>> wrapper = project->getDataWrapper(id, false);
            if (!wrapper) {
                // The load error the project recorded is preferred; the generic text is used only
                // when it is empty.
                why = project->getLoadError(id);
                if (why.empty())
                    why = Orvex::formatText("The image of [%s] could not be read", id.c_str());
            } else if (wrapper->getTypeName().find("image") == std::string::npos) {
                why = Orvex::formatText("[%s] is no image", id.c_str());
            } else if (void* data = wrapper->getData()) {
                image = convertMatToQImage(static_cast<const cv::Mat*>(data));
                if (image.isNull())
                    why = Orvex::formatText("The image of [%s] cannot be shown", id.c_str());
            } else {
                qDebug() << "Associated image not found " << fromKernel(id);
                why = Orvex::formatText("The image of [%s] holds no pixels", id.c_str());
            }
        } catch (...) {
            why = "unknown error";
            Orvex::currentErrorText(why);
            qDebug("Image of [%s] could not be read: %s", id.c_str(), why.c_str());
        }
    }
    // `refusal` is cleared on success, so a caller reusing one string never sees a stale reason.
    if (refusal != nullptr)
        *refusal = image.isNull() ? why : std::string();
    return image;
}

QRect croppingRect(Orvex::XalRuntime* runtime, const std::string& id)
{
    Orvex::Kernel::OxProject* project = runtime != nullptr ? runtime->getProject() : nullptr;
    if (project == nullptr)
        return QRect();
    try {
        const std::string family = project->getDataFamilyId(id);
        // After Apply the rectangle is production data; the production role also finds one of
        // the undetermined role (as imported).
        const std::string rectId = project->getProperDataFromFamily(family, "croppingrect", Orvex::dr_prod);
        if (rectId.empty())
            return QRect();
        std::shared_ptr<Orvex::OxDataWrapper<void>> wrapper = project->getDataWrapper(rectId, false);
        if (!wrapper || wrapper->getData() == nullptr)
            return QRect();
        // The payload is read as four int32 values in QRect's x, y, width, height order; {10, 20,
        // 300, 200} gives a rectangle from (10, 20) to (309, 219).
        const int32_t* values = static_cast<const int32_t*>(wrapper->getData());
        return QRect(values[0], values[1], values[2], values[3]);
    } catch (...) {
        std::string ignored;
        Orvex::currentErrorText(ignored);
    }
    return QRect();
}

// Examples: 400x100 gives 100x25; 1000x5 gives 100x0, raised to 100x1; 80x200 gives 40x100; 50x20,
// not wider than 100, gives 250x100.
QSize thumbnailSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QSize();
    // A very elongated image keeps at least one pixel across.
    if (height < width && width > 100)
        return QSize(100, std::max(1, static_cast<int>(height * (100.0 / width))));
    return QSize(std::max(1, static_cast<int>(width * (100.0 / height))), 100);
}

} // namespace XalImages

// ---- the session's image operations ----------------------------------------------------------------

QImage XalSession::convertMatToQImage(const cv::Mat* image)
{
    // Each of the session's image operations passes the session's runtime to the XalImages
    // function of the same purpose.
    return XalImages::convertMatToQImage(image);
}

QImage XalSession::getDataImage(const std::string& id, std::string* refusal)
{
    return XalImages::dataImage(runtime, id, refusal);
}

QRect XalSession::getCroppingRect(const std::string& id)
{
    return XalImages::croppingRect(runtime, id);
}
