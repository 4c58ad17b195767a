// Renders the program's SVG artwork into the PNG files under runtime/images.
// Usage: render <source.svg> <target.png> <width> <height>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv)
{
    // The application object exists before any painting, since QPainter and the SVG's text
    // rendering need it; it is created even when the arguments turn out wrong.
    QGuiApplication app(argc, argv);
    // Exit codes: 2 for a wrong argument count, 1 for an unreadable source or a failed save, 0 on
    // success.
    if (argc != 5) {
        std::fprintf(stderr, "usage: render source.svg target.png width height\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // A width or height that is not a number gives 0 through atoi, so the image is null, save
    // fails and the exit code is 1.
    QImage image(atoi(argv[3]), atoi(argv[4]), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared first; whatever the SVG does not cover
    // stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The whole SVG is scaled to the full image, so its aspect ratio follows the width and height
    // given.
    svg.render(&painter);
    // Painting is finished before the image is saved.
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
