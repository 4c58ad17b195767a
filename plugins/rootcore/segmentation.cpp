// Cropping and segmentation of root photographs.

#include "rootcore/rootcore.h"
#include "rootcore/skeletongraph.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace xal {
namespace roots {

namespace {

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// 8-bit BGR or grey view of an image (BGRA loses its alpha, 16-bit images are scaled down).
cv::Mat asBgrOrGrey(cv::Mat const& image)
{
    cv::Mat m = image;
    if (m.depth() != CV_8U) {
        double maxVal = 0;
        cv::minMaxLoc(m.reshape(1), nullptr, &maxVal);
        double scale = m.depth() == CV_16U ? 1.0 / 257.0 : (maxVal > 1.0 ? 255.0 / maxVal : 255.0);
        m.convertTo(m, CV_8U, scale);
    }
    if (m.channels() == 4)
        cv::cvtColor(m, m, cv::COLOR_BGRA2BGR);
    else if (m.channels() != 1 && m.channels() != 3)
        cv::extractChannel(m, m, 0);
    return m;
}

/// Median colour of the central part of the image (the background: roots are a minority).
cv::Vec3d backgroundColour(cv::Mat const& small)
{
    cv::Rect inner(small.cols / 8, small.rows / 8, small.cols * 3 / 4, small.rows * 3 / 4);
    if (inner.empty())
        inner = cv::Rect(0, 0, small.cols, small.rows);
    cv::Mat centre = small(inner);
    cv::Vec3d colour;
    std::vector<cv::Mat> planes;
    cv::split(centre, planes);
    for (int c = 0; c < 3 && c < static_cast<int>(planes.size()); ++c) {
        int hist[256] = {0};
        for (int y = 0; y < planes[c].rows; ++y) {
            uchar const* row = planes[c].ptr<uchar>(y);
            for (int x = 0; x < planes[c].cols; ++x)
                ++hist[row[x]];
        }
        int half = (planes[c].rows * planes[c].cols + 1) / 2, acc = 0, v = 0;
        for (; v < 255; ++v) {
            acc += hist[v];
            if (acc >= half)
                break;
        }
        colour[c] = v;
    }
    return colour;
}

/// Grey image of the colour direction in which roots depart from the background: toward white for
/// lighter roots (weights = room each channel has to brighten), toward black for darker roots
/// (weights = room each channel has to darken). On blue paper the red and green channels, where
/// pale roots and the paper differ most, dominate.
cv::Mat colourProjection(cv::Mat const& bgr, cv::Vec3d const& bg, bool lighter)
{
    if (bgr.channels() == 1)
        return bgr;
    cv::Vec3d w;
    for (int c = 0; c < 3; ++c)
        w[c] = lighter ? 255.0 - bg[c] : bg[c];
    double sum = w[0] + w[1] + w[2];
    if (sum <= 1e-9)
        w = cv::Vec3d(1, 1, 1), sum = 3;
    cv::Mat out;
    cv::transform(bgr, out, cv::Matx13f(float(w[0] / sum), float(w[1] / sum), float(w[2] / sum)));
    return out;
}

/// Robust noise level (standard deviation from the median absolute deviation) of a signed image
/// around zero.
double noiseSigma(cv::Mat const& residual16s)
{
    // Sample on a grid: enough for a stable estimate, cheap on large images.
    int const stride = std::max(1, static_cast<int>(std::sqrt(residual16s.total() / 40000.0)));
    std::vector<int> hist(1024, 0);
    long n = 0;
    for (int y = 0; y < residual16s.rows; y += stride) {
        short const* row = residual16s.ptr<short>(y);
        for (int x = 0; x < residual16s.cols; x += stride) {
            ++hist[std::min(1023, std::abs(static_cast<int>(row[x])))];
            ++n;
        }
    }
    long acc = 0;
    int v = 0;
    for (; v < 1023; ++v) {
        acc += hist[v];
        if (acc * 2 >= n)
            break;
    }
    return std::max(1.0, 1.4826 * v);
}

/// Large-scale background of a grey image: median on a reduced copy, enlarged back.
cv::Mat background(cv::Mat const& grey, int radius)
{
    int const factor = std::max(1, radius / 5);
    cv::Size small(std::max(1, grey.cols / factor), std::max(1, grey.rows / factor));
    cv::Mat reduced;
    cv::resize(grey, reduced, small, 0, 0, cv::INTER_AREA);
    int k = 2 * std::max(1, radius / factor) + 1;
    k = std::min(k, 2 * (std::min(small.width, small.height) / 2) - 1);
    if (k >= 3)
        cv::medianBlur(reduced, reduced, k);
    cv::Mat bg;
    cv::resize(reduced, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
    return bg;
}

/// Otsu threshold of a histogram restricted to the bins [from, 255].
int otsu(std::vector<double> const& hist, int from)
{
    double total = 0, sum = 0;
    for (int i = from; i < 256; ++i)
        total += hist[i], sum += i * hist[i];
    if (total <= 0)
        return 255;
    double w0 = 0, sum0 = 0, best = -1;
    int bestT = from;
    for (int t = from; t < 255; ++t) {
        w0 += hist[t];
        sum0 += t * hist[t];
        double w1 = total - w0;
        if (w0 <= 0 || w1 <= 0)
            continue;
        double m0 = sum0 / w0, m1 = (sum - sum0) / w1;
        double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best)
            best = between, bestT = t;
    }
    return bestT;
}

// Sizes in pixels below are those of the reference photographs; the segmentation takes them
// times the image's size factor (its roots' scale), with a floor where a size would fall below
// what a pixel grid can show.

/// Smoothing of the root-contrast image: a matched filter for thin roots against pixel noise
/// (at least half of it in a small photograph, where the noise is already averaged away).
double const kContrastSigma = 1.0;
/// Smoothing (on the half-size copy) of the line detector that follows faint roots (at least
/// half of it in a small photograph).
double const kRidgeSigma = 1.0;
/// Distances in pixels from a valley pixel to the roots on either side of it: the gap between
/// thin roots that touch (at least 2 and 3).
int const kValleyMinDistance = 3;
int const kValleyMaxDistance = 4;

/// The paper: pixels within this colour distance (8-bit BGR) of the background colour.
double const kPaperColourTolerance = 60.0;
/// Root bands and haze narrower than twice this many pixels are closed over into the paper.
int const kPaperCloseRadius = 64;
/// Margin in pixels kept off the paper's edge.
int const kPaperEdgeMargin = 20;

/// Region of the (reduced) image that has the background's colour, with everything narrower
/// than a root band closed over: roots lie on it, the tray and the paper's edge do not.
cv::Mat backgroundRegion(cv::Mat const& smallBgr, cv::Vec3d const& bg, double tolerance,
                         int closeRadius, int margin)
{
    cv::Mat region(smallBgr.size(), CV_8U);
    for (int y = 0; y < smallBgr.rows; ++y) {
        uchar* out = region.ptr<uchar>(y);
        if (smallBgr.channels() == 3) {
            cv::Vec3b const* in = smallBgr.ptr<cv::Vec3b>(y);
            for (int x = 0; x < smallBgr.cols; ++x) {
                double d0 = in[x][0] - bg[0], d1 = in[x][1] - bg[1], d2 = in[x][2] - bg[2];
                out[x] = d0 * d0 + d1 * d1 + d2 * d2 <= tolerance * tolerance ? 255 : 0;
            }
        } else {
            uchar const* in = smallBgr.ptr<uchar>(y);
            for (int x = 0; x < smallBgr.cols; ++x)
                out[x] = std::abs(in[x] - bg[0]) <= tolerance ? 255 : 0;
        }
    }
    cv::Mat kernel = cv::getStructuringElement(
        cv::MORPH_ELLIPSE, cv::Size(2 * closeRadius + 1, 2 * closeRadius + 1));
    // Outside the image counts as off the paper, so that a strip along the image's edge (the
    // table beside the paper) is not closed over.
    int const pad = 2 * closeRadius + 2;
    cv::Mat framed;
    cv::copyMakeBorder(region, framed, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::morphologyEx(framed, framed, cv::MORPH_CLOSE, kernel);
    framed(cv::Rect(pad, pad, region.cols, region.rows)).copyTo(region);
    // Keep the largest piece: the paper.
    cv::Mat labels, stats, centroids;
    int n = cv::connectedComponentsWithStats(region, labels, stats, centroids, 8, CV_32S);
    int best = 0, bestArea = 0;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > bestArea)
            best = i, bestArea = stats.at<int>(i, cv::CC_STAT_AREA);
    if (best == 0)
        return cv::Mat(smallBgr.size(), CV_8U, cv::Scalar(255));
    cv::compare(labels, best, region, cv::CMP_EQ);
    // Fill holes left by wide root bands and debris inside the paper.
    cv::Mat filled = region.clone();
    cv::Mat outside = cv::Mat::zeros(region.rows + 2, region.cols + 2, CV_8U);
    region.copyTo(outside(cv::Rect(1, 1, region.cols, region.rows)));
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(128));
    cv::Mat inner = outside(cv::Rect(1, 1, region.cols, region.rows));
    filled.setTo(255, inner == 0);
    // The paper's own edge (a bright or dark rim, shadows) is no root: keep a margin off it.
    if (margin > 0) {
        cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * margin + 1, 2 * margin + 1));
        cv::erode(filled, filled, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    }
    return filled;
}

} // namespace

