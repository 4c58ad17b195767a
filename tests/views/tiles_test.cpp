// Thumbnail tiles: groups stacked and wrapped into rows, thumbnails replacing the placeholder,
// holding by Shift+click and opening by double-click (thumbnails served by a fake provider).

#include "fakeimageprovider.h"
#include "graphicsscenedata.h"
#include "graphicsscenedataeventfilter.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "viewgeometry.h"

#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QApplication>
#include <QWheelEvent>
#include <QtTest>

using namespace PageDatasNS;

namespace {

struct Tiles
{
    FakeImageProvider images;
    QGraphicsView view;
    std::unique_ptr<GraphicsViewLayoutManager> manager;

    explicit Tiles(bool allowHold = true, QSize size = QSize(500, 400))
    {
        view.resize(size);
        manager = std::make_unique<GraphicsViewLayoutManager>(nullptr, &view, allowHold, &images);
    }
    void show()
    {
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // Shown, with one group "a" to fill.
    void showWithGroup()
    {
        show();
        manager->addGroup("a", "A");
    }
    GraphicsSceneData* tile(const std::string& group, const std::string& id)
    {
        return manager->getGroup(group)->getData(id);
    }
    QPoint onScreen(GraphicsSceneData* t) { return view.mapFromScene(QPointF(t->getCenter())); }
    // A double-click as the platform sends it: press, release, double-click, release.
    void doubleClick(GraphicsSceneData* t)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onScreen(t));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onScreen(t));
    }
    // One notch of the wheel, down, with the mouse over the tile.
    void wheelDown(GraphicsSceneData* t)
    {
        const QPoint at = onScreen(t);
        QWheelEvent wheel(QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &wheel);
    }
    void addTiles(const std::string& group, int n, const std::string& prefix)
    {
        for (int i = 0; i < n; ++i)
            manager->addData(group, prefix + std::to_string(i));
    }
};

std::vector<QPoint> centres(GraphicsSceneGroup* g)
{
    std::vector<QPoint> out;
    for (GraphicsSceneData* t : g->getTiles())
        out.push_back(t->getCenter());
    return out;
}

} // namespace

class TilesTest : public QObject
{
    Q_OBJECT
private slots:
    void groupsStackAndWrap()
    {
        Tiles t;
        QCOMPARE(t.manager->getWidth(), 500); // from the view until the owner sets it
        GraphicsSceneGroup* first = t.manager->addGroup("a", "First");
        t.addTiles("a", 5, "a");
        GraphicsSceneGroup* second = t.manager->addGroup("b", "Second");
        t.addTiles("b", 2, "b");
        QCOMPARE(t.manager->getGroups(), (std::list<std::string>{"a", "b"}));

        const double titleHeight = first->getTitleItem()->boundingRect().height();
        QCOMPARE(first->getTop(), 0);
        // The rows are as wide as the scene, 30 less than the view.
        QCOMPARE(first->getWidth(), 470);
        QCOMPARE(centres(first), ViewGeometry::layoutGroup(std::vector<int>(5, 100), 470, 100, 0, titleHeight).centres);
        QCOMPARE(second->getTop(), first->getHeight());
        QCOMPARE(centres(second),
                 ViewGeometry::layoutGroup(std::vector<int>(2, 100), 470, 100, first->getHeight(), titleHeight).centres);
        // Four tiles fit 470 (110 * 3 + 120 <= 470), the fifth wraps.
        QCOMPARE(centres(first)[3].y(), centres(first)[0].y());
        QCOMPARE(centres(first)[4], QPoint(60, centres(first)[0].y() + 110));
        QCOMPARE(first->getTitleItem()->pos(), QPointF(10, 10));

        // The scene is 30 narrower than the width, and at least as high as the view less 30.
        QCOMPARE(t.manager->getScene()->sceneRect().width(), 470.0);
        QCOMPARE(t.manager->getScene()->sceneRect().height(),
                 std::max<double>(first->getHeight() + second->getHeight(), 400 - 30));
        QVERIFY(t.view.horizontalScrollBar()->isHidden());
    }

