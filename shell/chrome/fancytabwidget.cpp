/*
 * Builds the chrome's layout and keeps the tab bar and the page stack in step. The left selection
 * widget stacks the colour strip, the tab bar and the corner column; the right column stacks the
 * pages over the status line. insertTab and removeTab edit stack and bar with the same index, so
 * one index names the same page in both. Selection flows one way: the bar's currentChanged drives
 * showWidget, which switches the stack.
 */
#include "fancytabwidget.h"

#include "fancycolorbutton.h"
#include "fancytabbar.h"
#include "statusline.h"
#include "styledbar.h"
#include "stylehelper.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace Core {
namespace Internal {

FancyTabWidget::FancyTabWidget(QWidget* parent)
    : QWidget(parent)
{
    tabBar = new FancyTabBar(this);
    tabBar->setObjectName(QStringLiteral("fancyTabBar"));
    selectionWidget = new QWidget(this);
    selectionWidget->setObjectName(QStringLiteral("fancySelectionWidget"));

    auto* selectionLayout = new QVBoxLayout;
    selectionLayout->setSpacing(0);
    selectionLayout->setContentsMargins(0, 0, 0, 0);

    auto* bar = new Utils::StyledBar;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    // This widget is the button's owner and so the colour dialog's parent.
    auto* colorButton = new FancyColorButton(this);
    colorButton->setObjectName(QStringLiteral("fancyColorButton"));
    barLayout->addWidget(colorButton, 0);

    selectionLayout->addWidget(bar, 0);
    selectionLayout->addWidget(tabBar, 1);
    selectionWidget->setLayout(selectionLayout);
    // Fixed horizontally, the side bar keeps its size-hint width and the pages take the rest.
    selectionWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    cornerWidgetContainer = new QWidget(this);
    cornerWidgetContainer->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    cornerWidgetContainer->setAutoFillBackground(false);
    auto* cornerLayout = new QVBoxLayout;
    cornerLayout->setSpacing(0);
    cornerLayout->setContentsMargins(0, 0, 0, 0);
    // The leading stretch pushes corner widgets to the bottom and is counted as item 0, so
    // insertCornerWidget(0, w) puts w above it, at the top.
    cornerLayout->addStretch(0);
    cornerWidgetContainer->setLayout(cornerLayout);
    selectionLayout->addWidget(cornerWidgetContainer, 0);

    modesStack = new QStackedLayout;
    bottomStatusBar = new StatusLine;
    // Ignored width lets the status line follow the page column whatever its hint.
    bottomStatusBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto* pageLayout = new QVBoxLayout;
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addLayout(modesStack, 0);
    pageLayout->addWidget(bottomStatusBar, 0);

    auto* mainLayout = new QHBoxLayout;
    mainLayout->setContentsMargins(0, 0, 0, 0);
    // The one-pixel gap between side bar and pages is where paintEvent draws the border line.
    mainLayout->setSpacing(1);
    mainLayout->addWidget(selectionWidget, 0);
    mainLayout->addLayout(pageLayout, 0);
    setLayout(mainLayout);

    connect(tabBar, &FancyTabBar::currentChanged, this, &FancyTabWidget::showWidget);
}

void FancyTabWidget::insertTab(int index, QWidget* tab, const QIcon& icon, const QString& label,
                               const QString& id)
{
    modesStack->insertWidget(index, tab);
    // The bar emits nothing on insertion.
    tabBar->insertTab(index, FancyTab{icon, id, label, QString()});
}

void FancyTabWidget::removeTab(int index)
{
    // An invalid index yields no page; removeWidget only takes the page out of the layout and it
    // stays a child of this widget.
    if (QWidget* page = modesStack->widget(index))
        modesStack->removeWidget(page);
    tabBar->removeTab(index);
}

void FancyTabWidget::setTabToolTip(int index, const QString& toolTip)
{
    tabBar->setTabToolTip(index, toolTip);
}

void FancyTabWidget::setBackgroundBrush(const QBrush& brush)
{
    // Only the Mid role changes, on the tab bar and the corner container.
    QPalette pal = tabBar->palette();
    pal.setBrush(QPalette::Mid, brush);
    tabBar->setPalette(pal);
    pal = cornerWidgetContainer->palette();
    pal.setBrush(QPalette::Mid, brush);
    cornerWidgetContainer->setPalette(pal);
}

QStatusBar* FancyTabWidget::statusBar() const
{
    return bottomStatusBar;
}

void FancyTabWidget::addCornerWidget(QWidget* widget)
{
    cornerWidgetContainer->layout()->addWidget(widget);
}

void FancyTabWidget::insertCornerWidget(int pos, QWidget* widget)
{
    // The cast holds because the constructor installs a QVBoxLayout; inserted widgets are centred,
    // unlike appended ones.
    auto* layout = static_cast<QVBoxLayout*>(cornerWidgetContainer->layout());
    layout->insertWidget(pos, widget, 0, Qt::AlignCenter);
}

int FancyTabWidget::cornerWidgetCount() const
{
    return cornerWidgetContainer->layout()->count();
}

int FancyTabWidget::currentIndex() const
{
    return tabBar->getCurrentIndex();
}

QWidget* FancyTabWidget::getCurrentPage() const
{
    return modesStack->currentWidget();
}

void FancyTabWidget::setCurrentIndex(int index)
{
    tabBar->setCurrentIndex(index);
}

void FancyTabWidget::setCurrent(QString id)
{
    const int index = tabBar->indexOfId(id);
    if (index >= 0)
        tabBar->setCurrentIndex(index);
}

void FancyTabWidget::showWidget(int index)
{
    // Listeners of currentAboutToShow still see the old page through getCurrentPage.
    emit currentAboutToShow(index);
    modesStack->setCurrentIndex(index);
    emit currentChanged(index);
}

void FancyTabWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The side bar's rect, widened over the one-pixel gap and mirrored for right-to-left layouts,
    // gets the vertical gradient and a border line on its right edge, with span and clip the same
    // rect.
    QRect rect = selectionWidget->rect().adjusted(0, 0, 1, 0);
    rect = QStyle::visualRect(layoutDirection(), geometry(), rect);
    StyleHelper::verticalGradient(&painter, rect, rect);
    painter.setPen(StyleHelper::borderColor());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

} // namespace Internal
} // namespace Core
