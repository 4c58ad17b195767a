// Root analysis of the same photographs at several sizes: each photograph is reduced to 30%, 40%,
// 60% and 100% of its size and analysed; total root length and average diameter are given back at
// full size (divided by the reduction), with the length error against the hand-traced length at
// full size and the length kept at each size against the full-size one.
//
//   bench_roots_sizes [image folder] [mask folder]
//
// Without a folder (or with ""): the shared photograph set beside the repository when it is
// there, else the sample set in runtime/samples. BENCH_ROOTS_ONLY=<text> keeps the images whose
// name holds the text; BENCH_ROOTS_SIZES="0.3,0.5" replaces the list of sizes. With a mask folder,
// each mask is written there as <name>_<percent>.png.

#include "benchutil.h"
#include "rsml.h"
#include "rootcore/rootcore.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string folder = argc > 1 && argv[1][0] != '\0' ? argv[1] : xalbench::photographFolder();
    std::string masks = argc > 2 ? argv[2] : "";
    cv::setNumThreads(2);

    std::vector<double> sizes = {0.3, 0.4, 0.6, 1.0};
    if (char const* list = std::getenv("BENCH_ROOTS_SIZES")) {
        sizes.clear();
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ','))
            if (double s = std::atof(item.c_str()); s > 0 && s <= 1)
                sizes.push_back(s);
        std::sort(sizes.begin(), sizes.end());
    }
    std::vector<std::string> names = xalbench::jpegNames(folder);
    if (char const* only = std::getenv("BENCH_ROOTS_ONLY")) {
        auto other = [only](std::string const& n) { return n.find(only) == std::string::npos; };
        names.erase(std::remove_if(names.begin(), names.end(), other), names.end());
    }
    if (names.empty() || sizes.empty()) {
        std::fprintf(stderr, "no JPEG images in %s\n", folder.c_str());
        return 1;
    }
    std::printf("lengths and diameters in full-size pixels (value / size); 'kept' = length / length "
                "at the largest size\n");
    std::printf("%-12s %5s %9s %9s %7s %7s %6s %8s\n", "image", "size", "width", "length", "kept",
                "diam", "tips", "error");
    std::vector<std::vector<double>> kept(sizes.size());
    std::vector<double> errors;
    int empty = 0;
    for (std::string const& name : names) {
        std::string base = folder + "/" + name;
        double traced = xaltest::tracedLength(base + ".rsml");
        cv::Mat full = cv::imread(base + ".jpg", cv::IMREAD_COLOR);
        if (full.empty())
            continue;
        std::vector<xal::roots::Analysis> results(sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            cv::Mat image = full;
            if (sizes[i] < 1)
                cv::resize(full, image, cv::Size(), sizes[i], sizes[i], cv::INTER_AREA);
            results[i] = xal::roots::analyse(image, xal::roots::forPhotographSize({}, image.size()));
            if (!masks.empty())
                cv::imwrite(masks + "/" + name + "_" + std::to_string(std::lround(100 * sizes[i])) +
                                ".png",
                            results[i].mask);
        }
        double const reference = results.back().traits.length / sizes.back();
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto const& t = results[i].traits;
            double const s = sizes[i];
            double const length = t.length / s;
            double const ratio = reference > 0 ? length / reference : 0;
            kept[i].push_back(ratio);
            if (cv::countNonZero(results[i].mask) == 0)
                ++empty;
            char error[32] = "";
            if (s == 1.0 && traced > 0) {
                double err = (length - traced) / traced;
                errors.push_back(std::fabs(err));
                std::snprintf(error, sizeof error, "%+.1f%%", 100 * err);
            }
            std::printf("%-12s %4.0f%% %9d %9.0f %6.0f%% %7.2f %6d %8s\n", name.c_str(), 100 * s,
                        results[i].mask.cols, length, 100 * ratio, t.diameter / s, t.tips, error);
        }
    }
    std::printf("\n%5s %12s %12s %12s\n", "size", "worst kept", "median kept", "best kept");
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto v = kept[i];
        std::sort(v.begin(), v.end());
        std::printf("%4.0f%% %11.0f%% %11.0f%% %11.0f%%\n", 100 * sizes[i], 100 * v.front(),
                    100 * v[v.size() / 2], 100 * v.back());
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        size_t n = errors.size();
        double med = n % 2 ? errors[n / 2] : 0.5 * (errors[n / 2 - 1] + errors[n / 2]);
        std::printf("median absolute length error at full size: %.1f%% (%zu traced)\n", 100 * med, n);
    }
    std::printf("empty masks: %d\n", empty);
    return 0;
}
