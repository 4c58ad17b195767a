#pragma once
// Colours, caption font size and cached gradients of the side-bar chrome. Every chrome colour
// derives from one process-wide base colour (grey 0x666666 at start) that the user may change at
// run time; a change repaints every top-level widget. Static only; GUI thread only.

#include <QColor>
#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;

class StyleHelper
{
public:
    StyleHelper() = delete;

    static qreal sidebarFontSize();
    static QColor panelTextColor();

    static QColor baseColor();
    // Ignores an invalid colour (a cancelled colour dialog) and the current one; otherwise
    // stores it and repaints every top-level widget.
    static void setBaseColor(const QColor& color);
    static QColor borderColor();
    static QColor shadowColor();
    static QColor highlightColor();
    // Red, green and blue weighted factor % from colorA and the rest from colorB; colorA's alpha.
    static QColor mergedColors(const QColor& colorA, const QColor& colorB, int factor);

    // Gradients cached in QPixmapCache under gradientCacheKey(spanRect, clipRect).
    static void verticalGradient(QPainter* painter, const QRect& spanRect, const QRect& clipRect);
    static void horizontalGradient(QPainter* painter, const QRect& spanRect, const QRect& clipRect);
    static void menuGradient(QPainter* painter, const QRect& spanRect, const QRect& clipRect);
    // The key names sizes and base colour only, not the kind of gradient.
    static QString gradientCacheKey(const QRect& spanRect, const QRect& clipRect);

    static QPalette sidebarFontPalette(const QPalette& palette);

private:
    static QColor m_baseColor;
};
