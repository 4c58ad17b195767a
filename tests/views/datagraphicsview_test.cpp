// The image view: fitting and zooming, linked views, and drawing the crop rectangle or scale line
// with the mouse.

#include "datagraphicsview.h"

#include <QGraphicsPixmapItem>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

QPixmap picture(int w, int h)
{
    QPixmap p(w, h);
    p.fill(Qt::darkGreen);
    return p;
}

// A view of a fixed size, shown offscreen.
struct ShownView
{
    DataGraphicsView view;
    explicit ShownView(QSize size = QSize(400, 300))
    {
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    double scale() const { return view.transform().m11(); }
    // An image shown at one scene unit per pixel, so that mouse points are exact, in crop mode
    // (or scale mode) without hand dragging.
    void edit(QSize image, bool scaleMode = false)
    {
        view.setTile(picture(image.width(), image.height()), false, "a");
        view.resetTransform();
        (scaleMode ? view.setScaleMode(true) : view.setCropMode(true));
        view.setDragMode(QGraphicsView::NoDrag);
    }
    QSize area() const { return view.maximumViewportSize(); }
};

void mouse(DataGraphicsView& view, QEvent::Type type, QPointF scenePoint, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF at = view.mapFromScene(scenePoint);
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, modifiers);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

void drag(DataGraphicsView& view, QPointF from, QPointF to)
{
    mouse(view, QEvent::MouseButtonPress, from);
    mouse(view, QEvent::MouseMove, (from + to) / 2);
    mouse(view, QEvent::MouseMove, to);
    mouse(view, QEvent::MouseButtonRelease, to);
}

void wheel(DataGraphicsView& view, QPoint angle)
{
    const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

} // namespace

class DataGraphicsViewTest : public QObject
{
    Q_OBJECT
private slots:
    void startsEmpty()
    {
        DataGraphicsView view;
        QVERIFY(view.getCroppingRect().isNull());
        QVERIFY(!view.isCropMode() && !view.isScaleMode());
        QCOMPARE(view.getPixmapItem(), nullptr);
        QCOMPARE(view.dragMode(), QGraphicsView::ScrollHandDrag);
        QCOMPARE(view.transformationAnchor(), QGraphicsView::AnchorViewCenter);
        QCOMPARE(view.resizeAnchor(), QGraphicsView::AnchorViewCenter);
        // An empty pixmap shows nothing.
        view.setTile(QPixmap(), false, "a");
        QCOMPARE(view.getPixmapItem(), nullptr);
        QVERIFY(view.getDataId().empty());
    }

    void newImageIsFittedSameImageKeepsZoom()
    {
        ShownView v;
        v.view.setTile(picture(2000, 1000), false, "a");
        const double fitted = v.scale();
        QCOMPARE(fitted, std::min(v.area().width() / 2000.0, v.area().height() / 1000.0));
        QCOMPARE(v.view.sceneRect(), QRectF(0, 0, 2000, 1000));
        QVERIFY(!v.view.horizontalScrollBar()->isVisible());
        QCOMPARE(v.view.getPixmapItem()->zValue(), -10.0);
        QCOMPARE(v.view.getPixmapItem()->acceptedMouseButtons(), Qt::NoButton);

        v.view.zoomIn();
        v.view.zoomIn();
        const int h = v.view.horizontalScrollBar()->maximum() / 2;
        QVERIFY(h > 0);
        v.view.horizontalScrollBar()->setValue(h);
        // Same id and size: zoom and scroll stay; only one image item remains.
        v.view.setTile(picture(2000, 1000), false, "a");
        QCOMPARE(v.scale(), fitted * 1.44);
        QCOMPARE(v.view.horizontalScrollBar()->value(), h);
        QCOMPARE(v.view.scene()->items().size(), 1);
        // Another size of the same id is a new image: fitted again.
        v.view.setTile(picture(1000, 1000), false, "a");
        QCOMPARE(v.scale(), std::min(v.area().width() / 1000.0, v.area().height() / 1000.0));
        // Another id is a new image too.
        v.view.zoomIn();
        v.view.setTile(picture(1000, 1000), false, "b");
        QCOMPARE(v.scale(), std::min(v.area().width() / 1000.0, v.area().height() / 1000.0));
        QCOMPARE(v.view.getDataId(), std::string("b"));
    }

    void hugeImageStopsAtTheFloor()
    {
        ShownView v;
        v.view.setTile(picture(v.area().width() * 200, 10), false, "wide");
        QCOMPARE(v.scale(), 1.0 / 120);
    }

