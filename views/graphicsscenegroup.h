#pragma once
// One titled section of thumbnail tiles: the title (wrapped into lines of the group's width, its
// tool tip the whole title), then the tiles wrapped into rows of the group's width. The layout
// manager stacks the groups and tells each its top and width.
// GUI thread only. The group owns its tiles and, while shown, its title item.

#include <QList>
#include <QObject>
#include <QString>

#include <set>
#include <string>
#include <vector>

#include "viewgeometry.h"

class QGraphicsScene;
class QGraphicsTextItem;

namespace PageDatasNS {

class GraphicsSceneData;

class GraphicsSceneGroup : public QObject
{
    Q_OBJECT
public:
    GraphicsSceneGroup(std::string id, QString title);
    ~GraphicsSceneGroup() override;

    const std::string& getId() const { return id; }
    const QString& getTitle() const { return title; }
    // The heading becomes this text; the group is laid out again.
    void setTitle(QString title);
    int getTop() const { return top; }
    void setTop(int top);
    int getWidth() const { return width; }
    void setWidth(int width);
    // The title block and every row of tiles, with their margins.
    int getHeight() const;
    int getRowHeight() const { return rowHeight; }

    void show(QGraphicsScene* scene);
    void hide();
    bool isShown() const { return scene != nullptr; }
    QGraphicsTextItem* getTitleItem() const { return titleItem; }

    // Takes the tile; it is placed after the last one and shown when the group is.
    void addData(GraphicsSceneData* tile);
    GraphicsSceneData* getData(const std::string& dataId) const;
    bool hasData(const std::string& dataId) const;
    void removeData(const std::string& dataId);
    // The group's tiles become these, in this order: tiles it had that are not among them are
    // deleted, new ones are taken (and shown when the group is); the group is laid out once.
    void setTiles(std::vector<GraphicsSceneData*> ordered);
    // The `count` tiles from position `at` give way to `with`, taken (and shown when the group is);
    // those of them not among `with` are deleted. When as many come as go and none is taller, each
    // takes the place of the one at its position and no other tile moves; otherwise the group is
    // laid out again.
    void replaceTiles(size_t at, size_t count, std::vector<GraphicsSceneData*> with);
    // The tiles replaceTiles took out stay in the scene until this deletes them: a scene takes
    // an item in at no cost after items left it only once it has numbered its items again, which
    // costs as much as the items it shows, so that they go all together, once a turn.
    void dropReplaced();
    bool hasReplaced() const { return !replaced.empty(); }
    QList<std::string> getDataIds() const;
    // How many times the group has given a tile its place since it was made: a change that moves
    // no other tile places only the tiles it brings.
    long long tilesPlaced() const { return placed; }
    const std::vector<GraphicsSceneData*>& getTiles() const { return tiles; }

private:
    void doLayout();
    std::vector<GraphicsSceneData*>::const_iterator findTile(const std::string& dataId) const;

    QGraphicsScene* scene = nullptr;
    int rowHeight = 0;
    ViewGeometry::TileCursor cursor; // after the last tile placed
    int width = 0;
    int top = 0;
    std::string id;
    QString title;
    std::vector<GraphicsSceneData*> tiles;
    QGraphicsTextItem* titleItem = nullptr;
    long long placed = 0;
    std::vector<GraphicsSceneData*> replaced; // retired, still shown
};

} // namespace PageDatasNS
