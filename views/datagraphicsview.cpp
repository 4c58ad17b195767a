/*
 * Shows one image as a pixmap item in a scene the view owns, fitting the zoom to the frame only
 * when a different image arrives. In crop or scale mode the left button draws a new rectangle or
 * drags an edge of the drawn one. The mouse handlers move the two corners, and updateRect rebuilds
 * the red overlay from them and commits its integer rectangle. A linked view receives this view's
 * scroll bar values and its wheel zooms; pages link two views both ways.
 */
#include "datagraphicsview.h"

#include "viewgeometry.h"

#include <QGraphicsItemGroup>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPen>
#include <QScrollBar>
#include <QWheelEvent>

using namespace ViewGeometry;

DataGraphicsView::DataGraphicsView(QWidget* parent)
    : QGraphicsView(parent), ownScene(std::make_unique<QGraphicsScene>())
{
    // Both anchors at the centre keep the middle of the image in place on resizes and zooms.
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setScene(ownScene.get());
}

DataGraphicsView::~DataGraphicsView()
{
    // The scene (and every item in it) goes before the view's base is torn down.
    setScene(nullptr);
}

void DataGraphicsView::setTile(const QPixmap& pixmap, bool, std::string id)
{
    if (pixmap.isNull())
        return;
    // Taken before anything changes, so that a linked pair stays in step when one of them gets a
    // new tile.
    const QGraphicsView* scrolled = linked ? linked : this;
    const int h = scrolled->horizontalScrollBar()->value();
    const int v = scrolled->verticalScrollBar()->value();

    // Compared before the fields below are overwritten; the same id at a new size still counts as
    // a new image.
    const bool isNew = id != dataId || pixmap.width() != imageWidth || pixmap.height() != imageHeight;
    dataId = std::move(id);
    imageWidth = pixmap.width();
    imageHeight = pixmap.height();

    auto* item = new QGraphicsPixmapItem(pixmap);
    item->setPos(0, 0);
    // Below the overlay group, which sits at 10.
    item->setZValue(-10);
    // The item takes no presses, so they reach the view's hand drag and the crop handlers.
    item->setAcceptedMouseButtons(Qt::NoButton);
    item->setAcceptHoverEvents(false);
    scene()->addItem(item);
    clearTile();
    pixmapItem = item;
    scene()->setSceneRect(0, 0, imageWidth, imageHeight);

    if (isNew) {
        resetTransform();
        // Fitted to the area inside the frame, so that no scroll bar is needed.
        const double s = fitScale(maximumViewportSize(), QSize(imageWidth, imageHeight));
        scale(s, s);
    }
    // Restored after any rescale, so a refreshed tile keeps its place; values past a scroll bar's
    // new range are clamped by it.
    horizontalScrollBar()->setValue(h);
    verticalScrollBar()->setValue(v);
}

void DataGraphicsView::clearTile()
{
    if (pixmapItem == nullptr)
        return;
    scene()->removeItem(pixmapItem);
    delete pixmapItem;
    pixmapItem = nullptr;
}

void DataGraphicsView::linkTo(DataGraphicsView* other)
{
    if (linked != nullptr) {
        // Only the scroll connections to the previous view are cut; its destroyed connection
        // stays, and the check in the lambda makes it harmless.
        disconnect(horizontalScrollBar(), nullptr, linked->horizontalScrollBar(), nullptr);
        disconnect(verticalScrollBar(), nullptr, linked->verticalScrollBar(), nullptr);
    }
    linked = other;
    if (other == nullptr)
        return;
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, other->horizontalScrollBar(), &QScrollBar::setValue);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, other->verticalScrollBar(), &QScrollBar::setValue);
    // A linked view that goes first takes its link with it.
    connect(other, &QObject::destroyed, this, [this, other] {
        // Another link may have been set since this connection was made; only the view that went
        // is forgotten.
        if (linked == other)
            linked = nullptr;
    });
}

void DataGraphicsView::zoomIn()
{
    scale(kZoomInFactor, kZoomInFactor);
}

void DataGraphicsView::zoomOut(float howmuch)
{
    // Zero or a negative amount is ignored, which also keeps the division below from running on
    // zero.
    if (howmuch <= 0)
        return;
    zoomOutBy(kZoomOutFactor / howmuch);
}

void DataGraphicsView::zoomOut()
{
    zoomOutBy(kZoomOutFactor);
}

void DataGraphicsView::zoomOutBy(double factor)
{
    const QTransform m = transform();
    const double g = zoomOutStep(maximumViewportSize(), QSize(imageWidth, imageHeight), m.m11(), m.m22(), factor);
    scale(g, g);
}

void DataGraphicsView::wheelEvent(QWheelEvent* event)
{
    // The base handling runs first; the zoom follows it.
    QGraphicsView::wheelEvent(event);
    const int delta = event->angleDelta().y();
    if (delta > 0) {
        // The linked view is zoomed through zoomIn, not wheelEvent, so the zoom does not bounce
        // back to this view.
        zoomIn();
        if (linked)
            linked->zoomIn();
    } else if (delta < 0) {
        zoomOut();
        if (linked)
            linked->zoomOut();
    }
}

