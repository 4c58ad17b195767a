/*
 * Keeps a status message from being drawn over the permanent widgets: messageRect finds the room
 * beside the visible children, shownMessage elides the message into it, and paintEvent leaves
 * painting to QStatusBar unless eliding changed the text. Then it paints the panel, the item
 * frames and the elided text itself. ElidingLabel elides its text into its contents rect the same
 * way.
 */
#include "statusline.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace Core {
namespace Internal {

QRect StatusLine::messageRect() const
{
    // While a message shows, the widgets shown are the permanent ones (and a size grip).
    int left = 6;
    int right = width() - 12;
    // Left to right, the room ends 2 pixels before the leftmost visible child; e.g. width 400 with
    // a child at x 300 gives 6 to 298, width 292. Right to left, it starts 3 pixels after the
    // rightmost child.
    for (const QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        if (layoutDirection() == Qt::RightToLeft)
            left = std::max(left, child->geometry().right() + 3);
        else
            right = std::min(right, child->x() - 2);
    }
    return QRect(left, 0, std::max(0, right - left), height());
}

QString StatusLine::shownMessage() const
{
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, messageRect().width());
}

void StatusLine::paintEvent(QPaintEvent* event)
{
    const QString message = currentMessage();
    const QString shown = shownMessage();
    if (message.isEmpty() || shown == message) {
        QStatusBar::paintEvent(event); // it fits: drawn as every status bar draws it
        return;
    }
    QPainter painter(this);
    QStyleOption panel;
    panel.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &panel, &painter, this);
    // Frames are drawn 2 pixels wider and 1 taller on each side, only where they meet the dirty
    // area; the size grip gets none.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || qobject_cast<QSizeGrip*>(child))
            continue;
        const QRect frame = child->geometry().adjusted(-2, -1, 2, 1);
        if (!event->rect().intersects(frame))
            continue;
        QStyleOption item(0);
        item.rect = frame;
        item.palette = palette();
        item.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &item, &painter, child);
    }
    painter.setPen(palette().windowText().color());
    painter.drawText(messageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

QSize ElidingLabel::minimumSizeHint() const
{
    QSize least = QLabel::minimumSizeHint();
    // Caps the minimum width at that of the short text shown, so a layout may squeeze the label to
    // a few characters.
    least.setWidth(std::min(least.width(), fontMetrics().horizontalAdvance(QStringLiteral("Imported\u2026"))));
    return least;
}

void ElidingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

} // namespace Internal
} // namespace Core
