// The side-bar chrome: style helper colours and gradients, styled bars, the tab bar's geometry,
// tab chain and hover, the tab widget, the colour strip and the skinned tool buttons.

#include "fancyactionbar.h"
#include "fancytabbar.h"
#include "fancytabwidget.h"
#include "fancytoolbutton.h"
#include "styledbar.h"
#include "styledseparator.h"
#include "stylehelper.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

using Core::Internal::FancyActionBar;
using Core::Internal::FancyTabBar;
using Core::Internal::FancyTabWidget;
using Core::Internal::FancyToolButton;

namespace {

// Base colour the style helper starts with. cleanup() restores it after every test, and several
// expectations below are derived from it, such as the shadow red of 71 and the menu's bottom row
// of 208.
const QColor initialBase(102, 102, 102);

// Delivers a synthetic mouse event straight to a widget. The event is handled before the call
// returns, so its effect can be checked on the next line without running the event loop.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& pos,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A move carries no button. A press carries the left button both as the trigger and in the
    // held-buttons set, so code that checks either one sees a left click.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, modifiers);
    // sendEvent goes past the window system, so the widget receives the event at `pos` whether or
    // not the real cursor is there.
    QApplication::sendEvent(w, &event);
}

// A tab widget holding n labelled pages with ids "id0".."id<n-1>".
void fillTabs(FancyTabWidget& widget, int n)
{
    // Tab i's page is a label whose text is i, so a test can tell which page is current by reading
    // its label.
    for (int i = 0; i < n; ++i)
        widget.insertTab(i, new QLabel(QString::number(i)), QIcon(), QStringLiteral("Tab %1").arg(i),
                         QStringLiteral("id%1").arg(i));
}

// Counts the paint requests a widget receives.
class UpdateCounter : public QObject
{
public:
    // Paint and update requests seen since the filter was installed.
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint)
            ++count;
        // Returning false lets every event continue to the widget, so counting never changes what
        // gets painted.
        return false;
    }
};

} // namespace

// Qt Test runs the private slots in declaration order and calls cleanup() after each test
// function. A function ending in _data feeds rows to the test function of the same stem.
class ChromeTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void derivedColours_data();
    void derivedColours();
    void mergedColours_data();
    void mergedColours();
    void setBaseColorIgnoresInvalidAndCurrent();
    void gradientsAreCachedUnderOneKey();
    void sidebarFontPaletteSetsTextRoles();
    void styledBars();

    void tabGeometry();
    void tabChainAndClicks();
    void setCurrentById();
    void hoverFollowsTheMouse();
    void toolTipsOnlyForTabsWithOne();
    void tabWidgetLayout();
    void colourStripNeedsShift();

    void toolButtonSkin();
    void actionBarMakesButtons();
    void tabBarOutlivesItsStyleUnderAStyleSheet();
};

void ChromeTest::initTestCase()
{
    // The skin is read relative to the working directory: the laid-out run folder has it.
    const QByteArray runDir = qgetenv("XAL_RUN_DIR");
    // Without XAL_RUN_DIR the run stops here, instead of failing later on skin elements that
    // cannot be found.
    QVERIFY(!runDir.isEmpty());
    QVERIFY(QDir::setCurrent(QString::fromLocal8Bit(runDir)));
}

void ChromeTest::cleanup()
{
    // The base colour is kept by the style helper's static functions, not by any widget, so it
    // outlasts each test. Resetting it keeps one test's colour out of the next test and out of the
    // gradient cache keys.
    StyleHelper::setBaseColor(initialBase);
}

