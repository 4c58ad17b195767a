#pragma once
// A bar whose background the current widget style draws as a tool bar. It carries the dynamic
// properties "panelwidget" and "panelwidget_singlerow" for style sheets and styles to select on.

#include <QWidget>

namespace Core {
namespace Utils {

class StyledBar : public QWidget
{
public:
    explicit StyledBar(QWidget* parent = nullptr);

    bool isSingleRow() const;
    void setSingleRow(bool singleRow);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Utils
} // namespace Core
