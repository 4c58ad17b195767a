// Skeleton of a root mask: thinning, the skeleton's pixel graph and spur pruning.

#include "rootcore/rootcore.h"
#include "rootcore/skeletongraph.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace xal {
namespace roots {
namespace detail {

// Copies the mask into the interior of a zero frame one pixel wide. Any non-zero byte becomes 1.
// An empty mask gives a 2x2 image of zeros.
PaddedImage::PaddedImage(cv::Mat const& mask)
    : cols(mask.cols + 2), rows(mask.rows + 2), data(static_cast<size_t>(cols) * rows, 0)
{
    CV_Assert(mask.empty() || mask.type() == CV_8UC1);
    // The eight neighbour steps, N, NE, E, SE, S, SW, W, NW, are index deltas in the padded
    // row-major layout. For example, with cols = 12, N is -12, NE is -11 and W is -1.
    int const o[8] = {-cols, -cols + 1, 1, cols + 1, cols, cols - 1, -1, -cols - 1};
    std::copy(o, o + 8, offsets);
    for (int y = 0; y < mask.rows; ++y) {
        uchar const* in = mask.ptr<uchar>(y);
        // Mask row y lands in padded row y + 1, starting at column 1, so the frame stays zero.
        uint8_t* out = data.data() + static_cast<size_t>(y + 1) * cols + 1;
        for (int x = 0; x < mask.cols; ++x)
            out[x] = in[x] ? 1 : 0;
    }
}

// Drops the frame and maps 0/1 back to 0/255.
cv::Mat PaddedImage::toMat() const
{
    cv::Mat out(std::max(0, rows - 2), std::max(0, cols - 2), CV_8U);
    for (int y = 0; y < out.rows; ++y) {
        uint8_t const* in = data.data() + static_cast<size_t>(y + 1) * cols + 1;
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < out.cols; ++x)
            o[x] = in[x] ? 255 : 0;
    }
    return out;
}

// First records every on pixel and its graph links, so that off pixels keep zero links. Nodes are
// then the on pixels whose degree is not 2: tips, junctions and isolated pixels. Chains are walked
// out from each node, and the degree-2 pixels left unvisited afterwards can only lie on closed
// loops.
std::vector<Branch> branches(PaddedImage const& img)
{
    std::vector<Branch> result;
    int const size = static_cast<int>(img.data.size());
    std::vector<uint8_t> links(static_cast<size_t>(size), 0);
    std::vector<bool> visited(static_cast<size_t>(size), false);
    std::vector<int> pixels;
    uint8_t const* data = img.data.data();
    for (int i = nextNonZero(data, 0, size); i < size; i = nextNonZero(data, i + 1, size)) {
        pixels.push_back(i);
        links[i] = static_cast<uint8_t>(graphLinks(neighbourCode(img, i)));
    }
    auto isNode = [&](int i) { return popcount8(links[i]) != 2; };
    // The linked neighbour of `cur` that is not `prev` (-1 when there is none).
    auto nextAlong = [&](int cur, int prev) {
        // Because links are symmetric, a degree-2 pixel has exactly one linked neighbour besides
        // the one the walk came from.
        for (int j = 0; j < 8; ++j)
            if (links[cur] >> j & 1) {
                int cand = cur + img.offsets[j];
                if (cand != prev)
                    return cand;
            }
        return -1;
    };
    // From `from` (a node) through its neighbour in direction k, along degree-2 pixels.
    auto walk = [&](int from, int k) {
        Branch b;
        b.pixels.push_back(from);
        int prev = from, cur = from + img.offsets[k];
        // The walk stops at a node or at an already walked pixel, and that end pixel is appended
        // too. For node A, chain p, q and node B, the branch is [A, p, q, B]. When B is reached
        // later, q is visited, so the chain is not walked again.
        while (!isNode(cur) && !visited[cur]) {
            visited[cur] = true;
            b.pixels.push_back(cur);
            int next = nextAlong(cur, prev);
            prev = cur;
            cur = next;
        }
        b.pixels.push_back(cur);
        return b;
    };
    for (int i : pixels) {
        if (!isNode(i))
            continue;
        for (int k = 0; k < 8; ++k) {
            if (!(links[i] >> k & 1))
                continue;
            int m = i + img.offsets[k];
            if (isNode(m)) {
                // A direct node-to-node link is seen from both ends, so only the smaller index
                // records it.
                if (i < m)
                    result.push_back(Branch{{i, m}, false});
            } else if (!visited[m]) {
                result.push_back(walk(i, k));
            }
        }
    }
    // Closed loops without any node.
    for (int i : pixels) {
        if (visited[i] || isNode(i))
            continue;
        Branch b;
        b.loop = true;
        // Starting with prev = -1 lets nextAlong take either direction. The loop ends on returning
        // to i, and i is then repeated at the end of the branch.
        int prev = -1, cur = i;
        do {
            visited[cur] = true;
            b.pixels.push_back(cur);
            int next = nextAlong(cur, prev);
            prev = cur;
            cur = next;
        } while (cur != i && cur >= 0 && !visited[cur]);
        b.pixels.push_back(i);
        result.push_back(std::move(b));
    }
    return result;
}

// Sums straight distances between every step-th pixel and the last one. For a horizontal chain of
// 20 pixels with step 8, the samples are at indices 0, 8, 16 and 19, which gives 8 + 8 + 3 = 19.
// Chains shorter than two pixels have length 0, and a step below 1 is taken as 1.
double chainLength(PaddedImage const& img, std::vector<int> const& pixels, int step)
{
    if (pixels.size() < 2)
        return 0;
    step = std::max(1, step);
    double length = 0;
    size_t const last = pixels.size() - 1;
    cv::Point prev = img.point(pixels[0]);
    for (size_t i = static_cast<size_t>(step); ; i += static_cast<size_t>(step)) {
        // Clamping to the last index makes sure the final pixel is always a sample, which ends the
        // loop.
        size_t j = std::min(i, last);
        cv::Point p = img.point(pixels[j]);
        length += std::hypot(double(p.x - prev.x), double(p.y - prev.y));
        prev = p;
        if (j == last)
            break;
    }
    return length;
}

namespace {

// Guo-Hall thinning tables: entry = 1 when a pixel with that neighbour code is deleted in the
// given sub-iteration.
struct ThinningTables {
    uint8_t del[2][256];
    uint8_t stair[256]; // redundant corner pixels of an otherwise thin skeleton
    ThinningTables()
    {
        for (int code = 0; code < 256; ++code) {
            auto p = [code](int k) { return (code >> k) & 1; };
            // Bit k of the code maps to p2..p9, clockwise from N, so p2 = N, p4 = E, p6 = S and p8
            // = W.
            int p2 = p(0), p3 = p(1), p4 = p(2), p5 = p(3), p6 = p(4), p7 = p(5), p8 = p(6), p9 = p(7);
            int c = ((!p2) & (p3 | p4)) + ((!p4) & (p5 | p6)) + ((!p6) & (p7 | p8)) + ((!p8) & (p9 | p2));
            int n1 = (p9 | p2) + (p3 | p4) + (p5 | p6) + (p7 | p8);
            int n2 = (p2 | p3) + (p4 | p5) + (p6 | p7) + (p8 | p9);
            int n = std::min(n1, n2);
            int m0 = (p6 | p7 | !p9) & p8;
            int m1 = (p2 | p3 | !p5) & p4;
            // A pixel is deletable in a pass when c is 1, n is 2 or 3, and that pass's m term is
            // 0. The two passes differ only in m0 versus m1.
            del[0][code] = c == 1 && n >= 2 && n <= 3 && m0 == 0;
            del[1][code] = c == 1 && n >= 2 && n <= 3 && m1 == 0;
            bool corner = (p2 & p4) | (p4 & p6) | (p6 & p8) | (p8 & p2);
            bool sideOff = !p2 || !p4 || !p6 || !p8;
            stair[code] = corner && sideOff && c == 1;
        }
    }
};

ThinningTables const& tables()
{
    // Built once, on the first call, and shared by every later thinning.
    static ThinningTables const t;
    return t;
}

} // namespace

} // namespace detail

