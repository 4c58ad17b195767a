#ifndef XAL_ROOTCORE_SKELETONGRAPH_H
#define XAL_ROOTCORE_SKELETONGRAPH_H

// Internal: the pixel graph of a skeleton and its branches.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace xal {
namespace roots {
namespace detail {

/// A skeleton copied into a 0/1 image with a one-pixel empty frame, so that every pixel of the
/// skeleton has eight neighbours in memory. Pixels are addressed by their index in `data`.
struct PaddedImage {
    int cols = 0, rows = 0; // padded size
    std::vector<uint8_t> data;
    int offsets[8] = {};    // N, NE, E, SE, S, SW, W, NW

    explicit PaddedImage(cv::Mat const& mask);
    cv::Mat toMat() const; // back to an unpadded 0/255 image
    cv::Point point(int index) const { return {index % cols - 1, index / cols - 1}; }
};

/// The neighbour code of pixel `i`: bit k set when neighbour k (N, NE, E, SE, S, SW, W, NW) is on.
inline int neighbourCode(PaddedImage const& img, int i)
{
    uint8_t const* p = img.data.data();
    int code = 0;
    for (int k = 0; k < 8; ++k)
        code |= (p[i + img.offsets[k]] ? 1 : 0) << k;
    return code;
}

/// Graph links of a neighbour code: side neighbours always, diagonal neighbours only when neither
/// side neighbour they share with the centre is on. Bit k set = linked to neighbour k.
inline int graphLinks(int code)
{
    int links = code & 0x55; // N, E, S, W
    for (int k = 1; k < 8; k += 2) {
        int before = (k + 7) & 7, after = (k + 1) & 7;
        if ((code >> k & 1) && !(code >> before & 1) && !(code >> after & 1))
            links |= 1 << k;
    }
    return links;
}

inline int popcount8(int v)
{
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

/// A branch: a chain of pixels between two nodes (pixels whose degree is not 2), both included,
/// or a closed loop of degree-2 pixels (first pixel repeated at the end).
struct Branch {
    std::vector<int> pixels;
    bool loop = false;
};

/// Every branch of the skeleton, each once. Node-to-node links of one step are branches of two
/// pixels.
std::vector<Branch> branches(PaddedImage const& img);

/// Degree of pixel `i` in the graph (number of links).
inline int degree(PaddedImage const& img, int i) { return popcount8(graphLinks(neighbourCode(img, i))); }

/// Length of a chain of pixels measured along a polyline through every `step`-th pixel.
double chainLength(PaddedImage const& img, std::vector<int> const& pixels, int step);

} // namespace detail
} // namespace roots
} // namespace xal

#endif // XAL_ROOTCORE_SKELETONGRAPH_H
