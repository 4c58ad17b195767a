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
        // The counts and sizes of an empty mask are 0; its solidity divides by nothing and does
        // not exist.
        produce("networkarea", area, input);
        produce("componentcount", roots::componentCount(mask), input);
        produce("networkdepth", roots::networkDepth(mask), input);
        produce("networkwidth", roots::networkWidth(mask), input);
        produce("convexarea", hull, input);
        produce("solidity", roots::solidity(area, hull), input,
                noRootReason("the solidity divides the root area by the convex area, both 0"));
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