void ChromeTest::derivedColours_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QColor>("shadow");
    QTest::addColumn<QColor>("highlight");
    // The rows follow the base's value times 0.5 for the border, 0.7 for the shadow and 1.16 for
    // the highlight, each truncated: value 102 gives 51, 71 and 118, and value 200 gives 100, 140
    // and 232.
    QTest::newRow("initial grey") << initialBase << QColor(51, 51, 51) << QColor(71, 71, 71)
                                  << QColor(118, 118, 118);
    // Value 255 clamps the highlight; 255 x 0.7 = 178.5 truncates.
    QTest::newRow("white") << QColor(255, 255, 255) << QColor(127, 127, 127) << QColor(178, 178, 178)
                           << QColor(255, 255, 255);
    QColor blue = QColor::fromHsv(240, 250, 200);
    QTest::newRow("saturated blue") << blue << QColor::fromHsv(240, 250, 100)
                                    << QColor::fromHsv(240, 255, 140) << QColor::fromHsv(240, 250, 232);
}

void ChromeTest::derivedColours()
{
    QFETCH(QColor, base);
    QFETCH(QColor, border);
    QFETCH(QColor, shadow);
    QFETCH(QColor, highlight);
    StyleHelper::setBaseColor(base);
    QCOMPARE(StyleHelper::baseColor(), base);
    // Comparing rgba() compares the resulting channels and alpha, whatever colour model each row
    // was built in.
    QCOMPARE(StyleHelper::borderColor().rgba(), border.rgba());
    QCOMPARE(StyleHelper::shadowColor().rgba(), shadow.rgba());
    QCOMPARE(StyleHelper::highlightColor().rgba(), highlight.rgba());
    QCOMPARE(StyleHelper::highlightColor().value(), highlight.value());
}

void ChromeTest::mergedColours_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QColor>("expected");
    // The factor is the percentage taken from a, with the rest from b: 102*25/100 + 244*75/100 =
    // 25 + 183 = 208 per channel. The next two rows show that the result keeps a's alpha at any
    // factor.
    QTest::newRow("menu colour") << initialBase << QColor(244, 244, 244) << 25 << QColor(208, 208, 208);
    QTest::newRow("all of a") << QColor(10, 20, 30, 40) << QColor(200, 100, 50) << 100 << QColor(10, 20, 30, 40);
    QTest::newRow("b with a's alpha") << QColor(10, 20, 30, 40) << QColor(200, 100, 50) << 0
                                      << QColor(200, 100, 50, 40);
    // Each quotient truncates on its own: 3*50/100 + 4*50/100 = 1 + 2.
    QTest::newRow("separate truncation") << QColor(3, 3, 3) << QColor(4, 4, 4) << 50 << QColor(3, 3, 3);
}

void ChromeTest::mergedColours()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(int, factor);
    QFETCH(QColor, expected);
    QCOMPARE(StyleHelper::mergedColors(a, b, factor).rgba(), expected.rgba());
}

void ChromeTest::setBaseColorIgnoresInvalidAndCurrent()
{
    QWidget top;
    top.resize(50, 50);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QCoreApplication::processEvents();
    UpdateCounter counter;
    top.installEventFilter(&counter);

    // An invalid colour, and then the colour that is already current, must both be ignored:
    // baseColor() stays the same and no repaint is requested.
    StyleHelper::setBaseColor(QColor());
    StyleHelper::setBaseColor(initialBase);
    QCoreApplication::processEvents();
    QCOMPARE(StyleHelper::baseColor(), initialBase);
    QCOMPARE(counter.count, 0);

    StyleHelper::setBaseColor(QColor(10, 80, 160));
    QCOMPARE(StyleHelper::baseColor(), QColor(10, 80, 160));
    // A real change leads to repaints, which may arrive through the event loop, so QTRY_VERIFY
    // keeps spinning the loop until one is counted.
    QTRY_VERIFY(counter.count > 0);
}

