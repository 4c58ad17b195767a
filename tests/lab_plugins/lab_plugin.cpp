// A lab's plug-ins for the tests, written from the guide and the public headers alone.

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "xalplugintypes.h"

#if defined(LAB_MEANGREY) || defined(LAB_NETAREA) || defined(LAB_OWNAREA)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace lab {

// A number written as text, with the birth tags it is given.
class LabNumber : public Orvex::OxDataWrapper<void> {
public:
    LabNumber(std::string typeName, std::string tags) : typeName_(std::move(typeName)), tags_(std::move(tags)) {}
    std::string getTypeName() override { return typeName_; }
    std::string birthTags() override { return tags_; }
    Orvex::OxDataWrapper<void>* newInstance() override { return new LabNumber(typeName_, tags_); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        std::ostringstream out;
        out.precision(10);
        if (getData())
            out << *static_cast<double*>(getData());
        value = out.str();
    }
    void deserialize(std::string const& value, std::map<std::string, std::string> const&) override
    {
        ::operator delete(getData());
        setData(new double(std::strtod(value.c_str(), nullptr)));
    }

private:
    std::string typeName_;
    std::string tags_;
};

// A stand-in that also claims the photographs' extension: it must not make them import as its
// type.
class JpgStandIn : public Orvex::XalTypeStandIn {
public:
    explicit JpgStandIn(std::string typeName) : XalTypeStandIn(std::move(typeName)) {}
    std::string supportedFileExt() override { return "jpg;png"; }
    Orvex::OxDataWrapper<void>* newInstance() override { return new JpgStandIn(getTypeName()); }
};

class LabAlgorithm : public Orvex::OxAlgorithm {
public:
    explicit LabAlgorithm(std::string const& name) : OxAlgorithm(name) {}

protected:
    void input(char const* type)
    {
        requiredInputs[type].reset();
        mockedInputs[type] = std::make_shared<Orvex::XalTypeStandIn>(type);
    }
    double number(char const* type)
    {
        auto const& object = requiredInputs[type];
        if (!object || !object->getData())
            throw Orvex::OxError(Orvex::formatText("no %s", type));
        return *static_cast<double*>(object->getData());
    }
};

#if defined(LAB_MEANGREY)
class MeanGrey : public LabAlgorithm {
public:
    MeanGrey() : LabAlgorithm("lab_meangrey") {}
    void prepare() override
    {
        requiredInputs["croppedimage"].reset();
        mockedInputs["croppedimage"] = std::make_shared<JpgStandIn>("croppedimage");
        input("rootmaskimage");
        mockedOutputs["labmeangrey"] = std::make_shared<LabNumber>("labmeangrey", "");
    }
    void run() override
    {
        auto const* image = static_cast<cv::Mat const*>(requiredInputs["croppedimage"]->getData());
        auto const* mask = static_cast<cv::Mat const*>(requiredInputs["rootmaskimage"]->getData());
        if (!image || !mask || image->size() != mask->size())
            throw Orvex::OxError("the mask is not aligned with the cropped photograph");
        cv::Mat grey;
        cv::cvtColor(*image, grey, cv::COLOR_BGR2GRAY);
        setProducedOutput(std::make_shared<LabNumber>("labmeangrey", ""), new double(cv::mean(grey, *mask)[0]));
    }
};
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new MeanGrey(); }

#elif defined(LAB_RATIO)
#ifndef LAB_ALGORITHM
#define LAB_ALGORITHM "lab_ratio"
#define LAB_OUTPUT "labratio"
#endif
#ifdef LAB_CHATTY
// A banner on standard output while the library loads, as a logging library prints one.
static int banner = (std::cout << "lab plug-in 1.0" << std::endl, 0);
#endif
#ifdef LAB_CRASHING_CONSTRUCTOR
// Follows a pointer it never set (left to crash in a sanitizer build too, which would report it
// and end the process with an exit code instead).
__attribute__((noinline, no_sanitize("undefined"))) void followNowhere()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}
#endif
class Ratio : public LabAlgorithm {
public:
    Ratio() : LabAlgorithm(LAB_ALGORITHM)
    {
#ifdef LAB_CRASHING_CONSTRUCTOR
        followNowhere(); // a constructor that follows a pointer it never set
#endif
    }
    void prepare() override
    {
        input("networkarea");
        input("convexarea");
        mockedOutputs[LAB_OUTPUT] = std::make_shared<LabNumber>(LAB_OUTPUT, Orvex::unitTags(Orvex::XalUnitKind::None));
    }
    void run() override
    {
        double const convex = number("convexarea");
        setProducedOutput(std::make_shared<LabNumber>(LAB_OUTPUT, ""),
                          new double(convex > 0 ? number("networkarea") / convex : 0.0));
    }
};
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new Ratio(); }