double sizeFactor(cv::Size const& size)
{
    double const side = std::max(size.width, size.height);
    return std::clamp(side / kReferenceSide, kMinSizeFactor, kMaxSizeFactor);
}

double sizeFactorOfRootWidth(double width)
{
    return std::clamp(width / kReferenceRootWidth, kMinSizeFactor, kMaxSizeFactor);
}

double rootWidth(cv::Mat const& mask)
{
    cv::Rect const box = occupiedBox(mask);
    if (box.empty())
        return noValue();
    // Outside the mask is background: a root cut by the image's edge ends there.
    cv::Mat framed;
    cv::copyMakeBorder(mask(box), framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    // The 5 x 5 chamfer distance is within 2% of the Euclidean one, at a third of its cost.
    cv::Mat distance;
    cv::distanceTransform(framed, distance, cv::DIST_L2, cv::DIST_MASK_5);
    std::vector<float> inside;
    inside.reserve(static_cast<size_t>(cv::countNonZero(framed)));
    for (int y = 1; y < framed.rows - 1; ++y) {
        uchar const* m = framed.ptr<uchar>(y);
        float const* d = distance.ptr<float>(y);
        for (int x = 1; x < framed.cols - 1; ++x)
            if (m[x])
                inside.push_back(d[x]);
    }
    auto const at = inside.begin() + static_cast<std::ptrdiff_t>(0.9 * (inside.size() - 1));
    std::nth_element(inside.begin(), at, inside.end());
    return 2.0 * *at;
}

ScaledMask segmentAtRootScale(cv::Mat const& image, SegmentationParams params, double statedWidth)
{
    ScaledMask out;
    auto segmentAt = [&](double factor, ScaleSource source) {
        out.source = source;
        out.sizeFactor = params.sizeFactor = factor;
        out.mask = segment(image, params);
        out.measuredWidth = rootWidth(out.mask);
    };
    if (statedWidth > 0) {
        segmentAt(sizeFactorOfRootWidth(statedWidth), ScaleSource::StatedWidth);
        return out;
    }
    // The first guess takes the image as a whole reference photograph; the roots found with it
    // say whether they are as wide as that guess calls for.
    segmentAt(sizeFactor(image.size()), ScaleSource::ImageSize);
    // A few specks are no roots to measure: the mask must hold roots at least kMeasuredRootLength
    // times as long as the guess's root width.
    double const guessedWidth = out.sizeFactor * kReferenceRootWidth;
    if (!(out.measuredWidth > 0) ||
        cv::countNonZero(out.mask) < kMeasuredRootLength * guessedWidth * guessedWidth)
        return out;
    double const measured = sizeFactorOfRootWidth(out.measuredWidth);
    if (std::fabs(std::log(measured / out.sizeFactor)) <= std::log(kRootScaleTolerance))
        return out;
    segmentAt(measured, ScaleSource::RootWidth);
    return out;
}

cv::Rect clampRect(cv::Rect const& rect, cv::Size const& size)
{
    cv::Rect whole(0, 0, size.width, size.height);
    if (rect.width <= 0 || rect.height <= 0)
        return whole;
    return rect & whole;
}

cv::Mat crop(cv::Mat const& image, cv::Rect const& rect)
{
    cv::Rect r = clampRect(rect, image.size());
    if (r.empty())
        return cv::Mat(0, 0, image.type());
    return image(r).clone();
}

Polarity parsePolarity(std::string const& text)
{
    std::string t = lowered(text);
    if (t == "lighter")
        return Polarity::Lighter;
    if (t == "darker")
        return Polarity::Darker;
    return Polarity::Auto;
}

ThresholdMethod parseThresholdMethod(std::string const& text)
{
    return lowered(text) == "fixed" ? ThresholdMethod::Fixed : ThresholdMethod::Otsu;
}

namespace {

struct Contrast {
    cv::Mat image;       // 8-bit root contrast
    double sigma = 1;    // noise level of the contrast image
    Polarity polarity = Polarity::Lighter;
    cv::Mat region;      // background region at full size (empty: everywhere)
};

Contrast computeContrast(cv::Mat const& input, SegmentationParams const& params)
{
    Contrast out;
    cv::Mat image = asBgrOrGrey(input);
    if (image.empty())
        return out;
    double const size = params.sizeFactor > 0 ? params.sizeFactor : 1.0;
    int const factor = std::max(1, std::min(image.cols, image.rows) / 256);
    int const backgroundRadius = static_cast<int>(std::lround(params.backgroundRadius * size));
    cv::Mat small;
    cv::resize(image, small, cv::Size(std::max(1, image.cols / factor), std::max(1, image.rows / factor)),
               0, 0, cv::INTER_AREA);
    cv::Vec3d bgColour = backgroundColour(small);

    // Signed residual of each polarity's projection of `src` against its smooth background.
    auto residualOf = [&](cv::Mat const& src, bool lighter, int radius) {
        cv::Mat grey = colourProjection(src, bgColour, lighter);
        cv::Mat res;
        if (radius > 0) {
            cv::Mat bg = background(grey, radius);
            cv::subtract(grey, bg, res, cv::noArray(), CV_16S);
        } else {
            // No illumination correction: one background level for the whole image.
            cv::Mat level = colourProjection(small, bgColour, lighter);
            grey.convertTo(res, CV_16S, 1.0, -backgroundColour(level)[0]);
        }
        if (!lighter)
            res = -res;
        return res;
    };

    Polarity polarity = params.polarity;
    if (polarity == Polarity::Auto) {
        // Roots are the heavier tail of departures from the background, counted at half size in
        // the central part of the image, away from the tray and the paper's edges.
        cv::Mat half;
        cv::resize(image, half, cv::Size(std::max(1, image.cols / 2), std::max(1, image.rows / 2)), 0,
                   0, cv::INTER_AREA);
        int radius = backgroundRadius / 2;
        cv::Mat light = residualOf(half, true, radius), dark = residualOf(half, false, radius);
        cv::Rect inner(half.cols / 8, half.rows / 8, half.cols * 3 / 4, half.rows * 3 / 4);
        if (inner.empty())
            inner = cv::Rect(0, 0, half.cols, half.rows);
        double sl = noiseSigma(light(inner)), sd = noiseSigma(dark(inner));
        int nl = cv::countNonZero(light(inner) > 6 * sl);
        int nd = cv::countNonZero(dark(inner) > 6 * sd);
        polarity = nd > nl ? Polarity::Darker : Polarity::Lighter;
    }
    cv::Mat residual = residualOf(image, polarity == Polarity::Lighter, backgroundRadius);
    out.polarity = polarity;
    // Light smoothing: a matched filter for thin roots against pixel noise.
    double const contrastSigma = kContrastSigma * std::max(0.5, size);
    int const kernel = std::max(5, 2 * static_cast<int>(std::ceil(2 * contrastSigma)) + 1);
    cv::GaussianBlur(residual, residual, cv::Size(kernel, kernel), contrastSigma);
    out.sigma = noiseSigma(residual);
    residual.convertTo(out.image, CV_8U); // negative residuals (background side) become 0

    if (params.restrictToBackground && image.channels() == 3) {
        int closeRadius = std::max(2, static_cast<int>(kPaperCloseRadius * size / factor));
        int margin = static_cast<int>(std::ceil(kPaperEdgeMargin * size / factor));
        cv::Mat region = backgroundRegion(small, bgColour, kPaperColourTolerance, closeRadius, margin);
        cv::resize(region, out.region, image.size(), 0, 0, cv::INTER_NEAREST);
    }
    return out;
}

} // namespace

cv::Mat rootContrast(cv::Mat const& image, SegmentationParams const& params, Polarity* chosen)
{
    Contrast c = computeContrast(image, params);
    if (chosen)
        *chosen = c.polarity;
    return c.image;
}

namespace {

/// Clears the mask pixels that lie in a valley of the contrast image: darker by more than
/// `depth` (absolute) and by `ratio` of the flanks than the contrast d pixels away on both sides,
/// in some direction, for some d in [dMin, dMax], while the contrast d pixels away along the
/// valley (across that direction) is on neither side lower by twice the dip. Roots running side
/// by side, which the threshold fuses into one band, are parted along the faint gap between them;
/// a notch in the edge of a single root (lower than the root on both sides along the edge, but
/// far above the background beside it) is no valley.
void cutValleys(cv::Mat& mask, cv::Mat const& con, int dMin, int dMax, double depth, double ratio)
{
    struct Step {
        ptrdiff_t across, along; // offsets to the flanks and along the valley
    };
    ptrdiff_t const stride = static_cast<ptrdiff_t>(con.step1());
    std::vector<Step> steps;
    for (int d = dMin; d <= dMax; ++d) {
        ptrdiff_t const dd = std::max(1, static_cast<int>(std::lround(d / std::sqrt(2.0))));
        steps.push_back({d, d * stride});
        steps.push_back({d * stride, d});
        steps.push_back({dd * stride + dd, dd * stride - dd});
        steps.push_back({dd * stride - dd, dd * stride + dd});
    }
    int const frame = dMax;
    // The test reads the contrast only, so pixels are cleared in place.
    for (int y = frame; y < mask.rows - frame; ++y) {
        uchar* m = mask.ptr<uchar>(y);
        uchar const* c = con.ptr<uchar>(y);
        int const end = mask.cols - frame;
        for (int x = detail::nextNonZero(m, frame, end); x < end; x = detail::nextNonZero(m, x + 1, end)) {
            int const v = c[x];
            for (Step const& s : steps) {
                int const dip = std::min(c[x - s.across], c[x + s.across]) - v;
                if (dip <= depth || dip <= ratio * (v + dip))
                    continue;
                // Along a valley the contrast stays near its floor; at the edge of a root it drops
                // to the background on one side.
                if (std::min(c[x - s.along], c[x + s.along]) > v - 2 * dip) {
                    m[x] = 0;
                    break;
                }
            }
        }
    }
}

/// Fills the holes whose bounding box is shorter than `maxLength` on both sides: gaps between
/// root hairs and breaks in a valley, not the long gaps between roots running side by side. A hole
/// is a 4-connected piece of background that does not reach the image's border.
void fillShortHoles(cv::Mat& mask, int maxLength)
{
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    for (size_t i = 0; i < contours.size(); ++i) {
        if (hierarchy[i][3] < 0)
            continue; // an outer contour
        // The contour of a hole runs through the root pixels around it: one pixel beyond the
        // hole on each side.
        cv::Rect r = cv::boundingRect(contours[i]);
        if (std::max(r.width, r.height) - 2 < maxLength)
            cv::drawContours(mask, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED,
                             cv::LINE_8);
    }
}

/// Pixels on a bright line of the contrast image (a root seen across, as opposed to a blob of
/// haze), as a half-size map (pixel (x, y) of the image at (x / 2, y / 2)): on a half-size copy
/// smoothed at `sigma`, the strongest curvature across, less the magnitude of the curvature
/// along, exceeds `k` times the noise level of the curvature.
cv::Mat ridgeMap(cv::Mat const& con, double sigma, double k)
{
    cv::Mat half, f, dxx, dyy, dxy;
    cv::resize(con, half, cv::Size(std::max(1, con.cols / 2), std::max(1, con.rows / 2)), 0, 0,
               cv::INTER_AREA);
    half.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(0, 0), sigma);
    cv::Sobel(f, dxx, CV_32F, 2, 0, 3);
    cv::Sobel(f, dyy, CV_32F, 0, 2, 3);
    cv::Sobel(f, dxy, CV_32F, 1, 1, 3);
    cv::Mat r(f.size(), CV_32F);
    for (int y = 0; y < f.rows; ++y) {
        float const* a = dxx.ptr<float>(y);
        float const* b = dyy.ptr<float>(y);
        float const* c = dxy.ptr<float>(y);
        float* o = r.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) {
            float m = 0.5f * (a[x] + b[x]);
            float d = std::sqrt(0.25f * (a[x] - b[x]) * (a[x] - b[x]) + c[x] * c[x]);
            float l1 = m - d, l2 = m + d; // l1 <= l2
            o[x] = std::max(0.0f, -l1 - std::fabs(l2));
        }
    }
    // Noise level: the median absolute curvature of the image (roots are a small minority).
    std::vector<float> sample;
    for (int y = 0; y < r.rows; y += 4)
        for (int x = 0; x < r.cols; x += 4)
            sample.push_back(std::fabs(dxx.at<float>(y, x)));
    std::nth_element(sample.begin(), sample.begin() + sample.size() / 2, sample.end());
    double noise = std::max(1e-3, 1.4826 * sample[sample.size() / 2]);
    cv::Mat lines = r > k * noise;
    // The filters see a mirrored image beyond the border: no line is found along it.
    int const frame =
        std::min({lines.rows / 2, lines.cols / 2, static_cast<int>(std::ceil(3 * sigma)) + 2});
    if (frame > 0) {
        lines.rowRange(0, frame).setTo(0);
        lines.rowRange(lines.rows - frame, lines.rows).setTo(0);
        lines.colRange(0, frame).setTo(0);
        lines.colRange(lines.cols - frame, lines.cols).setTo(0);
    }
    return lines;
}

} // namespace

