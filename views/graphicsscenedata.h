#pragma once
// One thumbnail tile: a data item's image (a ring of dots until the thumbnail arrives from the
// image provider) and, on pages that allow holding, a red marker while the item is held as a test
// image. The tile's group places it (setCenter); show/hide put its items into a scene and take
// them out again. GUI thread only.
//
// Ownership: the group owns its tiles; the tile owns its scene items while shown. The provider
// is not owned; the tile drops its requests from it when destroyed.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <string>

#include "iasyncimageconsumer.h"

class IAsyncImageProvider;
class QGraphicsPixmapItem;
class QGraphicsScene;

namespace PageDatasNS {

class GraphicsSceneDataEventFilter;

class GraphicsSceneData : public QObject, public IAsyncImageConsumer
{
    Q_OBJECT
public:
    // Asks the provider for the item's thumbnail at once (a cached one arrives before this returns);
    // with askNow false the tile starts out of reach and asks once it is put in reach.
    GraphicsSceneData(IAsyncImageProvider* provider, std::string dataId, int height, int width, bool allowHold,
                      bool askNow = true);
    ~GraphicsSceneData() override;

    // The thumbnail of this tile's item; deliveries for other ids and null images are ignored.
    void consumeImage(const QString& id, QImage image) override;
    // The item's picture cannot be read: the tile shows the "cannot be read" placeholder, the
    // reason as its tool tip (below the label).
    void consumeRefusal(const QString& id, const QString& message) override;

    // How the tile's image is named to the user (its label), shown as the tile's tool tip.
    void setLabel(const QString& label);
    const QString& getLabel() const { return label; }
    // The label, and below it why the picture cannot be read while it cannot.
    QString toolTip() const;

    void show(QGraphicsScene* scene);
    void hide();
    void setCenter(int x, int y);
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    const std::string& getDataId() const { return dataId; }
    QPoint getCenter() const { return QPoint(centerX, centerY); }

    // The tile has left its group and waits to be deleted (its scene items with it): it signals
    // and asks for nothing any more.
    void retire();

    // Sets the held state without a signal (the page re-synchronises it with the project).
    void setSelected(bool held);
    bool isHeld() const { return held; }
    // Toggles the held state and reports it (Shift+press).
    void emitDataHeldChanged();
    // Reports a double-click.
    void emitDataSelected();

    // The scene items while shown (null otherwise); the marker only while held and holding is allowed.
    GraphicsSceneDataEventFilter* getImageItem() const { return imageItem; }
    QGraphicsPixmapItem* getMarkerItem() const { return markerItem; }
    const QPixmap& getPixmap() const { return pixmap; }

    // Whether the tile keeps its thumbnail. A page of thousands of tiles keeps thumbnails only
    // for the tiles near what its view shows (the layout manager decides); a tile out of reach
    // shows the placeholder and asks the provider again (usually its cache) once back in reach.
    void setInReach(bool inReach);
    bool isInReach() const { return inReach; }
    // The item's picture changed: the tile shows the placeholder and, in reach, asks again.
    void refreshThumbnail();
    bool hasThumbnail() const { return thumbnail; }
    // Whether the tile shows that its item's picture cannot be read.
    bool isUnreadable() const { return unreadable; }

    // The ring of dots shown until a thumbnail arrives (one shared pixmap), the placeholder of an
    // item whose picture cannot be read, and the held marker.
    static QPixmap placeholderPixmap();
    static QPixmap unreadablePixmap();
    static QPixmap heldMarkerPixmap();

signals:
    void dataSelected(std::string id);
    void dataHeld(std::string id);
    void dataUnheld(std::string id);

private:
    void updateVisual();
    // The image item shows the tile's current pixmap (and tool tip); the item stays in the scene.
    void showPixmap();
    void doLayout();
    void requestThumbnail();
    // Stops waiting for the thumbnail and shows the placeholder instead of it.
    void dropThumbnail();

    bool allowHold;
    int height;
    int width;
    int centerX = 0;
    int centerY = 0;
    QGraphicsScene* scene = nullptr;
    GraphicsSceneDataEventFilter* imageItem = nullptr;
    QPixmap pixmap;
    QGraphicsPixmapItem* markerItem = nullptr;
    QPixmap heldMarker;
    std::string dataId;
    bool held = false;
    bool inReach = true;
    bool thumbnail = false; // the pixmap is the item's thumbnail, not the placeholder
    bool waiting = false;   // a request of this tile is with the provider
    bool unreadable = false; // the pixmap is the "cannot be read" placeholder
    QString refusal;         // why, while unreadable
    QString label;           // the tool tip's first line
    IAsyncImageProvider* provider;
};

} // namespace PageDatasNS