    void zoomOutStopsWhereTheImageFits()
    {
        ShownView v;
        v.view.setTile(picture(800, 600), false, "a");
        const double fitted = v.scale();
        v.view.zoomOut();
        QCOMPARE(v.scale(), fitted);
        v.view.zoomIn();
        v.view.zoomIn();
        v.view.zoomIn();
        QVERIFY(qFuzzyCompare(v.scale(), fitted * 1.2 * 1.2 * 1.2));
        v.view.zoomOut();
        QVERIFY(qFuzzyCompare(v.scale(), fitted * 1.2 * 1.2));
        v.view.zoomOut(2.0f); // a bigger step, still floored
        QVERIFY(qFuzzyCompare(v.scale(), fitted));
        for (int i = 0; i < 30; ++i)
            v.view.zoomIn(); // zooming in has no bound
        QVERIFY(v.scale() > fitted * 200);
    }

    // The view grew after the image was fitted: the image is smaller than the view, and "-"
    // leaves it so (it once jumped from 0.165 to 0.748).
    void zoomOutAfterTheViewGrewNeverEnlarges()
    {
        ShownView v(QSize(300, 200));
        v.view.setTile(picture(1600, 1200), false, "a");
        const double fitted = v.scale();
        QVERIFY(fitted < 0.17);
        v.view.resize(1200, 900);
        QTRY_COMPARE(v.view.viewport()->width() > 1000, true);
        v.view.zoomOut();
        QCOMPARE(v.scale(), fitted);
    }

    void wheelZoomsLinkedViewsTogether()
    {
        ShownView a, b;
        a.view.setTile(picture(800, 600), false, "x");
        b.view.setTile(picture(1600, 1200), false, "y");
        a.view.linkTo(&b.view);
        b.view.linkTo(&a.view);
        const double sa = a.scale(), sb = b.scale();
        wheel(a.view, QPoint(0, 120));
        QVERIFY(qFuzzyCompare(a.scale(), sa * 1.2));
        QVERIFY(qFuzzyCompare(b.scale(), sb * 1.2));
        // A sideways turn does not zoom.
        wheel(a.view, QPoint(120, 0));
        QVERIFY(qFuzzyCompare(a.scale(), sa * 1.2));
        wheel(b.view, QPoint(0, -120));
        QVERIFY(qFuzzyCompare(a.scale(), sa));
        QVERIFY(qFuzzyCompare(b.scale(), sb));

        // Scrolling one scrolls the other.
        a.view.zoomIn();
        a.view.zoomIn();
        b.view.zoomIn();
        b.view.zoomIn();
        a.view.horizontalScrollBar()->setValue(a.view.horizontalScrollBar()->maximum() / 2);
        QCOMPARE(b.view.horizontalScrollBar()->value(), a.view.horizontalScrollBar()->value());
        // setTile on a linked view keeps the other's scroll position.
        const int h = a.view.horizontalScrollBar()->value();
        b.view.setTile(picture(1600, 1200), false, "y");
        QCOMPARE(b.view.horizontalScrollBar()->value(), h);
    }

    void drawingARectangle()
    {
        ShownView v;
        v.edit(QSize(400, 300));
        QSignalSpy updated(&v.view, &DataGraphicsView::croppingRectUpdated);

        drag(v.view, QPointF(50, 40), QPointF(250, 200));
        QVERIFY(v.view.hasOverlay());
        QCOMPARE(v.view.getCroppingRect(), QRect(50, 40, 200, 160));
        QVERIFY(updated.count() >= 1);
        // Twelve red lines, above the image.
        QCOMPARE(v.view.scene()->items().size(), 1 + 1 + 12);

        // Quiet redraw: no signal, even when the rectangle changes.
        updated.clear();
        v.view.setFirstCorner(QPointF(10, 10));
        v.view.setSecondCorner(QPointF(20, 20));
        v.view.updateRect(true);
        QCOMPARE(v.view.getCroppingRect(), QRect(10, 10, 10, 10));
        QCOMPARE(updated.count(), 0);
        // The same rectangle again is no change.
        v.view.updateRect(false);
        QCOMPARE(updated.count(), 0);
    }

