#include "graphicsviewlayoutmanager.h"

#include "graphicsscenedata.h"
#include "graphicsscenegroup.h"
#include "simpledeferredimageprovider.h"
#include "thumbnailcomputationthread.h"
#include "xalsession.h"
#include "xalstrings.h"

#include "oxpproject.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace PageDatasNS {

namespace {

using TilesById = std::unordered_map<std::string, GraphicsSceneData*>;

TilesById tilesById(std::vector<GraphicsSceneData*>::const_iterator first,
                    std::vector<GraphicsSceneData*>::const_iterator last)
{
    TilesById present;
    for (auto it = first; it != last; ++it)
        present.emplace((*it)->getDataId(), *it);
    return present;
}

// The tiles of these ids, in this order: a tile of `present` stays for its id, the others are
// made by `make`.
template <typename Make>
std::vector<GraphicsSceneData*> tilesFor(TilesById& present, const std::vector<std::string>& dataIds, Make make)
{
    std::vector<GraphicsSceneData*> tiles;
    tiles.reserve(dataIds.size());
    for (const std::string& dataId : dataIds) {
        const auto it = present.find(dataId);
        if (it != present.end() && it->second) {
            tiles.push_back(it->second);
            it->second = nullptr; // an id named twice gets a tile of its own
        } else {
            tiles.push_back(make(dataId));
        }
    }
    return tiles;
}

QRectF tileBox(const GraphicsSceneData* tile)
{
    const QPoint c = tile->getCenter();
    return QRectF(c.x() - tile->getWidth() / 2.0, c.y() - tile->getHeight() / 2.0, tile->getWidth(),
                  tile->getHeight());
}

} // namespace

GraphicsViewLayoutManager::GraphicsViewLayoutManager(XalSession* session_, QGraphicsView* view_, bool allowHold_)
    : GraphicsViewLayoutManager(session_, view_, allowHold_,
                                new SimpleDeferredImageProvider(session_, session_->getThumbnailComputationThread()))
{
    ownProvider.reset(provider);
}

GraphicsViewLayoutManager::GraphicsViewLayoutManager(XalSession* session_, QGraphicsView* view_, bool allowHold_,
                                                     IAsyncImageProvider* provider_)
    : allowHold(allowHold_), session(session_), view(view_), provider(provider_)
{
    if (session) {
        connect(session, &XalSession::trackedDataChanged, this, &GraphicsViewLayoutManager::handleTrackedDataChanged);
        connect(session, &XalSession::picturesChanged, this, &GraphicsViewLayoutManager::handlePicturesChanged);
    }
    scene = new QGraphicsScene;
    // Tiles come, go and move while a run is followed, thousands of them when a group above grows
    // by a row: an index of where the items lie would be made again each time for the few looks
    // that painting a screen takes.
    scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    view->setScene(scene);
    view->installEventFilter(this);
    reachTimer = new QTimer(this);
    reachTimer->setSingleShot(true);
    reachTimer->setInterval(0);
    connect(reachTimer, &QTimer::timeout, this, &GraphicsViewLayoutManager::updateReach);
    dropTimer = new QTimer(this);
    dropTimer->setSingleShot(true);
    dropTimer->setInterval(0);
    connect(dropTimer, &QTimer::timeout, this, [this] {
        for (GraphicsSceneGroup* group : groups)
            group->dropReplaced();
    });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &GraphicsViewLayoutManager::scheduleReachUpdate);
    width = view->width();
    doLayout();
}

GraphicsViewLayoutManager::~GraphicsViewLayoutManager()
{
    if (view)
        view->removeEventFilter(this);
    clear();
    if (view && view->scene() == scene)
        view->setScene(nullptr);
    delete scene;
    if (ownProvider && session && session->getThumbnailProvider() == ownProvider.get())
        session->setThumbnailProvider(nullptr);
}

