/*
 * Picks a unit suffix by scanning a fixed tag table in order. Builds a histogram in three passes:
 * the finite range, a widened range when it is degenerate, then each value's scaled offset,
 * clamped into 0..19.
 */
#include "outputsmath.h"

#include <cmath>

namespace PageDatasNS {

std::string unitSuffix(const std::set<std::string>& tags)
{
    const bool scaled = tags.count("scaled") != 0;
    // First match wins, in this order.
    static const struct {
        const char* tag;
        const char* centimetres;
        const char* pixels;
    } units[] = {{"linear", " cm", " px"},
                 {"invplanar", " cm^-2", " px^-2"},
                 {"volumetric", " cm^3", " px^3"},
                 {"planar", " cm^2", " px^2"}};
    // With several unit tags, the earlier row wins: "linear" over "planar".
    for (const auto& unit : units)
        if (tags.count(unit.tag))
            return scaled ? unit.centimetres : unit.pixels;
    return std::string();
}

Histogram makeHistogram(const std::vector<double>& values)
{
    Histogram h;
    std::vector<double> finite;
    finite.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    // With no finite values, lo stays 1e9, hi stays -1e9 and every count stays 0.
    for (double v : finite) {
        if (v < h.lo)
            h.lo = v;
        if (v > h.hi)
            h.hi = v;
    }
    // All values 5: hi becomes 5.5, width 0.5, and k = (5-5)*20/0.5 = 0, so every value lands in
    // bin 0.
    if (std::fabs(h.lo - h.hi) < 1e-5) {
        h.hi *= 1.1;
        if (h.hi == 0.0)
            h.hi = 1.0;
    }
    const double width = h.hi - h.lo;
    for (double v : finite) {
        double k = (v - h.lo) * Histogram::kBins / width;
        int bin = std::isfinite(k) ? static_cast<int>(k) : 0;
        // The maximum gives k exactly 20: with lo 0 and hi 10, v = 10 gives k = 20, which is
        // clamped to bin 19.
        if (bin >= Histogram::kBins)
            bin = Histogram::kBins - 1;
        if (bin < 0)
            bin = 0;
        ++h.counts[static_cast<size_t>(bin)];
    }
    return h;
}

} // namespace PageDatasNS
