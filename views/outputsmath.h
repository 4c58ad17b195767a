#pragma once
// Arithmetic behind the outputs page: the unit a computed value is shown with, and the 20-bin
// histogram of the distribution graph. Pure functions, no widgets, no kernel objects.

#include <array>
#include <set>
#include <string>
#include <vector>

namespace PageDatasNS {

// The suffix appended to a computed value in the value table, from its metadata tags: centimetres
// with "scaled", pixels without it (" cm" or " px", " cm^2" or " px^2", ...); nothing for a value
// without a unit tag (a count, a ratio).
std::string unitSuffix(const std::set<std::string>& tags);

// The distribution of one feature's values: 20 equal-width bins between lo and hi.
struct Histogram
{
    static constexpr int kBins = 20;
    double lo = 1e9;
    double hi = -1e9;
    std::array<int, kBins> counts{};

    // The lower boundary of bin i (i = 20 gives the upper end of the last bin).
    double boundary(int i) const { return lo + (hi - lo) * i / kBins; }
};

// Bins the values. Non-finite values are skipped. When all values are equal the upper end is
// stretched by 10% (and set to 1 when that leaves it 0), so that every value falls into bin 0;
// the largest value falls into the last bin.
Histogram makeHistogram(const std::vector<double>& values);

} // namespace PageDatasNS