    // A heading longer than the view is wide (the folders a group spans) wraps within the group,
    // whose tiles and the groups below it make room for its lines; its tool tip holds it whole.
    void aLongHeadingWrapsWithinItsGroup()
    {
        Tiles t;
        const QString heading = "plate1 (2 folders: drought_experiment_2024_spring_greenhouse_A/plate1, "
                                "drought_experiment_2024_spring_greenhouse_B/plate1)";
        GraphicsSceneGroup* first = t.manager->addGroup("plate1", heading);
        t.addTiles("plate1", 2, "a");
        GraphicsSceneGroup* second = t.manager->addGroup("plate2", "plate2");
        const QGraphicsTextItem* title = first->getTitleItem();
        QCOMPARE(title->toPlainText(), heading);
        QCOMPARE(title->toolTip(), heading);
        const QRectF box = title->mapRectToScene(title->boundingRect());
        QVERIFY2(box.right() <= 470, qPrintable(QString::number(box.right())));
        const double oneLine = second->getTitleItem()->boundingRect().height();
        QVERIFY2(box.height() > oneLine, qPrintable(QString("%1 %2 %3").arg(box.width()).arg(box.height()).arg(oneLine)));
        // The tiles start below the heading's last line; the next group below them.
        for (const QPoint& centre : centres(first))
            QVERIFY(centre.y() - 50 >= box.bottom());
        QCOMPARE(first->getHeight(), ViewGeometry::groupHeight(
                                         ViewGeometry::layoutGroup({100, 100}, 470, 100, 0, box.height()).cursor, 100));
        QCOMPARE(second->getTop(), first->getHeight());
    }

    void resizingTheViewRewraps()
    {
        Tiles t;
        t.show();
        GraphicsSceneGroup* g = t.manager->addGroup("a", "Group");
        t.addTiles("a", 6, "x");
        t.view.resize(280, 400);
        QTRY_COMPARE(t.manager->getWidth(), 280);
        QCOMPARE(g->getWidth(), 250);
        const auto c = centres(g);
        QCOMPARE(c[1].y(), c[0].y());
        QCOMPARE(c[2], QPoint(60, c[0].y() + 110)); // two per row
        QCOMPARE(c[5].y(), c[0].y() + 220);
        QCOMPARE(t.manager->getScene()->sceneRect().width(), 250.0);
        // No tile reaches past the scene's right edge.
        for (const QPoint& centre : c)
            QVERIFY(centre.x() + 50 <= 250);
    }

    // A family's tiles replaced where they stand move no other tile; tiles that make a group
    // taller move the groups below, once for every change made while the layout is held; a tile
    // replaced leaves, with its scene item, at the event loop's next turn.
    void replacingTilesMovesOnlyWhatMust()
    {
        Tiles t; // 4 tiles to a row
        t.showWithGroup();
        t.addTiles("a", 6, "a");
        t.manager->addGroup("b", "B");
        t.addTiles("b", 3, "b");
        GraphicsSceneGroup* a = t.manager->getGroup("a");
        GraphicsSceneGroup* b = t.manager->getGroup("b");
        const int bTop = b->getTop();
        const long long aPlaced = a->tilesPlaced();
        const long long bPlaced = b->tilesPlaced();
        GraphicsSceneData* first = a->getTiles()[0];
        QPointer<GraphicsSceneData> replaced = a->getTiles()[2];
        const QPoint place = replaced->getCenter();
        const int items = t.view.scene()->items().size();

        t.manager->replaceData("a", 2, 1, {"n"}, "N");
        QCOMPARE(a->getDataIds(), (QList<std::string>{"a0", "a1", "n", "a3", "a4", "a5"}));
        QCOMPARE(a->getTiles()[0], first);
        QCOMPARE(a->getData("n")->getCenter(), place);
        QCOMPARE(a->getData("n")->getLabel(), QString("N"));
        QVERIFY(a->getData("n")->isInReach());
        QCOMPARE(a->tilesPlaced() - aPlaced, 1LL);
        QCOMPARE(b->tilesPlaced(), bPlaced);
        QCOMPARE(b->getTop(), bTop);
        QTRY_VERIFY(!replaced);
        QCOMPARE(t.view.scene()->items().size(), items);

        t.manager->holdLayout(true);
        t.manager->replaceData("a", 6, 0, {"x0", "x1"}, "X");
        t.manager->replaceData("a", 8, 0, {"y0"}, "Y");
        QCOMPARE(b->getTop(), bTop); // not yet
        t.manager->holdLayout(false);
        QCOMPARE(a->getDataIds().size(), 9);
        QCOMPARE(b->getTop(), a->getTop() + a->getHeight());
        QVERIFY(b->getTop() > bTop);
        QCOMPARE(b->tilesPlaced() - bPlaced, 3LL);
    }

