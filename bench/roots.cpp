// Root analysis on real photographs: total root length against the hand-traced length of each
// image, time of the whole chain and peak memory.
//
//   bench_roots [image folder] [overlay folder]
//
// Without a folder (or with ""): the shared photograph set beside the repository when it is
// there, else the sample set in runtime/samples.
//
// BENCH_ROOTS_ONLY=<text> in the environment keeps the images whose name holds the text;
// BENCH_ROOTS_ZOOM="x,y,w,h" also writes, beside each overlay, that part of the photograph and of
// the overlay at full resolution.
//
// The folder holds JPEG photographs, each with an RSML file of the same name that traces every
// root as a polyline in pixels. With an overlay folder, a reduced picture of each result (mask in
// grey, skeleton in red, traces in green) is written there.

#include "benchutil.h"
#include "rsml.h"
#include "rootcore/rootcore.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void writeOverlay(std::string const& path, cv::Mat const& image, xal::roots::Analysis const& a,
                  std::vector<std::vector<cv::Point2d>> const& traces)
{
    cv::Mat out = image.clone();
    out.setTo(cv::Scalar(160, 160, 160), a.mask);
    for (auto const& line : traces) {
        std::vector<cv::Point> pts;
        for (auto const& p : line)
            pts.emplace_back(cvRound(p.x), cvRound(p.y));
        cv::polylines(out, pts, false, cv::Scalar(0, 200, 0), 1);
    }
    cv::Mat skel;
    cv::dilate(a.skeleton, skel, cv::Mat());
    out.setTo(cv::Scalar(0, 0, 255), skel);
    // BENCH_ROOTS_ZOOM="x,y,w,h" also writes that part of the image at full resolution.
    if (char const* zoom = std::getenv("BENCH_ROOTS_ZOOM")) {
        cv::Rect r;
        if (std::sscanf(zoom, "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height) == 4) {
            r &= cv::Rect(0, 0, out.cols, out.rows);
            if (!r.empty()) {
                cv::Mat part = image(r).clone();
                cv::Mat ov = out(r);
                cv::Mat both;
                cv::hconcat(part, ov, both);
                cv::imwrite(path.substr(0, path.size() - 4) + "_zoom.png", both);
            }
        }
    }
    cv::Mat small;
    int const width = 960;
    cv::resize(out, small, cv::Size(width, out.rows * width / out.cols), 0, 0, cv::INTER_AREA);
    cv::imwrite(path, small);
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 && argv[1][0] != '\0' ? argv[1] : xalbench::photographFolder();
    std::string overlays = argc > 2 ? argv[2] : "";
    cv::setNumThreads(1); // single-threaded timing

    std::vector<std::string> names = xalbench::jpegNames(folder);
    // BENCH_ROOTS_ONLY=<text> keeps the images whose name contains the text.
    if (char const* only = std::getenv("BENCH_ROOTS_ONLY")) {
        auto other = [only](std::string const& n) { return n.find(only) == std::string::npos; };
        names.erase(std::remove_if(names.begin(), names.end(), other), names.end());
    }
    if (names.empty()) {
        std::fprintf(stderr, "no JPEG images in %s\n", folder.c_str());
        return 1;
    }
    std::printf("%-14s %10s %10s %9s %6s %6s %8s %8s\n", "image", "computed", "traced", "error",
                "tips", "roots", "diam", "seconds");
    std::vector<double> errors, seconds;
    for (std::string const& name : names) {
        std::string base = folder + "/" + name;
        auto traces = xaltest::tracedRoots(base + ".rsml");
        double traced = 0;
        for (auto const& t : traces)
            traced += xaltest::polylineLength(t);

        auto t0 = std::chrono::steady_clock::now();
        cv::Mat image = cv::imread(base + ".jpg", cv::IMREAD_COLOR);
        xal::roots::Analysis a = xal::roots::analyseAtRootScale(image);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds.push_back(s);

        // A photograph without traced roots has nothing to compare with: no error of its own.
        char error[32] = "-";
        if (traced > 0) {
            double err = (a.traits.length - traced) / traced;
            errors.push_back(std::fabs(err));
            std::snprintf(error, sizeof error, "%+.1f%%", 100 * err);
        }
        std::printf("%-14s %10.0f %10.0f %9s %6d %6zu %8.2f %8.3f\n", name.c_str(), a.traits.length,
                    traced, error, a.traits.tips, traces.size(), a.traits.diameter, s);
        if (!overlays.empty())
            writeOverlay(overlays + "/" + name + ".png", image, a, traces);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (errors.empty())
        std::printf("median absolute length error: no traced roots\n");
    else
        std::printf("median absolute length error: %.1f%% (%zu traced of %zu images)\n",
                    100 * median(errors), errors.size(), names.size());
    std::printf("median time per image (decode + full chain, one thread): %.3f s\n", median(seconds));
    std::printf("peak memory (max RSS): %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
