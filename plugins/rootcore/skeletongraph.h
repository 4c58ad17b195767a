#ifndef XAL_ROOTCORE_SKELETONGRAPH_H
#define XAL_ROOTCORE_SKELETONGRAPH_H

// Internal: the pixel graph of a skeleton and its branches.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <vector>

namespace xal {
namespace roots {
namespace detail {

/// The first position from `x` (up to `end`) whose byte is not zero, or `end`. Runs of zeros,
/// which make up most of a mask, are skipped eight bytes at a time.
inline int nextNonZero(uint8_t const* row, int x, int end)
{
    while (x + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, row + x, sizeof word);
        if (word != 0)
            break;
        x += 8;
    }
    while (x < end && row[x] == 0)
        ++x;
    return x;
}

/// The last position before `end` (down to `begin`) whose byte is not zero, or `begin` - 1.
inline int lastNonZero(uint8_t const* row, int begin, int end)
{
    int x = end;
    while (x - 8 >= begin) {
        uint64_t word;
        std::memcpy(&word, row + x - 8, sizeof word);
        if (word != 0)
            break;
        x -= 8;
    }
    while (x > begin && row[x - 1] == 0)
        --x;
    return x - 1;
}

/// cv::boundingRect of an 8-bit, one-channel image (the box of its non-zero pixels; all zero
/// gives an empty rectangle at the origin), found by skipping the zero bytes in words.
inline cv::Rect nonZeroBox(cv::Mat const& img)
{
    if (img.type() != CV_8UC1)
        return cv::boundingRect(img);
    int top = -1, bottom = -1, left = img.cols, right = -1;
    for (int y = 0; y < img.rows; ++y) {
        uint8_t const* row = img.ptr<uint8_t>(y);
        int const first = nextNonZero(row, 0, img.cols);
        if (first == img.cols)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        left = std::min(left, first);
        // Only what lies beyond the columns already covered can widen the box.
        right = std::max(right, lastNonZero(row, std::max(first, right + 1), img.cols));
    }
    if (top < 0)
        return cv::Rect();
    return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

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
    // The image holds 0 or 1: the bits are the bytes themselves.
    uint8_t const* p = img.data.data() + i;
    int const c = img.cols;
    return p[-c] | p[-c + 1] << 1 | p[1] << 2 | p[c + 1] << 3 | p[c] << 4 | p[c - 1] << 5 | p[-1] << 6
           | p[-c - 1] << 7;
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
