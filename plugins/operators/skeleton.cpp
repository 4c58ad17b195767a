// "root_skeletonization": the one-pixel-wide skeleton of the root mask, with short spurs (side
// branches shorter than the pruning length, mostly from bumps on the root's outline) removed.

#include <memory>

#include "oxpalgorithm.h"
#include "rootcore/rootcore.h"
#include "xaldatatypes.h"
#include "xalparameters.h"

namespace xal {
namespace plugins {

class RootSkeletonization : public Orvex::OxAlgorithm {
public:
    RootSkeletonization() : OxAlgorithm("root_skeletonization") {}

    void prepare() override
    {
        requiredInputs[kRootMask].reset();
        mockedInputs[kRootMask] = DataPtr(newImageType(kRootMask));
        mockedOutputs[kSkeleton] = DataPtr(newImageType(kSkeleton));
    }

    void run() override
    {
        ParameterReader read(*this, configuration, getName());
        double minSpur = read.real("min_spur_length", roots::AnalysisParams().minSpurLength, 0, 1e6);

        DataPtr mask = requiredInputs[kRootMask];
        cv::Mat const& pixels = imageOf(mask, kRootMask);
        // The pruning length is a reference photograph's: a smaller one takes it in proportion.
        minSpur *= roots::sizeFactor(photographSizeOf(mask, pixels));
        cv::Mat skeleton = roots::pruneSpurs(roots::skeletonize(pixels), minSpur);
        DataPtr output(newImageType(kSkeleton));
        setProducedOutput(output, new cv::Mat(skeleton));
        adoptMetadata(output, mask);
    }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::RootSkeletonization();
}