// Converts a mask that is not 8UC1 to 0/255 first, then thins only its non-zero box. The result is
// pasted into a zero image of the full size. The recursive call ends at once, because its box
// equals its size. An all-zero mask skips the crop and thins nothing.
cv::Mat skeletonize(cv::Mat const& mask)
{
    using namespace detail;
    cv::Mat bin;
    if (mask.type() == CV_8UC1)
        bin = mask;
    else
        cv::compare(mask.reshape(1), 0, bin, cv::CMP_NE);
    // Thinning works on the part of the image that holds the mask.
    cv::Rect box = bin.empty() ? cv::Rect() : nonZeroBox(bin);
    if (!box.empty() && box.size() != bin.size()) {
        cv::Mat out = cv::Mat::zeros(bin.size(), CV_8U);
        skeletonize(bin(box)).copyTo(out(box));
        return out;
    }
    PaddedImage img(bin);
    ThinningTables const& t = tables();
    std::vector<int> active;
    int const size = static_cast<int>(img.data.size());
    // Only on pixels are ever tested. The list stays in ascending index order, which is raster
    // order.
    for (int i = nextNonZero(img.data.data(), 0, size); i < size; i = nextNonZero(img.data.data(), i + 1, size))
        active.push_back(i);
    std::vector<int> doomed;
    uint8_t* d = img.data.data();
    // Full rounds of the two passes repeat until a round deletes nothing.
    for (bool changed = true; changed;) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            doomed.clear();
            for (int i : active) {
                int code = neighbourCode(img, i);
                // Pixels with all eight neighbours on are kept without a table lookup.
                if (code != 255 && t.del[pass][code])
                    doomed.push_back(i);
            }
            // Deletions are applied only after the whole pass has been read, so every pixel of a
            // pass is judged on the image as it was when the pass began.
            for (int i : doomed)
                d[i] = 0;
            if (!doomed.empty()) {
                changed = true;
                // Cleared pixels leave the active list, so that later passes and the staircase
                // step skip them.
                active.erase(std::remove_if(active.begin(), active.end(), [d](int i) { return !d[i]; }),
                             active.end());
            }
        }
    }
    // Staircase corners: pixels joined on two perpendicular sides whose removal keeps the
    // skeleton connected. Removing them in raster order leaves an 8-connected, one-pixel line.
    for (int i : active)
        if (t.stair[neighbourCode(img, i)])
            d[i] = 0;
    return img.toMat();
}

