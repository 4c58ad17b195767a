// Screenshots of the data browsing views: the image view (fitted, with a crop rectangle, with a
// scale line), the parameter editor tree, the thumbnail tiles and the ruler of held images.

#include "screenshots.h"

#include "datagraphicsview.h"
#include "datarulergraphicsview.h"
#include "graphicsscenedata.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "parameterstreewidget.h"
#include "xalsession.h"
#include "xalstrings.h"

#include "oxpproject.h"

#include <QGraphicsView>
#include <QHeaderView>
#include <QPixmap>

#include <map>

namespace {

// Returns the sample at index, wrapped modulo the number of samples. With 3 ids, index 4 gives
// ids[4 % 3] = ids[1]; with one id, index 1 gives that id again. With no samples it returns a null
// pixmap rather than indexing.
QPixmap photograph(xalshots::Context& ctx, size_t index)
{
    if (ctx.rawIds.empty())
        return QPixmap();
    return QPixmap::fromImage(ctx.session->getDataImage(ctx.rawIds[index % ctx.rawIds.size()]));
}

void imageView(xalshots::Context& ctx)
{
    DataGraphicsView view;
    view.resize(800, 600);
    // The tile gets the raw id along with the pixmap; front() needs at least one sample.
    view.setTile(photograph(ctx, 0), false, ctx.rawIds.front());
    ctx.save(&view, "image_view", QSize(800, 600));
}

void imageViewCropping(xalshots::Context& ctx)
{
    DataGraphicsView view;
    view.resize(800, 600);
    const QPixmap picture = photograph(ctx, 0);
    view.setTile(picture, false, ctx.rawIds.front());
    // Crop mode is switched on with dragging off, and the corners are placed at fractions of the
    // picture. For 1000×800 the rectangle runs from (150, 80) to (800, 680).
    view.setCropMode(true);
    view.setDragMode(QGraphicsView::NoDrag);
    view.setFirstCorner(QPointF(picture.width() * 0.15, picture.height() * 0.1));
    view.setSecondCorner(QPointF(picture.width() * 0.8, picture.height() * 0.85));
    view.updateRect(true);
    ctx.save(&view, "image_view_crop", QSize(800, 600));
}

void imageViewScale(xalshots::Context& ctx)
{
    DataGraphicsView view;
    view.resize(800, 600);
    const QPixmap picture = photograph(ctx, 1);
    // Falls back to the first id when only one sample exists. This matches photograph(ctx, 1),
    // which wraps around to that same sample.
    view.setTile(picture, false, ctx.rawIds.size() > 1 ? ctx.rawIds[1] : ctx.rawIds.front());
    view.setScaleMode(true);
    // The scale line is a thin band from 20% to 70% of the width, between 50% and 55% of the
    // height. For 1000×800 it runs from (200, 400) to (700, 440). The zoom comes once, after the
    // line is placed.
    view.setFirstCorner(QPointF(picture.width() * 0.2, picture.height() * 0.5));
    view.setSecondCorner(QPointF(picture.width() * 0.7, picture.height() * 0.55));
    view.updateRect(true);
    view.zoomIn();
    ctx.save(&view, "image_view_scale", QSize(800, 600));
}

void parameterTree(xalshots::Context& ctx)
{
    ParametersTreeWidget tree(ctx.session, nullptr);
    tree.setAlternatingRowColors(true);
    tree.setAlgorithm("root_segmentation", false);
    ctx.save(&tree, "parameter_tree", QSize(700, 420));
}

void parameterTreeFlat(xalshots::Context& ctx)
{
    ParametersTreeWidget tree(ctx.session, nullptr);
    // A fixed font and columns sized to their contents fit the small 520×200 shot. The cropping
    // tree also gets true as setAlgorithm's second argument and a rectangle to show.
    tree.setFont(QFont("helvetica", 10));
    tree.header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree.setAlternatingRowColors(true);
    tree.setAlgorithm("transform_manual_cropping", true);
    tree.setCroppingRect(QRect(120, 80, 900, 600));
    ctx.save(&tree, "parameter_tree_cropping", QSize(520, 200));
}

// Every image of the project, one group per data type (raw images first).
void tiles(xalshots::Context& ctx)
{
    // Collects every produced (dr_prod) data id of every family whose type name contains "image",
    // grouped by type name. The std::map keeps the groups in alphabetical order of type.
    Orvex::Kernel::OxProject* project = ctx.session->getProject();
    std::map<std::string, std::vector<std::string>> byType;
    for (const std::string& family : project->getSourceIds())
        for (const std::string& id : project->getSourceDataIds(family, Orvex::dr_prod))
            if (project->getTypeName(id).find("image") != std::string::npos)
                byType[project->getTypeName(id)].push_back(id);

    QGraphicsView view;
    view.resize(760, 640);
    PageDatasNS::GraphicsViewLayoutManager manager(ctx.session, &view, true);
    // Orders the groups with "rawimage" first, then the other types alphabetically. "rawimage" is
    // listed even when the project has none and is skipped by the check below.
    std::vector<std::string> order{"rawimage"};
    for (const auto& entry : byType)
        if (entry.first != "rawimage")
            order.push_back(entry.first);
    for (const std::string& type : order) {
        if (byType.count(type) == 0)
            continue;
        // Each group is created, labelled with fromKernel(type), before its data are added to it.
        manager.addGroup(type, fromKernel(type));
        for (const std::string& id : byType[type])
            manager.addData(type, id);
    }
    // The change is signalled once, after every group and tile exists.
    manager.handleTrackedDataChanged();
    // Wait for the thumbnails of the tiles near the view (the others do not keep theirs).
    xalshots::Context::waitUntil([&] {
        // Returns false at the first tile in reach that still lacks a thumbnail. The wait ends
        // when every such tile has one, or after 60 s.
        for (const std::string& type : order)
            if (PageDatasNS::GraphicsSceneGroup* g = manager.getGroup(type))
                for (PageDatasNS::GraphicsSceneData* tile : g->getTiles())
                    if (tile->isInReach() && !tile->hasThumbnail())
                        return false;
        return true;
    }, 60000);
    ctx.save(&view, "tiles", QSize(760, 640));
}

void ruler(xalshots::Context& ctx)
{
    DataRulerGraphicsView view(ctx.session);
    view.resize(700, 200);
    view.show();
    // Waits until the ruler shows one tile per held image. The shot then takes the view's maximum
    // height, so the ruler is captured at its full height.
    xalshots::Context::waitUntil([&] { return view.getTiles().size() == ctx.heldIds.size(); }, 60000);
    ctx.save(&view, "ruler", QSize(700, view.maximumHeight()));
}

} // namespace

XAL_SCREENSHOT(image_view, imageView);
XAL_SCREENSHOT(image_view_crop, imageViewCropping);
XAL_SCREENSHOT(image_view_scale, imageViewScale);
XAL_SCREENSHOT(parameter_tree, parameterTree);
XAL_SCREENSHOT(parameter_tree_cropping, parameterTreeFlat);
XAL_SCREENSHOT(tiles, tiles);
XAL_SCREENSHOT(ruler, ruler);
