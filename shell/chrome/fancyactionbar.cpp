/*
 * Centres a vertical column of buttons between two stretches in a horizontal layout, and adds one
 * FancyToolButton for each action inserted.
 */
#include "fancyactionbar.h"

#include "fancytoolbutton.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace Core {
namespace Internal {

FancyActionBar::FancyActionBar(QWidget* parent)
    : QWidget(parent)
{
    actionsLayout = new QVBoxLayout;
    auto* centring = new QHBoxLayout;
    centring->addStretch(0);
    centring->addLayout(actionsLayout, 0);
    centring->addStretch(0);
    setLayout(centring);
}

void FancyActionBar::insertAction(int index, QAction* action, QMenu* menu)
{
    auto* button = new FancyToolButton(this);
    button->setDefaultAction(action);
    if (menu) {
        button->setMenu(menu);
        button->setPopupMode(QToolButton::DelayedPopup);
    }
    // The button is a child of the bar; a negative index appends it to the end of the column.
    actionsLayout->insertWidget(index, button, 0);
}

// An empty override, so the widget draws nothing of its own.
void FancyActionBar::paintEvent(QPaintEvent*)
{
}

} // namespace Internal
} // namespace Core
