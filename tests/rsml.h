#ifndef XAL_TESTS_RSML_H
#define XAL_TESTS_RSML_H

// Hand-traced roots from RSML files (the photographs' ground truth): every root is a polyline of
// points in pixel coordinates. Used by the tests and the benchmarks.

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

namespace xaltest {

/// The traced polylines of an RSML file (every polyline element, at any depth); none when the
/// file cannot be read.
inline std::vector<std::vector<cv::Point2d>> tracedRoots(std::string const& path)
{
    std::vector<std::vector<cv::Point2d>> roots;
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return roots;
    for (pugi::xpath_node const& n : doc.select_nodes("//polyline")) {
        std::vector<cv::Point2d> line;
        for (pugi::xml_node p : n.node().children("point"))
            line.emplace_back(p.attribute("x").as_double(), p.attribute("y").as_double());
        roots.push_back(std::move(line));
    }
    return roots;
}

inline double polylineLength(std::vector<cv::Point2d> const& line)
{
    double l = 0;
    for (size_t i = 1; i < line.size(); ++i)
        l += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return l;
}

/// The total traced root length of an RSML file, in pixels.
inline double tracedLength(std::string const& path)
{
    double total = 0;
    for (auto const& line : tracedRoots(path))
        total += polylineLength(line);
    return total;
}

} // namespace xaltest

#endif
