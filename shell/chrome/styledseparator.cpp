/*
 * Fixes the width at ten pixels and has the current style draw a horizontal tool-bar separator
 * across the whole widget, using the widget's palette.
 */
#include "styledseparator.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace Core {
namespace Utils {

StyledSeparator::StyledSeparator(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(10);
}

void StyledSeparator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.rect = rect();
    option.state = QStyle::State_Horizontal;
    option.palette = palette();
    style()->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &option, &painter, this);
}

} // namespace Utils
} // namespace Core
