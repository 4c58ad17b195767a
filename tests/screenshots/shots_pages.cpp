// Screenshots of the set-up, run and export pages: the run page and the export page during and
// after a run, the algorithms page with a feature selected, and the parameters page with a
// before/after preview of a sample photograph.

#include "screenshots.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "datagraphicsview.h"
#include "featuretreeitem.h"
#include "pagealgorithmswidget.h"
#include "pageexport.h"
#include "pageparameterswidget.h"
#include "pagerunreportwidget.h"
#include "xalsession.h"

namespace {

const QSize kPageSize(1100, 750);

// Both pages while every trait is computed again on every sample, then once it has finished.
void runAndExportPages(xalshots::Context& ctx)
{
    PageRunReportNS::PageRunReportWidget runPage(ctx.session);
    PageExport exportPage(ctx.session);
    exportPage.handleProjectLoaded();
    exportPage.setUrlOpener([](const QUrl&) { return true; });
    if (QTreeWidgetItem* skeleton = exportPage.getItem(QStringLiteral("skeletonimage")))
        skeleton->setCheckState(0, Qt::Checked);
    ctx.save(&runPage, "run_page_before", kPageSize, 200);

    auto* label = runPage.findChild<QLabel*>(QStringLiteral("timeLabel"));
    runPage.findChild<QPushButton*>(QStringLiteral("runAllButton"))->click();
    auto* bar = runPage.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    // Until the run is reported, then until it has made progress (or has ended).
    xalshots::Context::waitUntil([&] { return ctx.session->isBusy(); }, 20000);
    xalshots::Context::waitUntil([&] { return bar->value() > 0 || !ctx.session->isBusy(); }, 120000);
    ctx.save(&runPage, "run_page_running", kPageSize, 0);
    ctx.save(&exportPage, "export_page_running", kPageSize, 0);
    xalshots::Context::waitUntil([&] { return !ctx.session->isBusy() && label->text() == QStringLiteral("Finished"); },
                                 600000);
    runPage.hide();
    ctx.save(&runPage, "run_page", kPageSize, 200);
    ctx.save(&exportPage, "export_page", kPageSize, 200);
}
XAL_SCREENSHOT(run_and_export_pages, runAndExportPages);

void algorithmsPage(xalshots::Context& ctx)
{
    PageAlgorithmsNS::PageAlgorithmsWidget page(ctx.session);
    auto* tree = page.findChild<QTreeWidget*>(QStringLiteral("featureTree"));
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (static_cast<PageAlgorithmsNS::FeatureTreeItem*>(*it)->getNodeId() == "totalrootlength")
            tree->setCurrentItem(*it);
    }
    ctx.save(&page, "algorithms_page", kPageSize, 300);
}
XAL_SCREENSHOT(algorithms_page, algorithmsPage);

void parametersPage(xalshots::Context& ctx)
{
    PageParametersNS::PageParametersWidget page(ctx.session);
    page.resize(kPageSize);
    page.show();
    auto* before = page.findChild<DataGraphicsView*>(QStringLiteral("inputView"));
    auto* after = page.findChild<DataGraphicsView*>(QStringLiteral("outputView"));
    if (!xalshots::Context::waitUntil([&] { return before->getPixmapItem() && after->getPixmapItem(); }, 120000))
        qWarning("parameters page: the preview did not arrive");
    ctx.save(&page, "parameters_page", kPageSize, 500);
}
XAL_SCREENSHOT(parameters_page, parametersPage);

} // namespace
