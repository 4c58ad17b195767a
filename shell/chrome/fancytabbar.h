#pragma once
// The side bar's column of large tabs: an icon above a bold wrapped caption, drawn entirely here,
// with a short fade-in on the hovered tab. Tabs are 68 pixels wide; they shrink evenly when the
// bar is too short and never grow. Owns the widget style it installs on itself. GUI thread only.

#include <QIcon>
#include <QList>
#include <QRect>
#include <QString>
#include <QTimeLine>
#include <QWidget>

class QStyle;

namespace Core {
namespace Internal {

struct FancyTab
{
    QIcon icon;
    QString id;
    QString text;
    QString toolTip;
};

class FancyTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit FancyTabBar(QWidget* parent = nullptr);
    ~FancyTabBar() override;

    // Stores the index (never clamped), repaints and emits currentChanged, also for the tab that
    // is already current.
    void setCurrentIndex(int index);
    int getCurrentIndex() const { return currentTabIndex; }

    // The tab list, edited by the tab widget.
    void insertTab(int index, const FancyTab& tab);
    void removeTab(int index);
    void setTabToolTip(int index, const QString& toolTip);
    int count() const { return tabs.count(); }
    FancyTab tab(int index) const { return tabs.value(index); }
    // The index of the first tab whose id equals id exactly, -1 when none.
    int indexOfId(const QString& id) const;

    QSize tabSizeHint(bool minimum = false) const;
    QRect tabRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Hover state, for the chrome's tests.
    int getHoverIndex() const { return hoverIndex; }
    QRect getHoverRect() const { return hoverRect; }
    const QTimeLine& getHoverControl() const { return hoverControl; }

signals:
    void currentChanged(int index);

public slots:
    void updateHover();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintTab(QPainter* painter, int index) const;
    int tabAt(const QPoint& pos) const;

    QTimeLine hoverControl;
    QRect hoverRect;
    int hoverIndex = -1;
    int currentTabIndex = 0;
    QList<FancyTab> tabs;
    QStyle* ownStyle = nullptr;
};

} // namespace Internal
} // namespace Core
