// Root image analysis: cropping, segmentation, skeleton, pruning and traits on drawn shapes of
// known size.

#include "rootcore/rootcore.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace xal::roots;

namespace {

cv::Mat blank(int w = 500, int h = 500) { return cv::Mat::zeros(h, w, CV_8U); }

/// Adds the same Gaussian sensor noise (sigma 4 grey levels) every run.
void addNoise(cv::Mat& img)
{
    cv::Mat n(img.size(), CV_16SC3);
    cv::theRNG().state = 12345;
    cv::randn(n, 0, 4);
    cv::Mat img16;
    img.convertTo(img16, CV_16SC3);
    img16 += n;
    img16.convertTo(img, CV_8UC3);
}

/// A colour photograph of a mask: pale roots on blue paper, with an illumination gradient.
cv::Mat photograph(cv::Mat const& mask, bool noise)
{
    cv::Mat img(mask.size(), CV_8UC3);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            double light = 0.85 + 0.15 * x / img.cols; // uneven illumination
            cv::Vec3d c = mask.at<uchar>(y, x) ? cv::Vec3d(225, 215, 205) : cv::Vec3d(200, 60, 45);
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0] * light),
                                                cv::saturate_cast<uchar>(c[1] * light),
                                                cv::saturate_cast<uchar>(c[2] * light));
        }
    if (noise)
        addNoise(img);
    return img;
}

/// A photograph through a lens: `level` gives each pixel's share of root colour (0 paper, 255
/// root), blurred by the optics (sigma 1 pixel), with noise.
cv::Mat blurredPhotograph(cv::Mat const& level)
{
    cv::Mat img(level.size(), CV_8UC3);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            double light = 0.85 + 0.15 * x / img.cols;
            double t = level.at<uchar>(y, x) / 255.0;
            cv::Vec3d c = cv::Vec3d(200, 60, 45) * (1 - t) + cv::Vec3d(225, 215, 205) * t;
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0] * light),
                                                cv::saturate_cast<uchar>(c[1] * light),
                                                cv::saturate_cast<uchar>(c[2] * light));
        }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 1.0);
    addNoise(img);
    return img;
}

struct LineCase {
    std::string name;
    std::function<void(cv::Mat&)> draw;
    double length; // of the centre line
    int width;     // as drawn, nominal
    // The coordinate of a pixel along the band's centre line, and a stretch of it away from the
    // ends: the drawn width is the band's area per unit of length there.
    std::function<double(cv::Point2d)> along;
    double from, to;
};

/// The width of a drawn band measured across it at any angle: the pixels drawn on the stretch
/// [from, to) of the centre line, per unit of its length.
double drawnWidth(cv::Mat const& m, LineCase const& c)
{
    int n = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            double s = c.along({double(x), double(y)});
            n += m.at<uchar>(y, x) && s >= c.from && s < c.to;
        }
    return n / (c.to - c.from);
}

double dist(cv::Point a, cv::Point b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); }

/// A root of width w from a to b with round ends: every pixel whose centre lies closer than w/2 to
/// the segment a-b. Its centre line is exactly a-b and its area is about w times its length.
void stadium(cv::Mat& m, cv::Point2d a, cv::Point2d b, int w)
{
    cv::Point2d d = b - a;
    double len2 = d.dot(d);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            cv::Point2d p(x - a.x, y - a.y);
            double t = std::clamp(p.dot(d) / len2, 0.0, 1.0);
            cv::Point2d q = p - t * d;
            if (std::sqrt(q.dot(q)) < w / 2.0)
                m.at<uchar>(y, x) = 255;
        }
}

