#pragma once
// The status line under the pages: a QStatusBar whose message, when it is longer than the room
// left beside the permanent widgets, is drawn cut at its end with an ellipsis, so that a report
// never looks whole when it is not; and a label of plain text for the line's permanent notes
// that does the same. The whole texts stay in the tool tips (the main window keeps them there).
// GUI thread only.

#include <QLabel>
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

// A label of one line of plain text drawn cut at its end with an ellipsis when it is wider than
// the label; text() stays whole. It asks for no more than a few characters' width at least.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Internal
} // namespace Core
