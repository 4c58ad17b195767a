/*
 * Shift+click opens a colour dialog over owner and makes the chosen colour the chrome's base
 * colour.
 */
#include "fancycolorbutton.h"

#include "stylehelper.h"

#include <QColorDialog>
#include <QMouseEvent>

FancyColorButton::FancyColorButton(QWidget* owner)
    : QWidget(nullptr)
    , owner(owner)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
}

void FancyColorButton::mousePressEvent(QMouseEvent* event)
{
    // A cancelled dialog yields an invalid colour, which setBaseColor ignores.
    if (event->modifiers() & Qt::ShiftModifier)
        StyleHelper::setBaseColor(QColorDialog::getColor(StyleHelper::baseColor(), owner));
}
