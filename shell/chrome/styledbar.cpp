/*
 * Marks itself with two dynamic properties that styles and style sheets can select on, and has the
 * current style paint it as a horizontal tool bar.
 */
#include "styledbar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace Core {
namespace Utils {

StyledBar::StyledBar(QWidget* parent)
    : QWidget(parent)
{
    setProperty("panelwidget", true);
    setProperty("panelwidget_singlerow", true);
}

bool StyledBar::isSingleRow() const
{
    return property("panelwidget_singlerow").toBool();
}

void StyledBar::setSingleRow(bool singleRow)
{
    setProperty("panelwidget_singlerow", singleRow);
}

void StyledBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.rect = rect();
    option.state = QStyle::State_Horizontal;
    // The option carries only the rect and the horizontal state.
    style()->drawControl(QStyle::CE_ToolBar, &option, &painter, this);
}

} // namespace Utils
} // namespace Core
