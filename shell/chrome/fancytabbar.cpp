/*
 * Keeps the tab list with a current and a hovered index, lays the tabs out as a column of equal
 * rows from the top, and paints every tab itself. A press selects the tab under the cursor through
 * setCurrentIndex, which emits currentChanged. Entering a new tab restarts a timeline whose frames
 * repaint that tab, and paintTab uses the current frame as the alpha of a white wash over it. Tool
 * tips show the hovered tab's text.
 */
#include "fancytabbar.h"

#include "stylehelper.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace Core {
namespace Internal {

namespace {

constexpr int tabWidth = 68;
// Centred horizontally (centre wins over left), at the bottom (bottom wins over vertical centre),
// wrapped.
constexpr int captionFlags = Qt::AlignCenter | Qt::AlignBottom | Qt::TextWordWrap | Qt::AlignLeft;

// Takes the font by value and returns a bold copy at the side-bar size, so size hints and painting
// measure the same caption.
QFont captionFont(QFont font)
{
    font.setPointSizeF(StyleHelper::sidebarFontSize());
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

FancyTabBar::FancyTabBar(QWidget* parent)
    : QWidget(parent)
    , hoverControl(1000)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Installs a style it creates, Windows or else Fusion, which the destructor deletes; if
    // neither exists the inherited style stays in use.
    ownStyle = QStyleFactory::create(QStringLiteral("Windows"));
    if (!ownStyle)
        ownStyle = QStyleFactory::create(QStringLiteral("Fusion"));
    if (ownStyle)
        setStyle(ownStyle);
    setMinimumWidth(44);
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::NoFocus);
    // Frames 0 to 20 over 130 ms become the wash's alpha; this duration replaces the 1000 ms given
    // at construction.
    hoverControl.setFrameRange(0, 20);
    hoverControl.setDuration(130);
    hoverControl.setEasingCurve(QEasingCurve::InCurve);
    connect(&hoverControl, &QTimeLine::frameChanged, this, &FancyTabBar::updateHover);
    setAttribute(Qt::WA_MouseTracking, true);
}

FancyTabBar::~FancyTabBar()
{
    // The style must outlive every use by this widget; it is not shared with any other widget.
    delete ownStyle;
}

void FancyTabBar::setCurrentIndex(int index)
{
    currentTabIndex = index;
    update();
    emit currentChanged(index);
}

void FancyTabBar::insertTab(int index, const FancyTab& tab)
{
    // Out-of-range indices are clamped, e.g. index 9 in a three-tab list appends at 3;
    // currentTabIndex keeps its number.
    tabs.insert(qBound(0, index, int(tabs.count())), tab);
}

void FancyTabBar::removeTab(int index)
{
    if (index >= 0 && index < tabs.count())
        tabs.removeAt(index);
}

void FancyTabBar::setTabToolTip(int index, const QString& toolTip)
{
    if (index >= 0 && index < tabs.count())
        tabs[index].toolTip = toolTip;
}

int FancyTabBar::indexOfId(const QString& id) const
{
    for (int i = 0; i < tabs.count(); ++i) {
        if (tabs.at(i).id == id)
            return i;
    }
    return -1;
}

QSize FancyTabBar::tabSizeHint(bool minimum) const
{
    const int h = QFontMetrics(captionFont(font())).height();
    // Full height leaves room for the icon above the caption: e.g. a 12-pixel line gives 66, or 18
    // as the minimum.
    return QSize(tabWidth, minimum ? h + 6 : h + 54);
}

QRect FancyTabBar::tabRect(int index) const
{
    QSize s = tabSizeHint(false);
    const int n = int(tabs.count());
    // Rows shrink evenly when the bar is too short, never grow: e.g. 4 tabs of 66 in 200 pixels
    // become 50 each. The n > 0 test guards the division.
    if (n > 0 && height() < s.height() * n)
        s.setHeight(height() / n);
    return QRect(0, index * s.height(), tabWidth, s.height());
}

QSize FancyTabBar::sizeHint() const
{
    return QSize(tabWidth, int(tabs.count()) * tabSizeHint(false).height());
}

QSize FancyTabBar::minimumSizeHint() const
{
    return QSize(tabWidth, int(tabs.count()) * tabSizeHint(true).height());
}

int FancyTabBar::tabAt(const QPoint& pos) const
{
    for (int i = 0; i < tabs.count(); ++i) {
        if (tabRect(i).contains(pos))
            return i;
    }
    return -1;
}

void FancyTabBar::updateHover()
{
    update(hoverRect);
}

bool FancyTabBar::event(QEvent* event)
{
    // Only a non-empty tip of a valid hovered tab is shown and the event consumed; anything else
    // goes to QWidget.
    if (event->type() == QEvent::ToolTip && hoverIndex >= 0 && hoverIndex < tabs.count()) {
        const QString tip = tabs.at(hoverIndex).toolTip;
        if (!tip.isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
            return true;
        }
    }
    return QWidget::event(event);
}

void FancyTabBar::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const int index = tabAt(event->position().toPoint());
    if (index >= 0)
        setCurrentIndex(index);
}

void FancyTabBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Moves inside the hovered tab return early, so the fade is not restarted.
    if (hoverRect.contains(pos))
        return;
    const int newHover = tabAt(pos);
    // Stops the fade and repaints the old tab to drop its wash; over empty space hoverRect stays
    // empty, so every later move there rescans.
    hoverControl.stop();
    hoverIndex = newHover;
    update(hoverRect);
    hoverRect = QRect();
    if (hoverIndex >= 0) {
        hoverRect = tabRect(hoverIndex);
        hoverControl.start();
    }
}

void FancyTabBar::enterEvent(QEnterEvent*)
{
    hoverRect = QRect();
    hoverIndex = -1;
}

void FancyTabBar::leaveEvent(QEvent*)
{
    if (hoverIndex >= 0) {
        hoverIndex = -1;
        update(hoverRect);
        hoverRect = QRect();
    }
}

void FancyTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < tabs.count(); ++i) {
        if (i != currentTabIndex)
            paintTab(&painter, i);
    }
    if (currentTabIndex >= 0 && currentTabIndex < tabs.count())
        paintTab(&painter, currentTabIndex);
}

void FancyTabBar::paintTab(QPainter* painter, int index) const
{
    painter->save();
    const QRect rect = tabRect(index);
    const bool selected = index == currentTabIndex;
    const bool hovered = index == hoverIndex;
    const FancyTab& tab = tabs.at(index);

    if (selected) {
        // The selected tab gets a light diagonal gradient toward its bottom centre, white until
        // 30%, grey from 70%, with a grey top line and a bluish bottom line.
        QLinearGradient grad(rect.topLeft(), QPoint((rect.left() + rect.right()) / 2, rect.bottom()));
        grad.setColorAt(0, Qt::white);
        grad.setColorAt(0.3, Qt::white);
        grad.setColorAt(0.7, QColor(230, 230, 230));
        painter->fillRect(rect, grad);
        painter->setPen(QColor(200, 200, 200));
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->setPen(QColor(150, 160, 200));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else {
        // Others get a faint dark fill, plus the hover wash whose alpha is the timeline frame, 0
        // to 20.
        painter->fillRect(rect, QColor(0, 0, 0, 10));
        if (hovered)
            painter->fillRect(rect, QColor(255, 255, 255, hoverControl.currentFrame()));
        painter->setPen(QPen(QColor(255, 255, 255, 40), 0));
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->setPen(QPen(QColor(0, 0, 0, 60), 0));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    }

    painter->setFont(captionFont(painter->font()));
    // The caption is drawn twice: this pass is the shadow, then a copy one pixel higher in the
    // contrasting colour.
    painter->setPen(selected ? StyleHelper::panelTextColor() : QColor(30, 30, 30, 80));
    painter->drawText(rect, captionFlags, tab.text);

    // Wrapped caption height, measured against the whole bar's rect; the icon gets the tab minus 4
    // pixels on top and that height below, e.g. 68x66 with 12 becomes 68x50, and nothing is drawn
    // below 5 pixels.
    const int textHeight =
        painter->fontMetrics().boundingRect(this->rect(), Qt::TextWordWrap, tab.text).height();
    const QRect iconRect = rect.adjusted(0, 4, 0, -textHeight);
    if (qMin(iconRect.width(), iconRect.height()) > 4) {
        const QPixmap pixmap = tab.icon.pixmap(iconRect.size(), QIcon::Normal, QIcon::Off);
        style()->drawItemPixmap(painter, iconRect, Qt::AlignCenter, pixmap);
    }

    painter->translate(0, -1);
    painter->setPen(selected ? QColor(60, 60, 60) : StyleHelper::panelTextColor());
    painter->drawText(rect, captionFlags, tab.text);
    painter->restore();
}

} // namespace Internal
} // namespace Core
