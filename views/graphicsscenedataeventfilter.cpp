#include "graphicsscenedataeventfilter.h"

#include "graphicsscenedata.h"

#include <QGraphicsSceneMouseEvent>

namespace PageDatasNS {

GraphicsSceneDataEventFilter::GraphicsSceneDataEventFilter(const QPixmap& pixmap, GraphicsSceneData* tile_)
    : QGraphicsPixmapItem(pixmap), tile(tile_)
{
    // The whole tile takes clicks, also where the placeholder is transparent.
    setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
}

bool GraphicsSceneDataEventFilter::sceneEvent(QEvent* event)
{
    if (event->type() == QEvent::GraphicsSceneWheel) {
        // The wheel scrolls the view, over a tile as between tiles.
        event->ignore();
        return false;
    }
    if (event->type() == QEvent::GraphicsSceneMousePress) {
        auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
        if (mouse->modifiers() & Qt::ShiftModifier)
            tile->emitDataHeldChanged();
    } else if (event->type() == QEvent::GraphicsSceneMouseDoubleClick) {
        tile->emitDataSelected();
    }
    return false;
}

} // namespace PageDatasNS