void ChromeTest::gradientsAreCachedUnderOneKey()
{
    const QRect rect(0, 0, 68, 300);
    // The key is made of a prefix, the sizes of both rectangles and a trailing number that changes
    // with the base colour. Further down, that last part is what gives a fresh key after
    // setBaseColor.
    QCOMPARE(StyleHelper::gradientCacheKey(rect, rect), QStringLiteral("mh_toolbar 68 300 68 300 -10066330"));
    // Clearing the cache makes the first paint below draw the gradient and store it, instead of
    // reusing a pixmap left by an earlier test.
    QPixmapCache::clear();

    // Paints one gradient kind onto a black 68x300 image, with the same rectangle as span and as
    // target, and returns the image for pixel checks.
    auto paint = [&rect](void (*gradient)(QPainter*, const QRect&, const QRect&)) {
        QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        gradient(&p, rect, rect);
        return image;
    };
    const QImage first = paint(&StyleHelper::verticalGradient);
    QPixmap cached;
    // The first paint must have stored a pixmap under exactly this key, with the rectangle's size.
    QVERIFY(QPixmapCache::find(StyleHelper::gradientCacheKey(rect, rect), &cached));
    QCOMPARE(cached.size(), rect.size());
    // The second painting fills the target directly and looks the same.
    const QImage second = paint(&StyleHelper::verticalGradient);
    QCOMPARE(second, first);
    // Highlight on the right, shadow on the left, a light line one pixel left of the right edge.
    QCOMPARE(QColor(first.pixel(0, 10)).red(), 71);
    // The left column's red of 71 is the shadow colour of base 102 from derivedColours_data.
    // Column 66 must be brighter than the base and brighter than column 67, the last one.
    QVERIFY(QColor(first.pixel(66, 10)).red() > 102);
    QVERIFY(QColor(first.pixel(66, 10)).red() > QColor(first.pixel(67, 10)).red());

    // Another base colour gives another key.
    StyleHelper::setBaseColor(QColor(0, 0, 200));
    QVERIFY(!QPixmapCache::find(StyleHelper::gradientCacheKey(rect, rect), &cached));

    // The other kinds paint something, top lighter than bottom.
    QPixmapCache::clear();
    // Back on the initial base, with an empty cache, each remaining kind is painted fresh. Rows 2
    // and 297 sit near the top and bottom edges.
    StyleHelper::setBaseColor(initialBase);
    const QImage horizontal = paint(&StyleHelper::horizontalGradient);
    QVERIFY(qGray(horizontal.pixel(34, 2)) > qGray(horizontal.pixel(34, 297)));
    QPixmapCache::clear();
    const QImage menu = paint(&StyleHelper::menuGradient);
    QVERIFY(qGray(menu.pixel(34, 2)) > qGray(menu.pixel(34, 297)));
    // The menu gradient's bottom row is the merged menu colour, 208, from mergedColours_data.
    QCOMPARE(QColor(menu.pixel(34, 299)).red(), 208);
}

