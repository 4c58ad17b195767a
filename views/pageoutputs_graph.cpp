// The outputs page's distribution graph: a histogram of the selected numerical feature over all
// images of the project, drawn into a pixmap the size of the view stack.

#include <QCheckBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QTableWidget>

#include "datagraphicsview.h"
#include "outputsmath.h"
#include "oxpserializationinfo.h"
#include "pageoutputs.h"
#include "xalstrings.h"

namespace PageDatasNS {

// Unchecking the box rebuilds the trait's table through selectTypeName, which also puts the table
// back in front of the stack.
void PageOutputsWidget::handleDistributionClicked()
{
    preview->hide();
    views->repaint();
    if (distribution->isChecked())
        updateGraph();
    else
        selectTypeName(selectedTypeName);
}

// Returns at once for no trait or an image trait, so the stack stays as it is.
void PageOutputsWidget::updateGraph()
{
    if (selectedTypeName.empty() || selectedTypeName.find("image") != std::string::npos)
        return;
    views->setCurrentWidget(graph);

    // Gathers the selected trait's value from every family's production data, skipping
    // preview-role headers and headers without a "value" property.
    std::vector<double> values;
    if (Orvex::Kernel::OxProject* project = getProject()) {
        for (const std::string& family : project->getSourceIds()) {
            for (const std::string& id : project->getSourceDataIds(family, Orvex::dr_prod)) {
                std::shared_ptr<Orvex::XalDataHeader> header = project->getHeader(id, false);
                if (!header || header->properties.empty() || header->getTypeName() != selectedTypeName ||
                    header->getDataRole() == Orvex::dr_preview || !header->hasProperty("value"))
                    continue;
                values.push_back(header->getProperty<double>("value"));
            }
        }
    }
    const Histogram h = makeHistogram(values);

    const int W = views->width();
    const int H = views->height();
    QPixmap picture(qMax(W, 1), qMax(H, 1));
    picture.fill(Qt::gray);
    QPainter painter(&picture);
    painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));

    // The margins come from the table's size, not the view's: a 500×400 table gives l = 56 and m =
    // 75.
    const int l = static_cast<int>(0.14 * table->height());
    const int m = static_cast<int>(0.15 * table->width());
    const int innerHeight = H - 2 * l;
    const int iw = W - 2 * m;
    // When the drawing area is too small, the scene is not touched, so the graph drawn before
    // stays shown.
    if (innerHeight <= 49 || iw <= 49) {
        painter.end();
        return;
    }
    // Takes the smallest ratio, so the tallest bar is H − 4l high: with H = 400, l = 56 and a top
    // count of 8, the scale is 22 px per image.
    double scale = 1e9;
    for (int c : h.counts)
        if (c > 0)
            scale = qMin(scale, double(H - 4 * l) / c);
    const double y0 = H - 3 * l;
    const double binWidth = double(iw) / Histogram::kBins;
    // The loop runs to kBins inclusive to place kBins + 1 boundary labels; bars are drawn only for
    // the first kBins steps.
    for (int i = 0; i <= Histogram::kBins; ++i) {
        const double xi = m + i * binWidth;
        painter.translate(xi, y0 + 8);
        // Each label is turned 45° around its own point, and resetTransform undoes this before the
        // bar is drawn.
        painter.rotate(45);
        painter.drawText(QPointF(0, 0), QString::number(h.boundary(i), 'f', 3));
        painter.resetTransform();
        if (i < Histogram::kBins) {
            const int count = h.counts[static_cast<size_t>(i)];
            const double barHeight = count == 0 ? 0.0 : count * scale;
            const QRectF bar(xi, y0 - barHeight, binWidth, barHeight);
            painter.drawRects(&bar, 1);
            painter.drawText(QPointF((i + 0.25) * binWidth + m, y0 - barHeight - 5), QString::number(count));
        }
    }
    painter.drawText(QPointF(m + iw / 2.5, H - 2 * l + 30), fromKernel(selectedTypeName));
    painter.drawText(QPointF(m - 25, l), QStringLiteral("#"));
    painter.end();

    graph->scene()->clear();
    graph->scene()->addPixmap(picture);
    // The scene is exactly the picture, shown from its top-left corner.
    graph->scene()->setSceneRect(picture.rect());
    graph->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    graph->centerOn(picture.width() / 2.0, picture.height() / 2.0);
}

} // namespace PageDatasNS
