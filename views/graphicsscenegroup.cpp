/*
 * Places one titled section's tiles at centres that ViewGeometry computes from their widths, the
 * group's width, one shared row height and the group's top. doLayout places every tile again.
 * addData and replaceTiles can place only the tiles they bring, using the cursor from the last
 * placement. The row height only grows, so removals keep the row spacing. replaceTiles retires the
 * tiles it takes out and keeps them in `replaced` until dropReplaced deletes them.
 */
#include "graphicsscenegroup.h"

#include "graphicsscenedata.h"

#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsTextItem>

#include <algorithm>

namespace PageDatasNS {

GraphicsSceneGroup::GraphicsSceneGroup(std::string id_, QString title_) : id(std::move(id_)), title(std::move(title_))
{
    // No title item exists yet, so the layout reserves no title height, but getHeight is already
    // valid before show.
    doLayout();
}

GraphicsSceneGroup::~GraphicsSceneGroup()
{
    // Retired tiles are no longer in `tiles`, so the loop below would not delete them.
    dropReplaced();
    hide();
    for (GraphicsSceneData* tile : tiles)
        delete tile;
}

void GraphicsSceneGroup::setTitle(QString title_)
{
    if (title_ == title)
        return;
    title = std::move(title_);
    if (titleItem) {
        titleItem->setPlainText(title);
        titleItem->setToolTip(title);
    }
    doLayout();
}

void GraphicsSceneGroup::setTop(int top_)
{
    if (top_ == top)
        return; // nothing moves
    top = top_;
    doLayout();
}

void GraphicsSceneGroup::setWidth(int width_)
{
    if (width_ == width)
        return;
    width = width_;
    doLayout();
}

int GraphicsSceneGroup::getHeight() const
{
    return ViewGeometry::groupHeight(cursor, rowHeight);
}

void GraphicsSceneGroup::show(QGraphicsScene* scene_)
{
    // Moving to another scene first takes the title and every tile out of the old one.
    if (scene) {
        delete titleItem;
        titleItem = nullptr;
        for (GraphicsSceneData* tile : tiles)
            tile->hide();
    }
    scene = scene_;
    // The title item exists before doLayout, so the layout leaves room for its height.
    titleItem = scene->addText(title, QFont());
    titleItem->setToolTip(title);
    doLayout();
    for (GraphicsSceneData* tile : tiles)
        tile->show(scene);
}

void GraphicsSceneGroup::hide()
{
    if (scene == nullptr)
        return;
    delete titleItem;
    titleItem = nullptr;
    for (GraphicsSceneData* tile : tiles)
        tile->hide();
    scene = nullptr;
}

void GraphicsSceneGroup::addData(GraphicsSceneData* tile)
{
    // This is checked before rowHeight grows. With a row height of 100, a 120-high tile moves
    // every row to 120, while an 80-high one keeps 100 and is only appended.
    const bool taller = tile->getHeight() > rowHeight;
    rowHeight = std::max(rowHeight, tile->getHeight());
    tiles.push_back(tile);
    if (taller) {
        doLayout(); // every row moves
    } else {
        // The tiles before it stay where they are: place the new one after them.
        const QPoint c = ViewGeometry::placeTile(cursor, tile->getWidth(), width, rowHeight, top);
        tile->setCenter(c.x(), c.y());
        ++placed;
    }
    if (scene)
        tile->show(scene);
}

std::vector<GraphicsSceneData*>::const_iterator GraphicsSceneGroup::findTile(const std::string& dataId) const
{
    return std::find_if(tiles.begin(), tiles.end(), [&dataId](GraphicsSceneData* t) { return t->getDataId() == dataId; });
}

GraphicsSceneData* GraphicsSceneGroup::getData(const std::string& dataId) const
{
    const auto it = findTile(dataId);
    return it == tiles.end() ? nullptr : *it;
}

bool GraphicsSceneGroup::hasData(const std::string& dataId) const
{
    return getData(dataId) != nullptr;
}

void GraphicsSceneGroup::removeData(const std::string& dataId)
{
    const auto it = findTile(dataId);
    if (it == tiles.end())
        return;
    GraphicsSceneData* tile = *it;
    tiles.erase(it);
    delete tile;
    // Removing the tallest tile keeps the old row height.
    doLayout(); // the row height stays
}

void GraphicsSceneGroup::setTiles(std::vector<GraphicsSceneData*> ordered)
{
    // Tiles in both sets are only reordered. Those only in `tiles` are deleted, and those only in
    // `ordered` are new and get shown.
    const std::set<GraphicsSceneData*> had(tiles.begin(), tiles.end());
    const std::set<GraphicsSceneData*> keep(ordered.begin(), ordered.end());
    for (GraphicsSceneData* tile : tiles)
        if (!keep.count(tile))
            delete tile;
    tiles.swap(ordered);
    for (GraphicsSceneData* tile : tiles) {
        if (had.count(tile))
            continue;
        // Tiles the group already had were counted in rowHeight when they came.
        rowHeight = std::max(rowHeight, tile->getHeight()); // a removal leaves the row height
        if (scene)
            tile->show(scene);
    }
    doLayout();
}

void GraphicsSceneGroup::replaceTiles(size_t at, size_t count, std::vector<GraphicsSceneData*> with)
{
    // Out-of-range arguments are clipped. With 10 tiles, at 8 and count 5, count becomes 2.
    at = std::min(at, tiles.size());
    count = std::min(count, tiles.size() - at);
    const auto first = tiles.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    const std::set<GraphicsSceneData*> had(first, last);
    // In-place placement needs as many tiles coming as going and none taller than the rows.
    bool inPlace = with.size() == count;
    for (GraphicsSceneData* tile : with) {
        if (tile->getHeight() > rowHeight) {
            rowHeight = tile->getHeight();
            inPlace = false; // every row moves
        }
    }
    std::vector<QPoint> places;
    // The centres are read before the erase invalidates `first` and `last`.
    if (inPlace)
        for (auto it = first; it != last; ++it)
            places.push_back((*it)->getCenter());
    // The tiles that go leave the scene with dropReplaced.
    const std::set<GraphicsSceneData*> keep(with.begin(), with.end());
    for (auto it = first; it != last; ++it)
        if (!keep.count(*it)) {
            (*it)->retire();
            replaced.push_back(*it);
        }
    tiles.erase(first, last);
    tiles.insert(tiles.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
    if (inPlace) {
        // Incoming tile i takes the centre of the outgoing tile at the same position.
        for (size_t i = 0; i < places.size(); ++i)
            tiles[at + i]->setCenter(places[i].x(), places[i].y());
        placed += static_cast<long long>(places.size());
    } else {
        doLayout();
    }
    // Shown once placed: the scene takes each item in where it stays.
    if (scene)
        for (GraphicsSceneData* tile : with)
            if (!had.count(tile))
                tile->show(scene);
}

void GraphicsSceneGroup::dropReplaced()
{
    for (GraphicsSceneData* tile : replaced)
        delete tile;
    replaced.clear();
}

QList<std::string> GraphicsSceneGroup::getDataIds() const
{
    QList<std::string> ids;
    ids.reserve(static_cast<qsizetype>(tiles.size()));
    for (GraphicsSceneData* tile : tiles)
        ids.append(tile->getDataId());
    return ids;
}

void GraphicsSceneGroup::doLayout()
{
    if (titleItem) {
        titleItem->setPos(10, top + 10);
        // A long heading (the folders a group spans) wraps within the group rather than running
        // past the view's right edge, where it would be cut.
        const qreal lineWidth = width > 20 ? width - 20 : -1;
        // Setting the same width again is skipped, so the text is not laid out again for nothing.
        if (titleItem->textWidth() != lineWidth)
            titleItem->setTextWidth(lineWidth);
    }
    std::vector<int> widths;
    widths.reserve(tiles.size());
    for (GraphicsSceneData* tile : tiles)
        widths.push_back(tile->getWidth());
    const ViewGeometry::GroupLayout layout = ViewGeometry::layoutGroup(
        widths, width, rowHeight, top, titleItem ? titleItem->boundingRect().height() : -1.0);
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->setCenter(layout.centres[i].x(), layout.centres[i].y());
    placed += static_cast<long long>(tiles.size());
    // The cursor is kept so addData can append after the last tile without a full layout.
    cursor = layout.cursor;
}

} // namespace PageDatasNS
