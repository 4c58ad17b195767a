#pragma once
// One image as a zoomable, draggable picture. In crop mode or scale mode the user draws and edits
// a rectangle (for cropping) or a line (for the metric scale) over it with the left button; the
// committed rectangle, in integer image coordinates, is what the transform panel reads.
// Two views can be linked so that they scroll and zoom together (before/after previews).
// GUI thread only. The owning page creates the view; the view owns its scene.

#include <QGraphicsView>
#include <QPixmap>
#include <QPointF>
#include <QRect>

#include <memory>
#include <string>

class QGraphicsItemGroup;
class QGraphicsPixmapItem;
class QGraphicsScene;

class DataGraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit DataGraphicsView(QWidget* parent = nullptr);
    ~DataGraphicsView() override;

    // Shows the pixmap as the view's image. The zoom is fitted anew only for a new image (another
    // id or another size); the scroll position (of the linked view, when linked) is kept. An empty
    // pixmap changes nothing.
    void setTile(const QPixmap& pixmap, bool unused, std::string dataId);

    // Redraws the overlay from the two corners and commits the rectangle; emits
    // croppingRectUpdated() when the committed rectangle changed, unless quiet.
    void updateRect(bool quiet);

    // This view follows `other`'s scroll bars' values and zooms it along with itself on the wheel;
    // a page links two views both ways.
    void linkTo(DataGraphicsView* other);
    DataGraphicsView* linkedView() const { return linked; }

    void setCropMode(bool on) { cropMode = on; }
    bool isCropMode() const { return cropMode; }
    void setScaleMode(bool on) { scaleMode = on; }
    bool isScaleMode() const { return scaleMode; }
    bool isEditing() const { return cropMode || scaleMode; }

    // The two points (scene coordinates) that span the rectangle, in no particular order.
    void setFirstCorner(QPointF p) { firstCorner = p; }
    void setSecondCorner(QPointF p) { secondCorner = p; }
    QPointF getFirstCorner() const { return firstCorner; }
    QPointF getSecondCorner() const { return secondCorner; }

    // The last rectangle drawn, in integer image coordinates; a null QRect until one is drawn.
    QRect getCroppingRect() const { return committed; }
    // Whether the rectangle is drawn at present.
    bool hasOverlay() const { return overlay != nullptr; }
    // No rectangle: nothing drawn, nothing committed (a null QRect), the corners together; emits
    // nothing. The next rectangle drawn is a change, whatever rectangle was there before.
    void clearRect();

    const std::string& getDataId() const { return dataId; }
    QSize getImageSize() const { return QSize(imageWidth, imageHeight); }
    // The item showing the image (owned by the scene), null before the first setTile.
    QGraphicsPixmapItem* getPixmapItem() const { return pixmapItem; }
    // Removes and deletes the image item; the next setTile shows its pixmap as a new image.
    void clearTile();

signals:
    void croppingRectUpdated();

public slots:
    void zoomIn();
    void zoomOut(float howmuch);
    void zoomOut();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void zoomOutBy(double factor);
    QPointF toScene(QPointF viewportPoint) const;
    void removeOverlay();

    bool cropMode = false;
    bool scaleMode = false;
    bool dragging = false;
    QPointF firstCorner;
    QPointF secondCorner;
    QGraphicsItemGroup* overlay = nullptr;
    QRect committed;
    int grabbedEdge = 0;
    std::string dataId;
    int imageWidth = 0;
    int imageHeight = 0;
    DataGraphicsView* linked = nullptr;
    QGraphicsPixmapItem* pixmapItem = nullptr;
    std::unique_ptr<QGraphicsScene> ownScene;
};
