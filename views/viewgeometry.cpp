/*
 * Implements the view arithmetic as free functions with no shared state: zoom factors, turning two
 * dragged corners into a clamped crop rectangle or scale line, finding and moving a grabbed edge,
 * and wrapping tiles into rows. layoutGroup runs placeTile over every tile width with one
 * TileCursor, then groupHeight, so a caller placing tiles by hand must use the same order.
 */
#include "viewgeometry.h"

#include <algorithm>
#include <cmath>

namespace ViewGeometry {

double fitScale(QSize view, QSize image)
{
    if (image.width() <= 0 || image.height() <= 0)
        return 1.0;
    const double w = view.width(), h = view.height();
    // An axis falls back to kMinimumScale once the view is no more than a 120th of the image: a
    // 100-wide view of a 24000-wide image gives 1/120, not 100/24000.
    const double fx = w > image.width() / 120.0 ? w / image.width() : kMinimumScale;
    const double fy = h > image.height() / 120.0 ? h / image.height() : kMinimumScale;
    return std::min(fx, fy);
}

double zoomOutStep(QSize view, QSize image, double m11, double m22, double factor)
{
    if (image.width() <= 0 || image.height() <= 0 || m11 <= 0 || m22 <= 0)
        return 1.0;
    const double w = view.width(), h = view.height();
    const double shownH = image.height() * m22, shownW = image.width() * m11;
    // The comparison runs in float precision. While one more step still overflows, the step is
    // taken whole; otherwise the factor just fits, e.g. h 500, shownH 550, factor 0.8333 gives 458
    // < 500, so 500/550 ≈ 0.909.
    const double fy = h > static_cast<float>(shownH * factor) ? h / shownH : factor;
    const double fx = w > static_cast<float>(shownW * factor) ? w / shownW : factor;
    // An image that already fits (the view may have grown since) stays as it is: zooming out
    // never enlarges.
    return std::min({fx, fy, 1.0});
}

static bool nearlyEqual(double a, double b)
{
    // The tolerance scales with the smaller magnitude, so a zero coordinate only matches an exact
    // zero.
    return std::fabs(a - b) <= 1e-12 * std::min(std::fabs(a), std::fabs(b));
}

bool cornersCoincide(QPointF a, QPointF b)
{
    return nearlyEqual(a.x(), b.x()) && nearlyEqual(a.y(), b.y());
}

CropOutline cropOutline(QPointF first, QPointF second, QSize image, bool scaleMode)
{
    CropOutline out;
    // A click without a drag draws nothing.
    if (cornersCoincide(first, second))
        return out;
    const float w = static_cast<float>(image.width()), h = static_cast<float>(image.height());
    const float minX = static_cast<float>(std::min(first.x(), second.x()));
    const float maxX = static_cast<float>(std::max(first.x(), second.x()));
    const float minY = static_cast<float>(std::min(first.y(), second.y()));
    const float maxY = static_cast<float>(std::max(first.y(), second.y()));
    // A rectangle that does not reach the image draws nothing.
    if (maxX < 0 || maxY < 0 || minX > w || minY > h)
        return out;
    out.left = std::clamp(minX, 0.0f, w);
    out.top = std::clamp(minY, 0.0f, h);
    out.right = std::clamp(maxX, 0.0f, w);
    out.bottom = std::clamp(maxY, 0.0f, h);
    if (scaleMode) {
        // Scale mode flattens the shorter side: corners (10,10) and (110,40) commit
        // QRect(10,10,100,0).
        if (std::fabs(out.right - out.left) > std::fabs(out.bottom - out.top))
            out.bottom = out.top;
        else
            out.right = out.left;
    }
    const int x1 = static_cast<int>(out.left), y1 = static_cast<int>(out.top);
    const int width = static_cast<int>(out.right - out.left);
    const int height = static_cast<int>(out.bottom - out.top);
    // A line needs one positive length, a rectangle both; truncation makes a 0.9-wide span empty.
    out.empty = scaleMode ? (width <= 0 && height <= 0) : (width <= 0 || height <= 0);
    if (!out.empty)
        out.committed = QRect(x1, y1, width, height);
    return out;
}

Edge grabbedEdge(QPointF press, const QRect& committed)
{
    const double px = press.x(), py = press.y();
    const int x1 = committed.left(), y1 = committed.top();
    const int x2 = committed.right(), y2 = committed.bottom();
    const bool alongY = (y2 - 10 < py && py < y1 + 10) || (y1 - 10 < py && py < y2 + 10);
    const bool alongX = (x1 - 10 < px && px < x2 + 10) || (x2 - 10 < px && px < x1 + 10);
    // Left is tested first, so on a rectangle under 10 units wide a press between both edges grabs
    // the left one.
    if (std::fabs(px - x1) < 10 && alongY)
        return LeftEdge;
    if (std::fabs(px - x2) < 10 && alongY)
        return RightEdge;
    if (std::fabs(py - y1) < 10 && alongX)
        return TopEdge;
    if (std::fabs(py - y2) < 10 && alongX)
        return BottomEdge;
    return NoEdge;
}

void moveEdge(Edge edge, QPointF q, QPointF& first, QPointF& second)
{
    switch (edge) {
    case NoEdge:
        second = q;
        break;
    case LeftEdge:
        (first.x() < second.x() ? first : second).setX(q.x());
        break;
    case RightEdge:
        (first.x() > second.x() ? first : second).setX(q.x());
        break;
    case TopEdge:
        (first.y() < second.y() ? first : second).setY(q.y());
        break;
    case BottomEdge:
        (first.y() > second.y() ? first : second).setY(q.y());
        break;
    }
}

QPoint placeTile(TileCursor& cursor, int tileWidth, int width, int rowHeight, int top)
{
    // Width 300, tile 100: the cursor goes 0, 110, 220, and the third tile wraps since 340 > 300.
    // A row's first tile never wraps, so an oversized tile sits alone.
    if (cursor.x + tileWidth + 20 > width && cursor.x > 0) {
        cursor.x = 0;
        cursor.y += rowHeight + 10;
    }
    const QPoint centre(cursor.x + tileWidth / 2 + 10, cursor.y + top + rowHeight / 2 + 10);
    cursor.x += tileWidth + 10;
    return centre;
}

int groupHeight(const TileCursor& cursor, int rowHeight)
{
    // The cursor's x is 0 only when no tile was placed, leaving just the title block.
    return cursor.x != 0 ? rowHeight + cursor.y + 10 : cursor.y;
}

int titleBlockHeight(double titleHeight)
{
    return static_cast<int>(10 + titleHeight);
}

GroupLayout layoutGroup(const std::vector<int>& tileWidths, int width, int rowHeight, int top,
                        double titleHeight)
{
    GroupLayout out;
    out.cursor.y = titleHeight < 0 ? 0 : titleBlockHeight(titleHeight);
    out.centres.reserve(tileWidths.size());
    for (int w : tileWidths)
        out.centres.push_back(placeTile(out.cursor, w, width, rowHeight, top));
    out.height = groupHeight(out.cursor, rowHeight);
    return out;
}

int tilesPerRow(int width, int tileWidth)
{
    // n tiles fit when (tileWidth + 10)(n - 1) + tileWidth + 20 <= width.
    const int spare = width - tileWidth - 20;
    // Width 300, tile 100: spare 180, 180 / 110 + 1 = 2, matching placeTile's wrap.
    return spare < 0 ? 1 : spare / (tileWidth + 10) + 1;
}

} // namespace ViewGeometry
