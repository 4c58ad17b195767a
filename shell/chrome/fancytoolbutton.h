#pragma once
// A tool button painted from the recorded pictures of the skin "images/fancytoolbutton.svg"
// (relative to the working directory). The skin is parsed once per process; every button replays
// the shared pictures. A button shorter than its base picture squeezes the skin vertically; the
// icon or text is drawn unsqueezed.

#include <QMap>
#include <QPicture>
#include <QString>
#include <QToolButton>

namespace Core {
namespace Internal {

// SVG element id to recorded picture: "ButtonBase", "ButtonNormalBase", "ButtonNormalOverlay",
// "ButtonPressedBase", "ButtonPressedOverlay", "ButtonDisabledOverlay", "ButtonHoverOverlay".
// Filled at the first call; a missing file or element leaves an empty picture under its id.
QMap<QString, QPicture>* buttonElementsMap();

class FancyToolButton : public QToolButton
{
public:
    explicit FancyToolButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPicture element(const QString& id) const;

    QMap<QString, QPicture>* buttonElements;
};

} // namespace Internal
} // namespace Core
