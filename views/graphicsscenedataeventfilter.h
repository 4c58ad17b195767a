#pragma once
// The scene item that draws a tile's image and turns mouse input on it into the tile's signals:
// Shift+press toggles the tile's held state, a double-click opens the item; the wheel is left to
// the view, which scrolls. No event is passed to the pixmap item's own handlers. GUI thread only.

#include <QGraphicsPixmapItem>

namespace PageDatasNS {

class GraphicsSceneData;

class GraphicsSceneDataEventFilter : public QGraphicsPixmapItem
{
public:
    // The tile owns this item (it deletes it when it hides or changes its image).
    GraphicsSceneDataEventFilter(const QPixmap& pixmap, GraphicsSceneData* tile);

    GraphicsSceneData* getTile() const { return tile; }

protected:
    bool sceneEvent(QEvent* event) override;

private:
    GraphicsSceneData* tile;
};

} // namespace PageDatasNS
