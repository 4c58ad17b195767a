#pragma once
// A ten-pixel-wide separator that the current widget style draws as a tool-bar separator.

#include <QWidget>

namespace Core {
namespace Utils {

class StyledSeparator : public QWidget
{
public:
    explicit StyledSeparator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Utils
} // namespace Core