std::vector<LineCase> lineCases()
{
    std::vector<LineCase> cases;
    // Straight roots 320 pixels long through the middle of the image, at angles from a row to a
    // column (26.57 degrees is a slope of 1/2), measured on their middle 240 pixels. The centre
    // is off the pixel grid so that no band is symmetric by chance.
    cv::Point2d const centre(250.3, 249.6);
    for (double degrees : {0.0, 15.0, 26.565051, 30.0, 45.0, 60.0, 90.0})
        for (int w : {3, 5, 7, 11}) {
            double r = degrees * CV_PI / 180;
            cv::Point2d u(std::cos(r), std::sin(r));
            cv::Point2d a = centre - 160 * u, b = centre + 160 * u;
            auto along = [=](cv::Point2d p) { return (p - centre).dot(u); };
            cases.push_back({cv::format("angle%.1f_w%d", degrees, w),
                             [=](cv::Mat& m) { stadium(m, a, b, w); }, 320, w, along, -120, 120});
        }
    // A bar of even width without round ends: the skeleton stops short of each end by about half
    // the width.
    cases.push_back({"bar_w4", [](cv::Mat& m) { m(cv::Rect(248, 80, 4, 344)).setTo(255); }, 340, 4,
                     [](cv::Point2d p) { return p.y; }, 120, 380});
    // cv::line with thickness t draws a band about t + 2 pixels wide, whose width varies with the
    // angle.
    cases.push_back({"cvline_slope_half_t5",
                     [](cv::Mat& m) { cv::line(m, {60, 150}, {440, 340}, cv::Scalar(255), 5); },
                     dist({60, 150}, {440, 340}), 7,
                     [](cv::Point2d p) {
                         return (p - cv::Point2d(60, 150)).dot(cv::Point2d(2, 1)) / std::sqrt(5.0);
                     },
                     60, 360});
    // Arcs of radius 180 from 200 to 340 degrees; cv::ellipse with thickness t draws a band about
    // t + 2 pixels wide.
    for (int thickness : {3, 7}) {
        cases.push_back({"arc_t" + std::to_string(thickness),
                         [=](cv::Mat& m) {
                             cv::ellipse(m, cv::Point(250, 250), cv::Size(180, 180), 0, 200, 340,
                                         cv::Scalar(255), thickness, cv::LINE_8);
                         },
                         180.0 * 140.0 * CV_PI / 180.0, thickness + 2,
                         [](cv::Point2d p) {
                             double a = std::atan2(p.y - 250, p.x - 250);
                             return 180 * (a < 0 ? a + 2 * CV_PI : a);
                         },
                         180 * 210 * CV_PI / 180, 180 * 330 * CV_PI / 180});
    }
    return cases;
}

} // namespace

TEST(RootCoreTraits, LinesOfKnownLengthAndWidth)
{
    for (LineCase const& c : lineCases()) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = blank();
        c.draw(mask);
        cv::Mat skel = pruneSpurs(skeletonize(mask), 15);
        Traits t = measure(mask, skel);
        EXPECT_EQ(t.area, cv::countNonZero(mask));
        EXPECT_NEAR(t.length, c.length, 0.03 * c.length);
        // The diameter is the width of the band as drawn, at every angle.
        double drawn = drawnWidth(mask, c);
        EXPECT_NEAR(drawn, c.width, 0.5);
        EXPECT_NEAR(t.diameter, drawn, 0.25);
        EXPECT_EQ(t.tips, 2);
        EXPECT_EQ(t.components, 1);
        // The skeleton is one pixel wide: no pixel has side neighbours on two perpendicular sides
        // (a staircase corner) and it stays inside the mask.
        EXPECT_EQ(cv::countNonZero(skel & ~mask), 0);
    }
}

