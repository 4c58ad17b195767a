// "root_cropping": cuts the family's cropping rectangle out of its photograph. An empty rectangle
// (the one every imported photograph starts with) keeps the whole image; a rectangle reaching
// beyond the image is clipped to it.

#include <memory>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "rootcore/rootcore.h"
#include "xaldatatypes.h"

namespace xal {
namespace plugins {

class RootCropping : public Orvex::OxAlgorithm {
public:
    RootCropping() : OxAlgorithm("root_cropping") {}

    void prepare() override
    {
        requiredInputs[kCroppingRect].reset();
        requiredInputs[kRawImage].reset();
        mockedInputs[kCroppingRect] = std::make_shared<CroppingRect>();
        mockedInputs[kRawImage] = std::make_shared<RawImage>();
        mockedOutputs[kCroppedImage] = DataPtr(newImageType(kCroppedImage));
    }

    void run() override
    {
        DataPtr raw = requiredInputs[kRawImage];
        cv::Mat const& image = imageOf(raw, kRawImage);
        CropRect r;
        if (DataPtr rect = requiredInputs[kCroppingRect]) {
            if (CropRect const* stored = static_cast<CropRect const*>(rect->getData()))
                r = *stored;
        }
        cv::Rect wanted(r.x, r.y, r.width, r.height);
        cv::Rect used = roots::clampRect(wanted, image.size());
        if (used.empty())
            throw Orvex::OxError(Orvex::formatText(
                "cropping rectangle (%d %d %d %d) lies outside the image (%d x %d)", r.x, r.y, r.width, r.height, image.cols, image.rows));
        getRequiredParameters()["cropping_rect"] =
            Orvex::formatText("%d %d %d %d", r.x, r.y, r.width, r.height);
        getGuessedParameters()["cropped_area"] =
            Orvex::formatText("%d %d %d %d", used.x, used.y, used.width, used.height);

        // The whole photograph (the usual case) shares the photograph's pixels, which nothing
        // changes: no copy of 14 MB per image. A part is copied, so that it does not keep the
        // whole photograph in memory.
        DataPtr output(newImageType(kCroppedImage));
        bool const whole = used == cv::Rect(0, 0, image.cols, image.rows);
        setProducedOutput(output, new cv::Mat(whole ? image : roots::crop(image, wanted)));
        // Unchanged pixels of the photograph's file: written, when need be, as a copy of it.
        if (RawImage const* photo = dynamic_cast<RawImage const*>(raw.get()); whole && photo)
            static_cast<ImageData*>(output.get())->setFileSource(photo->origin());
        adoptMetadata(output, raw);
    }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::RootCropping();
}
