#pragma once
// A transparent area over the side bar's header strip: Shift+click lets the user pick the chrome's
// base colour (the colour dialog's parent is the owning tab widget). Paints nothing itself.

#include <QWidget>

class FancyColorButton : public QWidget
{
public:
    explicit FancyColorButton(QWidget* owner);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* owner;
};
