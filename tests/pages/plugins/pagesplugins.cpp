// Fixture plug-ins for the pages' tests: alternatives to the reference segmentation, so that the
// parameters page offers a choice of algorithm. One library per definition given at build time.
//   PAGES_THRESHOLD  "pages_threshold": croppedimage -> rootmaskimage, a plain threshold at the
//                    parameter "level" (0..255, default 128) of the grey image.
//   PAGES_FAILING    "pages_failing": croppedimage -> rootmaskimage, always fails.

#include <opencv2/imgproc.hpp>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "xaldatatypes.h"
#include "xalparameters.h"

namespace {

using xal::plugins::DataPtr;

class MaskAlternative : public Orvex::OxAlgorithm {
public:
    MaskAlternative(std::string const& name, bool fails) : OxAlgorithm(name), fails_(fails) {}

    void prepare() override
    {
        requiredInputs[xal::plugins::kCroppedImage].reset();
        mockedInputs[xal::plugins::kCroppedImage] = DataPtr(xal::plugins::newImageType(xal::plugins::kCroppedImage));
        mockedOutputs[xal::plugins::kRootMask] = DataPtr(xal::plugins::newImageType(xal::plugins::kRootMask));
    }

    void run() override
    {
        if (fails_)
            throw Orvex::OxError("[" + getName() + "] fails on purpose");
        xal::plugins::ParameterReader read(*this, configuration, getName());
        const int level = read.integer("level", 128, 0, 255);
        DataPtr input = requiredInputs[xal::plugins::kCroppedImage];
        const cv::Mat& image = xal::plugins::imageOf(input, xal::plugins::kCroppedImage);
        cv::Mat grey;
        if (image.channels() == 3)
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        else
            grey = image;
        auto* mask = new cv::Mat;
        cv::threshold(grey, *mask, level, 255, cv::THRESH_BINARY);
        DataPtr output(xal::plugins::newImageType(xal::plugins::kRootMask));
        setProducedOutput(output, mask);
        xal::plugins::adoptMetadata(output, input);
    }

private:
    bool fails_;
};

} // namespace

#if defined(PAGES_THRESHOLD)
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new MaskAlternative("pages_threshold", false); }
#elif defined(PAGES_FAILING)
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new MaskAlternative("pages_failing", true); }
#endif
