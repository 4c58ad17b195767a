// Screenshots of the data page (overview and single-item page with its transform panel) and of the
// outputs page (value table with a row's photograph, image tiles, distribution graph).

#include "screenshots.h"

#include "datagraphicsview.h"
#include "pagedatas.h"
#include "pageindividualdata.h"
#include "pageoutputs.h"
#include "transformframe.h"
#include "xalsession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QTableWidget>

#include <memory>

using PageDatasNS::PageDatas;
using PageDatasNS::PageOutputs;

namespace {

// Chooses a feature the way a user does, in the type list.
void selectFeature(PageDatasNS::PageOutputsWidget* w, const char* id)
{
    // Rows are matched on the id stored under Qt::UserRole, not on the shown text. The loop does
    // not stop at a match, so if several rows carry the id the last one becomes current. If no row
    // carries it, the current row is left as it was.
    for (int row = 0; row < w->typeList()->count(); ++row)
        if (w->typeList()->item(row)->data(Qt::UserRole).toString() == QLatin1String(id))
            w->typeList()->setCurrentRow(row);
}

// The page is limited to raw images, shown at its final size, and only then told the project is
// loaded, so it fills from the session's samples. The 3000 ms settle gives thumbnails time to
// arrive before the PNG is written.
void dataPage(xalshots::Context& ctx)
{
    PageDatas page(ctx.session, nullptr);
    page.getPageDatasWidget()->setTypeNameCriteria("rawimage");
    page.resize(1100, 750);
    page.show();
    page.getPageDatasWidget()->handleProjectLoaded();
    ctx.save(&page, "data_page", QSize(1100, 750), 3000);
}

void dataPageItem(xalshots::Context& ctx)
{
    PageDatas page(ctx.session, nullptr);
    page.getPageDatasWidget()->setTypeNameCriteria("rawimage");
    page.resize(1100, 750);
    page.show();
    page.getPageDatasWidget()->handleProjectLoaded();
    // Opens the single-item page on the first sample; rawIds must not be empty here.
    page.getPageDatasWidget()->handleDataSelected(ctx.rawIds.front());
    // The cropping set-up below reads the image size from the view, so it waits up to 5000 ms for
    // the photograph's pixmap. If the wait runs out, the shot is still taken.
    xalshots::Context::waitUntil([&] { return page.getPageIndividualData()->getView()->getPixmapItem() != nullptr; }, 5000);
    TransformFrame* frame = page.getPageIndividualData()->getTransformFrame();
    // The cropping transform is found by the data stored with its list entry. If it is absent,
    // findData gives -1 and setCurrentIndex(-1) clears the selection.
    frame->transformList()->setCurrentIndex(frame->transformList()->findData(QString("transform_manual_cropping")));
    DataGraphicsView* view = page.getPageIndividualData()->getView();
    const QSize size = view->getImageSize();
    // Corners are fractions of the image size. For a 2000×1500 photograph the rectangle runs from
    // (200, 120) to (1800, 1350).
    view->setFirstCorner(QPointF(size.width() * 0.1, size.height() * 0.08));
    view->setSecondCorner(QPointF(size.width() * 0.9, size.height() * 0.9));
    view->updateRect(false);
    ctx.save(&page, "data_page_item", QSize(1100, 750), 3000);
}

// The outputs page shown, refreshed, with a feature chosen in its list.
std::unique_ptr<PageOutputs> outputsWith(xalshots::Context& ctx, const char* feature)
{
    // The page is built on the heap and returned, so it outlives this helper. The caller's
    // unique_ptr deletes it after its shot.
    auto page = std::make_unique<PageOutputs>(ctx.session, nullptr);
    page->resize(1100, 650);
    page->show();
    page->getPageOutputsWidget()->handleProjectLoaded();
    // The feature is chosen after handleProjectLoaded, so the type list already reflects the
    // loaded project when it is searched.
    selectFeature(page->getPageOutputsWidget(), feature);
    return page;
}

void outputsTable(xalshots::Context& ctx)
{
    auto page = outputsWith(ctx, "totalrootlength");
    auto* w = page->getPageOutputsWidget();
    // Clicking the first cell, as a user would, makes the page show that row. The click is skipped
    // on an empty table, so item(0, 0) is never asked for.
    if (w->valueTable()->rowCount() > 0)
        w->handleItemClicked(w->valueTable()->item(0, 0));
    ctx.save(page.get(), "outputs_page_table", QSize(1100, 650), 3000);
}

void outputsTiles(xalshots::Context& ctx)
{
    auto page = outputsWith(ctx, "rootmaskimage");
    ctx.save(page.get(), "outputs_page_tiles", QSize(1100, 650), 3000);
}

void outputsGraph(xalshots::Context& ctx)
{
    auto page = outputsWith(ctx, "averagerootdiameter");
    auto* w = page->getPageOutputsWidget();
    // The box is checked, events run for 200 ms, and then the click handler is called directly.
    w->distributionCheckBox()->setChecked(true);
    xalshots::Context::pump(200);
    w->handleDistributionClicked();
    ctx.save(page.get(), "outputs_page_graph", QSize(1100, 650), 500);
}

} // namespace

// Each macro defines a static Registrar that appends the shot to the registry before main runs.
// The first argument is the name scripts/screenshots accepts.
XAL_SCREENSHOT(data_page, dataPage);
XAL_SCREENSHOT(data_page_item, dataPageItem);
XAL_SCREENSHOT(outputs_page_table, outputsTable);
XAL_SCREENSHOT(outputs_page_tiles, outputsTiles);
XAL_SCREENSHOT(outputs_page_graph, outputsGraph);