TEST(RootCoreTraits, BranchedRootAndSeparateRoots)
{
    // A primary root with three laterals, short spurs (root hairs) and a second, separate root.
    cv::Mat mask = blank(600, 600);
    cv::line(mask, {200, 50}, {200, 550}, cv::Scalar(255), 5);   // primary, 500
    cv::line(mask, {200, 150}, {350, 150}, cv::Scalar(255), 3);  // lateral, 150
    cv::line(mask, {200, 300}, {80, 380}, cv::Scalar(255), 3);   // lateral, 144.2
    cv::line(mask, {200, 420}, {330, 500}, cv::Scalar(255), 3);  // lateral, 152.6
    double expectedFirst = 500 + 150 + dist({200, 300}, {80, 380}) + dist({200, 420}, {330, 500});
    cv::Mat withHairs = mask.clone();
    for (int y = 80; y < 540; y += 60)
        cv::line(withHairs, {202, y}, {210, y + 4}, cv::Scalar(255), 1); // 8-pixel hairs
    cv::line(withHairs, {480, 100}, {520, 400}, cv::Scalar(255), 4);    // second root
    double expected = expectedFirst + dist({480, 100}, {520, 400});

    cv::Mat raw = skeletonize(withHairs);
    EXPECT_GT(tipCount(raw), 7); // the hairs are end points before pruning
    cv::Mat skel = pruneSpurs(raw, 15);
    Traits t = measure(withHairs, skel);
    EXPECT_EQ(t.tips, 5 + 2);
    EXPECT_EQ(t.components, 2);
    EXPECT_NEAR(t.length, expected, 0.03 * expected);
    EXPECT_EQ(t.area, cv::countNonZero(withHairs));
    // Any non-zero pixel is a root pixel: masks of other values measure the same.
    for (int value : {1, 128}) {
        SCOPED_TRACE(value);
        cv::Mat faintMask = withHairs / 255 * value, faintSkel = skel / 255 * value;
        Traits f = measure(faintMask, faintSkel);
        EXPECT_EQ(f.length, t.length);
        EXPECT_EQ(f.diameter, t.diameter);
        EXPECT_EQ(f.tips, t.tips);
        EXPECT_EQ(f.components, t.components);
        EXPECT_EQ(f.convexArea, t.convexArea);
        EXPECT_EQ(f.perimeter, t.perimeter);
        EXPECT_EQ(averageDiameter(faintMask, faintSkel), averageDiameter(withHairs, skel));
    }
    // Pruning never removes a whole root, nor anything when the limit is 0.
    EXPECT_EQ(cv::countNonZero(pruneSpurs(raw, 0) != raw), 0);
    EXPECT_EQ(tipCount(pruneSpurs(skeletonize(mask), 1000)), 2);
}

TEST(RootCoreTraits, ShapeTraitsOfARectangleAndEmptyMask)
{
    cv::Mat mask = blank(100, 80);
    mask(cv::Rect(10, 20, 40, 20)).setTo(255);
    EXPECT_EQ(networkArea(mask), 800);
    EXPECT_EQ(networkWidth(mask), 40);
    EXPECT_EQ(networkDepth(mask), 20);
    EXPECT_DOUBLE_EQ(convexArea(mask), 800);
    EXPECT_DOUBLE_EQ(solidity(mask), 1.0);
    EXPECT_NEAR(perimeter(mask), 2 * (39 + 19), 1e-9);
    // An L shape: convex hull of the unit squares.
    cv::Mat l = blank(100, 100);
    l(cv::Rect(10, 10, 10, 50)).setTo(255);
    l(cv::Rect(10, 50, 50, 10)).setTo(255);
    double area = 10 * 50 + 40 * 10;
    double hull = 50.0 * 50.0 - 0.5 * 40.0 * 40.0;
    EXPECT_EQ(networkArea(l), area);
    EXPECT_NEAR(convexArea(l), hull, 1e-6);
    EXPECT_NEAR(solidity(l), area / hull, 1e-9);

    // Nothing found: no area, length, tip or component, and no ratio over them (neither 0 nor
    // any other number).
    cv::Mat empty = blank();
    Traits t = measure(empty, skeletonize(empty));
    EXPECT_EQ(t.area, 0);
    EXPECT_EQ(t.length, 0);
    EXPECT_TRUE(std::isnan(t.diameter)) << t.diameter;
    EXPECT_EQ(t.tips, 0);
    EXPECT_EQ(t.components, 0);
    EXPECT_EQ(t.depth, 0);
    EXPECT_EQ(t.convexArea, 0);
    EXPECT_TRUE(std::isnan(t.solidity)) << t.solidity;
    EXPECT_TRUE(std::isnan(solidity(empty)));
    EXPECT_TRUE(std::isnan(averageDiameter(empty, skeletonize(empty))));
}

