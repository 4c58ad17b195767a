// The ruler of held items, and the tiles' held markers following the project's tracked items
// (a started session with a small project; thumbnails from a fake provider).

#include "datarulergraphicsview.h"
#include "fakeimageprovider.h"
#include "graphicsscenedata.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "viewsprojectutil.h"

#include <QGraphicsPixmapItem>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace xalviewstest;

namespace {

// Gathers the ids that key the ruler's tile container, in whatever order the container iterates,
// so callers compare only the count or membership, never positions.
QStringList tileIds(const DataRulerGraphicsView& ruler)
{
    QStringList ids;
    for (const auto& entry : ruler.getTiles())
        ids << entry.first;
    return ids;
}

// QTest sends events in viewport coordinates, so the scene point is mapped first; this keeps the
// click on target however the strip is scrolled.
void click(DataRulerGraphicsView& ruler, QPointF scenePoint, Qt::MouseButton button)
{
    QTest::mouseClick(ruler.viewport(), button, Qt::NoModifier, ruler.mapFromScene(scenePoint));
}

} // namespace

class RulerTest : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy can only record signal arguments whose types are registered meta types, and the
    // layout manager's signals carry std::string ids.
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }

    void emptyRulerIsCollapsed()
    {
        xalsessiontest::SessionTestFolder folder;
        XalSession session; // no kernel, no project, no provider
        DataRulerGraphicsView ruler(&session);
        QCOMPARE(ruler.maximumHeight(), 0);
        QCOMPARE(ruler.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(ruler.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // With no project there is nothing to track, so a refresh leaves the tile container empty
        // and the collapsed ruler at height zero.
        ruler.trackedListUpdated();
        QVERIFY(ruler.getTiles().empty());
        // Built not to collapse, it keeps the strip's height.
        DataRulerGraphicsView fixed(&session, false);
        QVERIFY(fixed.maximumHeight() >= 100);
        fixed.trackedListUpdated();
        QVERIFY(fixed.maximumHeight() >= 100);
    }

    void showsTheHeldItemsThumbnails()
    {
        SessionWithProject p;
        FakeImageProvider images;
        p.session()->setThumbnailProvider(&images);
        // Tracking rawIds[2] before rawIds[0] makes the tracked order differ from the project's
        // order, so the first request shows which order the ruler asks in.
        p.project()->trackData(p.rawIds[2]);
        p.project()->trackData(p.rawIds[0]);
        const QString first = QString::fromStdString(p.rawIds[2]), second = QString::fromStdString(p.rawIds[0]);

        DataRulerGraphicsView ruler(p.session());
        ruler.resize(600, 200);
        ruler.trackedListUpdated();
        QCOMPARE(images.waiting.size(), size_t(2));
        QCOMPARE(images.waiting.front().id, first); // in tracked order
        QVERIFY(images.waiting.front().thumbnail);
        // The strip opens only once an image is delivered; requests alone keep it collapsed.
        QCOMPARE(ruler.maximumHeight(), 0); // nothing delivered yet

        images.deliver(first);
        // The first tile gets the fake's default image and the second a 75 by 100 one; the second
        // starts at 110, which is the first tile's 100 width plus a 10 gap.
        images.deliver(second, FakeImageProvider::image(second, QSize(75, 100)));
        QCOMPARE(tileIds(ruler).size(), 2);
        QCOMPARE(ruler.getTiles().at(first)->pos(), QPointF(0, 0));
        QCOMPARE(ruler.getTiles().at(second)->pos(), QPointF(110, 0));
        // Tall enough for a whole thumbnail above the scroll bar.
        QVERIFY(ruler.maximumHeight() >= 100 + ruler.horizontalScrollBar()->sizeHint().height());
        QVERIFY(ruler.scene()->sceneRect().width() >= 600);
        QCOMPARE(ruler.scene()->sceneRect().height(), 100.0);

        // A replaced thumbnail goes to the end; the others close up.
        images.cached.insert(first);
        // The replacement goes to the end of the strip, so the 75 wide second tile moves to 0 and
        // the first lands at 75 + 10 = 85.
        ruler.consumeImage(first, FakeImageProvider::image(first));
        QCOMPARE(ruler.getTiles().at(second)->pos(), QPointF(0, 0));
        QCOMPARE(ruler.getTiles().at(first)->pos(), QPointF(85, 0));

        ruler.removeTile(second);
        ruler.removeTile(first);
        QVERIFY(ruler.getTiles().empty());
        // With the last tile gone the ruler collapses back to height zero.
        QCOMPARE(ruler.maximumHeight(), 0);
    }

    void aReleasedItemArrivingLateIsDropped()
    {
        SessionWithProject p;
        FakeImageProvider images;
        p.session()->setThumbnailProvider(&images);
        p.project()->trackData(p.rawIds[0]);
        p.project()->trackData(p.rawIds[1]);
        // Held by unique_ptr so the ruler can be destroyed in the middle of the test while the
        // fake provider still records cancellations.
        auto ruler = std::make_unique<DataRulerGraphicsView>(p.session());
        ruler->trackedListUpdated();
        p.project()->untrackData(p.rawIds[0]);
        ruler->trackedListUpdated(); // asks again for what is held now
        QCOMPARE(images.waiting.size(), size_t(1));
        ruler->consumeImage(QString::fromStdString(p.rawIds[0]), FakeImageProvider::image("x"));
        // The image for the untracked id is delivered by hand, after the ruler stopped asking for
        // it, and no tile is made.
        QVERIFY(ruler->getTiles().empty());
        // Going away drops the remaining request.
        ruler.reset();
        QVERIFY(images.waiting.empty());
    }

    void clickingAThumbnailReportsItAndItsButton()
    {
        SessionWithProject p;
        FakeImageProvider images;
        p.session()->setThumbnailProvider(&images);
        for (const std::string& id : p.rawIds) {
            p.project()->trackData(id);
            // Every id is cached in the fake, so building the strip serves all three thumbnails
            // without any deliver call.
            images.cached.insert(QString::fromStdString(id));
        }
        DataRulerGraphicsView ruler(p.session());
        ruler.resize(600, 200);
        QSignalSpy clicked(&ruler, &DataRulerGraphicsView::tileClicked);
        ruler.show(); // showing rebuilds the strip
        QVERIFY(QTest::qWaitForWindowExposed(&ruler));
        QCOMPARE(tileIds(ruler).size(), 3);

        const QString second = QString::fromStdString(p.rawIds[1]);
        click(ruler, ruler.getTiles().at(second)->sceneBoundingRect().center(), Qt::RightButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), second);
        QCOMPARE(clicked.at(0).at(1).value<Qt::MouseButton>(), Qt::RightButton);
        // Three 100 wide tiles at 0, 110 and 220 end at 320, so x = 500 hits no tile and emits no
        // tileClicked.
        click(ruler, QPointF(500, 50), Qt::LeftButton); // empty part of the strip
        QCOMPARE(clicked.count(), 1);
    }

    void tilesFollowTheTrackedItems()
    {
        SessionWithProject p;
        FakeImageProvider images;
        QGraphicsView view;
        view.resize(600, 400);
        // The true argument allows holding; thumbnails come from the fake provider, so no real
        // images are loaded.
        PageDatasNS::GraphicsViewLayoutManager manager(p.session(), &view, true, &images);
        manager.addGroup("g", "Group");
        for (const std::string& id : p.rawIds)
            manager.addData("g", id);
        QSignalSpy held(&manager, &PageDatasNS::GraphicsViewLayoutManager::dataHold);

        p.project()->trackData(p.rawIds[1]);
        // Tracking alone changes nothing on the tiles; the session's change notice is what the
        // manager reacts to.
        p.session()->raiseTrackedDataChanged();
        PageDatasNS::GraphicsSceneGroup* g = manager.getGroup("g");
        QVERIFY(!g->getData(p.rawIds[0])->isHeld());
        QVERIFY(g->getData(p.rawIds[1])->isHeld());
        QVERIFY(g->getData(p.rawIds[1])->getMarkerItem() != nullptr);
        // The mark comes from the project, so the manager does not report it back as a hold of its
        // own.
        QCOMPARE(held.count(), 0); // marking is not holding

        p.project()->untrackData(p.rawIds[1]);
        p.session()->raiseTrackedDataChanged();
        QVERIFY(!g->getData(p.rawIds[1])->isHeld());
        QCOMPARE(g->getData(p.rawIds[1])->getMarkerItem(), nullptr);
    }

    void theManagersOwnProviderServesThumbnails()
    {
        // The provider made over the session's thumbnail thread delivers real thumbnails.
        SessionWithProject p(1);
        QGraphicsView view;
        view.resize(400, 300);
        // No provider is passed, so the manager builds its own, which must exist for thumbnails to
        // arrive.
        PageDatasNS::GraphicsViewLayoutManager manager(p.session(), &view, true);
        QVERIFY(manager.getThumbnailsProvider() != nullptr);
        manager.addGroup("g", "Group");
        manager.addData("g", p.rawIds[0]);
        PageDatasNS::GraphicsSceneData* tile = manager.getGroup("g")->getData(p.rawIds[0]);
        // Delivery is asynchronous, so QTRY polls while running the event loop, for up to 10000
        // ms, until the tile holds a 100 by 75 thumbnail.
        QTRY_VERIFY_WITH_TIMEOUT(tile->getPixmap().width() == 100 && tile->getPixmap().height() == 75, 10000);
    }
};

QTEST_MAIN(RulerTest)
#include "ruler_test.moc"
