// "root_mask_traits": the traits measured on the root mask alone (see the metadata file for the
// definition of each).

#include <algorithm>

#include "rootcore/rootcore.h"
#include "traits.h"

namespace xal {
namespace plugins {

class RootMaskTraits : public TraitAlgorithm {
public:
    RootMaskTraits() : TraitAlgorithm("root_mask_traits") {}

    void prepare() override
    {
        requiredInputs[kRootMask].reset();
        mockedInputs[kRootMask] = DataPtr(newImageType(kRootMask));
        for (char const* t : {"networkarea", "componentcount", "networkdepth", "networkwidth", "convexarea",
                              "solidity", "networkperimeter"})
            declareTrait(mockedOutputs, t);
    }

    void run() override
    {
        DataPtr input = requiredInputs[kRootMask];
        cv::Mat mask = imageOf(input, kRootMask);
        cutToRoots(mask);
        double area = roots::networkArea(mask);
        double hull = roots::convexArea(mask);
        produce("networkarea", area, input);
        produce("componentcount", roots::componentCount(mask), input);
        produce("networkdepth", roots::networkDepth(mask), input);
        produce("networkwidth", roots::networkWidth(mask), input);
        produce("convexarea", hull, input);
        // Between 0 and 1 as documented, whatever the rounding of the hull's area.
        produce("solidity", hull > 0 ? std::min(1.0, area / hull) : 0.0, input);
        produce("networkperimeter", roots::perimeter(mask), input);
    }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::RootMaskTraits();
}
