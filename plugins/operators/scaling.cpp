// "transform_scaling": turns a measured value in pixel units into centimetres with the scale
// [transform_scaling] "scale" (pixels per centimetre), which the job engine sets from the family's
// metric scale. The value's unit tag decides the power: "linear" divides by the scale, "planar" by
// its square, "volumetric" by its cube, "invplanar" multiplies by its square; a value without a
// unit tag is unchanged. Only a converted result is tagged "scaled".

#include <cmath>
#include <set>
#include <string>

#include "oxerror.h"
#include "xaldatatypes.h"
#include "xalparameters.h"
#include "xaltransformation.h"

namespace xal {
namespace plugins {

class Scaling : public Orvex::XalTransform {
public:
    Scaling() : XalTransform("transform_scaling") {}

    void* compute(DataObject* input, std::set<std::string>& tags) override
    {
        if (input == nullptr)
            throw Orvex::OxError("needs a value to rescale");
        Orvex::XalObjectMetadata& metadata = input->getMetadata();
        if (!metadata.containsTag("scalable") || input->getData() == nullptr)
            throw Orvex::OxError(Orvex::formatText("{%s} is not a scalable value",
                                                   input->getTypeName().c_str()));
        if (metadata.containsTag("scaled"))
            throw Orvex::OxError(Orvex::formatText("[%s] is already scaled",
                                                   input->getObjectId().c_str()));
        ParameterReader read(*this, configuration, getName());
        double scale = read.real("scale", 0.0, 0.0, HUGE_VAL);
        if (!(scale > 0))
            throw Orvex::OxError("no positive scale (pixels per centimetre) is set");

        // A value that does not exist stays so, and keeps the reason why.
        auto const why = input->getHistory().messages.find(Orvex::kNoValueMessage);
        if (why != input->getHistory().messages.end())
            getGuessedParameters()[Orvex::kNoValueMessage] = why->second;
        else
            getGuessedParameters().erase(Orvex::kNoValueMessage);

        double value = *static_cast<double*>(input->getData());
        bool converted = true;
        if (metadata.containsTag("linear"))
            value /= scale;
        else if (metadata.containsTag("planar"))
            value /= scale * scale;
        else if (metadata.containsTag("volumetric"))
            value /= scale * scale * scale;
        else if (metadata.containsTag("invplanar"))
            value *= scale * scale;
        else
            converted = false;
        // Only a value actually converted says so.
        if (converted)
            tags.insert("scaled");
        return new double(value);
    }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::XalTransform* newTransform()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::Scaling();
}