cv::Mat segment(cv::Mat const& image, SegmentationParams const& params)
{
    // Sizes on the photograph follow the roots' scale.
    double const size = params.sizeFactor > 0 ? params.sizeFactor : 1.0;
    int const minParticleArea = static_cast<int>(std::lround(params.minParticleArea * size * size));
    double const maxBorderWidth = params.maxBorderParticleWidth * size;
    Contrast c = computeContrast(image, params);
    if (c.image.empty())
        return cv::Mat(image.size(), CV_8U, cv::Scalar(0));
    cv::Mat const& con = c.image;

    int high = 0;
    if (params.method == ThresholdMethod::Fixed) {
        high = std::clamp(params.fixedThreshold, 0, 255);
    } else {
        // Otsu on the pixels that stand out of the noise: with roots covering a few per cent of
        // the image, the full histogram is all noise and Otsu would split the noise.
        // Four interleaved counts: runs of equal values do not wait on one counter.
        std::vector<int> counts(4 * 256, 0);
        for (int y = 0; y < con.rows; ++y) {
            uchar const* row = con.ptr<uchar>(y);
            int x = 0;
            for (; x + 4 <= con.cols; x += 4) {
                ++counts[row[x]];
                ++counts[256 + row[x + 1]];
                ++counts[512 + row[x + 2]];
                ++counts[768 + row[x + 3]];
            }
            for (; x < con.cols; ++x)
                ++counts[row[x]];
        }
        std::vector<double> hist(256, 0.0);
        for (int v = 0; v < 256; ++v)
            hist[v] = double(counts[v]) + counts[256 + v] + counts[512 + v] + counts[768 + v];
        int floor = std::min(254, static_cast<int>(std::lround(3 * c.sigma)));
        high = std::max(otsu(hist, floor), floor);
    }

    cv::Mat mask;
    if (params.method == ThresholdMethod::Otsu && params.hysteresisRatio > 0 &&
        params.hysteresisRatio < 1) {
        int low = std::max(static_cast<int>(std::lround(3 * c.sigma)),
                           static_cast<int>(high * params.hysteresisRatio));
        int const faintLow = static_cast<int>(std::lround(params.faintLevel * c.sigma));
        cv::Mat lines;
        if (params.ridgeStrength > 0 && params.faintLevel > 0 && faintLow < low &&
            con.rows >= 2 && con.cols >= 2)
            lines = ridgeMap(con, kRidgeSigma * std::max(0.5, size), params.ridgeStrength);
        // Candidates: above the low level, or (faint roots) on a line and above the faint level,
        // so that faint laterals are followed out of the root hairs around them; on the paper.
        // The mask is every 8-connected piece of candidates that holds a pixel above `high`: it
        // grows from those pixels over the candidates, which costs in proportion to the roots
        // rather than to the image.
        int const lastLine = lines.cols - 1;
        auto candidate = [&](int x, int y) {
            if (!c.region.empty() && !c.region.ptr<uchar>(y)[x])
                return false;
            int const v = con.ptr<uchar>(y)[x];
            if (v > low)
                return true;
            return !lines.empty() && v > faintLow
                   && lines.ptr<uchar>(std::min(y / 2, lines.rows - 1))[std::min(x / 2, lastLine)];
        };
        mask = cv::Mat::zeros(con.size(), CV_8U);
        cv::Mat strong = con > high;
        std::vector<cv::Point> todo;
        for (int y = 0; y < con.rows; ++y) {
            uchar const* st = strong.ptr<uchar>(y);
            uchar* m = mask.ptr<uchar>(y);
            for (int x = detail::nextNonZero(st, 0, con.cols); x < con.cols;
                 x = detail::nextNonZero(st, x + 1, con.cols)) {
                if (m[x] || !candidate(x, y))
                    continue;
                m[x] = 255;
                todo.emplace_back(x, y);
                while (!todo.empty()) {
                    cv::Point const p = todo.back();
                    todo.pop_back();
                    int const y0 = std::max(0, p.y - 1), y1 = std::min(con.rows - 1, p.y + 1);
                    int const x0 = std::max(0, p.x - 1), x1 = std::min(con.cols - 1, p.x + 1);
                    for (int ny = y0; ny <= y1; ++ny) {
                        uchar* mr = mask.ptr<uchar>(ny);
                        for (int nx = x0; nx <= x1; ++nx) {
                            if (!mr[nx] && candidate(nx, ny)) {
                                mr[nx] = 255;
                                todo.emplace_back(nx, ny);
                            }
                        }
                    }
                }
            }
        }
    } else {
        mask = con > high;
        if (!c.region.empty())
            mask &= c.region;
    }

    if (params.valleyDepth > 0) {
        int const dMin = std::max(2, static_cast<int>(std::lround(kValleyMinDistance * size)));
        int const dMax = std::max(3, static_cast<int>(std::lround(kValleyMaxDistance * size)));
        cutValleys(mask, con, dMin, dMax, params.valleyDepth * c.sigma, params.valleyRatio);
    }

    // Particle filters: size, wide pieces on the border, round debris. Each 8-connected particle
    // is gathered pixel by pixel (visited pixels are marked 1 until the end), measured and then
    // kept (marked 2) or cleared; the work follows the particles, not the image.
    std::vector<cv::Point> pixels; // the particle's pixels, in the order met
    int const cols = mask.cols;
    for (int y = 0; y < mask.rows; ++y) {
        uchar* row = mask.ptr<uchar>(y);
        for (int x = detail::nextNonZero(row, 0, cols); x < cols; x = detail::nextNonZero(row, x + 1, cols)) {
            if (row[x] != 255)
                continue;
            pixels.clear();
            row[x] = 1;
            pixels.emplace_back(x, y);
            cv::Point lo(x, y), hi(x, y);
            for (size_t i = 0; i < pixels.size(); ++i) {
                int const py = pixels[i].y, px = pixels[i].x;
                lo.x = std::min(lo.x, px), hi.x = std::max(hi.x, px), hi.y = std::max(hi.y, py);
                int const y0 = std::max(0, py - 1), y1 = std::min(mask.rows - 1, py + 1);
                int const x0 = std::max(0, px - 1), x1 = std::min(cols - 1, px + 1);
                for (int ny = y0; ny <= y1; ++ny) {
                    uchar* mr = mask.ptr<uchar>(ny);
                    for (int nx = x0; nx <= x1; ++nx) {
                        if (mr[nx] == 255) {
                            mr[nx] = 1;
                            pixels.emplace_back(nx, ny);
                        }
                    }
                }
            }
            cv::Rect const box(lo.x, lo.y, hi.x - lo.x + 1, hi.y - lo.y + 1);
            int const area = static_cast<int>(pixels.size());
            bool keep = area >= minParticleArea;
            bool const border =
                box.x == 0 || box.y == 0 || box.br().x == mask.cols || box.br().y == mask.rows;
            bool const checkBorder = border && maxBorderWidth > 0;
            bool const checkShape = params.minElongation > 0 && area < 20 * minParticleArea;
            if (keep && (checkBorder || checkShape)) {
                cv::Mat piece = cv::Mat::zeros(box.size(), CV_8U);
                for (cv::Point const& p : pixels)
                    piece.at<uchar>(p.y - box.y, p.x - box.x) = 255;
                if (checkBorder) {
                    std::vector<std::vector<cv::Point>> contours;
                    cv::findContours(piece, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
                    double per = 0;
                    for (auto const& ct : contours)
                        per += cv::arcLength(ct, true);
                    if (per > 0 && area / (0.5 * per) > maxBorderWidth)
                        keep = false;
                }
                if (keep && checkShape) {
                    cv::Moments m = cv::moments(piece, true);
                    double a = m.mu20 / m.m00, b = m.mu11 / m.m00, cc = m.mu02 / m.m00;
                    double root = std::sqrt(std::max(0.0, (a - cc) * (a - cc) + 4 * b * b));
                    double l1 = 0.5 * (a + cc + root), l2 = 0.5 * (a + cc - root);
                    double elong = l2 > 1e-9 ? std::sqrt(l1 / l2) : 1e9;
                    if (elong < params.minElongation)
                        keep = false;
                }
            }
            uchar const mark = keep ? 2 : 0;
            for (cv::Point const& p : pixels)
                mask.ptr<uchar>(p.y)[p.x] = mark;
        }
    }
    cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY);
    if (params.maxHoleLength > 0)
        fillShortHoles(mask, std::max(1, static_cast<int>(std::lround(params.maxHoleLength * size))));
    return mask;
}

} // namespace roots
} // namespace xal