    void groupEdgeCases()
    {
        // Without a title item and tiles a group has no height; with a title, its block.
        GraphicsSceneGroup bare("g", "Title");
        QCOMPARE(bare.getHeight(), 0);
        QGraphicsScene scene;
        bare.show(&scene);
        QCOMPARE(bare.getHeight(), ViewGeometry::titleBlockHeight(bare.getTitleItem()->boundingRect().height()));
        bare.hide();
        QCOMPARE(bare.getTitleItem(), nullptr);
        QCOMPARE(scene.items().size(), 0);

        // Removing the tallest tile keeps the row height.
        FakeImageProvider images;
        GraphicsSceneGroup g("g", "T");
        g.setWidth(1000);
        g.addData(new GraphicsSceneData(&images, "tall", 150, 100, true));
        g.addData(new GraphicsSceneData(&images, "low", 100, 100, true));
        QCOMPARE(g.getRowHeight(), 150);
        g.removeData("tall");
        QCOMPARE(g.getRowHeight(), 150);
        QCOMPARE(g.getDataIds(), QList<std::string>{"low"});
        QCOMPARE(g.getData("low")->getCenter(), QPoint(60, 85));
        g.removeData("nothing");
        QCOMPARE(g.getDataIds().size(), 1);
    }

    void unknownIdsChangeNothing()
    {
        Tiles t;
        t.manager->addGroup("a", "A");
        t.manager->addData("nope", "x");
        QCOMPARE(t.images.asked, 0);
        t.manager->removeGroup("nope");
        QCOMPARE(t.manager->getGroups().size(), size_t(1));
        const QTransform before = t.view.transform();
        t.manager->moveToGroup("nope");
        QCOMPARE(t.view.transform(), before);
        QVERIFY(!t.manager->hasGroup("nope"));
        QCOMPARE(t.manager->getGroup("nope"), nullptr);
        t.manager->removeGroup("a");
        QVERIFY(t.manager->getGroups().empty());
        QCOMPARE(t.manager->getScene()->items().size(), 0);
    }

    void moveToGroupShowsIt()
    {
        Tiles t;
        t.show();
        for (const char* id : {"a", "b", "c"}) {
            t.manager->addGroup(id, id);
            t.addTiles(id, 12, id);
        }
        GraphicsSceneGroup* c = t.manager->getGroup("c");
        t.manager->moveToGroup("c");
        const QRectF visible = t.view.mapToScene(t.view.viewport()->rect()).boundingRect();
        QVERIFY2(visible.contains(QPointF(c->getTiles().front()->getCenter())), "the group's first tile is in view");
    }

    void thumbnailReplacesThePlaceholder()
    {
        Tiles t;
        t.images.cached.insert("cached");
        t.manager->addGroup("a", "A");
        t.manager->addData("a", "slow");
        t.manager->addData("a", "cached");
        GraphicsSceneData* slow = t.tile("a", "slow");
        GraphicsSceneData* cached = t.tile("a", "cached");
        // The cached one came during construction; the other waits with the placeholder.
        QCOMPARE(cached->getPixmap().size(), QSize(100, 75));
        QCOMPARE(slow->getPixmap().size(), QSize(100, 100));
        QCOMPARE(slow->getPixmap().toImage(), GraphicsSceneData::placeholderPixmap().toImage());
        // Deliveries for another id, or null images, are ignored.
        slow->consumeImage("other", FakeImageProvider::image("other"));
        slow->consumeImage("slow", QImage());
        QCOMPARE(slow->getPixmap().size(), QSize(100, 100));
        QCOMPARE(t.images.deliver("slow"), 1);
        QCOMPARE(slow->getPixmap().toImage(), FakeImageProvider::image("slow").convertToFormat(QImage::Format_RGB32));
        QCOMPARE(slow->getImageItem()->pixmap().size(), QSize(100, 75));
        QCOMPARE(slow->getImageItem()->pos(), QPointF(slow->getCenter() - QPoint(50, 50)));
        // A thumbnail wider than the tile is shrunk to it.
        t.manager->addData("a", "wide");
        t.images.deliver("wide", FakeImageProvider::image("wide", QSize(133, 100)));
        QCOMPARE(t.tile("a", "wide")->getPixmap().size(), QSize(100, 75));
        t.manager->getGroup("a")->removeData("wide");
        // One image item per tile, one title.
        QCOMPARE(t.manager->getScene()->items().size(), 3);
    }