GraphicsSceneGroup* GraphicsViewLayoutManager::addGroup(std::string id, QString title)
{
    auto* group = new GraphicsSceneGroup(std::move(id), std::move(title));
    group->setWidth(sceneWidth());
    groups.push_back(group);
    doLayout();
    group->show(scene);
    doLayout(); // the title now takes its room
    return group;
}

void GraphicsViewLayoutManager::removeGroup(std::string id)
{
    const auto it = findGroup(id);
    if (it == groups.end())
        return;
    GraphicsSceneGroup* group = *it;
    groups.erase(it);
    delete group;
    doLayout();
}

void GraphicsViewLayoutManager::setGroupTitle(const std::string& id, const QString& title)
{
    GraphicsSceneGroup* group = getGroup(id);
    if (group == nullptr || group->getTitle() == title)
        return;
    group->setTitle(title);
    doLayout(); // its heading may take more or fewer lines
}

void GraphicsViewLayoutManager::addData(std::string groupId, std::string dataId)
{
    addData(groupId, std::vector<std::string>{std::move(dataId)});
}

GraphicsSceneData* GraphicsViewLayoutManager::makeTile(const std::string& dataId, bool askNow)
{
    auto* tile = new GraphicsSceneData(provider, dataId, 100, 100, allowHold, askNow);
    connect(tile, &GraphicsSceneData::dataSelected, this, &GraphicsViewLayoutManager::handleDataSelected);
    connect(tile, &GraphicsSceneData::dataHeld, this, &GraphicsViewLayoutManager::handleDataHeld);
    connect(tile, &GraphicsSceneData::dataUnheld, this, &GraphicsViewLayoutManager::handleDataUnheld);
    // Born in step with the project: a tile made again (a search cleared) shows its marker.
    if (allowHold && session)
        if (Orvex::Kernel::OxProject* project = session->getProject())
            tile->setSelected(project->isTracked(dataId));
    return tile;
}

void GraphicsViewLayoutManager::addData(const std::string& groupId, const std::vector<std::string>& dataIds)
{
    GraphicsSceneGroup* group = getGroup(groupId);
    if (group == nullptr)
        return;
    // A large batch (a page of thousands of images) asks for the thumbnails of the tiles in reach
    // only, once they are laid out; a small one asks at once, and the tiles out of reach withdraw
    // their requests at the next turn of the event loop.
    const bool large = dataIds.size() >= 64;
    for (const std::string& dataId : dataIds) {
        GraphicsSceneData* tile = makeTile(dataId, !large);
        if (tileLabel)
            tile->setLabel(tileLabel(dataId));
        group->addData(tile);
    }
    doLayout();
    if (large)
        updateReach();
}

void GraphicsViewLayoutManager::setData(const std::string& groupId, const std::vector<std::string>& dataIds)
{
    GraphicsSceneGroup* group = getGroup(groupId);
    if (group == nullptr)
        return;
    TilesById present = tilesById(group->getTiles().begin(), group->getTiles().end());
    size_t made = 0;
    for (const std::string& dataId : dataIds)
        made += present.count(dataId) ? 0 : 1;
    // As in addData: a large batch asks for the thumbnails in reach only, once laid out.
    const bool large = made >= 64;
    group->setTiles(tilesFor(present, dataIds, [&](const std::string& dataId) {
        GraphicsSceneData* tile = makeTile(dataId, !large);
        if (tileLabel)
            tile->setLabel(tileLabel(dataId));
        return tile;
    }));
    doLayout();
    if (large)
        updateReach();
}

