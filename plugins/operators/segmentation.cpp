// "root_segmentation": the root mask of the cropped photograph (root pixels 255, background 0).

#include <cstdio>
#include <memory>

#include "oxpalgorithm.h"
#include "rootcore/rootcore.h"
#include "xaldatatypes.h"
#include "xalparameters.h"

namespace xal {
namespace plugins {

namespace {

char const* sourceText(roots::ScaleSource source)
{
    switch (source) {
    case roots::ScaleSource::StatedWidth:
        return "the stated root width";
    case roots::ScaleSource::RootWidth:
        return "the width of its roots";
    case roots::ScaleSource::ImageSize:
        break;
    }
    return "the image's size, which its roots do not contradict";
}

} // namespace

class RootSegmentation : public Orvex::OxAlgorithm {
public:
    RootSegmentation() : OxAlgorithm("root_segmentation") {}

    void prepare() override
    {
        requiredInputs[kCroppedImage].reset();
        mockedInputs[kCroppedImage] = DataPtr(newImageType(kCroppedImage));
        mockedOutputs[kRootMask] = DataPtr(newImageType(kRootMask));
    }

    void run() override
    {
        roots::SegmentationParams params;
        ParameterReader read(*this, configuration, getName());
        params.polarity = roots::parsePolarity(read.choice("polarity", "auto", {"auto", "lighter", "darker"}));
        params.method = roots::parseThresholdMethod(read.choice("threshold_method", "otsu", {"otsu", "fixed"}));
        params.fixedThreshold = read.integer("fixed_threshold", params.fixedThreshold, 0, 255);
        params.minParticleArea = read.integer("min_particle_size", params.minParticleArea, 0, 100000000);
        params.faintLevel = read.real("faint_level", params.faintLevel, 0, 100);
        params.ridgeStrength = read.real("ridge_strength", params.ridgeStrength, 0, 100);
        params.valleyDepth = read.real("valley_depth", params.valleyDepth, 0, 100);
        params.maxHoleLength = read.integer("max_hole_length", params.maxHoleLength, 0, 100000);
        double const statedWidth = read.real("root_width", 0, 0, 10000);

        DataPtr input = requiredInputs[kCroppedImage];
        cv::Mat const& image = imageOf(input, kCroppedImage);
        // The sizes in pixels are the reference photographs': the image takes them at its roots'
        // scale, stated or measured from its own pixels.
        roots::ScaledMask scaled = roots::segmentAtRootScale(image, params, statedWidth);
        DataPtr output(newImageType(kRootMask));
        cv::Mat* mask = new cv::Mat(std::move(scaled.mask));
        bool const noRoot = mask->empty() || cv::countNonZero(*mask) == 0;
        setProducedOutput(output, mask);
        adoptMetadata(output, input);
        setSizeFactor(output, scaled.sizeFactor);
        double const f = scaled.sizeFactor;
        // The width is the mask's own: a mask left empty at that scale has none to give.
        char width[64] = "no roots to measure";
        if (scaled.measuredWidth > 0)
            std::snprintf(width, sizeof width, "wider roots measured %.1f px wide", scaled.measuredWidth);
        logMsg(Orvex::LogLevel::LLINFO,
               "Root segmentation of %s: sizes at %.3g times the reference, from %s (%s): minimum "
               "particle %ld px, holes filled below %ld px",
               input->getSourceId().c_str(), f, sourceText(scaled.source), width,
               std::lround(params.minParticleArea * f * f), std::lround(params.maxHoleLength * f));
        if (noRoot) {
            // Told in the log and kept with the mask, so that the image's view says it too: its
            // traits are 0, or do not exist, because nothing was found.
            logMsg(Orvex::LogLevel::LLWARNING, "No root found in image (%s): its root mask is empty",
                   input->getSourceId().c_str());
            output->getHistory().messages[Orvex::kNoRootMessage] = "No root found in this image: its root mask is empty";
        }
    }
};

} // namespace plugins
} // namespace xal

extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    xal::plugins::imageWorkInCallingThread();
    return new xal::plugins::RootSegmentation();
}
