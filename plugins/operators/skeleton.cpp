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
        // The pruning length is the reference photographs': the mask takes it at the roots' scale it
        // was made at; a mask that does not record it, at the scale of its own roots.
        double factor = sizeFactorOf(mask);
        if (!(factor > 0)) {
            double const width = roots::rootWidth(pixels);
            factor = width > 0 ? roots::sizeFactorOfRootWidth(width) : roots::sizeFactor(pixels.size());
        }
        minSpur *= factor;
        logMsg(Orvex::LogLevel::LLINFO, "Root skeleton of %s: spurs pruned below %.1f px (%.3g times the reference)",
               mask->getSourceId().c_str(), minSpur, factor);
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
