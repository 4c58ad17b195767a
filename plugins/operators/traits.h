#ifndef XAL_PLUGINS_TRAITS_H
#define XAL_PLUGINS_TRAITS_H

// Shared by the two trait algorithms: declaring trait outputs and handing over measured values.

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "oxpalgorithm.h"
#include "rootcore/rootcore.h"
#include "xaldatatypes.h"

namespace xal {
namespace plugins {

/// Declares one trait output of `algorithm`'s prepare().
inline void declareTrait(Orvex::OxAlgorithm::DataMap& mockedOutputs, char const* typeName)
{
    mockedOutputs[typeName] = newTrait(typeName);
}

/// Base of the trait algorithms: produce() hands over one measured value (in pixel units; the
/// kernel rescales values tagged "scalable" when the family has a metric scale).
class TraitAlgorithm : public Orvex::OxAlgorithm {
public:
    explicit TraitAlgorithm(std::string const& name) : OxAlgorithm(name) {}

protected:
    /// The image cut down (as a view) to the box of the roots it holds: every trait is the same
    /// there, and measuring the whole photograph only costs time.
    static void cutToRoots(cv::Mat& image)
    {
        cv::Rect const box = roots::occupiedBox(image);
        if (!box.empty())
            image = image(box);
    }

    /// A value that does not exist for the image (roots::noValue()) is handed over as such,
    /// with `why` as its history's no-value message: the table and the export show an empty
    /// cell with that reason, never a number.
    void produce(char const* typeName, double value, DataPtr const& origin, std::string const& why = std::string())
    {
        std::shared_ptr<ScalarValue> output = newTrait(typeName);
        setProducedOutput(output, new double(value));
        adoptMetadata(output, origin);
        if (std::isnan(value))
            output->getHistory().messages[Orvex::kNoValueMessage] =
                why.empty() ? std::string("It does not exist for this image") : why;
    }

    /// The reason a value over the root mask's roots does not exist, when the mask holds none.
    static std::string noRootReason(std::string const& what)
    {
        return "No root found in this image (its root mask is empty): " + what;
    }
};

} // namespace plugins
} // namespace xal

#endif
