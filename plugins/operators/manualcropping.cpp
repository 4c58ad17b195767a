// "transform_manual_cropping": makes the family's cropping rectangle from the parameters
// cropping_left, cropping_top, cropping_width and cropping_height (pixels of the photograph). A
// width or height of 0 stands for the whole image.

#include <climits>
#include <memory>
#include <set>
#include <string>

#include "oxerror.h"
#include "xaldatatypes.h"
#include "xalparameters.h"
#include "xaltransformation.h"

namespace xal {
namespace plugins {

class ManualCropping : public Orvex::XalTransform {
public:
    ManualCropping() : XalTransform("transform_manual_cropping") {}

    void* compute(DataObject* input, std::set<std::string>&) override
    {
        ParameterReader read(*this, configuration, getName());
        CropRect r;
        r.x = read.integer("cropping_left", 0, 0, INT_MAX);
        r.y = read.integer("cropping_top", 0, 0, INT_MAX);
        r.width = read.integer("cropping_width", 0, 0, INT_MAX);
        r.height = read.integer("cropping_height", 0, 0, INT_MAX);
        // A rectangle that misses the photograph altogether would only fail later, when cropping.
        if (input != nullptr && r.width > 0 && r.height > 0) {
            if (cv::Mat const* image = input->getTypeName() == kRawImage
                                           ? static_cast<cv::Mat const*>(input->getData())
                                           : nullptr) {
                if (r.x >= image->cols || r.y >= image->rows)
                    throw Orvex::OxError(Orvex::formatText(
                        "cropping rectangle (%d %d %d %d) lies outside the image (%d x %d)",
                        r.x, r.y, r.width, r.height, image->cols, image->rows));
            }
        }
        setResult(std::make_shared<CroppingRect>(r));
        return nullptr;
    }

    std::shared_ptr<DataObject> getSampleResult() override { return std::make_shared<CroppingRect>(); }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::XalTransform* newTransform()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::ManualCropping();
}