void ChromeTest::sidebarFontPaletteSetsTextRoles()
{
    // The input palette's other roles are kept (Button stays red's Button colour). The text roles
    // become white when active, and white darkened by 200 (half the value) when inactive.
    const QPalette pal = StyleHelper::sidebarFontPalette(QPalette(Qt::red));
    QCOMPARE(pal.color(QPalette::Active, QPalette::Text), QColor(Qt::white));
    QCOMPARE(pal.color(QPalette::Active, QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(pal.color(QPalette::Inactive, QPalette::Text), QColor(Qt::white).darker(200));
    QCOMPARE(pal.color(QPalette::Inactive, QPalette::WindowText), QColor(Qt::white).darker(200));
    QCOMPARE(pal.color(QPalette::Active, QPalette::Button), QPalette(Qt::red).color(QPalette::Button));
}

void ChromeTest::styledBars()
{
    Core::Utils::StyledBar bar;
    // The bar sets the panelwidget property on itself. Grabbing only checks that painting at these
    // sizes produces an image.
    QCOMPARE(bar.property("panelwidget").toBool(), true);
    QVERIFY(bar.isSingleRow());
    bar.setSingleRow(false);
    QVERIFY(!bar.isSingleRow());
    bar.resize(100, 24);
    QVERIFY(!bar.grab().isNull());

    Core::Utils::StyledSeparator separator;
    // The separator is fixed at 10 pixels wide; minimum and maximum are equal.
    QCOMPARE(separator.minimumWidth(), 10);
    QCOMPARE(separator.maximumWidth(), 10);
    separator.resize(10, 24);
    QVERIFY(!separator.grab().isNull());
}

void ChromeTest::tabGeometry()
{
    FancyTabWidget widget;
    fillTabs(widget, 6);
    FancyTabBar* bar = widget.getTabBar();
    // A 7.5 pt bold copy of the bar's font gives the height h that the expected tab sizes are
    // built on, so the checks follow the platform's font metrics.
    QFont font = bar->font();
    font.setPointSizeF(7.5);
    font.setBold(true);
    const int h = QFontMetrics(font).height();
    // A full tab is 68 wide and h+54 tall, and a compact one is h+6 tall. The bar's size hints
    // stack six of each.
    QCOMPARE(bar->tabSizeHint(false), QSize(68, h + 54));
    QCOMPARE(bar->tabSizeHint(true), QSize(68, h + 6));
    QCOMPARE(bar->sizeHint(), QSize(68, 6 * (h + 54)));
    QCOMPARE(bar->minimumSizeHint(), QSize(68, 6 * (h + 6)));

    // A tall bar: full-size tabs, and the space below the last one ignores clicks.
    bar->resize(68, 6 * (h + 54) + 100);
    // In the tall bar, 100 pixels are left below the sixth tab. A press 50 pixels into that gap
    // makes no tab current.
    QCOMPARE(bar->tabRect(2), QRect(0, 2 * (h + 54), 68, h + 54));
    QSignalSpy changed(bar, &FancyTabBar::currentChanged);
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(30, 6 * (h + 54) + 50));
    QCOMPARE(changed.count(), 0);

    // A short bar: tabs shrink evenly.
    bar->resize(68, 6 * 30 + 5);
    // In the short bar, 185 pixels for six tabs is 185/6, which truncates to 30, so tab 5 starts
    // at y=150 and the last 5 pixels belong to no tab.
    QCOMPARE(bar->tabRect(5), QRect(0, 5 * 30, 68, 30));
    // A press at y=152 lands in tab 5 and emits currentChanged(5) exactly once.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(10, 5 * 30 + 2));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 5);
}

void ChromeTest::tabChainAndClicks()
{
    FancyTabWidget widget;
    fillTabs(widget, 3);
    widget.resize(400, 600);
    FancyTabBar* bar = widget.getTabBar();
    // Three spies follow the chain: the bar's change first, then the widget's currentAboutToShow
    // and currentChanged.
    QSignalSpy aboutToShow(&widget, &FancyTabWidget::currentAboutToShow);
    QSignalSpy changed(&widget, &FancyTabWidget::currentChanged);
    QSignalSpy barChanged(bar, &FancyTabBar::currentChanged);

    QCOMPARE(widget.currentIndex(), 0);
    sendMouse(bar, QEvent::MouseButtonPress, bar->tabRect(2).center());
    QCOMPARE(widget.currentIndex(), 2);
    QCOMPARE(barChanged.count(), 1);
    QCOMPARE(aboutToShow.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(qobject_cast<QLabel*>(widget.getCurrentPage())->text(), QStringLiteral("2"));

    // Selecting the current tab again runs the whole chain again.
    widget.setCurrentIndex(2);
    QCOMPARE(barChanged.count(), 2);
    QCOMPARE(aboutToShow.count(), 2);
    QCOMPARE(changed.count(), 2);

    // Removing a tab does not move the current index.
    widget.removeTab(0);
    QCOMPARE(widget.currentIndex(), 2);
    QCOMPARE(bar->count(), 2);
    QVERIFY(!widget.grab().isNull());
}

void ChromeTest::setCurrentById()
{
    FancyTabWidget widget;
    fillTabs(widget, 3);
    // A fourth tab repeats the id "id1", so the lookup must choose between two matches.
    widget.insertTab(3, new QLabel(QStringLiteral("dup")), QIcon(), QStringLiteral("Dup"), QStringLiteral("id1"));
    QSignalSpy changed(&widget, &FancyTabWidget::currentChanged);

    // An unknown id, and an id that differs only in case, both leave the current tab alone and
    // emit nothing, so ids must match exactly.
    widget.setCurrent(QStringLiteral("nope"));
    widget.setCurrent(QStringLiteral("ID2"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(widget.currentIndex(), 0);

    // "id1" selects index 1, the first tab with that id, not the duplicate at index 3.
    widget.setCurrent(QStringLiteral("id1"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(widget.currentIndex(), 1);
}

void ChromeTest::hoverFollowsTheMouse()
{
    FancyTabWidget widget;
    fillTabs(widget, 3);
    widget.resize(400, 600);
    FancyTabBar* bar = widget.getTabBar();
    // Before any move nothing is hovered: the index is -1 and the rectangle is null.
    QCOMPARE(bar->getHoverIndex(), -1);
    QVERIFY(bar->getHoverRect().isNull());

    const QRect first = bar->tabRect(0);
    // Entering tab 0 sets the hover index and rectangle and starts the fade. QTRY waits until the
    // timeline stops on its last frame, 20.
    sendMouse(bar, QEvent::MouseMove, first.topLeft() + QPoint(5, 5));
    QCOMPARE(bar->getHoverIndex(), 0);
    QCOMPARE(bar->getHoverRect(), first);
    QCOMPARE(bar->getHoverControl().state(), QTimeLine::Running);
    QTRY_COMPARE(bar->getHoverControl().state(), QTimeLine::NotRunning);
    QCOMPARE(bar->getHoverControl().currentFrame(), 20);

    // Moving inside the hovered tab does not restart the fade.
    sendMouse(bar, QEvent::MouseMove, first.center());
    QCOMPARE(bar->getHoverControl().state(), QTimeLine::NotRunning);
    QCOMPARE(bar->getHoverControl().currentFrame(), 20);

    // The next tab restarts it from frame 0.
    sendMouse(bar, QEvent::MouseMove, bar->tabRect(1).center());
    // Hovering tab 1 restarts the fade from frame 0, so it has not yet reached 20.
    QCOMPARE(bar->getHoverIndex(), 1);
    QCOMPARE(bar->getHoverControl().state(), QTimeLine::Running);
    QVERIFY(bar->getHoverControl().currentFrame() < 20);

    // Below every tab: no hover.
    sendMouse(bar, QEvent::MouseMove, QPoint(10, bar->tabRect(2).bottom() + 10));
    // A point 10 pixels below the last tab clears the hover, just as leaving the bar does.
    QCOMPARE(bar->getHoverIndex(), -1);
    QVERIFY(bar->getHoverRect().isNull());

    sendMouse(bar, QEvent::MouseMove, first.center());
    // A Leave event clears the hover even right after tab 0 was hovered again.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    QCOMPARE(bar->getHoverIndex(), -1);
    QVERIFY(bar->getHoverRect().isNull());
}

void ChromeTest::toolTipsOnlyForTabsWithOne()
{
    FancyTabWidget widget;
    fillTabs(widget, 2);
    widget.setTabToolTip(1, QStringLiteral("Second tab"));
    widget.resize(400, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    FancyTabBar* bar = widget.getTabBar();
    // The widget passes the tooltip to the bar's tab 1. Tab 0 has none.
    QCOMPARE(bar->tab(1).toolTip, QStringLiteral("Second tab"));

    // Moves onto the tab first, so the bar knows which tab is hovered, then sends the ToolTip help
    // event at the same point.
    auto askToolTip = [bar](int index) {
        const QPoint pos = bar->tabRect(index).center();
        sendMouse(bar, QEvent::MouseMove, pos);
        QHelpEvent help(QEvent::ToolTip, pos, bar->mapToGlobal(pos));
        QApplication::sendEvent(bar, &help);
    };
    // The tip is hidden before and after, so a tip shown elsewhere cannot spoil the empty check or
    // carry over into later tests.
    QToolTip::hideText();
    askToolTip(0);
    QVERIFY(QToolTip::text().isEmpty());
    askToolTip(1);
    QCOMPARE(QToolTip::text(), QStringLiteral("Second tab"));
    QToolTip::hideText();
}

void ChromeTest::tabWidgetLayout()
{
    FancyTabWidget widget;
    auto* page = new QLabel(QStringLiteral("page"));
    widget.insertTab(0, page, QIcon(), QStringLiteral("Page"), QStringLiteral("page"));
    // Inserting a tab reparents the page into the widget. The widget also provides a status bar.
    QCOMPARE(page->parentWidget(), &widget);
    QVERIFY(widget.statusBar());

    // One corner widget is already present before any is added, so two additions bring the count
    // to 3.
    QCOMPARE(widget.cornerWidgetCount(), 1);
    auto* upper = new QLabel(QStringLiteral("upper"));
    auto* lower = new QLabel(QStringLiteral("lower"));
    widget.addCornerWidget(upper);
    widget.addCornerWidget(lower);
    QCOMPARE(widget.cornerWidgetCount(), 3);
    widget.resize(400, 700);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Corner widgets stand below the tabs, at the bottom, in insertion order.
    const int barBottom = widget.getTabBar()->mapTo(&widget, QPoint(0, widget.getTabBar()->height())).y();
    const int upperY = upper->mapTo(&widget, QPoint(0, 0)).y();
    const int lowerY = lower->mapTo(&widget, QPoint(0, 0)).y();
    QVERIFY(upperY >= barBottom);
    QVERIFY(lowerY > upperY);
    // The lower label's bottom lies within 40 pixels of the widget's bottom, showing that corner
    // widgets are pushed down.
    QVERIFY(lowerY + lower->height() > widget.height() - 40);

    widget.setBackgroundBrush(QBrush(Qt::blue));
    // The background brush reaches the tab bar's palette as its Disabled Mid colour.
    QCOMPARE(widget.getTabBar()->palette().color(QPalette::Disabled, QPalette::Mid), QColor(Qt::blue));

    // The side bar is 68 pixels wide, painted with the chrome's gradient.
    const QImage shot = widget.grab().toImage();
    QCOMPARE(widget.findChild<QWidget*>(QStringLiteral("fancySelectionWidget"))->width(), 68);
    // The bottom-left pixel of the grab stays near the base grey 102, with red below 110.
    QVERIFY(QColor(shot.pixel(2, shot.height() - 2)).red() < 110);
}

void ChromeTest::colourStripNeedsShift()
{
    FancyTabWidget widget;
    widget.resize(300, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* strip = widget.findChild<QWidget*>(QStringLiteral("fancyColorButton"));
    QVERIFY(strip);

    // Answers the colour dialog when it opens: accepted with a colour, or cancelled.
    int dialogs = 0;
    // Queues a zero-delay timer before the press. If the press opens the modal colour dialog, the
    // timer fires inside the dialog's own event loop, answers it and counts it. If no modal dialog
    // is open when it fires, it returns without counting.
    auto answer = [&dialogs](const QColor& pick) {
        QTimer::singleShot(0, [&dialogs, pick] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++dialogs;
            if (pick.isValid()) {
                dialog->setCurrentColor(pick);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
    };

    answer(QColor(Qt::red));
    // A plain press opens nothing. The queued answer fires during processEvents, finds no dialog,
    // and the base colour stays.
    sendMouse(strip, QEvent::MouseButtonPress, QPoint(2, 2));
    QCoreApplication::processEvents();
    QCOMPARE(dialogs, 0);
    QCOMPARE(StyleHelper::baseColor(), initialBase);

    answer(QColor());
    // With Shift held, the dialog opens; cancelling it keeps the base colour.
    sendMouse(strip, QEvent::MouseButtonPress, QPoint(2, 2), Qt::ShiftModifier);
    QCOMPARE(dialogs, 1);
    QCOMPARE(StyleHelper::baseColor(), initialBase);

    answer(QColor(0, 0, 255));
    // Accepting blue makes it the base colour; cleanup() puts the grey back.
    sendMouse(strip, QEvent::MouseButtonPress, QPoint(2, 2), Qt::ShiftModifier);
    QCOMPARE(dialogs, 2);
    QCOMPARE(StyleHelper::baseColor(), QColor(0, 0, 255));
}

void ChromeTest::toolButtonSkin()
{
    // The skin is read relative to the working directory, which initTestCase set to the run
    // folder. Each of the seven elements must have a non-empty bounding rectangle.
    QMap<QString, QPicture>* elements = Core::Internal::buttonElementsMap();
    QCOMPARE(elements->size(), 7);
    for (const char* id : {"ButtonBase", "ButtonNormalBase", "ButtonNormalOverlay", "ButtonPressedBase",
                           "ButtonPressedOverlay", "ButtonDisabledOverlay", "ButtonHoverOverlay"}) {
        QVERIFY2(elements->contains(QString::fromLatin1(id)), id);
        QVERIFY2(!elements->value(QString::fromLatin1(id)).boundingRect().isEmpty(), id);
    }
    // A second call returns the same map, so the elements are shared rather than loaded again.
    QCOMPARE(Core::Internal::buttonElementsMap(), elements);

    FancyToolButton button;
    QCOMPARE(button.sizeHint(), QSize(60, 44));
    QCOMPARE(button.minimumSizeHint(), QSize(8, 8));
    button.setText(QStringLiteral("Go"));
    button.resize(60, 44);
    const QImage enabled = button.grab().toImage();
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    // Disabling the button must change how it renders.
    QVERIFY(enabled != disabled);

    // A button half as tall squeezes the whole skin into its height.
    button.setEnabled(true);
    button.resize(60, 22);
    // The button is rendered into a transparent image so that alpha shows where something was
    // drawn. A painted pixel two rows above the bottom shows the skin reaches the bottom of the
    // shorter button.
    QImage squeezed(60, 22, QImage::Format_ARGB32_Premultiplied);
    squeezed.fill(Qt::transparent);
    button.render(&squeezed, QPoint(), QRegion(), QWidget::DrawChildren);
    QVERIFY(qAlpha(squeezed.pixel(30, 20)) > 0);
}

void ChromeTest::actionBarMakesButtons()
{
    FancyActionBar bar;
    QAction first(QStringLiteral("First"));
    QAction second(QStringLiteral("Second"));
    QMenu menu;
    // Both actions are inserted at position 0, the second one first. The first action, inserted
    // later, must end up above it.
    bar.insertAction(0, &second);
    bar.insertAction(0, &first, &menu);
    // The order returned by findChildren is not relied on. The button holding the first action is
    // picked by its default action.
    const QList<FancyToolButton*> buttons = bar.findChildren<FancyToolButton*>();
    QCOMPARE(buttons.size(), 2);
    auto* withMenu = qobject_cast<QToolButton*>(buttons.at(0)->defaultAction() == &first ? buttons.at(0)
                                                                                            : buttons.at(1));
    // The action given a menu gets that menu with DelayedPopup, so a click triggers the action and
    // a held press opens the menu.
    QCOMPARE(withMenu->menu(), &menu);
    QCOMPARE(withMenu->popupMode(), QToolButton::DelayedPopup);
    bar.resize(80, 120);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // The first inserted at 0 stands above the second.
    QVERIFY(withMenu->y() < (withMenu == buttons.at(0) ? buttons.at(1) : buttons.at(0))->y());
}

void ChromeTest::tabBarOutlivesItsStyleUnderAStyleSheet()
{
    // The tab bar deletes the style it installed on itself; an application style sheet wraps it.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: #101010; }"));
    {
        // The widget lives in its own scope, so it is created, shown, painted and destroyed while
        // the application style sheet is still set. The test passes when all of that completes.
        FancyTabWidget widget;
        fillTabs(widget, 2);
        widget.resize(300, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QVERIFY(!widget.grab().isNull());
    }
    // The style sheet is cleared so that later tests paint without it.
    qApp->setStyleSheet(QString());
}

// QTEST_MAIN creates the application object that widgets need and runs the slots.
QTEST_MAIN(ChromeTest)
#include "chrome_test.moc"
