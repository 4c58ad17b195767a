#pragma once
// Thumbnail tiles of data items in a QGraphicsView, grouped under titled sections stacked from
// top to bottom; each section wraps its tiles into rows as the view is resized. Tiles report a
// double-click (dataSelected) and, where holding is allowed, Shift+press (dataHold/dataUnhold);
// handleTrackedDataChanged marks the tiles of the project's held (tracked) items.
//
// Ownership: the manager owns its groups (and so the tiles) and the scene it sets on the view; it
// deletes the scene when it goes. The view and the session are not owned. The thumbnail provider
// it creates over the session's thumbnail thread goes with it: the data page registers its
// manager's provider with the session for every page, and registers the next manager's provider
// as soon as it replaces the manager; a provider still registered is withdrawn before it goes.
// GUI thread only.

#include <QGraphicsItem>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class IAsyncImageProvider;
class QGraphicsScene;
class QGraphicsView;
class QTimer;
class XalSession;

namespace PageDatasNS {

class GraphicsSceneData;
class GraphicsSceneGroup;

class GraphicsViewLayoutManager : public QObject, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    // Creates a thumbnail provider over the session's thumbnail thread.
    GraphicsViewLayoutManager(XalSession* session, QGraphicsView* view, bool allowHold);
    // The same with a provider of the caller's (tests serve thumbnails themselves).
    GraphicsViewLayoutManager(XalSession* session, QGraphicsView* view, bool allowHold, IAsyncImageProvider* provider);
    ~GraphicsViewLayoutManager() override;

    // A new group at the bottom, shown at once. Callers check hasGroup first.
    GraphicsSceneGroup* addGroup(std::string id, QString title);
    void removeGroup(std::string id);
    // The group's heading becomes this text; nothing for an unknown group.
    void setGroupTitle(const std::string& id, const QString& title);
    // A tile of the data item at the end of the group; nothing for an unknown group.
    void addData(std::string groupId, std::string dataId);
    // Adds a tile for each id, in order, and lays the groups out once: the same result as adding
    // them one by one, without moving the groups below once per new row.
    void addData(const std::string& groupId, const std::vector<std::string>& dataIds);
    // The group's tiles become those of these ids, in this order: tiles of other ids go, tiles it
    // has already stay (with their thumbnails), the others are made; one layout for all. A new
    // tile of a page that allows holding starts held when its item is held.
    void setData(const std::string& groupId, const std::vector<std::string>& dataIds);
    // The group's `count` tiles from position `at` become tiles of these ids, in this order (tiles
    // among them of these ids stay, with their thumbnails; new ones are named `label`): the other
    // tiles stay where they are, and the groups below move only when the group's height changes.
    // What it costs is in step with the tiles replaced, not with the tiles shown. Nothing for an
    // unknown group.
    void replaceData(const std::string& groupId, size_t at, size_t count, const std::vector<std::string>& dataIds,
                     const QString& label);
    // Held, the groups are laid out once, when let go, however many changes asked for it; until
    // then tops and heights are as they were.
    void holdLayout(bool hold);
    // How tiles name their items (their tool tips): a tile that addData or setData makes from now
    // on takes label(its data id). None by default.
    void setTileLabels(std::function<QString(const std::string&)> label);
    // Every tile takes its label again (the labels changed: a folder was imported).
    void relabelTiles();
    // The groups stand in this order of ids (groups not named follow, in their order).
    void orderGroups(const std::vector<std::string>& ids);
    // Scrolls (and zooms) the view to show the group.
    void moveToGroup(std::string id);
    // The view's width: the scene and the groups' rows are 30 narrower.
    void setWidth(int width);
    int getWidth() const { return width; }
    void clear();

    GraphicsSceneGroup* getGroup(const std::string& id) const;
    bool hasGroup(const std::string& id) const;
    std::list<std::string> getGroups() const;
    IAsyncImageProvider* getThumbnailsProvider() const { return provider; }
    XalSession* getSession() const { return session; }
    QGraphicsScene* getScene() const { return scene; }

    // Resizes of the view set the width; no event is consumed.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void dataHold(std::string id);
    void dataUnhold(std::string id);
    void dataSelected(std::string id);

public slots:
    void handleDataSelected(std::string id);
    void handleDataHeld(std::string id);
    void handleDataUnheld(std::string id);
    void handleTrackedDataChanged();
    // The pictures of these data ids changed (a photograph replaced or gone): their tiles are
    // made again.
    void handlePicturesChanged(const QStringList& ids);

    // The part of the scene whose tiles keep their thumbnails: what the view shows and one view
    // height above and below it (scrolling a screen finds its thumbnails ready). Tiles beyond it
    // show the placeholder, so that memory does not grow with the number of images.
    QRectF reachRect() const;
    // Tells every tile whether it is in reach; runs after layouts, scrolls and zooms, once per
    // turn of the event loop.
    void updateReach();

private:
    void doLayout();
    void scheduleReachUpdate();
    // Tells these tiles whether they are in reach.
    void updateReachOf(const std::vector<GraphicsSceneData*>& tiles);
    // A new tile of the data item, wired to the manager; asks for its thumbnail when askNow.
    GraphicsSceneData* makeTile(const std::string& dataId, bool askNow);
    int sceneWidth() const;
    std::vector<GraphicsSceneGroup*>::const_iterator findGroup(const std::string& id) const;

    bool allowHold;
    int width = 0;
    std::vector<GraphicsSceneGroup*> groups;
    XalSession* session;
    QPointer<QGraphicsView> view;
    IAsyncImageProvider* provider;
    // The provider this manager made itself; it goes with the manager (and is unregistered from
    // the session first when the session serves it to the other pages).
    std::unique_ptr<IAsyncImageProvider> ownProvider;
    QGraphicsScene* scene = nullptr;
    QTimer* reachTimer = nullptr;
    QTimer* dropTimer = nullptr; // deletes the tiles replaced this turn
    std::function<QString(const std::string&)> tileLabel;
    bool layoutHeld = false;
    bool layoutDue = false;                    // a layout was asked for while held
    std::vector<GraphicsSceneData*> heldTiles; // tiles made while held, to be put in reach
};

} // namespace PageDatasNS
