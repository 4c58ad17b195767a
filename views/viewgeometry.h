#pragma once
// The arithmetic of the image views and the thumbnail tiles, kept out of the widgets so that it
// can be checked case by case: fitting and zooming an image, the crop rectangle or scale line
// drawn over it, which of its edges a press grabs, and how tiles wrap into rows.

#include <QPointF>
#include <QRect>
#include <QSize>

#include <vector>

namespace ViewGeometry {

// The smallest zoom an image view goes down to (one screen pixel per 120 image pixels).
constexpr double kMinimumScale = 1.0 / 120.0;
// One zoom step in; zooming out divides by the same.
constexpr double kZoomInFactor = 1.2;
constexpr double kZoomOutFactor = 0.8333333333333334;

// The scale at which an image of `image` size fits a view of `view` size, on the tighter axis,
// never below kMinimumScale. An empty image gives 1.
double fitScale(QSize view, QSize image);

// The factor to apply for one zoom step of `factor` (below 1 zooms out) on an image shown at the
// scales m11 (x) and m22 (y), stopping where the whole image just fits the view; never above 1
// (an image already smaller than the view stays). An empty image gives 1.
double zoomOutStep(QSize view, QSize image, double m11, double m22, double factor);

// Whether two corner points coincide (relative tolerance on both coordinates).
bool cornersCoincide(QPointF a, QPointF b);

// The rectangle (crop mode) or line along its longer side (scale mode) spanned by two corners,
// clamped to an image of size `image`.
struct CropOutline
{
    bool empty = true;     // nothing to draw or commit
    float left = 0, top = 0, right = 0, bottom = 0;
    QRect committed;       // integer image coordinates (a line has width or height 0)
};
CropOutline cropOutline(QPointF first, QPointF second, QSize image, bool scaleMode);

// Edges of a committed rectangle that a press may grab.
enum Edge { NoEdge = 0, LeftEdge = 1, RightEdge = 2, TopEdge = 3, BottomEdge = 4 };

// The edge of `committed` within 10 scene units of `press`, first of left, right, top, bottom.
Edge grabbedEdge(QPointF press, const QRect& committed);

// Moves the grabbed edge (or, for NoEdge, the second corner) of the rectangle spanned by the
// two corners to the pointer q.
void moveEdge(Edge edge, QPointF q, QPointF& first, QPointF& second);

// Tiles wrapping into rows inside a group of width `width`: 10 units between tiles and rows,
// 10 units of margin. A tile wider than the group still takes a row of its own.
struct TileCursor
{
    int x = 0; // after the last tile of the last row (0: no tile placed)
    int y = 0; // top of the last row, relative to the group's top
};
// Places one tile of width `tileWidth` at the cursor and advances it; returns the tile's centre.
QPoint placeTile(TileCursor& cursor, int tileWidth, int width, int rowHeight, int top);
// The group's height for a cursor after its last tile.
int groupHeight(const TileCursor& cursor, int rowHeight);

struct GroupLayout
{
    std::vector<QPoint> centres; // one per tile, scene coordinates
    TileCursor cursor;
    int height = 0;
};
// Lays out a whole group: the title block (titleHeight < 0: no title) then the tiles.
GroupLayout layoutGroup(const std::vector<int>& tileWidths, int width, int rowHeight, int top,
                        double titleHeight);

// How many tiles of `tileWidth` fit one row of a group `width` wide (at least 1).
int tilesPerRow(int width, int tileWidth);

// Height of the title block above the tiles: 10 units of margin and the title's height.
int titleBlockHeight(double titleHeight);

} // namespace ViewGeometry
