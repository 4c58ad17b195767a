// "root_skeleton_traits": the traits measured on the skeleton (with the mask for the diameter).

#include "oxerror.h"
#include "rootcore/rootcore.h"
#include "traits.h"

namespace xal {
namespace plugins {

class RootSkeletonTraits : public TraitAlgorithm {
public:
    RootSkeletonTraits() : TraitAlgorithm("root_skeleton_traits") {}

    void prepare() override
    {
        requiredInputs[kRootMask].reset();
        requiredInputs[kSkeleton].reset();
        mockedInputs[kRootMask] = DataPtr(newImageType(kRootMask));
        mockedInputs[kSkeleton] = DataPtr(newImageType(kSkeleton));
        for (char const* t : {"totalrootlength", "averagerootdiameter", "roottipcount"})
            declareTrait(mockedOutputs, t);
    }

    void run() override
    {
        DataPtr maskInput = requiredInputs[kRootMask];
        cv::Mat mask = imageOf(maskInput, kRootMask);
        cv::Mat skeleton = imageOf(requiredInputs[kSkeleton], kSkeleton);
        if (mask.size() != skeleton.size())
            throw Orvex::OxError(Orvex::formatText("mask (%d x %d) and skeleton (%d x %d) differ in size",
                                                   mask.cols, mask.rows, skeleton.cols,
                                                   skeleton.rows));
        // The diameter is measured on the whole images: its tiles start from the skeleton's
        // place in the image, and on a cut-out it can differ in the last digits.
        // Along no skeleton there is no diameter: it does not exist, it is not 0.
        double const diameter = roots::averageDiameter(mask, skeleton);
        std::string why;
        if (std::isnan(diameter))
            why = mask.empty() || cv::countNonZero(mask) == 0
                      ? noRootReason("the average diameter is measured along the roots' skeleton, which is empty")
                      : std::string("The root skeleton holds no pixel inside the root mask to measure the average "
                                    "diameter across");
        produce("averagerootdiameter", diameter, maskInput, why);
        produce("totalrootlength", roots::totalLength(skeleton), maskInput);
        produce("roottipcount", roots::tipCount(skeleton), maskInput);
    }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::RootSkeletonTraits();
}
