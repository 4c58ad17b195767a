/*
 * Holds the chrome's base colour in a class-wide static and derives the border, shadow, highlight
 * and menu colours from it on every call. setBaseColor repaints all top-level widgets so the new
 * colours show. The three gradient painters share paintCached, whose QPixmapCache key holds the
 * span and clip sizes and the base colour, so a colour change starts new entries.
 */
#include "stylehelper.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QWidget>

#include <functional>

QColor StyleHelper::m_baseColor(0x666666);

namespace {

// A scaled colour channel: single precision, 255 above 255, truncated toward zero, 0 below zero.
int clampChannel(double value)
{
    // E.g. 102 × 1.16 = 118.32 gives 118, and 230 × 1.16 = 266.8 gives 255.
    const float v = static_cast<float>(value);
    if (v > 255.0f)
        return 255;
    if (v < 0.0f)
        return 0;
    return static_cast<int>(v);
}

// The base colour's hue with the given saturation and value, opaque.
QColor withSatValue(int saturation, int value)
{
    QColor result = StyleHelper::baseColor();
    result.setHsv(result.hsvHue(), saturation, value, 255);
    return result;
}

// Shared caching scheme of the gradients: the first painting of a key renders into an off-screen
// pixmap that is drawn and kept; later paintings with the same key fill the target directly.
void paintCached(QPainter* painter, const QRect& spanRect, const QRect& clipRect,
                 const std::function<void(QPainter*, const QRect&)>& fill)
{
    const QString key = StyleHelper::gradientCacheKey(spanRect, clipRect);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        fill(painter, clipRect);
        return;
    }
    QPixmap pixmap(clipRect.size());
    {
        QPainter p(&pixmap);
        fill(&p, QRect(0, 0, clipRect.width(), clipRect.height()));
    }
    painter->drawPixmap(clipRect.topLeft(), pixmap);
    QPixmapCache::insert(key, pixmap);
}

} // namespace

qreal StyleHelper::sidebarFontSize()
{
    return 7.5;
}

QColor StyleHelper::panelTextColor()
{
    return QColor(Qt::white);
}

QColor StyleHelper::baseColor()
{
    return m_baseColor;
}

void StyleHelper::setBaseColor(const QColor& color)
{
    // An invalid colour, which a cancelled colour dialog returns, or an unchanged one returns
    // without repainting.
    if (!color.isValid() || color == m_baseColor)
        return;
    m_baseColor = color;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops)
        w->update();
}

QColor StyleHelper::borderColor()
{
    const QColor base = m_baseColor;
    // Half the value, same saturation: with a base value of 102 the border has 51.
    return withSatValue(base.hsvSaturation(), base.value() / 2);
}

QColor StyleHelper::shadowColor()
{
    const QColor base = m_baseColor;
    // Saturation ×1.1, value ×0.7: 102 becomes 71.
    return withSatValue(clampChannel(base.hsvSaturation() * 1.1), clampChannel(base.value() * 0.7));
}

QColor StyleHelper::highlightColor()
{
    const QColor base = m_baseColor;
    // Value ×1.16, saturation unchanged: 102 becomes 118.
    return withSatValue(clampChannel(base.hsvSaturation()), clampChannel(base.value() * 1.16));
}

QColor StyleHelper::mergedColors(const QColor& colorA, const QColor& colorB, int factor)
{
    // factor is colorA's share in percent; each term is truncated and alpha comes from colorA.
    // E.g. 102 and 244 at 25 give 25 + 183 = 208.
    const int rest = 100 - factor;
    QColor result = colorA;
    result.setRed(colorA.red() * factor / 100 + colorB.red() * rest / 100);
    result.setGreen(colorA.green() * factor / 100 + colorB.green() * rest / 100);
    result.setBlue(colorA.blue() * factor / 100 + colorB.blue() * rest / 100);
    return result;
}

QString StyleHelper::gradientCacheKey(const QRect& spanRect, const QRect& clipRect)
{
    // Only sizes enter the key, so equally sized rects at different positions share an entry.
    return QString::asprintf("mh_toolbar %d %d %d %d %d", spanRect.width(), spanRect.height(),
                             clipRect.width(), clipRect.height(), static_cast<int>(baseColor().rgb()));
}

void StyleHelper::verticalGradient(QPainter* painter, const QRect& spanRect, const QRect& clipRect)
{
    paintCached(painter, spanRect, clipRect, [&spanRect](QPainter* p, const QRect& rect) {
        // Runs right to left across the span: highlight at the right edge, base from 30.1%, shadow
        // at the left, then a translucent white line one pixel inside the right edge.
        QLinearGradient grad(spanRect.topRight(), spanRect.topLeft());
        grad.setColorAt(0, highlightColor());
        grad.setColorAt(0.301, baseColor());
        grad.setColorAt(1, shadowColor());
        p->fillRect(rect, grad);
        p->setPen(QColor(255, 255, 255, 80));
        p->drawLine(rect.topRight() - QPoint(1, 0), rect.bottomRight() - QPoint(1, 0));
    });
}

void StyleHelper::horizontalGradient(QPainter* painter, const QRect& spanRect, const QRect& clipRect)
{
    paintCached(painter, spanRect, clipRect, [&spanRect](QPainter* p, const QRect& rect) {
        // Top to bottom within the filled rect: a lighter highlight, a hard step to base at 40%,
        // shadow at the bottom; a left-to-right shine across the span goes over it.
        QLinearGradient grad(rect.topLeft(), rect.bottomLeft());
        grad.setColorAt(0, highlightColor().lighter(120));
        grad.setColorAt(0.4, highlightColor());
        grad.setColorAt(0.401, baseColor());
        grad.setColorAt(1, shadowColor());
        p->fillRect(rect, grad);

        QLinearGradient shine(spanRect.topLeft(), spanRect.topRight());
        shine.setColorAt(0, QColor(0, 0, 0, 30));
        QColor light = highlightColor().lighter(130);
        light.setAlpha(100);
        shine.setColorAt(0.7, light);
        shine.setColorAt(1, QColor(0, 0, 0, 40));
        p->fillRect(rect, shine);
    });
}

void StyleHelper::menuGradient(QPainter* painter, const QRect& spanRect, const QRect& clipRect)
{
    paintCached(painter, spanRect, clipRect, [&spanRect](QPainter* p, const QRect& rect) {
        // Three quarters light grey, one quarter base colour, a little lighter at the top of the
        // span.
        const QColor menuColor = mergedColors(baseColor(), QColor(244, 244, 244), 25);
        QLinearGradient grad(spanRect.topLeft(), spanRect.bottomLeft());
        grad.setColorAt(0, menuColor.lighter(112));
        grad.setColorAt(1, menuColor);
        p->fillRect(rect, grad);
    });
}

QPalette StyleHelper::sidebarFontPalette(const QPalette& palette)
{
    QPalette result = palette;
    const QBrush active(panelTextColor());
    // darker(200) halves the brightness, so inactive windows get grey text.
    const QBrush inactive(panelTextColor().darker(200));
    result.setBrush(QPalette::Active, QPalette::Text, active);
    result.setBrush(QPalette::Active, QPalette::WindowText, active);
    result.setBrush(QPalette::Inactive, QPalette::Text, inactive);
    result.setBrush(QPalette::Inactive, QPalette::WindowText, inactive);
    return result;
}