    void onlyTilesNearTheViewKeepThumbnails()
    {
        // 4 tiles a row in a view 400 high: the view shows about 3 rows, the reach one view more
        // above and below. 200 tiles are 50 rows.
        Tiles t;
        t.showWithGroup();
        t.addTiles("a", 200, "t");
        GraphicsSceneGroup* g = t.manager->getGroup("a");
        auto tilesWithThumbnails = [&] {
            int n = 0;
            for (GraphicsSceneData* tile : g->getTiles())
                n += tile->hasThumbnail() ? 1 : 0;
            return n;
        };
        QTRY_VERIFY(!g->getTiles().back()->isInReach());
        QVERIFY(g->getTiles().front()->isInReach());
        // Far tiles do not wait for their thumbnails; near ones do, and keep what arrives.
        QVERIFY(!t.images.isWaiting(g->getTiles().back()));
        QVERIFY(t.images.isWaiting(g->getTiles().front()));
        for (int i = 0; i < 200; ++i)
            t.images.deliver(QString("t%1").arg(i));
        const int near = tilesWithThumbnails();
        QVERIFY2(near >= 12 && near <= 40, qPrintable(QString::number(near)));
        QVERIFY(g->getTiles().front()->hasThumbnail());
        QCOMPARE(g->getTiles().back()->getPixmap().toImage(), GraphicsSceneData::placeholderPixmap().toImage());

        // Scrolled to the end: the last tiles ask again, the first ones give theirs up.
        t.images.cached.insert("t199");
        t.view.verticalScrollBar()->setValue(t.view.verticalScrollBar()->maximum());
        QTRY_VERIFY(g->getTiles().back()->hasThumbnail()); // from the cache, at once
        QVERIFY(!g->getTiles().front()->hasThumbnail());
        QCOMPARE(g->getTiles().front()->getPixmap().toImage(), GraphicsSceneData::placeholderPixmap().toImage());
        QCOMPARE(g->getTiles().front()->getImageItem()->pixmap().toImage(),
                 GraphicsSceneData::placeholderPixmap().toImage());
        QVERIFY(t.images.isWaiting(g->getTiles()[198]));
        QCOMPARE(t.images.deliver("t198"), 1);
        QVERIFY(g->getTiles()[198]->hasThumbnail());
        QVERIFY(tilesWithThumbnails() <= 40);
    }

    // The wheel scrolls the page over a tile as it does over the gaps between tiles.
    void theWheelScrollsOverATile()
    {
        Tiles t;
        t.showWithGroup();
        t.addTiles("a", 200, "w");
        t.images.deliver("w5");
        QScrollBar* bar = t.view.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        for (const char* id : {"w0", "w5"}) { // a placeholder, a thumbnail
            const int before = bar->value();
            GraphicsSceneData* tile = t.tile("a", id);
            QVERIFY(t.view.itemAt(t.onScreen(tile)) != nullptr);
            t.wheelDown(tile);
            QVERIFY2(bar->value() > before, id);
        }
    }

    void aLargeBatchAsksOnlyForTilesInReach()
    {
        Tiles t;
        t.showWithGroup();
        std::vector<std::string> ids;
        for (int i = 0; i < 500; ++i)
            ids.push_back("b" + std::to_string(i));
        t.images.cached.insert("b0");
        t.manager->addData("a", ids);
        GraphicsSceneGroup* g = t.manager->getGroup("a");
        // Asked before addData returns, and only in reach (a few screens of 4 tiles a row).
        QVERIFY2(t.images.asked >= 12 && t.images.asked <= 40, qPrintable(QString::number(t.images.asked)));
        QCOMPARE(t.images.cancelled, 0);
        QVERIFY(g->getTiles().front()->hasThumbnail()); // cached: at once
        QVERIFY(t.images.isWaiting(g->getTiles()[1]));
        QVERIFY(!g->getTiles().back()->isInReach());
        QVERIFY(!t.images.isWaiting(g->getTiles().back()));
        // Scrolled to the end, the last tiles ask.
        t.view.verticalScrollBar()->setValue(t.view.verticalScrollBar()->maximum());
        QTRY_VERIFY(t.images.isWaiting(g->getTiles().back()));
        QVERIFY(!t.images.isWaiting(g->getTiles()[1]));
    }

