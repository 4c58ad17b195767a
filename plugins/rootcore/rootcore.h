#ifndef XAL_ROOTCORE_H
#define XAL_ROOTCORE_H

// Image analysis of root photographs: cropping, segmentation into a root mask, skeleton, spur
// pruning and root traits. Depends on OpenCV and the standard library only.
//
// Conventions:
// - Colour images are 8-bit BGR (CV_8UC3); a grey image (CV_8UC1) is accepted wherever a colour
//   image is, and BGRA is reduced to BGR.
// - Masks and skeletons are CV_8UC1 with 0 for background and 255 for root pixels. Functions
//   treat any non-zero value as a root pixel.
// - Every trait is measured in pixels (lengths in pixel widths, areas in pixels); scaleValue()
//   turns a value into metric units from the image scale.
// - A ratio over nothing (the solidity of an empty mask, the average diameter along no skeleton)
//   does not exist: it is noValue(), never 0. Areas, lengths and counts of an empty mask are 0.

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace xal {
namespace roots {

// ---------------------------------------------------------------------------------------------
// Cropping

/// `rect` clipped to an image of `size`. An empty rectangle (width or height <= 0) stands for the
/// whole image. A rectangle entirely outside the image gives an empty rectangle.
cv::Rect clampRect(cv::Rect const& rect, cv::Size const& size);

/// The part of `image` inside `rect` (clamped with clampRect()), as a deep copy.
cv::Mat crop(cv::Mat const& image, cv::Rect const& rect);

// ---------------------------------------------------------------------------------------------
// Root scale

/// The sizes in pixels of the analysis (a particle's area, a hole's length, a spur's length) are
/// given for the reference photographs: about 2000 x 2500 pixels, where the wider roots are
/// kReferenceRootWidth pixels wide. An image whose roots are wider or narrower takes them times
/// its size factor (areas times its square), so that the same roots give the same values at any
/// resolution; sizes that stand for a pixel-level thing (noise, the staircase of a digital line)
/// are not scaled.
int const kReferenceSide = 2500;
double const kReferenceRootWidth = 12.5;

/// The smallest and largest size factors: below the smallest, sizes would reach single pixels.
double const kMinSizeFactor = 0.25;
double const kMaxSizeFactor = 4.0;

/// The size factor of an image of `size` taken as the whole reference field: its longer side
/// over kReferenceSide, between kMinSizeFactor and kMaxSizeFactor. The first guess of the root
/// scale, kept where the roots themselves cannot be measured.
double sizeFactor(cv::Size const& size);

/// The size factor of roots `width` pixels wide: width over kReferenceRootWidth, between
/// kMinSizeFactor and kMaxSizeFactor.
double sizeFactorOfRootWidth(double width);

/// Width in pixels of the wider roots of a mask: twice the distance to the background (5 x 5
/// chamfer distance) that 90% of the root pixels do not exceed. noValue() for an empty mask.
double rootWidth(cv::Mat const& mask);

/// How far (as a ratio either way) the roots' measured width may depart from the first guess of
/// the scale before the segmentation is made again at the measured scale.
double const kRootScaleTolerance = 1.4;

/// The least root length, in root widths of the first guess, that a mask must hold for its roots'
/// width to be measured.
double const kMeasuredRootLength = 20;

// ---------------------------------------------------------------------------------------------
// Segmentation

/// Whether roots are lighter or darker than the background.
enum class Polarity { Auto, Lighter, Darker };
/// How the root-contrast image is thresholded.
enum class ThresholdMethod { Otsu, Fixed };

/// Parses "auto", "lighter", "darker" (case ignored); anything else gives Auto.
Polarity parsePolarity(std::string const& text);
/// Parses "otsu", "fixed" (case ignored); anything else gives Otsu.
ThresholdMethod parseThresholdMethod(std::string const& text);

/// Sizes in pixels (radii, widths, lengths, areas) are those of the reference photographs:
/// segment() takes them times `sizeFactor` (areas times its square).
struct SegmentationParams {
    /// The image's root scale against the reference photographs; 1 (or a value <= 0) takes every
    /// size in pixels as given.
    double sizeFactor = 1;
    /// Roots lighter or darker than the background; Auto decides from the image (roots are the
    /// minority of pixels that depart from the background).
    Polarity polarity = Polarity::Auto;
    ThresholdMethod method = ThresholdMethod::Otsu;
    /// With ThresholdMethod::Fixed: threshold on the root-contrast image (0-255), pixels above it
    /// are roots.
    int fixedThreshold = 40;
    /// Background estimate for uneven illumination: radius in pixels of the smoothing that
    /// estimates the background (0 turns the correction off).
    int backgroundRadius = 100;
    /// Connected particles smaller than this (pixels) are removed.
    int minParticleArea = 300;
    /// A particle touching the image border is removed when it is wider on average (area over
    /// half its perimeter) than this many pixels: the paper's edge, the tray, not a root; 0 keeps
    /// all.
    double maxBorderParticleWidth = 20;
    /// Particles whose elongation (long over short axis of the ellipse with the particle's second
    /// moments) is below this value and whose area is below 20 * minParticleArea are removed as
    /// debris (round specks); 0 keeps all.
    double minElongation = 2.5;
    /// Keep only roots on the background (the paper): pixels far in colour from the dominant
    /// background colour that form regions too wide to be roots (the tray, a dark strip, the
    /// table beside the paper) are masked out, with a margin of 20 pixels off the paper's edge.
    /// Colour images only.
    bool restrictToBackground = true;
    /// With ThresholdMethod::Otsu, pixels above this fraction of the threshold (and clearly above
    /// the noise) are kept too when they connect to pixels above it (hysteresis), which keeps
    /// faint laterals joined to their roots; 0 or 1 turns it off.
    double hysteresisRatio = 0.4;
    /// With ThresholdMethod::Otsu and hysteresis: pixels on a bright line of the contrast image
    /// (a line detector at the scale of a thin root, blobs of root-hair haze excluded) join the
    /// root at this lower level, in noise levels, which follows faint laterals through the haze;
    /// 0 turns it off.
    double faintLevel = 1.5;
    /// Strength of a line, in noise levels of the line detector, for faintLevel; 0 turns the
    /// faint-root search off.
    double ridgeStrength = 3;
    /// Roots side by side: mask pixels darker than the contrast three or four pixels away on both
    /// sides (in some direction) by more than this many noise levels, and by more than
    /// valleyRatio of the sides, lie in the gap between two roots and are cleared (unless the
    /// contrast along the gap drops to one side, as at the edge of a root), so that the roots are
    /// measured apart instead of as one band; 0 turns it off.
    double valleyDepth = 2;
    double valleyRatio = 0.1;
    /// Holes of the mask whose bounding box is shorter than this many pixels on both sides (gaps
    /// between root hairs, breaks in a gap between roots) are filled, so that they do not become
    /// skeleton loops; the long gaps between roots side by side stay open; 0 keeps all.
    int maxHoleLength = 15;
};

/// The 8-bit root-contrast image of a colour image: large where a pixel looks like root, small
/// where it looks like background, after removing uneven illumination. With Polarity::Auto the
/// polarity is chosen from the image; `chosen`, when given, receives the polarity used.
cv::Mat rootContrast(cv::Mat const& image, SegmentationParams const& params = {},
                     Polarity* chosen = nullptr);

/// Binary root mask (0/255, CV_8UC1) of a colour or grey image: root contrast, threshold (with
/// hysteresis, faint roots followed along the lines they draw), roots side by side parted along
/// the valley between them, removal of small particles, huge particles touching the border and
/// round debris, and short holes filled.
cv::Mat segment(cv::Mat const& image, SegmentationParams const& params = {});

// ---------------------------------------------------------------------------------------------
// Skeleton

/// One-pixel-wide, 8-connected skeleton of a mask (0/255), by two-pass parallel thinning followed
/// by the removal of redundant staircase pixels. Connectivity and holes of the mask are kept.
cv::Mat skeletonize(cv::Mat const& mask);

/// The skeleton with its spurs shorter than `minLength` pixels removed: a spur is a branch from an
/// end point to a junction. Pruning repeats until no spur is shorter; branches between two end
/// points (whole isolated roots) are never removed. `minLength` <= 0 returns a copy.
cv::Mat pruneSpurs(cv::Mat const& skeleton, double minLength);

// ---------------------------------------------------------------------------------------------
// Traits (pixel units)

/// The value of a trait that does not exist for the image (quiet NaN).
inline double noValue()
{
    return std::numeric_limits<double>::quiet_NaN();
}

/// The box of the non-zero pixels of an 8-bit, one-channel image (an empty rectangle when there
/// are none). Every trait is unchanged when its images are cut down to the box of their roots.
cv::Rect occupiedBox(cv::Mat const& image);

/// Network area: the number of root pixels of the mask. Unit: planar.
double networkArea(cv::Mat const& mask);

/// Total root length: the skeleton is split at its junctions into branches (chains of pixels);
/// each branch is measured along a polyline through every `step`-th pixel of the chain, which
/// removes the staircase of the digital curve (error below 1% for straight lines at any angle),
/// and the 8-neighbour steps that join branches at junctions add their length (1 or sqrt(2)).
/// Unit: linear.
double totalLength(cv::Mat const& skeleton);

/// Average root diameter: the mean over skeleton pixels of the root's width across the pixel.
/// The direction of the root comes from the spread of the skeleton pixels around it; the width
/// is the length of the chord across the root pixels (each a unit square) along the normal,
/// averaged over parallel chords a pixel or so along the root, which is the root's area per unit
/// of length: a straight root measures the width of its pixel band at any angle. A chord is
/// bounded by twice the distance from the skeleton pixel to the nearest background pixel plus
/// one, so that at junctions the branches do not count as width. noValue() when there is no
/// skeleton pixel inside the mask to measure across (an empty mask or skeleton). Unit: linear.
double averageDiameter(cv::Mat const& mask, cv::Mat const& skeleton);

/// Number of root tips: end points of the skeleton, the skeleton pixels with exactly one neighbour
/// in the skeleton's pixel graph. In that graph side neighbours are always joined and diagonal
/// neighbours only when no side neighbour of both already joins them (so that a corner of three
/// pixels is a path, not a triangle). Unit: none.
int tipCount(cv::Mat const& skeleton);

/// Number of connected components (8-connected particles) of the mask. Unit: none.
int componentCount(cv::Mat const& mask);

/// Network depth: height in pixels of the bounding box of all root pixels (0 for an empty mask).
/// Unit: linear.
int networkDepth(cv::Mat const& mask);

/// Network width: width in pixels of the bounding box of all root pixels (0 for an empty mask).
/// Unit: linear.
int networkWidth(cv::Mat const& mask);

/// Convex area: the area of the convex hull of all root pixels, each pixel taken as a unit
/// square (so a single pixel has convex area 1 and a filled rectangle its pixel count). Unit:
/// planar.
double convexArea(cv::Mat const& mask);

/// Solidity: network area / convex area, in [0, 1]; noValue() for an empty mask (whose convex
/// area is 0). Unit: none.
double solidity(cv::Mat const& mask);
/// The same from the network area and the convex area already measured: between 0 and 1 whatever
/// the rounding of the hull's area.
inline double solidity(double networkArea, double convexArea)
{
    return convexArea > 0 ? std::min(1.0, networkArea / convexArea) : noValue();
}

/// Perimeter: total length of the outer and inner (hole) contours of the mask, each contour
/// through the centres of its boundary pixels with diagonal steps weighted sqrt(2). Unit: linear.
double perimeter(cv::Mat const& mask);

/// The units a trait value carries, as tags: linear, planar or none.
enum class UnitKind { None, Linear, Planar };

/// A pixel value turned into metric units with `pixelsPerUnit` pixels per unit of length: a
/// linear value is divided by it, a planar value by its square, a unitless value is unchanged.
/// `pixelsPerUnit` <= 0 returns the value unchanged.
double scaleValue(double value, UnitKind kind, double pixelsPerUnit);

// ---------------------------------------------------------------------------------------------
// The whole chain

struct Traits {
    double area = 0;          ///< networkArea(), planar
    double length = 0;        ///< totalLength() of the pruned skeleton, linear
    double diameter = 0;      ///< averageDiameter() on the pruned skeleton, linear (may be noValue())
    int tips = 0;             ///< tipCount() of the pruned skeleton
    int components = 0;       ///< componentCount()
    int depth = 0;            ///< networkDepth(), linear
    int width = 0;            ///< networkWidth(), linear
    double convexArea = 0;    ///< convexArea(), planar
    double solidity = 0;      ///< solidity() (may be noValue())
    double perimeter = 0;     ///< perimeter(), linear
};

/// All traits of a mask and its (pruned) skeleton.
Traits measure(cv::Mat const& mask, cv::Mat const& skeleton);

struct AnalysisParams {
    cv::Rect cropRect;                ///< empty: the whole image
    SegmentationParams segmentation;
    /// Spurs shorter than this (pixels) are pruned before length and tips are measured.
    double minSpurLength = 15;
};

struct Analysis {
    cv::Mat mask;      ///< root mask of the cropped image
    cv::Mat skeleton;  ///< pruned skeleton
    Traits traits;
};

/// Crop, segment, skeletonize, prune and measure in one call.
Analysis analyse(cv::Mat const& image, AnalysisParams const& params = {});

/// Where a root scale came from.
enum class ScaleSource {
    StatedWidth, ///< the root width the user stated
    ImageSize,   ///< the image's size: its roots agree with it, or there are none to measure
    RootWidth    ///< the width of the roots found at the image's size
};

/// A root mask and the root scale it was made at.
struct ScaledMask {
    cv::Mat mask;
    double sizeFactor = 1;           ///< the size factor the mask was made with
    double measuredWidth = 0;        ///< rootWidth() of the mask (noValue() when it is empty)
    ScaleSource source = ScaleSource::ImageSize;
};

/// The root mask of `image` at its roots' scale (params.sizeFactor is ignored). With
/// `statedWidth` > 0 the roots are taken as that many pixels wide. Otherwise the image is first
/// segmented at sizeFactor() of its size; when the wider roots of that mask are more than
/// kRootScaleTolerance times narrower or wider than that scale calls for, it is segmented again at
/// the scale of the measured width. An image without roots to measure (fewer root pixels than a
/// root kMeasuredRootLength of the guess's root widths long) keeps the first guess. The result
/// depends on the image's pixels and the parameters only.
ScaledMask segmentAtRootScale(cv::Mat const& image, SegmentationParams params, double statedWidth = 0);

/// segmentAtRootScale() of the cropped image, then the skeleton pruned at the spur length times
/// the mask's size factor, and the traits (params.segmentation.sizeFactor is ignored).
Analysis analyseAtRootScale(cv::Mat const& image, AnalysisParams const& params = {},
                            double statedWidth = 0, double* usedSizeFactor = nullptr);

} // namespace roots
} // namespace xal

#endif // XAL_ROOTCORE_H