void GraphicsViewLayoutManager::replaceData(const std::string& groupId, size_t at, size_t count,
                                            const std::vector<std::string>& dataIds, const QString& label)
{
    GraphicsSceneGroup* group = getGroup(groupId);
    if (group == nullptr)
        return;
    const std::vector<GraphicsSceneData*>& shown = group->getTiles();
    at = std::min(at, shown.size());
    count = std::min(count, shown.size() - at);
    const auto first = shown.begin() + static_cast<std::ptrdiff_t>(at);
    TilesById present = tilesById(first, first + static_cast<std::ptrdiff_t>(count));
    std::vector<GraphicsSceneData*> made;
    std::vector<GraphicsSceneData*> with = tilesFor(present, dataIds, [&](const std::string& dataId) {
        // It asks for its thumbnail once it is known to be in reach.
        GraphicsSceneData* tile = makeTile(dataId, false);
        tile->setLabel(label);
        made.push_back(tile);
        return tile;
    });
    const int height = group->getHeight();
    group->replaceTiles(at, count, std::move(with));
    if (group->hasReplaced() && !dropTimer->isActive())
        dropTimer->start();
    if (group->getHeight() != height) {
        doLayout(); // the groups below move, and what is in reach is looked at again
        return;
    }
    if (layoutHeld)
        heldTiles.insert(heldTiles.end(), made.begin(), made.end());
    else
        updateReachOf(made);
}

void GraphicsViewLayoutManager::holdLayout(bool hold)
{
    layoutHeld = hold;
    if (hold)
        return;
    std::vector<GraphicsSceneData*> made;
    made.swap(heldTiles);
    if (layoutDue) {
        layoutDue = false;
        doLayout(); // and every tile's reach after it
        return;
    }
    // Only tiles replaced where they stood: the new ones look whether they are in reach.
    updateReachOf(made);
}

void GraphicsViewLayoutManager::setTileLabels(std::function<QString(const std::string&)> label)
{
    tileLabel = std::move(label);
}

void GraphicsViewLayoutManager::relabelTiles()
{
    if (!tileLabel)
        return;
    for (GraphicsSceneGroup* group : groups)
        for (GraphicsSceneData* tile : group->getTiles())
            tile->setLabel(tileLabel(tile->getDataId()));
}

void GraphicsViewLayoutManager::orderGroups(const std::vector<std::string>& ids)
{
    std::unordered_map<std::string, GraphicsSceneGroup*> byId;
    for (GraphicsSceneGroup* group : groups)
        byId.emplace(group->getId(), group);
    std::vector<GraphicsSceneGroup*> ordered;
    ordered.reserve(groups.size());
    std::set<GraphicsSceneGroup*> placed;
    for (const std::string& id : ids) {
        const auto it = byId.find(id);
        if (it != byId.end() && placed.insert(it->second).second)
            ordered.push_back(it->second);
    }
    for (GraphicsSceneGroup* group : groups)
        if (!placed.count(group))
            ordered.push_back(group);
    if (ordered == groups)
        return;
    groups.swap(ordered);
    doLayout();
}

void GraphicsViewLayoutManager::moveToGroup(std::string id)
{
    GraphicsSceneGroup* group = getGroup(id);
    if (group == nullptr || !view)
        return;
    view->fitInView(QRectF(0, group->getTop(), view->width(), std::min(group->getHeight(), view->height())),
                    Qt::KeepAspectRatio);
    scheduleReachUpdate(); // the zoom may change what is shown without scrolling
}

void GraphicsViewLayoutManager::setWidth(int width_)
{
    width = width_;
    for (GraphicsSceneGroup* group : groups)
        group->setWidth(sceneWidth());
    doLayout();
}

void GraphicsViewLayoutManager::clear()
{
    heldTiles.clear();
    for (GraphicsSceneGroup* group : groups)
        delete group; // hides it and deletes its tiles
    groups.clear();
}

std::vector<GraphicsSceneGroup*>::const_iterator GraphicsViewLayoutManager::findGroup(const std::string& id) const
{
    return std::find_if(groups.begin(), groups.end(), [&id](GraphicsSceneGroup* g) { return g->getId() == id; });
}

GraphicsSceneGroup* GraphicsViewLayoutManager::getGroup(const std::string& id) const
{
    const auto it = findGroup(id);
    return it == groups.end() ? nullptr : *it;
}

bool GraphicsViewLayoutManager::hasGroup(const std::string& id) const
{
    return getGroup(id) != nullptr;
}