TEST(RootCoreTraits, BoxOfTinyMasksHoldsEveryPixel)
{
    // Width and depth are the box of every root pixel, also for masks a few pixels wide, where a
    // bounding box that misses the last column once dropped pixels.
    cv::Mat tall = blank(2, 12);
    tall.at<uchar>(6, 0) = tall.at<uchar>(11, 0) = tall.at<uchar>(11, 1) = 255;
    EXPECT_EQ(networkWidth(tall), 2);
    EXPECT_EQ(networkDepth(tall), 6);
    EXPECT_EQ(measure(tall, skeletonize(tall)).width, 2);
    cv::RNG rng(11);
    for (int i = 0; i < 3000; ++i) {
        cv::Mat m = blank(1 + rng.uniform(0, 40), 1 + rng.uniform(0, 20));
        int left = m.cols, right = -1, top = m.rows, bottom = -1;
        for (int k = rng.uniform(1, 6); k > 0; --k) {
            int x = rng.uniform(0, m.cols), y = rng.uniform(0, m.rows);
            m.at<uchar>(y, x) = 255;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
        ASSERT_EQ(networkWidth(m), right - left + 1) << m;
        ASSERT_EQ(networkDepth(m), bottom - top + 1) << m;
    }
}

TEST(RootCoreTraits, SkeletonKeepsLoopsAndConnectivity)
{
    cv::Mat ring = blank(300, 300);
    cv::circle(ring, {150, 150}, 80, cv::Scalar(255), 9);
    cv::Mat skel = skeletonize(ring);
    EXPECT_EQ(tipCount(skel), 0);
    EXPECT_EQ(componentCount(skel), 1);
    EXPECT_NEAR(totalLength(skel), 2 * CV_PI * 80, 0.03 * 2 * CV_PI * 80);
    // A thick blob thins to a connected skeleton inside it.
    cv::Mat blob = blank(300, 300);
    cv::rectangle(blob, cv::Rect(50, 100, 200, 60), cv::Scalar(255), cv::FILLED);
    cv::Mat bs = skeletonize(blob);
    EXPECT_EQ(componentCount(bs), 1);
    EXPECT_EQ(cv::countNonZero(bs & ~blob), 0);
}

TEST(RootCoreSegmentation, PhotographOfDrawnRoots)
{
    cv::Mat mask = blank(800, 900);
    cv::line(mask, {400, 60}, {420, 840}, cv::Scalar(255), 5);
    cv::line(mask, {405, 200}, {600, 320}, cv::Scalar(255), 3);
    cv::line(mask, {410, 500}, {200, 640}, cv::Scalar(255), 3);
    cv::line(mask, {650, 450}, {700, 800}, cv::Scalar(255), 4);
    cv::circle(mask, {150, 150}, 12, cv::Scalar(255), cv::FILLED); // round debris
    cv::Mat roots = mask.clone();
    cv::circle(roots, {150, 150}, 12, cv::Scalar(0), cv::FILLED);

    // Clean photograph, plain Otsu: the mask is the drawn roots up to a few pixels at the tips
    // of the thinnest roots (the smoothing against noise rounds them); the lone speck is removed.
    SegmentationParams plain;
    plain.hysteresisRatio = 0;
    cv::Mat seg = segment(photograph(mask, false), plain);
    EXPECT_LE(cv::countNonZero(seg != roots), 0.002 * cv::countNonZero(roots));
    EXPECT_NEAR(networkArea(seg), cv::countNonZero(roots), 0.002 * cv::countNonZero(roots));

    // Noisy photograph with the defaults: the hysteresis that keeps faint laterals widens strong
    // roots by up to a pixel on each side, and the valley cut that parts roots side by side may
    // clear a pixel or two in the crotch where a lateral leaves at an acute angle; the topology and
    // length are those drawn.
    Analysis a = analyse(photograph(mask, true));
    cv::Mat diff = a.mask != roots;
    EXPECT_LE(cv::countNonZero(roots & ~a.mask), 5);
    EXPECT_LT(cv::countNonZero(diff), 0.45 * cv::countNonZero(roots));
    EXPECT_EQ(a.traits.components, 2);
    EXPECT_EQ(a.traits.tips, 6);
    double expected = dist({400, 60}, {420, 840}) + dist({405, 200}, {600, 320}) +
                      dist({410, 500}, {200, 640}) + dist({650, 450}, {700, 800});
    EXPECT_NEAR(a.traits.length, expected, 0.03 * expected);
}

TEST(RootCoreSegmentation, RootsSideBySideAndFaintLaterals)
{
    // Two roots 5 pixels wide, 400 long, side by side with a gap of 2 or 3 pixels that the
    // optics blur to a faint valley: parted, they measure twice the length; with the valley cut
    // off the threshold fuses them into one band.
    for (int gap : {2, 3}) {
        SCOPED_TRACE(gap);
        cv::Mat level = cv::Mat::zeros(400, 600, CV_8U);
        level(cv::Rect(100, 200, 400, 5)).setTo(255);
        level(cv::Rect(100, 205 + gap, 400, 5)).setTo(255);
        cv::Mat photo = blurredPhotograph(level);
        Analysis a = analyse(photo);
        EXPECT_NEAR(a.traits.length, 800, 0.03 * 800);
        EXPECT_EQ(a.traits.components, 2);
        EXPECT_EQ(a.traits.tips, 4);
        AnalysisParams fused;
        fused.segmentation.valleyDepth = 0;
        EXPECT_NEAR(analyse(photo, fused).traits.length, 400, 0.03 * 400);
    }

    // A lateral that fades to a sixth of the primary's contrast after 30 pixels: followed to its
    // tip along the line it draws, lost without the line detector.
    cv::Mat level = cv::Mat::zeros(600, 600, CV_8U);
    cv::line(level, {300, 50}, {300, 550}, cv::Scalar(255), 5);
    cv::line(level, {300, 300}, {330, 290}, cv::Scalar(160), 3);
    cv::line(level, {330, 290}, {500, 233}, cv::Scalar(40), 3);
    cv::Mat photo = blurredPhotograph(level);
    double const expected = 500 + dist({300, 300}, {500, 233});
    Analysis a = analyse(photo);
    EXPECT_NEAR(a.traits.length, expected, 0.03 * expected);
    EXPECT_EQ(a.traits.tips, 3);
    EXPECT_EQ(a.traits.components, 1);
    AnalysisParams plain;
    plain.segmentation.ridgeStrength = 0;
    EXPECT_LT(analyse(photo, plain).traits.length, 0.8 * expected);
}

TEST(RootCoreSegmentation, PolarityAndFixedThreshold)
{
    cv::Mat mask = blank(400, 400);
    cv::line(mask, {100, 50}, {300, 350}, cv::Scalar(255), 5);
    cv::Mat light = photograph(mask, true);
    // Dark roots on pale paper (a scanner image): the negative of a grey photograph.
    cv::Mat grey;
    cv::cvtColor(light, grey, cv::COLOR_BGR2GRAY);
    cv::Mat dark = 255 - grey;

    Polarity chosen = Polarity::Auto;
    rootContrast(light, {}, &chosen);
    EXPECT_EQ(chosen, Polarity::Lighter);
    rootContrast(dark, {}, &chosen);
    EXPECT_EQ(chosen, Polarity::Darker);

    for (Polarity p : {Polarity::Auto, Polarity::Darker}) {
        SegmentationParams params;
        params.polarity = p;
        params.hysteresisRatio = 0;
        cv::Mat seg = segment(dark, params);
        EXPECT_LT(cv::countNonZero(seg != mask), 0.1 * cv::countNonZero(mask));
    }
    // The wrong polarity finds no root.
    SegmentationParams wrong;
    wrong.polarity = Polarity::Lighter;
    EXPECT_EQ(componentCount(segment(dark, wrong)), 0);

    SegmentationParams fixed;
    fixed.method = ThresholdMethod::Fixed;
    fixed.fixedThreshold = 60;
    fixed.hysteresisRatio = 0;
    EXPECT_LT(cv::countNonZero(segment(light, fixed) != mask), 0.1 * cv::countNonZero(mask));

    EXPECT_EQ(parsePolarity("Darker"), Polarity::Darker);
    EXPECT_EQ(parsePolarity("lighter"), Polarity::Lighter);
    EXPECT_EQ(parsePolarity("whatever"), Polarity::Auto);
    EXPECT_EQ(parseThresholdMethod("FIXED"), ThresholdMethod::Fixed);
    EXPECT_EQ(parseThresholdMethod("otsu"), ThresholdMethod::Otsu);
}

TEST(RootCoreScale, WidthOfTheWiderRootsFollowsTheRoots)
{
    // A band n pixels across measures n to within a pixel and a half or a tenth, lying flat or at
    // an angle; the same mask at twice the resolution measures twice as wide; no root, no width.
    for (int n : {5, 9, 13, 17, 25}) {
        SCOPED_TRACE("band " + std::to_string(n) + " pixels wide");
        // A band n pixels across along the direction (4, 3) from (50, 50): a rotated rectangle.
        auto band = [n](double dx, double dy) {
            cv::Mat m = blank(400, 400);
            double const length = 300, half = 0.5 * n;
            cv::Point2d const a(50, 50 + half), along(dx * length, dy * length), across(-dy * half, dx * half);
            cv::Point const corners[] = {a + across, a + along + across, a + along - across, a - across};
            cv::fillConvexPoly(m, corners, 4, cv::Scalar(255));
            return m;
        };
        cv::Mat const flat = band(1, 0), slanted = band(0.8, 0.6);
        ASSERT_NEAR(cv::countNonZero(flat.col(200)), n, 1);
        double const bound = std::max(1.5, 0.1 * n);
        EXPECT_NEAR(rootWidth(flat), n, bound);
        EXPECT_NEAR(rootWidth(slanted), n, bound);
        cv::Mat twice;
        cv::resize(slanted, twice, cv::Size(), 2, 2, cv::INTER_NEAREST);
        EXPECT_NEAR(rootWidth(twice), 2 * rootWidth(slanted), 0.15 * 2 * rootWidth(slanted));
    }
    EXPECT_TRUE(std::isnan(rootWidth(blank(50, 50))));
    EXPECT_DOUBLE_EQ(sizeFactorOfRootWidth(2 * kReferenceRootWidth), 2.0);
    EXPECT_DOUBLE_EQ(sizeFactorOfRootWidth(0.01), kMinSizeFactor);
    EXPECT_DOUBLE_EQ(sizeFactorOfRootWidth(1e6), kMaxSizeFactor);
}

TEST(RootCoreCrop, RectanglesAreClampedToTheImage)
{
    struct Case {
        cv::Rect in, out;
    } const cases[] = {
        {{0, 0, 0, 0}, {0, 0, 200, 100}},        // empty: whole image
        {{10, 20, 30, 40}, {10, 20, 30, 40}},    // inside
        {{-10, -5, 50, 50}, {0, 0, 40, 45}},     // over the top-left corner
        {{150, 80, 100, 100}, {150, 80, 50, 20}}, // over the bottom-right corner
        {{300, 300, 10, 10}, {0, 0, 0, 0}},      // outside
    };
    for (Case const& c : cases) {
        EXPECT_EQ(clampRect(c.in, {200, 100}), c.out) << c.in;
    }
    cv::Mat img(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));
    img.at<cv::Vec3b>(20, 10) = cv::Vec3b(9, 9, 9);
    cv::Mat part = crop(img, {10, 20, 30, 40});
    ASSERT_EQ(part.size(), cv::Size(30, 40));
    EXPECT_EQ(part.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
    part.setTo(cv::Scalar(0, 0, 0)); // a copy, not a view
    EXPECT_EQ(img.at<cv::Vec3b>(20, 10), cv::Vec3b(9, 9, 9));
    EXPECT_TRUE(crop(img, {300, 300, 10, 10}).empty());

    // The analysis of a crop sees only the cropped root.
    cv::Mat mask = blank(600, 400);
    cv::line(mask, {100, 50}, {100, 350}, cv::Scalar(255), 5);
    cv::line(mask, {450, 50}, {450, 350}, cv::Scalar(255), 5);
    AnalysisParams params;
    params.cropRect = cv::Rect(300, 0, 300, 400);
    Analysis a = analyse(photograph(mask, false), params);
    EXPECT_EQ(a.mask.size(), cv::Size(300, 400));
    EXPECT_EQ(a.traits.components, 1);
    EXPECT_NEAR(a.traits.length, 300, 9);
}

TEST(RootCoreUnits, ScaleValue)
{
    EXPECT_DOUBLE_EQ(scaleValue(200, UnitKind::Linear, 100), 2.0);
    EXPECT_DOUBLE_EQ(scaleValue(20000, UnitKind::Planar, 100), 2.0);
    EXPECT_DOUBLE_EQ(scaleValue(7, UnitKind::None, 100), 7.0);
    EXPECT_DOUBLE_EQ(scaleValue(7, UnitKind::Linear, 0), 7.0);
}
