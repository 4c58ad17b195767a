// Root analysis of the same photographs at several sizes: each photograph is resized to 30%, 40%,
// 60%, 100%, 150% and 200% of its size and analysed at its roots' scale; total root length,
// average diameter and tips are given back at full size (length and diameter divided by the
// size), with the length error against the hand-traced length at full size and the length kept at
// each size against the full-size one. Then a 1000 x 1000 piece of each full-size photograph
// (from 458, 700) is analysed as an image of its own and against the same rectangle of the
// full-size analysis's scale.
//
//   bench_roots_sizes [image folder] [mask folder]
//
// Without a folder (or with ""): the shared photograph set beside the repository when it is
// there, else the sample set in runtime/samples. BENCH_ROOTS_ONLY=<text> keeps the images whose
// name holds the text; BENCH_ROOTS_SIZES="0.3,0.5" replaces the list of sizes (1 is always
// added). With a mask folder, each mask is written there as <name>_<percent>.png.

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

    std::vector<double> sizes = {0.3, 0.4, 0.6, 1.0, 1.5, 2.0};
    if (char const* list = std::getenv("BENCH_ROOTS_SIZES")) {
        sizes.clear();
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ','))
            if (double s = std::atof(item.c_str()); s > 0 && s <= 4 && s != 1)
                sizes.push_back(s);
        sizes.push_back(1.0);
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
                "at full size; 'factor' = the size factor used / size\n");
    std::printf("%-12s %5s %9s %9s %7s %7s %6s %7s %8s\n", "image", "size", "width", "length", "kept",
                "diam", "tips", "factor", "error");
    size_t const fullIndex = static_cast<size_t>(std::find(sizes.begin(), sizes.end(), 1.0) - sizes.begin());
    std::vector<std::vector<double>> kept(sizes.size()), tipsKept(sizes.size()), diamKept(sizes.size());
    struct Piece {
        std::string name;
        xal::roots::Traits own, inside;
        double ownFactor = 0, insideFactor = 0;
    };
    std::vector<Piece> pieces;
    std::vector<double> errors;
    int empty = 0;
    for (std::string const& name : names) {
        std::string base = folder + "/" + name;
        double traced = xaltest::tracedLength(base + ".rsml");
        cv::Mat full = cv::imread(base + ".jpg", cv::IMREAD_COLOR);
        if (full.empty())
            continue;
        std::vector<xal::roots::Analysis> results(sizes.size());
        std::vector<double> factors(sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            cv::Mat image = full;
            if (sizes[i] != 1)
                cv::resize(full, image, cv::Size(), sizes[i], sizes[i],
                           sizes[i] < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
            results[i] = xal::roots::analyseAtRootScale(image, {}, 0, &factors[i]);
            if (!masks.empty())
                cv::imwrite(masks + "/" + name + "_" + std::to_string(std::lround(100 * sizes[i])) +
                                ".png",
                            results[i].mask);
        }
        auto const& atFull = results[fullIndex].traits;
        double const reference = atFull.length;
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto const& t = results[i].traits;
            double const s = sizes[i];
            double const length = t.length / s;
            double const ratio = reference > 0 ? length / reference : 0;
            kept[i].push_back(ratio);
            tipsKept[i].push_back(atFull.tips > 0 ? double(t.tips) / atFull.tips : 0);
            diamKept[i].push_back(atFull.diameter > 0 ? t.diameter / s / atFull.diameter : 0);
            if (cv::countNonZero(results[i].mask) == 0)
                ++empty;
            char error[32] = "";
            if (s == 1.0 && traced > 0) {
                double err = (length - traced) / traced;
                errors.push_back(std::fabs(err));
                std::snprintf(error, sizeof error, "%+.1f%%", 100 * err);
            }
            std::printf("%-12s %4.0f%% %9d %9.0f %6.0f%% %7.2f %6d %7.2f %8s\n", name.c_str(), 100 * s,
                        results[i].mask.cols, length, 100 * ratio, t.diameter / s, t.tips,
                        factors[i] / s, error);
        }
        // A piece cut from the full-size photograph, analysed as an image of its own, against the
        // same rectangle analysed at the whole photograph's scale.
        cv::Rect const rect = cv::Rect(458, 700, 1000, 1000) & cv::Rect(0, 0, full.cols, full.rows);
        Piece piece;
        piece.name = name;
        cv::Mat const cut = full(rect).clone();
        piece.own = xal::roots::analyseAtRootScale(cut, {}, 0, &piece.ownFactor).traits;
        piece.insideFactor = factors[fullIndex];
        xal::roots::AnalysisParams inside;
        inside.segmentation.sizeFactor = piece.insideFactor;
        inside.minSpurLength *= piece.insideFactor;
        piece.inside = xal::roots::analyse(cut, inside).traits;
        pieces.push_back(piece);
    }
    auto spread = [](std::vector<double> v, char const* label, double size) {
        std::sort(v.begin(), v.end());
        std::printf("%-9s %4.0f%% %11.2f %11.2f %11.2f\n", label, 100 * size, v.front(), v[v.size() / 2],
                    v.back());
    };
    std::printf("\n%-9s %5s %11s %11s %11s   (value scaled back / value at full size)\n", "trait", "size",
                "worst low", "median", "worst high");
    for (size_t i = 0; i < sizes.size(); ++i)
        spread(kept[i], "length", sizes[i]);
    for (size_t i = 0; i < sizes.size(); ++i)
        spread(tipsKept[i], "tips", sizes[i]);
    for (size_t i = 0; i < sizes.size(); ++i)
        spread(diamKept[i], "diameter", sizes[i]);
    std::printf("\n1000 x 1000 piece (458, 700) analysed as an image of its own / at its photograph's "
                "scale\n%-12s %7s %7s %9s %9s %6s %6s %7s %7s\n", "image", "factor", "whole", "length",
                "whole", "tips", "whole", "diam", "whole");
    for (Piece const& p : pieces)
        std::printf("%-12s %7.2f %7.2f %9.0f %9.0f %6d %6d %7.2f %7.2f\n", p.name.c_str(), p.ownFactor,
                    p.insideFactor, p.own.length, p.inside.length, p.own.tips, p.inside.tips,
                    p.own.diameter, p.inside.diameter);
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        size_t n = errors.size();
        double med = n % 2 ? errors[n / 2] : 0.5 * (errors[n / 2 - 1] + errors[n / 2]);
        std::printf("median absolute length error at full size: %.1f%% (%zu traced)\n", 100 * med, n);
    }
    std::printf("empty masks: %d\n", empty);
    return 0;
}
