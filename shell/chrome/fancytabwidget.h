#pragma once
// The main window's mode switcher: a side bar (colour strip, tabs, then a column of corner
// widgets at the bottom) on the left, a stack of pages with a status bar under it on the right.
// Pages inserted as tabs become children of this widget. GUI thread only.
//
// One tab change always runs the same chain: FancyTabBar::setCurrentIndex stores the index and
// emits the bar's currentChanged, which shows the page through showWidget (currentAboutToShow,
// then the stack switch, then currentChanged), also when the tab was current already.

#include <QIcon>
#include <QString>
#include <QWidget>

class QBrush;
class QStackedLayout;
class QStatusBar;

namespace Core {
namespace Internal {

class FancyTabBar;

class FancyTabWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FancyTabWidget(QWidget* parent = nullptr);

    void insertTab(int index, QWidget* tab, const QIcon& icon, const QString& label, const QString& id);
    void removeTab(int index);
    void setTabToolTip(int index, const QString& toolTip);
    void setBackgroundBrush(const QBrush& brush);

    QStatusBar* statusBar() const;
    // Corner widgets stand below the tabs, bottom-aligned, in insertion order from top to bottom.
    void addCornerWidget(QWidget* widget);
    void insertCornerWidget(int pos, QWidget* widget);
    // Counts the leading stretch too.
    int cornerWidgetCount() const;

    int currentIndex() const;
    FancyTabBar* getTabBar() const { return tabBar; }
    QWidget* getCurrentPage() const;

signals:
    void currentAboutToShow(int index);
    void currentChanged(int index);

public slots:
    void setCurrentIndex(int index);
    // The first tab whose id equals id exactly becomes current; an unknown id changes nothing.
    void setCurrent(QString id);
    void showWidget(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FancyTabBar* tabBar;
    QWidget* cornerWidgetContainer;
    QStackedLayout* modesStack;
    QWidget* selectionWidget;
    QStatusBar* bottomStatusBar;
};

} // namespace Internal
} // namespace Core