std::list<std::string> GraphicsViewLayoutManager::getGroups() const
{
    std::list<std::string> ids;
    for (GraphicsSceneGroup* group : groups)
        ids.push_back(group->getId());
    return ids;
}

bool GraphicsViewLayoutManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view && event->type() == QEvent::Resize)
        setWidth(static_cast<QResizeEvent*>(event)->size().width());
    return QObject::eventFilter(watched, event);
}

QRectF GraphicsViewLayoutManager::boundingRect() const
{
    return QRectF();
}

void GraphicsViewLayoutManager::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
}

void GraphicsViewLayoutManager::handleDataSelected(std::string id)
{
    emit dataSelected(id);
}

void GraphicsViewLayoutManager::handleDataHeld(std::string id)
{
    if (allowHold)
        emit dataHold(id);
}

void GraphicsViewLayoutManager::handleDataUnheld(std::string id)
{
    if (allowHold)
        emit dataUnhold(id);
}

void GraphicsViewLayoutManager::handleTrackedDataChanged()
{
    Orvex::Kernel::OxProject* project = session ? session->getProject() : nullptr;
    if (project == nullptr)
        return;
    for (GraphicsSceneGroup* group : groups)
        for (GraphicsSceneData* tile : group->getTiles())
            tile->setSelected(project->isTracked(tile->getDataId()));
}

int GraphicsViewLayoutManager::sceneWidth() const
{
    // 30 less than the view, for its frame and vertical scroll bar. The groups wrap their tiles in
    // this width too, so that no tile reaches past the scene's right edge, where the view (without
    // a horizontal scroll bar) would cut it off.
    return std::max(0, width - 30);
}

void GraphicsViewLayoutManager::handlePicturesChanged(const QStringList& ids)
{
    for (const QString& id : ids) {
        const std::string dataId = toKernel(id);
        if (provider)
            provider->forgetThumbnail(dataId);
        for (GraphicsSceneGroup* group : groups) {
            if (GraphicsSceneData* tile = group->getData(dataId))
                tile->refreshThumbnail();
        }
    }
}

void GraphicsViewLayoutManager::doLayout()
{
    if (layoutHeld) {
        layoutDue = true;
        return;
    }
    int total = 0;
    for (GraphicsSceneGroup* group : groups) {
        group->setTop(total);
        total += group->getHeight();
    }
    if (!view)
        return;
    QRectF rect = scene->sceneRect();
    rect.setWidth(sceneWidth());
    rect.setHeight(std::max(total, view->height() - 30));
    scene->setSceneRect(rect);
    view->horizontalScrollBar()->setVisible(false);
    scheduleReachUpdate();
}

void GraphicsViewLayoutManager::scheduleReachUpdate()
{
    if (reachTimer && !reachTimer->isActive())
        reachTimer->start();
}

QRectF GraphicsViewLayoutManager::reachRect() const
{
    if (!view)
        return QRectF();
    const QRectF shown = view->mapToScene(view->viewport()->rect()).boundingRect();
    return shown.adjusted(0, -shown.height(), 0, shown.height());
}

void GraphicsViewLayoutManager::updateReachOf(const std::vector<GraphicsSceneData*>& tiles)
{
    if (!view || tiles.empty())
        return;
    const QRectF reach = reachRect();
    for (GraphicsSceneData* tile : tiles)
        tile->setInReach(tileBox(tile).intersects(reach));
}

void GraphicsViewLayoutManager::updateReach()
{
    if (!view)
        return;
    const QRectF reach = reachRect();
    for (GraphicsSceneGroup* group : groups) {
        const QRectF band(reach.left(), group->getTop(), reach.width(), group->getHeight());
        const bool groupInReach = band.intersects(reach);
        for (GraphicsSceneData* tile : group->getTiles()) {
            if (!groupInReach) {
                tile->setInReach(false);
                continue;
            }
            tile->setInReach(tileBox(tile).intersects(reach));
        }
    }
}

} // namespace PageDatasNS
