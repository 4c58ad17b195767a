#include "graphicsscenedata.h"

#include "graphicsscenedataeventfilter.h"
#include "iasyncimageprovider.h"
#include "xalstrings.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>
#include <vector>

namespace PageDatasNS {

namespace {

// Drawn once and shared by every tile (a pixmap copy shares the pixels), so that thousands of
// tiles waiting for their thumbnails cost no memory each.
QPixmap cached(const QString& key, QPixmap (*draw)())
{
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = draw();
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// A transparent pixmap with red dots drawn on it (solid red brush, default pen).
QPixmap redDots(QSize size, const std::vector<QRect>& dots)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));
    for (const QRect& dot : dots)
        painter.drawEllipse(dot);
    return pixmap;
}

// A ring of ten dots of radius 10 round the centre of a 100 x 100 tile.
QPixmap drawPlaceholder()
{
    std::vector<QRect> dots;
    for (int i = 0; i < 10; ++i) {
        const double a = i * 2 * M_PI / 10;
        dots.emplace_back(int(std::sin(a) * 10 + 50), int(std::cos(a) * 10 + 50), 3, 3);
    }
    return redDots(QSize(100, 100), dots);
}

// A grey frame round "cannot be read", for an item whose picture the program refuses.
QPixmap drawUnreadable()
{
    QPixmap pixmap(100, 100);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    painter.setBrush(QColor(240, 240, 240));
    painter.drawRect(QRect(0, 0, 99, 99));
    painter.setPen(Qt::red);
    painter.drawText(QRect(4, 4, 92, 92), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("cannot be read"));
    return pixmap;
}

QPixmap drawHeldMarker()
{
    return redDots(QSize(12, 12), {QRect(1, 1, 10, 10)});
}

} // namespace

QPixmap GraphicsSceneData::placeholderPixmap()
{
    return cached(QStringLiteral("xal-tile-placeholder"), drawPlaceholder);
}

QPixmap GraphicsSceneData::unreadablePixmap()
{
    return cached(QStringLiteral("xal-tile-unreadable"), drawUnreadable);
}

QPixmap GraphicsSceneData::heldMarkerPixmap()
{
    return cached(QStringLiteral("xal-tile-held-marker"), drawHeldMarker);
}

GraphicsSceneData::GraphicsSceneData(IAsyncImageProvider* provider_, std::string dataId_, int height_, int width_,
                                     bool allowHold_, bool askNow)
    : allowHold(allowHold_), height(height_), width(width_), heldMarker(heldMarkerPixmap()),
      dataId(std::move(dataId_)), inReach(askNow), provider(provider_)
{
    pixmap = placeholderPixmap();
    if (askNow)
        requestThumbnail();
}

void GraphicsSceneData::requestThumbnail()
{
    if (provider == nullptr)
        return;
    waiting = true; // before asking: a cached thumbnail arrives before provideImage returns
    provider->provideImage(fromKernel(dataId), this, true);
}

void GraphicsSceneData::setInReach(bool inReach_)
{
    if (inReach_ == inReach)
        return;
    inReach = inReach_;
    if (inReach) {
        if (!thumbnail && !waiting)
            requestThumbnail();
        return;
    }
    dropThumbnail();
}

void GraphicsSceneData::dropThumbnail()
{
    if (waiting && provider) {
        provider->cancelConsumer(this);
        waiting = false;
    }
    if (thumbnail || unreadable) {
        thumbnail = false;
        unreadable = false;
        pixmap = placeholderPixmap();
        showPixmap();
    }
}

void GraphicsSceneData::refreshThumbnail()
{
    dropThumbnail(); // no longer waiting either
    if (inReach)
        requestThumbnail();
}

GraphicsSceneData::~GraphicsSceneData()
{
    // Only this tile's requests: another view may wait for the same item.
    if (provider)
        provider->cancelConsumer(this);
    hide();
}

void GraphicsSceneData::consumeImage(const QString& id, QImage image)
{
    if (image.isNull() || toKernel(id) != dataId)
        return;
    waiting = false;
    if (!inReach)
        return; // the provider keeps it in its cache; the tile asks again when back in reach
    // A thumbnail larger than the tile (a small landscape image's thumbnail is 100 high and wider
    // than 100) is shrunk to the tile, so that it does not cover its neighbour.
    if (image.width() > width || image.height() > height)
        image = image.scaled(QSize(width, height), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap = QPixmap::fromImage(image);
    thumbnail = true;
    unreadable = false;
    showPixmap();
}

void GraphicsSceneData::consumeRefusal(const QString& id, const QString& message)
{
    if (toKernel(id) != dataId)
        return;
    waiting = false;
    if (!inReach)
        return; // asked again when back in reach
    pixmap = unreadablePixmap();
    unreadable = true;
    refusal = message;
    showPixmap();
}

void GraphicsSceneData::showPixmap()
{
    // The item takes the new picture where it stands: taking an item out of a scene and putting
    // another in costs the scene as much as the items it shows.
    if (imageItem) {
        imageItem->setPixmap(pixmap);
        imageItem->setToolTip(toolTip());
    }
    updateVisual();
}

void GraphicsSceneData::retire()
{
    disconnect(); // nothing it signals from now on reaches anyone
    if (provider)
        provider->cancelConsumer(this);
    provider = nullptr;
    waiting = false;
}

void GraphicsSceneData::show(QGraphicsScene* scene_)
{
    hide();
    scene = scene_;
    updateVisual();
}

void GraphicsSceneData::hide()
{
    if (scene == nullptr)
        return;
    delete imageItem; // deleting an item takes it out of its scene
    imageItem = nullptr;
    delete markerItem;
    markerItem = nullptr;
}

void GraphicsSceneData::setLabel(const QString& label_)
{
    if (label_ == label)
        return;
    label = label_;
    if (imageItem)
        imageItem->setToolTip(toolTip());
}

QString GraphicsSceneData::toolTip() const
{
    if (!unreadable)
        return label;
    return label.isEmpty() ? refusal : label + QStringLiteral("\n") + refusal;
}

void GraphicsSceneData::setCenter(int x, int y)
{
    centerX = x;
    centerY = y;
    doLayout();
}

void GraphicsSceneData::doLayout()
{
    if (imageItem)
        imageItem->setPos(centerX - width / 2, centerY - height / 2);
    if (markerItem)
        markerItem->setPos(centerX + pixmap.width() - width / 2 - 12, centerY - height / 2);
}

void GraphicsSceneData::setSelected(bool held_)
{
    if (held_ == held)
        return;
    held = held_;
    updateVisual();
}

void GraphicsSceneData::emitDataHeldChanged()
{
    const bool wasHeld = held;
    held = !held;
    if (wasHeld)
        emit dataUnheld(dataId);
    else
        emit dataHeld(dataId);
    updateVisual();
}

void GraphicsSceneData::emitDataSelected()
{
    emit dataSelected(dataId);
}

void GraphicsSceneData::updateVisual()
{
    delete markerItem;
    markerItem = nullptr;
    if (scene == nullptr)
        return;
    if (imageItem == nullptr) {
        imageItem = new GraphicsSceneDataEventFilter(pixmap, this);
        imageItem->setToolTip(toolTip());
        scene->addItem(imageItem);
    }
    if (allowHold && held) {
        markerItem = scene->addPixmap(heldMarker);
        // Above the thumbnail, so that it shows on a photograph.
        markerItem->setZValue(imageItem->zValue() + 1);
    }
    doLayout();
}

} // namespace PageDatasNS