#elif defined(LAB_CLASH) || defined(LAB_VOLUME)
#ifdef LAB_CLASH
// Named like one of the program's own algorithms.
char const* const kName = "root_mask_traits";
char const* const kOutput = "labarea";
char const* const kTags = "planar;scalable";
#else
// A unit tag the program does not know.
char const* const kName = "lab_volume";
char const* const kOutput = "labvolume";
char const* const kTags = "cubic;scalable";
#endif
class FromMask : public LabAlgorithm {
public:
    FromMask() : LabAlgorithm(kName) {}
    void prepare() override
    {
        input("rootmaskimage");
        mockedOutputs[kOutput] = std::make_shared<LabNumber>(kOutput, kTags);
    }
    void run() override { setProducedOutput(std::make_shared<LabNumber>(kOutput, kTags), new double(1)); }
};
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new FromMask(); }

#elif defined(LAB_NETAREA) || defined(LAB_OWNAREA)
// One of the program's own traits, "networkarea", from the root mask: the root pixels of the
// mask's upper half. LAB_NETAREA declares the type with a stand-in, as the guide says, and hands
// over its value in the type's form (double*, pixels); LAB_OWNAREA declares it in a class of its
// own without tags, which the program refuses. With LAB_GREY_INPUT it also needs the lab's grey
// level under the mask, and a mask with nothing under it (grey level 0) has no area.
class UpperHalfArea : public LabAlgorithm {
public:
    UpperHalfArea() : LabAlgorithm(LAB_ALGORITHM) {}
    void prepare() override
    {
        input("rootmaskimage");
#ifdef LAB_GREY_INPUT
        input("labmeangrey");
#endif
        mockedOutputs["networkarea"] = output();
    }
    void run() override
    {
        auto const* mask = static_cast<cv::Mat const*>(requiredInputs["rootmaskimage"]->getData());
        if (!mask)
            throw Orvex::OxError("no mask");
        double pixels = cv::countNonZero((*mask)(cv::Rect(0, 0, mask->cols, mask->rows / 2)));
#ifdef LAB_GREY_INPUT
        if (number("labmeangrey") <= 0)
            pixels = 0;
#endif
        setProducedOutput(output(), new double(pixels));
    }

private:
    static std::shared_ptr<Orvex::OxDataWrapper<void>> output()
    {
#ifdef LAB_NETAREA
        return std::make_shared<Orvex::XalTypeStandIn>("networkarea");
#else
        return std::make_shared<LabNumber>("networkarea", "");
#endif
    }
};
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new UpperHalfArea(); }

#elif defined(LAB_FAILING)
// A step that fails on every image, with its own words.
class Failing : public LabAlgorithm {
public:
    Failing() : LabAlgorithm(LAB_ALGORITHM) {}
    void prepare() override
    {
        input("rootmaskimage");
        mockedOutputs[LAB_OUTPUT] = std::make_shared<LabNumber>(LAB_OUTPUT, "");
    }
    void run() override { throw Orvex::OxError(LAB_ALGORITHM " cannot measure this image"); }
};
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new Failing(); }

#elif defined(LAB_THROWING)
class Throwing : public LabAlgorithm {
public:
    Throwing() : LabAlgorithm("lab_throwing") {}
    void prepare() override { throw Orvex::OxError("lab_throwing cannot prepare"); }
    void run() override {}
};
extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new Throwing(); }

#elif defined(LAB_NO_FACTORY)
// Exports nothing the loader looks for.
extern "C" int labNothingToSee() { return 0; }
#endif

} // namespace lab
