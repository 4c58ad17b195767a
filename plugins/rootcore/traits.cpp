// Root traits measured on a mask and its skeleton, and the whole analysis chain.

#include "rootcore/rootcore.h"
#include "rootcore/skeletongraph.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace xal {
namespace roots {

namespace {

/// Whether every pixel of an 8-bit single-channel image is 0 or 255.
bool isZeroOr255(cv::Mat const& m)
{
    // A byte is 0 or 255 when its bits are all equal: each bit equals the one above it. Eight
    // bytes are tested at once, the bit carried in from the next byte masked off.
    uint64_t const lowSeven = 0x7F7F7F7F7F7F7F7FULL;
    for (int y = 0; y < m.rows; ++y) {
        uchar const* p = m.ptr<uchar>(y);
        uint64_t other = 0;
        int x = 0;
        for (; x + 8 <= m.cols; x += 8) {
            uint64_t word;
            std::memcpy(&word, p + x, sizeof word);
            other |= (word ^ (word >> 1)) & lowSeven;
        }
        for (; x < m.cols; ++x)
            other |= static_cast<uchar>(p[x] + 1) & 0xFE; // 0 for 0 and 255 only
        if (other)
            return false;
    }
    return true;
}

/// 255 where `m` is not zero, 0 elsewhere. Masks and skeletons are that already: they are used as
/// they are (the traits only read them), without a copy of the whole image.
cv::Mat binary(cv::Mat const& m)
{
    if (m.empty())
        return cv::Mat(0, 0, CV_8U);
    if (m.type() == CV_8UC1 && isZeroOr255(m))
        return m;
    cv::Mat b;
    cv::compare(m.reshape(1), 0, b, cv::CMP_NE);
    return b;
}

/// The part of a 0/255 image that holds all its non-zero pixels (a view; empty when there are
/// none). Every measure is unchanged by the empty frame cut away.
cv::Mat occupied(cv::Mat const& bin)
{
    if (bin.empty())
        return bin;
    cv::Rect r = detail::nonZeroBox(bin);
    return r.empty() ? cv::Mat(0, 0, CV_8U) : bin(r);
}

/// Pixels between chain samples when measuring branch length. Long enough to average out the
/// digital staircase, short against the curvature of a root.
int const kLengthStep = 8;

} // namespace

cv::Rect occupiedBox(cv::Mat const& image)
{
    return image.empty() ? cv::Rect() : detail::nonZeroBox(image);
}

double networkArea(cv::Mat const& mask)
{
    return mask.empty() ? 0.0 : static_cast<double>(cv::countNonZero(mask.reshape(1)));
}

double totalLength(cv::Mat const& skeleton)
{
    detail::PaddedImage img(occupied(binary(skeleton)));
    double length = 0;
    for (detail::Branch const& b : detail::branches(img))
        length += detail::chainLength(img, b.pixels, kLengthStep);
    return length;
}

namespace {

bool inRoot(cv::Mat const& bin, int x, int y)
{
    return x >= 0 && y >= 0 && x < bin.cols && y < bin.rows && bin.at<uchar>(y, x);
}

/// Distance from `o` along the unit direction (dx, dy) to where the ray leaves the root pixels,
/// each pixel taken as a unit square centred on its coordinates, at most `limit`. The caller
/// knows that the ray stays in the root up to `start` (< limit); the walk begins there. Pixels
/// outside the image are background.
double exitDistance(cv::Mat const& bin, double ox, double oy, double dx, double dy, double start,
                    double limit)
{
    ox += start * dx;
    oy += start * dy;
    int x = cvRound(ox), y = cvRound(oy);
    // Cell-by-cell walk: the ray's distance to the next vertical and horizontal cell border.
    int const sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    double const inf = std::numeric_limits<double>::infinity();
    double const stepX = dx != 0 ? 1.0 / std::fabs(dx) : inf;
    double const stepY = dy != 0 ? 1.0 / std::fabs(dy) : inf;
    double nextX = dx != 0 ? (x + 0.5 * sx - ox) / dx : inf;
    double nextY = dy != 0 ? (y + 0.5 * sy - oy) / dy : inf;
    limit -= start;
    for (;;) {
        double t;
        if (nextX < nextY) {
            t = nextX;
            nextX += stepX;
            x += sx;
        } else {
            t = nextY;
            nextY += stepY;
            y += sy;
        }
        if (t >= limit || !inRoot(bin, x, y))
            return start + std::min(t, limit);
    }
}

/// Half-size of the window of skeleton pixels whose spread gives the local direction of a root.
int const kDirectionRadius = 4;

/// Chords across the root are taken on parallel lines this far apart along the root, weighted
/// by a Gaussian of kChordSigma pixels: wide enough to average out the staircase of the digital
/// edge at every angle, short against the curvature of a root.
double const kChordStep = 0.375;
double const kChordSigma = 0.75;
int const kChordLines = 4; // on each side of the centre line

} // namespace

double averageDiameter(cv::Mat const& mask, cv::Mat const& skeleton)
{
    cv::Mat bin = binary(mask), skel = binary(skeleton);
    if (bin.empty() || skel.empty() || bin.size() != skel.size())
        return noValue();
    cv::Rect box = detail::nonZeroBox(skel);
    if (box.empty())
        return noValue();
    double chordWeight[2 * kChordLines + 1];
    double weightSum = 0;
    for (int j = -kChordLines; j <= kChordLines; ++j) {
        double t = j * kChordStep / kChordSigma;
        weightSum += chordWeight[j + kChordLines] = std::exp(-0.5 * t * t);
    }
    // The width of the root across a skeleton pixel: the direction of the root from the spread
    // of the skeleton pixels around it, then the length of the chords across the root pixels
    // (unit squares) along the normal, averaged over a short stretch of parallel lines. Averaged
    // so, the chord is the root's area per unit of length, at any angle. The distance to the
    // nearest background pixel bounds each chord, so that a chord running along a branch at a
    // junction does not count the branch's length as width.
    auto widthAt = [&](int x, int y, double nearest) {
        int n = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
        for (int v = std::max(0, y - kDirectionRadius);
             v <= std::min(skel.rows - 1, y + kDirectionRadius); ++v) {
            uchar const* row = skel.ptr<uchar>(v);
            int const b = v - y;
            for (int u = std::max(0, x - kDirectionRadius);
                 u <= std::min(skel.cols - 1, x + kDirectionRadius); ++u)
                if (row[u]) {
                    int const a = u - x;
                    mx += a;
                    my += b;
                    sxx += a * a;
                    syy += b * b;
                    sxy += a * b;
                    ++n;
                }
        }
        // The principal axis of the pixels' covariance (taken times n^2, which keeps its angle).
        double angle = 0;
        if (n > 1)
            angle = 0.5 * std::atan2(2.0 * (double(n) * sxy - double(mx) * my),
                                     double(n) * (sxx - syy) - double(mx) * mx + double(my) * my);
        double const tx = std::cos(angle), ty = std::sin(angle); // along the root
        double const nx = -ty, ny = tx;                          // across it
        double const limit = 2 * nearest + 1;
        // Every pixel whose centre is closer to (x, y) than `nearest` is in the root, and a
        // point lies within sqrt(2) / 2 of the centre of its pixel: up to `inside` from (x, y)
        // the chords need no walk.
        double const inside = nearest - 0.75;
        double sum = 0;
        for (int j = -kChordLines; j <= kChordLines; ++j) {
            double const offset = j * kChordStep;
            double const ox = x + offset * tx, oy = y + offset * ty;
            if (!inRoot(bin, cvRound(ox), cvRound(oy)))
                continue; // beyond the tip: no chord
            double const start = inside > std::fabs(offset)
                ? std::sqrt(inside * inside - offset * offset) : 0.0;
            double chord = exitDistance(bin, ox, oy, nx, ny, start, limit) +
                           exitDistance(bin, ox, oy, -nx, -ny, start, limit);
            sum += chordWeight[j + kChordLines] * std::min(chord, limit);
        }
        return sum / weightSum;
    };
    // The distance map is computed tile by tile where the skeleton runs, each tile with a margin
    // of the mask around it wider than the half-width of any root (outside the image counts as
    // background); should a root be wider, everything is measured again on one map.
    cv::Rect const whole(0, 0, bin.cols, bin.rows);
    double sum = 0;
    long count = 0;
    cv::Mat padded, dist;
    auto measureTiles = [&](int tileSize, int margin) {
        sum = 0;
        count = 0;
        for (int ty = box.y; ty < box.y + box.height; ty += tileSize)
            for (int tx = box.x; tx < box.x + box.width; tx += tileSize) {
                cv::Rect tile = cv::Rect(tx, ty, tileSize, tileSize) & box;
                if (cv::countNonZero(skel(tile)) == 0)
                    continue;
                cv::Rect roi = cv::Rect(tile.x - margin, tile.y - margin, tile.width + 2 * margin,
                                        tile.height + 2 * margin) & whole;
                cv::copyMakeBorder(bin(roi), padded, 1, 1, 1, 1, cv::BORDER_CONSTANT,
                                   cv::Scalar(0));
                cv::distanceTransform(padded, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
                for (int y = tile.y; y < tile.y + tile.height; ++y) {
                    uchar const* s = skel.ptr<uchar>(y);
                    float const* d = dist.ptr<float>(y - roi.y + 1);
                    for (int x = tile.x; x < tile.x + tile.width; ++x) {
                        if (!s[x])
                            continue;
                        float b = d[x - roi.x + 1];
                        if (b <= 0)
                            continue; // skeleton pixel outside the mask
                        if (b >= margin - 1)
                            return false;
                        sum += widthAt(x, y, b);
                        ++count;
                    }
                }
            }
        return true;
    };
    int const side = std::max(bin.cols, bin.rows);
    if (!measureTiles(160, 32))
        measureTiles(side, side);
    return count ? sum / count : noValue();
}

int tipCount(cv::Mat const& skeleton)
{
    detail::PaddedImage img(occupied(binary(skeleton)));
    int tips = 0;
    int const size = static_cast<int>(img.data.size());
    uint8_t const* data = img.data.data();
    for (int i = detail::nextNonZero(data, 0, size); i < size; i = detail::nextNonZero(data, i + 1, size))
        if (detail::degree(img, i) == 1)
            ++tips;
    return tips;
}

int componentCount(cv::Mat const& mask)
{
    cv::Mat bin = occupied(binary(mask));
    if (bin.empty())
        return 0;
    cv::Mat labels;
    return cv::connectedComponents(bin, labels, 8, CV_32S) - 1;
}

int networkDepth(cv::Mat const& mask)
{
    return occupiedBox(binary(mask)).height;
}

int networkWidth(cv::Mat const& mask)
{
    return occupiedBox(binary(mask)).width;
}

namespace {

/// Convex hull of the root pixels taken as unit squares: the hull of the corners of the outer
/// contour pixels.
std::vector<cv::Point2f> squareHull(cv::Mat const& bin)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Point> all;
    for (auto const& c : contours)
        all.insert(all.end(), c.begin(), c.end());
    if (all.empty())
        return {};
    std::vector<cv::Point> hull;
    cv::convexHull(all, hull);
    std::vector<cv::Point2f> corners;
    for (cv::Point const& p : hull)
        for (float ox : {-0.5f, 0.5f})
            for (float oy : {-0.5f, 0.5f})
                corners.emplace_back(p.x + ox, p.y + oy);
    std::vector<cv::Point2f> result;
    cv::convexHull(corners, result);
    return result;
}

} // namespace

double convexArea(cv::Mat const& mask)
{
    cv::Mat bin = binary(mask);
    if (bin.empty())
        return 0;
    std::vector<cv::Point2f> hull = squareHull(bin);
    return hull.size() < 3 ? 0.0 : cv::contourArea(hull);
}

double solidity(cv::Mat const& mask)
{
    return solidity(networkArea(mask), convexArea(mask));
}

double perimeter(cv::Mat const& mask)
{
    cv::Mat bin = binary(mask);
    if (bin.empty())
        return 0;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    double total = 0;
    for (auto const& c : contours)
        total += cv::arcLength(c, true);
    return total;
}

double scaleValue(double value, UnitKind kind, double pixelsPerUnit)
{
    if (pixelsPerUnit <= 0)
        return value;
    switch (kind) {
    case UnitKind::Linear:
        return value / pixelsPerUnit;
    case UnitKind::Planar:
        return value / (pixelsPerUnit * pixelsPerUnit);
    case UnitKind::None:
        break;
    }
    return value;
}

Traits measure(cv::Mat const& mask, cv::Mat const& skeleton)
{
    if (!mask.empty() && mask.size() == skeleton.size()) {
        // Every trait is measured on the part of the image that holds the roots.
        cv::Mat bm = binary(mask), bs = binary(skeleton);
        cv::Rect r = occupiedBox(bm) | occupiedBox(bs);
        if (!r.empty() && r.size() != bm.size())
            return measure(bm(r), bs(r));
    }
    Traits t;
    t.area = networkArea(mask);
    t.length = totalLength(skeleton);
    t.diameter = averageDiameter(mask, skeleton);
    t.tips = tipCount(skeleton);
    t.components = componentCount(mask);
    t.depth = networkDepth(mask);
    t.width = networkWidth(mask);
    t.convexArea = convexArea(mask);
    t.solidity = solidity(t.area, t.convexArea);
    t.perimeter = perimeter(mask);
    return t;
}

namespace {

/// The part of `image` inside `rect` (clamped to it), as a view: the chain only reads it.
cv::Mat croppedView(cv::Mat const& image, cv::Rect const& rect)
{
    cv::Rect const r = clampRect(rect, image.size());
    return r.empty() ? cv::Mat(0, 0, image.type()) : image(r);
}

} // namespace

Analysis analyse(cv::Mat const& image, AnalysisParams const& params)
{
    Analysis a;
    a.mask = segment(croppedView(image, params.cropRect), params.segmentation);
    a.skeleton = pruneSpurs(skeletonize(a.mask), params.minSpurLength);
    a.traits = measure(a.mask, a.skeleton);
    return a;
}

Analysis analyseAtRootScale(cv::Mat const& image, AnalysisParams const& params, double statedWidth,
                            double* usedSizeFactor)
{
    Analysis a;
    ScaledMask scaled = segmentAtRootScale(croppedView(image, params.cropRect), params.segmentation, statedWidth);
    a.mask = std::move(scaled.mask);
    a.skeleton = pruneSpurs(skeletonize(a.mask), params.minSpurLength * scaled.sizeFactor);
    a.traits = measure(a.mask, a.skeleton);
    if (usedSizeFactor)
        *usedSizeFactor = scaled.sizeFactor;
    return a;
}

} // namespace roots
} // namespace xal
