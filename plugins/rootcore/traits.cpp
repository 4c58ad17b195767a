// Root traits measured on a mask and its skeleton, and the whole analysis chain.

#include "rootcore/rootcore.h"
#include "rootcore/skeletongraph.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace xal {
namespace roots {

namespace {

cv::Mat binary(cv::Mat const& m)
{
    cv::Mat b;
    if (m.empty())
        return cv::Mat(0, 0, CV_8U);
    cv::compare(m.reshape(1), 0, b, cv::CMP_NE);
    return b;
}

/// The part of a 0/255 image that holds all its non-zero pixels (a view; empty when there are
/// none). Every measure is unchanged by the empty frame cut away.
cv::Mat occupied(cv::Mat const& bin)
{
    if (bin.empty())
        return bin;
    cv::Rect r = cv::boundingRect(bin);
    return r.empty() ? cv::Mat(0, 0, CV_8U) : bin(r);
}

/// Pixels between chain samples when measuring branch length. Long enough to average out the
/// digital staircase, short against the curvature of a root.
int const kLengthStep = 8;

} // namespace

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

double averageDiameter(cv::Mat const& mask, cv::Mat const& skeleton)
{
    cv::Mat bin = binary(mask), skel = binary(skeleton);
    if (bin.empty() || skel.empty() || bin.size() != skel.size())
        return 0;
    cv::Rect box = cv::boundingRect(skel);
    if (box.empty())
        return 0;
    // The distance map is computed tile by tile where the skeleton runs, each tile with a margin
    // of the mask around it wider than the half-width of any root (outside the image counts as
    // background); should a root be wider, everything is measured again on one map.
    cv::Rect const whole(0, 0, bin.cols, bin.rows);
    double sum = 0;
    long count = 0;
    int const dx[4] = {1, 0, 1, 1}, dy[4] = {0, 1, 1, -1};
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
                    for (int x = tile.x; x < tile.x + tile.width; ++x) {
                        if (!s[x])
                            continue;
                        int px = x - roi.x + 1, py = y - roi.y + 1;
                        float b = dist.at<float>(py, px);
                        if (b <= 0)
                            continue; // skeleton pixel outside the mask
                        if (b >= margin - 1)
                            return false;
                        // The distance map is a ridge across the root; fit a tent of equal
                        // slopes through the pixel and its neighbours in the direction of
                        // steepest fall: its peak is the distance at the true centre line,
                        // b + |a - c| / 2.
                        double peak = b;
                        double bestFall = -1e9;
                        for (int k = 0; k < 4; ++k) {
                            float a = dist.at<float>(py - dy[k], px - dx[k]);
                            float c = dist.at<float>(py + dy[k], px + dx[k]);
                            double fall = 2.0 * b - a - c;
                            if (fall > bestFall) {
                                bestFall = fall;
                                peak = b + std::min(0.5, std::fabs(double(a) - c) / 2.0);
                            }
                        }
                        // The map measures to the centre of the nearest background pixel; the
                        // edge of the root lies half a pixel closer.
                        sum += peak - 0.5;
                        ++count;
                    }
                }
            }
        return true;
    };
    int const side = std::max(bin.cols, bin.rows);
    if (!measureTiles(160, 32))
        measureTiles(side, side);
    return count ? 2.0 * sum / count : 0.0;
}

int tipCount(cv::Mat const& skeleton)
{
    detail::PaddedImage img(occupied(binary(skeleton)));
    int tips = 0;
    for (size_t i = 0; i < img.data.size(); ++i)
        if (img.data[i] && detail::degree(img, static_cast<int>(i)) == 1)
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
    cv::Mat bin = binary(mask);
    return bin.empty() ? 0 : cv::boundingRect(bin).height;
}

int networkWidth(cv::Mat const& mask)
{
    cv::Mat bin = binary(mask);
    return bin.empty() ? 0 : cv::boundingRect(bin).width;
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
    double hull = convexArea(mask);
    return hull > 0 ? std::min(1.0, networkArea(mask) / hull) : 0.0;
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
        cv::Rect r = cv::boundingRect(bm) | cv::boundingRect(bs);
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
    t.solidity = t.convexArea > 0 ? std::min(1.0, t.area / t.convexArea) : 0.0;
    t.perimeter = perimeter(mask);
    return t;
}

Analysis analyse(cv::Mat const& image, AnalysisParams const& params)
{
    Analysis a;
    cv::Mat cropped = crop(image, params.cropRect);
    a.mask = segment(cropped, params.segmentation);
    a.skeleton = pruneSpurs(skeletonize(a.mask), params.minSpurLength);
    a.traits = measure(a.mask, a.skeleton);
    return a;
}

} // namespace roots
} // namespace xal