// Removes short tip-to-junction spurs. After binarizing and cropping to the non-zero box, as
// skeletonize does, each round rebuilds the branches and removes at most one spur per junction:
// the shortest one under minLength. Removing a spur can lower a junction's degree and join its
// remaining branches into one, so spurs are judged again each round. A minLength of 0 or less only
// binarizes.
cv::Mat pruneSpurs(cv::Mat const& skeleton, double minLength)
{
    using namespace detail;
    cv::Mat bin;
    cv::compare(skeleton.reshape(1), 0, bin, cv::CMP_NE);
    if (minLength <= 0)
        return bin;
    cv::Rect box = bin.empty() ? cv::Rect() : nonZeroBox(bin);
    if (!box.empty() && box.size() != bin.size()) {
        cv::Mat out = cv::Mat::zeros(bin.size(), CV_8U);
        pruneSpurs(bin(box), minLength).copyTo(out(box));
        return out;
    }
    PaddedImage img(bin);
    int const step = 8;
    for (int round = 0; round < 1000; ++round) {
        std::vector<Branch> all = branches(img);
        // Junction pixels joined directly to each other form one junction (union-find).
        std::unordered_map<int, int> index;
        std::vector<int> parent;
        auto idOf = [&](int pixel) {
            auto it = index.find(pixel);
            if (it != index.end())
                return it->second;
            int id = static_cast<int>(parent.size());
            index.emplace(pixel, id);
            parent.push_back(id);
            return id;
        };
        auto root = [&](int i) {
            // Path halving keeps the union-find trees shallow.
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        // Junction pixels joined by a two-pixel branch, both of degree 3 or more, are merged, so a
        // cluster of such pixels counts as one junction.
        for (Branch const& b : all)
            if (!b.loop && b.pixels.size() == 2 && degree(img, b.pixels[0]) >= 3 &&
                degree(img, b.pixels[1]) >= 3) {
                int a = root(idOf(b.pixels[0])), c = root(idOf(b.pixels[1]));
                parent[a] = c;
            }
        // The shortest spur under the limit at each junction.
        struct Best {
            double length;
            size_t branch;
            bool junctionAtBack;
        };
        std::vector<Best> best;
        std::vector<int> bestOf; // junction id -> index in best
        for (size_t bi = 0; bi < all.size(); ++bi) {
            Branch const& b = all[bi];
            if (b.loop)
                continue;
            int d0 = degree(img, b.pixels.front()), d1 = degree(img, b.pixels.back());
            int junction;
            // Only branches between a tip (degree 1) and a junction (degree 3 or more) count as
            // spurs. Chains between two tips or two junctions are never pruned.
            if (d0 == 1 && d1 >= 3)
                junction = b.pixels.back();
            else if (d1 == 1 && d0 >= 3)
                junction = b.pixels.front();
            else
                continue;
            double len = chainLength(img, b.pixels, step);
            if (len >= minLength)
                continue;
            int j = root(idOf(junction));
            // Junction ids are dense, so bestOf grows on demand, with -1 meaning no spur yet.
            if (static_cast<int>(bestOf.size()) <= j)
                bestOf.resize(j + 1, -1);
            if (bestOf[j] < 0) {
                bestOf[j] = static_cast<int>(best.size());
                best.push_back({len, bi, junction == b.pixels.back()});
            } else if (len < best[bestOf[j]].length) {
                best[bestOf[j]] = {len, bi, junction == b.pixels.back()};
            }
        }
        // When no spur is under the limit, the remaining rounds would change nothing.
        if (best.empty())
            break;
        for (Best const& b : best) {
            std::vector<int> const& px = all[b.branch].pixels;
            // Every pixel of the spur except the junction end is cleared. For [tip, a, b, J] with
            // the junction at the back, tip, a and b are cleared and J stays.
            for (size_t k = 0; k + 1 < px.size(); ++k)
                img.data[b.junctionAtBack ? px[k] : px[k + 1]] = 0;
        }
    }
    return img.toMat();
}

} // namespace roots
} // namespace xal
