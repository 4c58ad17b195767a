// The arithmetic behind the image views and the tiles, case by case.

#include "viewgeometry.h"

#include <QtTest>

using namespace ViewGeometry;

class ViewGeometryTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a view, an image and the scale that fits the whole image in the view: the
    // smaller of the two axis ratios, kept at or above 1/120.
    void fitScale_data()
    {
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("expected");
        // 400/800 = 0.5 across and 300/300 = 1 down, so the width decides.
        QTest::newRow("wider than the view") << QSize(400, 300) << QSize(800, 300) << 0.5;
        QTest::newRow("taller than the view") << QSize(400, 300) << QSize(400, 1200) << 0.25;
        // The image is scaled up as well: 400/100 = 4 and 300/100 = 3, so the result is 3.
        QTest::newRow("smaller image grows") << QSize(400, 300) << QSize(100, 100) << 3.0;
        // 400/80000 = 0.005 is below 1/120 (about 0.0083), so the floor is returned.
        QTest::newRow("200 times wider: floor") << QSize(400, 300) << QSize(80000, 300) << 1.0 / 120;
        // 100/12000 is exactly 1/120, so the floor and the ratio agree.
        QTest::newRow("exactly at the floor") << QSize(100, 100) << QSize(12000, 10) << 1.0 / 120;
        // A zero-sized image gives 1.0 rather than a division by zero.
        QTest::newRow("empty image") << QSize(400, 300) << QSize(0, 0) << 1.0;
        // A zero-sized view gives a ratio of 0, which is raised to the 1/120 floor.
        QTest::newRow("empty view") << QSize(0, 0) << QSize(100, 50) << 1.0 / 120;
    }
    void fitScale()
    {
        QFETCH(QSize, view);
        QFETCH(QSize, image);
        QFETCH(double, expected);
        QCOMPARE(ViewGeometry::fitScale(view, image), expected);
    }

    // The expected value is the factor that multiplies the current scale for one zoom-out step in
    // a 400 x 300 view; 1.0 means no change.
    void zoomOutStep_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("expected");
        // View 400 x 300 throughout.
        QTest::newRow("large image zooms out a step") << QSize(4000, 3000) << 1.0 << kZoomOutFactor;
        // At 1.1 the image is 440 x 330. The step stops at the fitting scale of 1.0, so the factor
        // is 1/1.1.
        QTest::newRow("stops where it fits") << QSize(400, 300) << 1.1 << 1.0 / 1.1;
        // At 0.5 the image is 400 x 300 and already fits, so nothing changes.
        QTest::newRow("already fitting: no change") << QSize(800, 600) << 0.5 << 1.0;
        // At 0.5 the image is 200 x 300: the height just fits and the width has room, so nothing
        // changes.
        QTest::newRow("tighter axis decides") << QSize(400, 600) << 0.5 << 1.0;
        // A null QSize is treated like any other image that needs no zoom.
        QTest::newRow("empty image") << QSize() << 1.0 << 1.0;
        QTest::newRow("smaller than the view: stays") << QSize(400, 300) << 0.5 << 1.0;
    }
    void zoomOutStep()
    {
        QFETCH(QSize, image);
        QFETCH(double, scale);
        QFETCH(double, expected);
        // The same scale goes into both scale arguments. qFuzzyCompare is used because 1.0 / 1.1
        // is not exact in binary.
        QVERIFY(qFuzzyCompare(ViewGeometry::zoomOutStep(QSize(400, 300), image, scale, scale, kZoomOutFactor), expected));
    }

    // The comparison is relative to the size of the coordinates, not an absolute tolerance.
    void cornersCoincide()
    {
        QVERIFY(ViewGeometry::cornersCoincide(QPointF(0, 0), QPointF(0, 0)));
        // A difference of 1e-7 at a magnitude of 1e6 counts as the same point.
        QVERIFY(ViewGeometry::cornersCoincide(QPointF(1e6, 5), QPointF(1e6 + 1e-7, 5)));
        // Near zero, even 1e-9 counts as different, because a relative comparison has no slack
        // there.
        QVERIFY(!ViewGeometry::cornersCoincide(QPointF(0, 0), QPointF(1e-9, 0)));
        QVERIFY(!ViewGeometry::cornersCoincide(QPointF(10, 10), QPointF(10, 10.01)));
    }

    // Each row is a drag from first to second over a 200 x 100 image, whether scale mode is on,
    // and the expected integer rectangle.
    void cropOutline_data()
    {
        QTest::addColumn<QPointF>("first");
        QTest::addColumn<QPointF>("second");
        QTest::addColumn<bool>("scaleMode");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QRect>("committed");
        // Image 200 x 100 throughout.
        QTest::newRow("inside") << QPointF(10, 20) << QPointF(60, 70) << false << false << QRect(10, 20, 50, 50);
        // The corners are ordered, so dragging backwards gives the same rectangle.
        QTest::newRow("corners swapped") << QPointF(60, 70) << QPointF(10, 20) << false << false << QRect(10, 20, 50, 50);
        // The origin is truncated to (10, 20), and each size is the truncated difference: 60.9 -
        // 10.7 = 50.2 gives 50, and 70.1 - 20.2 = 49.9 gives 49.
        QTest::newRow("fractions truncate") << QPointF(10.7, 20.2) << QPointF(60.9, 70.1) << false << false
                                            << QRect(10, 20, 50, 49);
        // Both corners are clamped to the image bounds, 0..200 and 0..100.
        QTest::newRow("beyond every side") << QPointF(-50, -50) << QPointF(500, 500) << false << false
                                           << QRect(0, 0, 200, 100);
        // Only the far corner is clamped: x 150..200 and y 50..100.
        QTest::newRow("beyond right and bottom") << QPointF(150, 50) << QPointF(300, 300) << false << false
                                                 << QRect(150, 50, 50, 50);
        // A rectangle with no area, or one that lies wholly outside the image, is reported as
        // empty.
        QTest::newRow("coinciding corners") << QPointF(5, 5) << QPointF(5, 5) << false << true << QRect();
        QTest::newRow("flat rectangle") << QPointF(5, 5) << QPointF(80, 5) << false << true << QRect();
        QTest::newRow("wholly left of the image") << QPointF(-50, 10) << QPointF(-10, 40) << false << true << QRect();
        QTest::newRow("wholly below the image") << QPointF(10, 150) << QPointF(40, 180) << false << true << QRect();
        // In scale mode the drag becomes a line along its longer axis. Here it is 100 across
        // against 30 down, so the height is 0.
        QTest::newRow("scale: wide drag is a horizontal line") << QPointF(10, 10) << QPointF(110, 40) << true << false
                                                               << QRect(10, 10, 100, 0);
        // The line runs 10..110 down but is clamped to the image height of 100, so it is 90 long.
        QTest::newRow("scale: tall drag is a vertical line") << QPointF(10, 10) << QPointF(40, 110) << true << false
                                                             << QRect(10, 10, 0, 90);
        // On a tie the line is vertical.
        QTest::newRow("scale: square drag is vertical") << QPointF(10, 10) << QPointF(50, 50) << true << false
                                                        << QRect(10, 10, 0, 40);
        // A drag with no height is not empty in scale mode, since a line is the intended result
        // there.
        QTest::newRow("scale: flat drag still a line") << QPointF(5, 5) << QPointF(80, 5) << true << false
                                                       << QRect(5, 5, 75, 0);
    }
    void cropOutline()
    {
        QFETCH(QPointF, first);
        QFETCH(QPointF, second);
        QFETCH(bool, scaleMode);
        QFETCH(bool, empty);
        QFETCH(QRect, committed);
        const CropOutline r = ViewGeometry::cropOutline(first, second, QSize(200, 100), scaleMode);
        QCOMPARE(r.empty, empty);
        // The rectangle is compared only when the row expects a non-empty result.
        if (!empty) {
            QCOMPARE(r.committed, committed);
            // The left, top, right and bottom fields must also lie within the 200 x 100 image.
            QVERIFY(r.left >= 0 && r.top >= 0 && r.right <= 200 && r.bottom <= 100);
        }
    }

    // QRect(100, 50, 100, 100) has right() 199 and bottom() 149. A press counts as near an edge
    // when it is less than 10 pixels away.
    void grabbedEdge_data()
    {
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<int>("edge");
        // Committed rectangle x 100..199, y 50..149.
        QTest::newRow("on the left edge") << QPointF(105, 100) << int(LeftEdge);
        // 100 - 91 = 9, which is still near the left edge.
        QTest::newRow("just outside the left edge") << QPointF(91, 100) << int(LeftEdge);
        // 100 - 90 = 10 is not near.
        QTest::newRow("10 away is not near") << QPointF(90, 100) << int(NoEdge);
        // 199 - 195 = 4 from the right edge.
        QTest::newRow("right edge") << QPointF(195, 60) << int(RightEdge);
        QTest::newRow("top edge") << QPointF(150, 45) << int(TopEdge);
        // 155 - 149 = 6 below the bottom edge.
        QTest::newRow("bottom edge") << QPointF(150, 155) << int(BottomEdge);
        // Near both the left and the top edge, the left edge is checked first and wins.
        QTest::newRow("top-left corner: left first") << QPointF(101, 51) << int(LeftEdge);
        QTest::newRow("inside, far from edges") << QPointF(150, 100) << int(NoEdge);
        // x lies on the left edge's line, but y = 170 is 21 past the bottom, so the edge is not
        // near.
        QTest::newRow("beside the edge's line, beyond its end") << QPointF(100, 170) << int(NoEdge);
    }
    void grabbedEdge()
    {
        QFETCH(QPointF, press);
        QFETCH(int, edge);
        QCOMPARE(int(ViewGeometry::grabbedEdge(press, QRect(100, 50, 100, 100))), edge);
    }

    // moveEdge sets one coordinate of one corner to q = (5, 7). Which corner changes depends on
    // the edge and on where the corners currently lie.
    void moveEdge_data()
    {
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPointF>("first");
        QTest::addColumn<QPointF>("second");
        QTest::addColumn<QPointF>("firstAfter");
        QTest::addColumn<QPointF>("secondAfter");
        const QPointF q(5, 7);
        // With NoEdge a new rectangle is being drawn, so the whole second corner becomes q.
        QTest::newRow("new rectangle: second corner") << int(NoEdge) << QPointF(1, 1) << QPointF(9, 9) << QPointF(1, 1) << q;
        QTest::newRow("left: smaller x") << int(LeftEdge) << QPointF(1, 1) << QPointF(9, 9) << QPointF(5, 1) << QPointF(9, 9);
        // The corner with the smaller x is moved, whichever argument holds it.
        QTest::newRow("left, swapped corners") << int(LeftEdge) << QPointF(9, 9) << QPointF(1, 1) << QPointF(9, 9) << QPointF(5, 1);
        QTest::newRow("right: larger x") << int(RightEdge) << QPointF(1, 1) << QPointF(9, 9) << QPointF(1, 1) << QPointF(5, 9);
        QTest::newRow("top: smaller y") << int(TopEdge) << QPointF(1, 1) << QPointF(9, 9) << QPointF(1, 7) << QPointF(9, 9);
        QTest::newRow("bottom: larger y") << int(BottomEdge) << QPointF(1, 1) << QPointF(9, 9) << QPointF(1, 1) << QPointF(9, 7);
        // When both x values are equal, the second corner is the one moved.
        QTest::newRow("tie moves the second corner") << int(LeftEdge) << QPointF(3, 1) << QPointF(3, 9) << QPointF(3, 1) << QPointF(5, 9);
    }
    void moveEdge()
    {
        QFETCH(int, edge);
        QFETCH(QPointF, first);
        QFETCH(QPointF, second);
        QFETCH(QPointF, firstAfter);
        QFETCH(QPointF, secondAfter);
        // Both corners are passed by reference and changed in place.
        ViewGeometry::moveEdge(static_cast<Edge>(edge), QPointF(5, 7), first, second);
        QCOMPARE(first, firstAfter);
        QCOMPARE(second, secondAfter);
    }

    // The layout used here puts a 10-pixel margin before the first tile and 10 pixels between
    // tiles and rows. Each row is 100 high, the group starts at y 1000, and a title of -1 means
    // there is no title.
    void layoutGroup_data()
    {
        QTest::addColumn<QVector<int>>("widths");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("title");
        QTest::addColumn<QVector<QPoint>>("centres");
        QTest::addColumn<int>("height");
        // Row height 100, group top 1000.
        QTest::newRow("no tiles, no title") << QVector<int>{} << 500 << -1 << QVector<QPoint>{} << 0;
        // A title of 20 takes 20 + 10 = 30.
        QTest::newRow("no tiles, a title") << QVector<int>{} << 500 << 20 << QVector<QPoint>{} << 30;
        // The first tile spans x 10..110 with its centre at 60, and the second spans 120..220 with
        // its centre at 170. The y centre is 1000 + 10 + 50 = 1060, and the height is 10 + 100 =
        // 110.
        QTest::newRow("one row") << QVector<int>{100, 100} << 500 << -1
                                 << QVector<QPoint>{{60, 1060}, {170, 1060}} << 110;
        // The title moves the tiles 30 down, to a centre of 1090, and the height becomes 30 + 110
        // = 140.
        QTest::newRow("title pushes the tiles down") << QVector<int>{100} << 500 << 20
                                                     << QVector<QPoint>{{60, 1090}} << 140;
        // A second tile would end at 220, and with its margin needs 230 > 229, so each tile gets
        // its own row. Rows are 110 apart, giving a height of 3 * 110 = 330.
        QTest::newRow("wraps at 230") << QVector<int>{100, 100, 100} << 229 << -1
                                      << QVector<QPoint>{{60, 1060}, {60, 1170}, {60, 1280}} << 330;
        QTest::newRow("two fit in 230") << QVector<int>{100, 100, 100} << 230 << -1
                                        << QVector<QPoint>{{60, 1060}, {170, 1060}, {60, 1170}} << 220;
        // A tile wider than the group is still placed at the start of a row (centre 10 + 150). The
        // next tile wraps, with its centre at 10 + 25 = 35.
        QTest::newRow("too wide still on the first row") << QVector<int>{300, 50} << 100 << -1
                                                         << QVector<QPoint>{{160, 1060}, {35, 1170}} << 220;
        // Half of 75 is truncated to 37, so the centre is at 10 + 37 = 47.
        QTest::newRow("odd width halves truncate") << QVector<int>{75} << 500 << -1
                                                   << QVector<QPoint>{{47, 1060}} << 110;
    }
    void layoutGroup()
    {
        QFETCH(QVector<int>, widths);
        QFETCH(int, width);
        QFETCH(int, title);
        QFETCH(QVector<QPoint>, centres);
        QFETCH(int, height);
        // The QVector is converted to the std::vector that layoutGroup takes. The row height is
        // 100 and the group top is 1000.
        const GroupLayout g = ViewGeometry::layoutGroup(std::vector<int>(widths.begin(), widths.end()), width, 100,
                                                        1000, title);
        QCOMPARE(QVector<QPoint>(g.centres.begin(), g.centres.end()), centres);
        QCOMPARE(g.height, height);
    }

    // n tiles of width 100 fit when 10 + 110 * n <= width, with a minimum of one.
    void tilesPerRow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("expected");
        // Even a width of 0 gives one tile per row, matching the layout, which always places the
        // first tile.
        QTest::newRow("nothing fits: still one") << 0 << 1;
        QTest::newRow("119") << 119 << 1;
        QTest::newRow("120") << 120 << 1;
        QTest::newRow("229") << 229 << 1;
        // 10 + 2 * 110 = 230, so a second tile fits exactly.
        QTest::newRow("230") << 230 << 2;
        // (1000 - 10) / 110 = 9, rounded down.
        QTest::newRow("1000") << 1000 << 9;
        QTest::newRow("1110") << 1110 << 10;
    }
    void tilesPerRow()
    {
        QFETCH(int, width);
        QFETCH(int, expected);
        QCOMPARE(ViewGeometry::tilesPerRow(width, 100), expected);
        // The same count as the layout puts on its first row.
        const GroupLayout g = ViewGeometry::layoutGroup(std::vector<int>(expected + 1, 100), width, 100, 0, -1);
        int firstRow = 0;
        // Tiles on the first row share the first centre's y.
        for (const QPoint& c : g.centres)
            firstRow += c.y() == g.centres.front().y() ? 1 : 0;
        QCOMPARE(firstRow, expected);
    }
};

QTEST_APPLESS_MAIN(ViewGeometryTest)
#include "viewgeometry_test.moc"
