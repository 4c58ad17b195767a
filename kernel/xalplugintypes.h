#ifndef ORVEX_XALPLUGINTYPES_H
#define ORVEX_XALPLUGINTYPES_H

// What a plug-in needs to work with the data of other plug-ins (the program's own among them)
// and to give its measured values a unit. Header only: a plug-in includes it like the other
// kernel headers and links nothing for it.
//
// The data types of the program's own plug-ins
// ============================================
// The program's own libraries always register first, so their classes stand for these types,
// whatever another library declares under the same names.
//
//   "rawimage"             the imported photograph: cv::Mat*, 8-bit, 3 channels (BGR).
//   "croppingrect"         four int32_t: x, y, width, height, in pixels of the photograph; a width
//                          or height of 0 stands for the whole photograph.
//   "croppedimage"         the photograph cut to the cropping rectangle: cv::Mat*, 8-bit BGR.
//   "rootmaskimage"        cv::Mat*, 8-bit, 1 channel: 255 on root pixels, 0 elsewhere. It has the
//                          size of "croppedimage" and is aligned with it pixel for pixel (not with
//                          the uncropped photograph).
//   "skeletonimage"        the roots' centre lines, one pixel wide: cv::Mat*, 8-bit, 1 channel,
//                          255 on the lines; aligned with "croppedimage" like the mask.
//   "metricscaleparameter" double*: pixels per centimetre.
//   the traits             double*, in pixels ("networkarea", "totalrootlength", ...).
//
// To consume one of them, declare it as an input with a stand-in as its prototype:
//
//     requiredInputs["rootmaskimage"].reset();
//     mockedInputs["rootmaskimage"] = std::make_shared<Orvex::XalTypeStandIn>("rootmaskimage");
//
// and read the payload in run():
//
//     auto const* mask = static_cast<cv::Mat const*>(requiredInputs["rootmaskimage"]->getData());
//
// Units
// =====
// A measured value is computed in pixels. When the image has a metric scale, the program converts
// every value tagged "scalable" by the unit tag beside it. An output carries the birth tags of its
// data type and no others (it does not take the tags of the inputs it was computed from), so a
// number type states its unit in birthTags():
//
//     std::string birthTags() override { return Orvex::unitTags(Orvex::XalUnitKind::Planar); }

#include <map>
#include <string>
#include <utility>

#include "oxerror.h"
#include "oxpdatawrapper.h"

namespace Orvex {

/// How a measured value converts from pixels to centimetres.
enum class XalUnitKind {
    None,       ///< not converted (a count, a ratio, a grey level)
    Linear,     ///< a length: divided by the scale ("linear")
    Planar,     ///< an area: divided by the scale squared ("planar")
    Volumetric, ///< a volume: divided by the scale cubed ("volumetric")
    InvPlanar,  ///< a density per area: multiplied by the scale squared ("invplanar")
};

/// The unit tag of a kind ("linear", "planar", "volumetric", "invplanar"; "" for None).
inline std::string unitTag(XalUnitKind kind)
{
    switch (kind) {
    case XalUnitKind::Linear:
        return "linear";
    case XalUnitKind::Planar:
        return "planar";
    case XalUnitKind::Volumetric:
        return "volumetric";
    case XalUnitKind::InvPlanar:
        return "invplanar";
    case XalUnitKind::None:
        break;
    }
    return std::string();
}

/// The birth tags of a measured value of this kind: e.g. "linear;scalable"; "" for None.
inline std::string unitTags(XalUnitKind kind)
{
    std::string tag = unitTag(kind);
    return tag.empty() ? tag : tag + ";scalable";
}

/// True for the four unit tags the program converts by.
inline bool isUnitTag(std::string const& tag)
{
    return tag == "linear" || tag == "planar" || tag == "volumetric" || tag == "invplanar";
}

/// A prototype for a data type that another plug-in defines, to declare it as an input. The
/// program makes the objects of that type from the defining plug-in's class; the stand-in only
/// names the type. Should that plug-in be missing, the stand-in says so when the program tries
/// to read or write such an object.
class XalTypeStandIn : public OxDataWrapper<void> {
public:
    explicit XalTypeStandIn(std::string typeName) : typeName_(std::move(typeName)) {}

    std::string getTypeName() override { return typeName_; }
    OxDataWrapper<void>* newInstance() override { return new XalTypeStandIn(typeName_); }
    void serialize(std::string&, std::map<std::string, std::string> const&) override { missing(); }
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override { missing(); }

private:
    [[noreturn]] void missing()
    {
        throw OxError(formatText("Data type {%s} has no plug-in that defines it: check that all needed plug-ins "
                                 "are loaded",
                                 typeName_.c_str()));
    }

    std::string typeName_;
};

} // namespace Orvex

#endif
