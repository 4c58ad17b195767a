#pragma once
// The status line under the pages: a QStatusBar whose message, when it is longer than the room
// left beside the permanent widgets, is drawn cut at its end with an ellipsis, so that a report
// never looks whole when it is not. The whole message stays in the line's tool tip (the main
// window keeps it there). GUI thread only.

#include <QStatusBar>

namespace Core {
namespace Internal {

class StatusLine : public QStatusBar
{
    Q_OBJECT
public:
    using QStatusBar::QStatusBar;

    // The room the message is drawn in: from the left edge to the first permanent widget shown.
    QRect messageRect() const;
    // What the line shows of the current message (the message itself when it fits).
    QString shownMessage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Internal
} // namespace Core