    void pressNearAnEdgeMovesIt()
    {
        ShownView v;
        v.edit(QSize(400, 300));
        drag(v.view, QPointF(100, 100), QPointF(300, 200));
        QCOMPARE(v.view.getCroppingRect(), QRect(100, 100, 200, 100));
        // Grab the left edge and move it.
        drag(v.view, QPointF(103, 150), QPointF(60, 150));
        QCOMPARE(v.view.getCroppingRect(), QRect(60, 100, 240, 100));
        // Grab the bottom edge.
        drag(v.view, QPointF(150, 197), QPointF(150, 250));
        QCOMPARE(v.view.getCroppingRect(), QRect(60, 100, 240, 150));
        // Pressing inside, away from the edges, starts a new rectangle.
        drag(v.view, QPointF(150, 150), QPointF(170, 180));
        QCOMPARE(v.view.getCroppingRect(), QRect(150, 150, 20, 30));
    }

    void firstRectangleNearTheOriginIsDrawn()
    {
        // With no rectangle yet, a press near (0, 0) starts one instead of grabbing an edge.
        ShownView v;
        v.edit(QSize(400, 300));
        drag(v.view, QPointF(3, 3), QPointF(120, 90));
        QCOMPARE(v.view.getCroppingRect(), QRect(3, 3, 117, 87));
    }

    void rectangleIsClippedToTheImage()
    {
        ShownView v;
        v.edit(QSize(400, 300));
        // Corners set directly, as the transform panel does, reach beyond the visible part.
        v.view.setFirstCorner(QPointF(-30, -20));
        v.view.setSecondCorner(QPointF(600, 500));
        v.view.updateRect(false);
        QCOMPARE(v.view.getCroppingRect(), QRect(0, 0, 400, 300));
        // Wholly outside: nothing drawn, nothing committed, no signal.
        QSignalSpy updated(&v.view, &DataGraphicsView::croppingRectUpdated);
        v.view.setFirstCorner(QPointF(-30, -20));
        v.view.setSecondCorner(QPointF(-5, 100));
        v.view.updateRect(false);
        QVERIFY(!v.view.hasOverlay());
        QCOMPARE(v.view.getCroppingRect(), QRect(0, 0, 400, 300));
        QCOMPARE(updated.count(), 0);
    }

    void pressOutsideTheImageDrawsOnRelease()
    {
        ShownView v(QSize(600, 600));
        v.edit(QSize(400, 100)); // shown with room above and below
        const QPointF outside(200, -50);
        QVERIFY(v.view.viewport()->rect().contains(v.view.mapFromScene(outside)));
        mouse(v.view, QEvent::MouseButtonPress, outside);
        mouse(v.view, QEvent::MouseMove, QPointF(300, 50));
        QVERIFY(!v.view.hasOverlay()); // not dragging
        mouse(v.view, QEvent::MouseButtonRelease, QPointF(300, 50));
        QVERIFY(v.view.hasOverlay());
        QCOMPARE(v.view.getCroppingRect(), QRect(200, 0, 100, 50));
    }

    void scaleModeDrawsALine()
    {
        ShownView v;
        v.edit(QSize(400, 300), true);
        drag(v.view, QPointF(50, 50), QPointF(150, 80));
        QCOMPARE(v.view.getCroppingRect().height(), 0);
        QCOMPARE(v.view.getCroppingRect().width(), 100);
        drag(v.view, QPointF(200, 50), QPointF(230, 150));
        QCOMPARE(v.view.getCroppingRect().width(), 0);
        QCOMPARE(v.view.getCroppingRect().height(), 100);
    }

    void onlyTheLeftButtonInAModeEdits()
    {
        ShownView v;
        v.view.setTile(picture(400, 300), false, "a");
        // No mode: nothing is drawn.
        drag(v.view, QPointF(50, 50), QPointF(150, 150));
        QVERIFY(!v.view.hasOverlay());
        QVERIFY(v.view.getCroppingRect().isNull());
        // Right button in crop mode: nothing either.
        v.view.setCropMode(true);
        mouse(v.view, QEvent::MouseButtonPress, QPointF(50, 50), Qt::RightButton);
        mouse(v.view, QEvent::MouseButtonRelease, QPointF(150, 150), Qt::RightButton);
        QVERIFY(!v.view.hasOverlay());
        // Leaving the mode removes the rectangle at the next redraw.
        drag(v.view, QPointF(50, 50), QPointF(150, 150));
        QVERIFY(v.view.hasOverlay());
        v.view.setCropMode(false);
        v.view.updateRect(false);
        QVERIFY(!v.view.hasOverlay());
    }
};

QTEST_MAIN(DataGraphicsViewTest)
#include "datagraphicsview_test.moc"
