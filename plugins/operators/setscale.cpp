// "transform_setscale": sets the family's metric scale (pixels per centimetre). The user draws a
// line along a distance of known length on the photograph: "metric_scale" is that line's length in
// pixels, "reference_length" the distance in centimetres.

#include <memory>
#include <set>
#include <string>

#include "oxerror.h"
#include "xaldatatypes.h"
#include "xalparameters.h"
#include "xaltransformation.h"

namespace xal {
namespace plugins {

class SetScale : public Orvex::XalTransform {
public:
    SetScale() : XalTransform("transform_setscale") {}

    void* compute(DataObject*, std::set<std::string>&) override
    {
        ParameterReader read(*this, configuration, getName());
        double pixels = read.real("metric_scale", 0.0, 0.0, 1e9);
        double centimetres = read.real("reference_length", 1.0, 1e-6, 1e6);
        if (!(pixels > 0))
            throw Orvex::OxError("draw a line along a known distance first "
                                 "(metric_scale is 0)");
        double perCentimetre = pixels / centimetres;
        getGuessedParameters()["pixels_per_cm"] = ScalarValue::format(perCentimetre);
        std::shared_ptr<ScalarValue> scale = newMetricScale();
        scale->setData(new double(perCentimetre));
        setResult(scale);
        return nullptr;
    }

    std::shared_ptr<DataObject> getSampleResult() override { return newMetricScale(); }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::XalTransform* newTransform()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::SetScale();
}
