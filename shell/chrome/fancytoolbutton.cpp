/*
 * Records the skin's seven elements once into a function-static map of pictures and paints each
 * button by replaying them. Every constructor calls buttonElementsMap, so the first button
 * triggers the load; buttons keep a pointer to the shared map and get an empty picture for any id
 * without an element. Painting layers the base, the normal or pressed base and the hover overlay,
 * then the icon or text, then one state overlay.
 */
#include "fancytoolbutton.h"

#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

namespace Core {
namespace Internal {

QMap<QString, QPicture>* buttonElementsMap()
{
    static QMap<QString, QPicture> elements;
    // Every id is inserted even when the file or element is missing, so the map is non-empty after
    // the first call and loading runs once.
    if (!elements.isEmpty())
        return &elements;
    static const QStringList ids = {
        QStringLiteral("ButtonBase"),           QStringLiteral("ButtonNormalBase"),
        QStringLiteral("ButtonNormalOverlay"),  QStringLiteral("ButtonPressedBase"),
        QStringLiteral("ButtonPressedOverlay"), QStringLiteral("ButtonDisabledOverlay"),
        QStringLiteral("ButtonHoverOverlay")};
    QSvgRenderer renderer(QStringLiteral("images/fancytoolbutton.svg"));
    for (const QString& id : ids) {
        QPicture picture;
        if (renderer.isValid() && renderer.elementExists(id)) {
            QPainter painter(&picture);
            renderer.render(&painter, id, QRectF());
        }
        elements.insert(id, picture);
    }
    return &elements;
}

FancyToolButton::FancyToolButton(QWidget* parent)
    : QToolButton(parent)
    , buttonElements(buttonElementsMap())
{
    setAttribute(Qt::WA_Hover, true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QPicture FancyToolButton::element(const QString& id) const
{
    return buttonElements->value(id);
}

QSize FancyToolButton::sizeHint() const
{
    return element(QStringLiteral("ButtonBase")).boundingRect().size();
}

QSize FancyToolButton::minimumSizeHint() const
{
    return QSize(8, 8);
}

void FancyToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int baseHeight = sizeHint().height();
    // E.g. a base picture 40 high on a 30-pixel button gives 0.75; taller buttons are not
    // stretched, and an empty base leaves 1.
    const qreal scale = baseHeight > 0 ? qreal(height()) / baseHeight : 1.0;
    const bool squeeze = scale < 1;
    if (squeeze) {
        painter.save();
        painter.scale(1, scale);
    }
    painter.drawPicture(0, 0, element(QStringLiteral("ButtonBase")));
    painter.drawPicture(0, 0, element(isDown() ? QStringLiteral("ButtonPressedBase")
                                               : QStringLiteral("ButtonNormalBase")));
    if (testAttribute(Qt::WA_UnderMouse) && isEnabled())
        painter.drawPicture(0, 0, element(QStringLiteral("ButtonHoverOverlay")));
    if (squeeze)
        painter.restore();

    if (icon().isNull())
        painter.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text());
    else
        icon().paint(&painter, rect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);

    // restore dropped the squeeze, so it is applied again for the final overlay; disabled wins
    // over pressed.
    if (squeeze)
        painter.scale(1, scale);
    QString overlay = QStringLiteral("ButtonNormalOverlay");
    if (!isEnabled())
        overlay = QStringLiteral("ButtonDisabledOverlay");
    else if (isDown())
        overlay = QStringLiteral("ButtonPressedOverlay");
    painter.drawPicture(0, 0, element(overlay));
}

} // namespace Internal
} // namespace Core