    void shiftClickHoldsDoubleClickOpens()
    {
        Tiles t;
        t.showWithGroup();
        t.addTiles("a", 3, "d");
        t.images.deliver("d1");
        GraphicsSceneData* tile = t.tile("a", "d1");
        QSignalSpy held(t.manager.get(), &GraphicsViewLayoutManager::dataHold);
        QSignalSpy unheld(t.manager.get(), &GraphicsViewLayoutManager::dataUnhold);
        QSignalSpy opened(t.manager.get(), &GraphicsViewLayoutManager::dataSelected);

        // A plain click does nothing.
        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, Qt::NoModifier, t.onScreen(tile));
        QCOMPARE(held.count() + unheld.count() + opened.count(), 0);

        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.onScreen(tile));
        QCOMPARE(held.count(), 1);
        QCOMPARE(held.at(0).at(0).value<std::string>(), std::string("d1"));
        QVERIFY(tile->isHeld());
        // The marker sits inside the thumbnail's top right corner, drawn above it.
        QVERIFY(tile->getMarkerItem() != nullptr);
        QVERIFY(tile->getMarkerItem()->zValue() > tile->getImageItem()->zValue());
        QCOMPARE(tile->getMarkerItem()->pos(), QPointF(tile->getCenter() + QPoint(100 - 50 - 12, -50)));

        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.onScreen(tile));
        QCOMPARE(unheld.count(), 1);
        QVERIFY(!tile->isHeld());
        QCOMPARE(tile->getMarkerItem(), nullptr);

        t.doubleClick(t.tile("a", "d2"));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).value<std::string>(), std::string("d2"));

        // setSelected marks without a signal.
        tile->setSelected(true);
        QVERIFY(tile->getMarkerItem() != nullptr);
        QCOMPARE(held.count(), 1);
    }

    void withoutHoldingNoMarkerNoSignal()
    {
        Tiles t(false);
        t.showWithGroup();
        t.addTiles("a", 1, "d");
        GraphicsSceneData* tile = t.tile("a", "d0");
        QSignalSpy held(t.manager.get(), &GraphicsViewLayoutManager::dataHold);
        QSignalSpy unheld(t.manager.get(), &GraphicsViewLayoutManager::dataUnhold);
        QSignalSpy opened(t.manager.get(), &GraphicsViewLayoutManager::dataSelected);
        QSignalSpy tileHeld(tile, &GraphicsSceneData::dataHeld);
        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.onScreen(tile));
        QVERIFY(tile->isHeld()); // the tile toggles all the same
        QCOMPARE(tileHeld.count(), 1);
        QCOMPARE(tile->getMarkerItem(), nullptr);
        QCOMPARE(held.count() + unheld.count(), 0);
        t.doubleClick(tile);
        QCOMPARE(opened.count(), 1);
    }

    void goingAwayDropsRequestsAndTheScene()
    {
        Tiles t;
        t.manager->addGroup("a", "A");
        t.addTiles("a", 3, "d");
        QCOMPARE(t.images.waiting.size(), size_t(3));
        t.manager->getGroup("a")->removeData("d1");
        QCOMPARE(t.images.waiting.size(), size_t(2));
        QPointer<QGraphicsScene> scene = t.manager->getScene();
        QCOMPARE(t.view.scene(), scene.data());
        t.manager.reset();
        QVERIFY(t.images.waiting.empty());
        QVERIFY(scene.isNull());
        QCOMPARE(t.view.scene(), nullptr);
        // Deliveries after that reach nobody.
        QCOMPARE(t.images.deliver("d0"), 0);
    }
};

QTEST_MAIN(TilesTest)
#include "tiles_test.moc"
