/*
 * Lays out the thumbnails of the project's tracked items in a left-to-right strip of one row.
 * trackedListUpdated deletes the tiles, cancels the provider requests and asks for each tracked id
 * again. consumeImage accepts only ids asked for since that rebuild, appending each image at
 * xCursor. removeTile closes the gap it leaves. With collapseWhenEmpty the widget is zero high
 * while it shows no thumbnail.
 */
#include "datarulergraphicsview.h"

#include "iasyncimageprovider.h"
#include "xalsession.h"
#include "xalstrings.h"

#include "oxpproject.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

DataRulerGraphicsView::DataRulerGraphicsView(XalSession* session_, bool collapse, QWidget* parent)
    : QGraphicsView(parent), session(session_), collapseWhenEmpty(collapse),
      ownScene(std::make_unique<QGraphicsScene>())
{
    setObjectName("dataRuler");
    setScene(ownScene.get());
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Called after collapseWhenEmpty is set, since the starting height depends on it.
    setStripVisible(!collapseWhenEmpty);
}

DataRulerGraphicsView::~DataRulerGraphicsView()
{
    dropRequests();
    setScene(nullptr);
}

int DataRulerGraphicsView::shownHeight() const
{
    // The scroll bar is always there: the thumbnails get their full height above it.
    return stripHeight + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth();
}

void DataRulerGraphicsView::setStripVisible(bool visible)
{
    // Equal minimum and maximum fix the height, so layouts can neither stretch nor squeeze the
    // strip; zero hides it.
    const int h = visible ? shownHeight() : 0;
    setMinimumHeight(h);
    setMaximumHeight(h);
}

void DataRulerGraphicsView::dropRequests()
{
    // A provider that is a Qt object and has since been destroyed is not called; one that is not a
    // Qt object is always cancelled.
    const bool gone = askedIsObject && askedObject.isNull();
    if (asked && !gone)
        asked->cancelConsumer(this);
    asked = nullptr;
    askedObject.clear();
    askedIsObject = false;
    requested.clear();
}

void DataRulerGraphicsView::trackedListUpdated()
{
    dropRequests();
    for (auto& entry : tiles)
        delete entry.second;
    tiles.clear();
    // The next thumbnail starts again at x = 0.
    xCursor = 0;
    setStripVisible(!collapseWhenEmpty);

    Orvex::Kernel::OxProject* project = session ? session->getProject() : nullptr;
    IAsyncImageProvider* provider = session ? session->getThumbnailProvider() : nullptr;
    if (project == nullptr || provider == nullptr)
        return;
    asked = provider;
    // dynamic_cast yields null for a provider that is not a Qt object, which leaves askedIsObject
    // false.
    askedObject = dynamic_cast<QObject*>(provider);
    askedIsObject = !askedObject.isNull();
    for (const std::string& id : project->trackedData()) {
        const QString key = fromKernel(id);
        // Inserted before asking, because a cached thumbnail is delivered inside provideImage and
        // is checked against this set.
        requested.insert(key);
        provider->provideImage(key, this, true); // a cached thumbnail arrives before this returns
    }
}

void DataRulerGraphicsView::consumeImage(const QString& id, QImage image)
{
    // Only items asked for since the last rebuild (a late delivery of a released item is dropped).
    if (image.isNull() || requested.count(id) == 0)
        return;
    // A replaced thumbnail goes to the end of the strip, not to its old place.
    removeTile(id);
    if (collapseWhenEmpty)
        setStripVisible(true);
    QGraphicsPixmapItem* item = scene()->addPixmap(QPixmap::fromImage(image));
    item->setPos(xCursor, 0);
    // Each thumbnail takes its width plus a 10 pixel gap: widths 80 and 120 put them at 0 and 90,
    // and xCursor becomes 220.
    xCursor += image.width() + 10;
    tiles[id] = item;
    QRectF rect = scene()->sceneRect();
    // At least as wide as the view; the height only grows.
    rect.setWidth(std::max(xCursor, width()));
    rect.setHeight(std::max<qreal>(rect.height(), image.height()));
    scene()->setSceneRect(rect);
}

void DataRulerGraphicsView::removeTile(const QString& id)
{
    const auto it = tiles.find(id);
    if (it == tiles.end())
        return;
    QGraphicsPixmapItem* gone = it->second;
    // The same width plus gap that consumeImage added for this thumbnail.
    const qreal gap = gone->pixmap().width() + 10;
    // The thumbnails after it close up, so that the next one does not overlap them.
    for (auto& entry : tiles)
        if (entry.second->x() > gone->x())
            entry.second->moveBy(-gap, 0);
    xCursor -= static_cast<int>(gap);
    delete gone;
    tiles.erase(it);
    if (tiles.empty() && collapseWhenEmpty)
        setStripVisible(false);
}

void DataRulerGraphicsView::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    trackedListUpdated();
}

void DataRulerGraphicsView::mousePressEvent(QMouseEvent* event)
{
    // Presses on empty space and on anything but a thumbnail are dropped without reaching the base
    // view.
    QGraphicsItem* item = itemAt(event->position().toPoint());
    if (item == nullptr)
        return;
    for (const auto& entry : tiles) {
        if (entry.second == item) {
            emit tileClicked(entry.first, event->button());
            return;
        }
    }
}