QPointF DataGraphicsView::toScene(QPointF viewportPoint) const
{
    // Exact to a fraction of a pixel (mapToScene rounds to whole pixels first).
    return viewportTransform().inverted().map(viewportPoint);
}

void DataGraphicsView::mousePressEvent(QMouseEvent* event)
{
    // Outside crop and scale mode, and for other buttons, the press goes to the base view's hand
    // drag.
    if (!isEditing() || event->button() != Qt::LeftButton) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    const QPointF p = toScene(event->position());
    // Only a rectangle on screen has edges to grab.
    const Edge edge = overlay ? ViewGeometry::grabbedEdge(p, committed) : NoEdge;
    // No edge is under the point: a new rectangle starts with both corners at the press point.
    if (edge == NoEdge) {
        firstCorner = p;
        secondCorner = p;
        grabbedEdge = NoEdge;
        // A press off the image starts nothing and skips the base handler, so it does not pan
        // either.
        if (p.x() < 0 || p.x() > imageWidth || p.y() < 0 || p.y() > imageHeight)
            return;
    } else {
        grabbedEdge = edge;
    }
    dragging = true;
    updateRect(false);
    event->ignore();
    QGraphicsView::mousePressEvent(event);
}

void DataGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    if (isEditing() && dragging) {
        // grabbedEdge is stored as an int and turned back into an Edge here; moveEdge is handed
        // both corners to change.
        moveEdge(static_cast<Edge>(grabbedEdge), toScene(event->position()), firstCorner, secondCorner);
        updateRect(false);
    }
    QGraphicsView::mouseMoveEvent(event);
}

void DataGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (isEditing() && event->button() == Qt::LeftButton) {
        dragging = false;
        // While drawing a new rectangle, the release point becomes the second corner; with a
        // grabbed edge, the last move already placed it.
        if (grabbedEdge == NoEdge)
            secondCorner = toScene(event->position());
        grabbedEdge = NoEdge;
        updateRect(false);
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void DataGraphicsView::removeOverlay()
{
    if (overlay == nullptr)
        return;
    // Deleting the group deletes its lines with it (destroyItemGroup would keep them).
    scene()->removeItem(overlay);
    delete overlay;
    overlay = nullptr;
}

void DataGraphicsView::clearRect()
{
    removeOverlay();
    // Clearing committed to a null QRect makes the next drawn rectangle compare as changed.
    firstCorner = QPointF();
    secondCorner = QPointF();
    committed = QRect();
}

void DataGraphicsView::updateRect(bool quiet)
{
    // Every call starts from no overlay, so the old lines never stay next to the new ones.
    removeOverlay();
    if (!isEditing())
        return;
    const CropOutline r = cropOutline(firstCorner, secondCorner, QSize(imageWidth, imageHeight), scaleMode);
    // An empty outline leaves committed as it was and emits nothing.
    if (r.empty)
        return;

    QPen pen(QBrush(Qt::red), 7, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    QList<QGraphicsItem*> lines;
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2, Qt::CursorShape cursor, bool withCursor) {
        auto* item = new QGraphicsLineItem(x1, y1, x2, y2);
        item->setPen(pen);
        if (withCursor)
            item->setCursor(cursor);
        lines.append(item);
        scene()->addItem(item);
    };
    const qreal l = r.left, t = r.top, rt = r.right, b = r.bottom;
    // The four sides carry resize cursors: horizontal on the left and right sides, vertical on the
    // top and bottom.
    line(l, t, l, b, Qt::SizeHorCursor, true);
    line(l, b, rt, b, Qt::SizeVerCursor, true);
    line(rt, b, rt, t, Qt::SizeHorCursor, true);
    line(rt, t, l, t, Qt::SizeVerCursor, true);
    // Two ticks of 50 scene units at each corner point outward along its sides and set no cursor.
    const qreal tick = 50;
    line(l, t, l, t - tick, Qt::ArrowCursor, false);
    line(l, t, l - tick, t, Qt::ArrowCursor, false);
    line(rt, b, rt, b + tick, Qt::ArrowCursor, false);
    line(rt, b, rt + tick, b, Qt::ArrowCursor, false);
    line(rt, t, rt, t - tick, Qt::ArrowCursor, false);
    line(rt, t, rt + tick, t, Qt::ArrowCursor, false);
    line(l, b, l, b + tick, Qt::ArrowCursor, false);
    line(l, b, l - tick, b, Qt::ArrowCursor, false);
    overlay = scene()->createItemGroup(lines);
    overlay->setZValue(10);

    // Compared before assignment, so the signal fires only on a real change of the integer
    // rectangle.
    const bool changed = r.committed != committed;
    committed = r.committed;
    if (changed && !quiet)
        emit croppingRectUpdated();
}
