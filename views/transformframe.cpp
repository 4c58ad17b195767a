/*
 * A side panel for picking a transform, editing its parameters in a ParametersTreeWidget,
 * previewing it on the current image and applying it to the current image, its group or all
 * images. Choosing a transform sets the view's crop or scale mode. It copies the current image's
 * stored crop rectangle or metric scale into the parameters before the tree shows them. Parameter
 * edits start a preview roadmap, while drawn rectangles and typed scales are kept in step between
 * the tree and the view. An apply starts a production roadmap, resets the list to "None" and
 * disables the panel; familyComputed reports of that run re-enable it, pass results to the
 * receptor and, once its families are counted, put a summary in the status bar.
 */
#include "transformframe.h"

#include <QComboBox>
#include <QDebug>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <set>
#include <utility>

#include "datagraphicsview.h"
#include "executionroadmap.h"
#include "itransformreceptor.h"
#include "oxerror.h"
#include "oxpconfiguration.h"
#include "oxphelper.h"
#include "oxpprocessingcore.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "parameterstreewidget.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalguard.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::Kernel::OxExecutionRoadMap;
using Orvex::Kernel::OxProject;

namespace {
// Count phrase for status texts: 1 gives "1 image", 8 gives "8 images".
QString imageCountText(std::size_t images)
{
    return images == 1 ? QStringLiteral("1 image") : QStringLiteral("%1 images").arg(static_cast<qulonglong>(images));
}
} // namespace

// Builds the widgets, wires them and fills the transform list. The view-dependent connections
// exist only when a view is given, so without one no parameter edit starts a preview and no
// rectangle or scale line is kept in step.
TransformFrame::TransformFrame(XalSession* session, DataGraphicsView* view, ITransformReceptor* receptor)
    : session(session), view(view), receptor(receptor)
{
    setFrameShape(QFrame::Panel);
    setObjectName(QStringLiteral("transformFrame"));
    caption = new QLabel(QStringLiteral("List of Transforms"), this);
    list = new QComboBox(this);
    list->setObjectName(QStringLiteral("transformList"));
    // Created without a parent; the layout below makes it a child of the frame.
    tree = new ParametersTreeWidget(session, nullptr);
    tree->setObjectName(QStringLiteral("transformParameters"));
    tree->setFont(QFont(QStringLiteral("helvetica"), 10));
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->setAlternatingRowColors(true);
    applyCurrent = new QPushButton(QStringLiteral("Apply to Current"), this);
    applyGroup = new QPushButton(QStringLiteral("Apply to Group"), this);
    applyAll = new QPushButton(QStringLiteral("Apply to All"), this);

    connect(list, &QComboBox::currentIndexChanged, this, &TransformFrame::handleTransformChanged);
    if (view)
        connect(tree, &ParametersTreeWidget::parameterChanged, this, &TransformFrame::handleParameterChanged);
    connect(session, &XalSession::familyComputed, this, &TransformFrame::handleFamilyComputed);
    connect(applyCurrent, &QPushButton::clicked, this, &TransformFrame::handleApply2This);
    connect(applyGroup, &QPushButton::clicked, this, &TransformFrame::handleApply2Group);
    connect(applyAll, &QPushButton::clicked, this, &TransformFrame::handleApply2All);
    if (view) {
        connect(view, &DataGraphicsView::croppingRectUpdated, this, &TransformFrame::handleCroppingRectUpdated);
        connect(tree, &ParametersTreeWidget::metricScaleEdited, this, &TransformFrame::handleMetricScaleEdited);
    }

    // Adding the first entry can select "None" and so call handleTransformChanged before
    // constructed is set; updatePreview and apply do nothing until the constructor's last line.
    updateTransformsList();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addWidget(list, 3);
    layout->addWidget(tree, 5);
    layout->addWidget(applyCurrent);
    layout->addWidget(applyGroup);
    layout->addWidget(applyAll);
    // From here on updatePreview and apply may start roadmaps.
    constructed = true;
}

void TransformFrame::updateTransformsList()
{
    // The "None" entry carries no item data, which handleTransformChanged reads as no transform;
    // every other entry carries its transform id as item data.
    list->clear();
    list->addItem(QStringLiteral("None"));
    for (XalAlgorithmTreeNode* node : session->getAllTransforms(std::string()))
        list->addItem(node->screenName, fromKernel(node->id));
}

// Records the item shown and its family; only a change of family reloads the stored crop or scale,
// since those are kept per family.
void TransformFrame::setData(std::string dataId)
{
    currentDataId = dataId;
    OxProject* project = session->getProject();
    const std::string previousFamily = currentFamilyId;
    currentFamilyId = project ? project->getDataFamilyId(dataId) : std::string();
    // Another image under an open metric-scale or cropping panel: the panel and the image show
    // its own scale or crop, never the line or rectangle drawn on the image before.
    if (view && currentFamilyId != previousFamily && (isScaleTransform() || isCropTransform())) {
        // Keeps the tree's own parameterChanged reports from starting previews while stored values
        // load; the updatePreview below starts a single one.
        followParameters = false;
        showStoredValues();
        followParameters = true;
    }
    updatePreview();
}

// The view commits a rectangle as wide as the distance between its corners, so the second corner
// lies just outside the rectangle: a stored rectangle shows (and is written back) unchanged.
void TransformFrame::showOnView(int left, int top, int width, int height)
{
    // Example: left 10 and width 20 put the second corner at x 30, and the committed rectangle
    // spans 10 to 29.
    view->setFirstCorner(QPointF(left, top));
    view->setSecondCorner(QPointF(left + width, top + height));
}

void TransformFrame::releaseView()
{
    // Puts the view back to panning: crop mode off, hand drag and cursor, and the rectangle
    // overlay refreshed.
    if (!view)
        return;
    view->setCropMode(false);
    view->setDragMode(QGraphicsView::ScrollHandDrag);
    view->setCursor(Qt::OpenHandCursor);
    view->updateRect(false);
}

void TransformFrame::handleTransformChanged(int index)
{
    // Stays false while the new transform's values load, so the tree's reports start no preview;
    // it is set back just before the single updatePreview at the end.
    followParameters = false;
    if (view) {
        releaseView();
        view->setScaleMode(false);
        view->updateRect(false);
    }
    const QVariant data = list->itemData(index, Qt::UserRole);
    // The "None" entry: no transform is chosen, the tree is emptied and every apply button is
    // disabled.
    if (data.isNull() || !data.isValid()) {
        transformId.clear();
        tree->clean();
        applyAll->setEnabled(false);
        applyGroup->setEnabled(false);
        applyCurrent->setEnabled(false);
        return;
    }
    applyAll->setEnabled(true);
    applyGroup->setEnabled(true);
    applyCurrent->setEnabled(true);
    transformId = toKernel(data.toString());
    // Cropping draws rectangles and scaling draws lines; each mode switches the other off and
    // stops panning, so a drag on the image draws.
    if (view && isCropTransform()) {
        view->setCropMode(true);
        view->setScaleMode(false);
        view->setDragMode(QGraphicsView::NoDrag);
        view->setCursor(Qt::CrossCursor);
    }
    if (view && isScaleTransform()) {
        view->setScaleMode(true);
        view->setCropMode(false);
        view->setDragMode(QGraphicsView::NoDrag);
        view->setCursor(Qt::CrossCursor);
    }
    // Loads the current image's stored crop or scale into the parameters before the tree is built
    // from them.
    showStoredValues();
    followParameters = true;
    updatePreview();
}

void TransformFrame::handleParameterChanged(std::string, std::string)
{
    // Connected only when the panel has a view; followParameters drops the reports the panel
    // causes while loading values.
    if (followParameters)
        updatePreview();
}

void TransformFrame::handleCroppingRectUpdated()
{
    // Each rectangle the user draws goes into the tree's cropping and metric-scale rows, which
    // write the configuration and report the change.
    if (view)
        tree->setCroppingRect(view->getCroppingRect());
}

void TransformFrame::imageShown()
{
    // A new image can change the width and height bounds of the sliders tied to it.
    tree->updateTiedRanges();
    // The rectangle shown before the image came was drawn within the previous image's bounds.
    if (view && view->isCropMode() && isCropTransform())
        showCropParameters(true);
}

XalAlgorithmParameterInfo* TransformFrame::parameterInfo(const char* id) const
{
    // Linear search of the current transform's parameters by id; null when no transform is chosen
    // or it has no such parameter.
    XalAlgorithmTreeNode* node = session->getAlgorithmTreeNode(transformId);
    if (node == nullptr)
        return nullptr;
    for (XalAlgorithmParameterInfo* info : node->parameters)
        if (info->id == id)
            return info;
    return nullptr;
}

QString TransformFrame::scaleParameter(const char* id) const
{
    XalAlgorithmParameterInfo* info = parameterInfo(id);
    // The parameter's current text, or an empty string when the transform has no such parameter.
    return info ? info->value : QString();
}

double TransformFrame::storedScale()
{
    return familyScale(session, currentFamilyId);
}

// Reads the family's production "metricscaleparameter" item as a double in pixels per centimetre.
// A missing project, family, item or data, a non-finite or non-positive value, or an exception
// (which is logged) all give 0, which callers read as no scale.
double TransformFrame::familyScale(XalSession* session, const std::string& familyId)
{
    OxProject* project = session->getProject();
    if (project == nullptr || familyId.empty())
        return 0.0;
    try {
        const std::string id = project->getProperDataFromFamily(familyId, "metricscaleparameter", Orvex::dr_prod);
        if (id.empty())
            return 0.0;
        std::shared_ptr<Orvex::OxDataWrapper<void>> wrapper = project->getDataWrapper(id, false);
        if (!wrapper || wrapper->getData() == nullptr)
            return 0.0;
        const double perCentimetre = *static_cast<const double*>(wrapper->getData());
        return std::isfinite(perCentimetre) && perCentimetre > 0 ? perCentimetre : 0.0;
    } catch (const std::exception& e) {
        Orvex::Kernel::logTo(session->getLogger(), "gui", Orvex::LogLevel::LLERROR,
                             "Transform panel: stored metric scale not read: %s", e.what());
    }
    return 0.0;
}

QString TransformFrame::scaleText(double pixelsPerCentimetre)
{
    return QStringLiteral("%1 px/cm").arg(fromKernel(Orvex::Kernel::OxHelper::valueText(pixelsPerCentimetre)));
}

QString TransformFrame::cropText(const QRect& rect)
{
    // Example: a 200 by 100 rectangle at (10, 20) gives "200 x 100 px at (10, 20)"; a rectangle
    // without area means no crop.
    if (rect.width() <= 0 || rect.height() <= 0)
        return QStringLiteral("whole image");
    return QStringLiteral("%1 x %2 px at (%3, %4)").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

void TransformFrame::showStoredScale()
{
    XalAlgorithmParameterInfo* pixels = parameterInfo("metric_scale");
    if (pixels == nullptr)
        return;
    // The image's own scale as a line of that many pixels along the distance entered; without
    // one, the default (nothing drawn yet).
    const double perCentimetre = storedScale();
    double centimetres = scaleParameter("reference_length").toDouble();
    if (!(centimetres > 0))
        centimetres = 1.0;
    // Example: 37.8 px/cm over 2.5 cm is 94.5, which llround makes 95; the cap at 1e9 keeps the
    // rounded value in range.
    const QString text = perCentimetre > 0 ? QString::number(std::llround(std::min(perCentimetre * centimetres, 1e9)))
                                           : pixels->defaultValue;
    pixels->value = text;
    // Written before the tree is built, so setAlgorithm finds the key present and shows this text
    // instead of writing its own.
    session->getConfiguration().setParameter<std::string>(transformId, pixels->id, toKernel(text));
}

void TransformFrame::showStoredCrop()
{
    // After an apply the rectangle has the production role, which the lookup finds along with
    // rectangles of the undetermined role (as imported).
    const QRect stored = currentDataId.empty() ? QRect() : session->getCroppingRect(currentDataId);
    // A stored rectangle without area means no crop: every cropping parameter goes back to its
    // default.
    const bool whole = stored.width() <= 0 || stored.height() <= 0;
    const std::pair<const char*, int> values[] = {{"cropping_left", stored.x()},
                                                  {"cropping_top", stored.y()},
                                                  {"cropping_width", stored.width()},
                                                  {"cropping_height", stored.height()}};
    for (const auto& [id, value] : values) {
        XalAlgorithmParameterInfo* info = parameterInfo(id);
        // A cropping parameter the transform lacks is skipped; the others are still set.
        if (info == nullptr)
            continue;
        const QString text = whole ? info->defaultValue : QString::number(value);
        info->value = text;
        session->getConfiguration().setParameter<std::string>(transformId, info->id, toKernel(text));
    }
}

void TransformFrame::showStoredValues()
{
    // Stored values first, then the tree, then the view: the tree reads the values, and the view
    // is drawn from the configuration they were written into.
    const bool scaleTransform = isScaleTransform(), cropTransform = isCropTransform();
    if (scaleTransform)
        showStoredScale();
    if (cropTransform)
        showStoredCrop();
    tree->setAlgorithm(transformId, true);
    // The image shows what the panel shows, never a line or rectangle left from an earlier drawing.
    if (view && cropTransform)
        showCropParameters(true);
    if (view && scaleTransform)
        drawScaleLine(ParametersTreeWidget::intShown(scaleParameter("metric_scale")), false);
}

// Draws the configured cropping rectangle on the view. With evenIfShown false it skips the redraw
// when the view already shows exactly that rectangle, so each preview does not redraw it.
void TransformFrame::showCropParameters(bool evenIfShown)
{
    if (!view)
        return;
    // Only the manual cropping transform has the four cropping parameters.
    if (transformId != "transform_manual_cropping") {
        view->clearRect(); // no parameters to show
        return;
    }
    // The parameters drive the rectangle; the quiet update keeps it from writing them back.
    runGuarded(session, "Transform panel: synchronising the cropping parameters", [&] {
        const Orvex::OxConfiguration& configuration = session->getConfiguration();
        const int left = configuration.getParameter<int>(transformId, "cropping_left");
        const int top = configuration.getParameter<int>(transformId, "cropping_top");
        const int width = configuration.getParameter<int>(transformId, "cropping_width");
        const int height = configuration.getParameter<int>(transformId, "cropping_height");
        const QRect r = view->getCroppingRect();
        // Example: left 10 and width 20 match a view rectangle whose left() is 10 and right() is
        // 29, as showOnView commits it.
        const bool shown =
            left == r.left() && left + width == r.right() + 1 && top == r.top() && top + height == r.bottom() + 1;
        if (shown && !evenIfShown)
            return;
        if (width > 0 && height > 0) {
            showOnView(left, top, width, height);
            view->updateRect(true);
        } else {
            view->clearRect(); // the whole image
        }
    });
}

// Draws a scale line of that many pixels: horizontal and centred across the image at half its
// height, or, with keepPlace and a line already on the view, from that line's start in its
// direction.
void TransformFrame::drawScaleLine(int pixels, bool keepPlace)
{
    if (!view)
        return;
    const QSize image = view->getImageSize();
    const QRect line = view->getCroppingRect();
    // Example: an 800 by 600 image and 200 pixels give a line from (300, 300) to (500, 300); a
    // line longer than the image is wide starts at x 0.
    QPointF start(std::max(0, (image.width() - pixels) / 2), image.height() / 2);
    bool vertical = false;
    if (keepPlace && view->hasOverlay()) {
        // The line drawn keeps its start and direction; only its length follows.
        start = QPointF(line.left(), line.top());
        // A line of zero width counts as vertical; any other keeps running horizontally.
        vertical = line.width() == 0;
    }
    view->setFirstCorner(start);
    if (pixels <= 0)
        view->setSecondCorner(start); // no line
    else
        view->setSecondCorner(vertical ? start + QPointF(0, pixels) : start + QPointF(pixels, 0));
    // Quietly: the line shows the value, and does not write it back.
    view->updateRect(true);
}

void TransformFrame::handleMetricScaleEdited(int pixels)
{
    // Only a typed or slid value moves the line; the tree does not report a value that comes from
    // a drawn line.
    if (view && view->isScaleMode() && isScaleTransform())
        drawScaleLine(pixels, true);
}

void TransformFrame::updatePreview()
{
    // Nothing to preview until construction ends, an item and its family are known and a transform
    // is chosen.
    if (!constructed || currentDataId.empty() || currentFamilyId.empty() || transformId.empty())
        return;
    // Cropping is previewed on the view itself: the rectangle is drawn and no roadmap runs.
    if (transformId == "transform_manual_cropping") {
        showCropParameters(false);
        return;
    }
    if (!rescalingRefusal(ApplyScope::Current).isEmpty())
        return; // nothing to rescale on an image: the apply says why
    std::unique_ptr<OxExecutionRoadMap> roadmap(session->createRoadmap());
    if (!roadmap)
        return;
    runGuarded(session, "Transform panel: starting the preview", [&] {
        // Previews the current item only, under the preview data role; pendingRoadmap keeps the
        // run's id so handleFamilyComputed takes only this run's results.
        roadmap->setScopeData(currentDataId);
        roadmap->setDataRole(Orvex::dr_preview);
        roadmap->transformData(transformId, currentDataId, false);
        pendingRoadmap = session->computeOutput(roadmap.get());
    });
}

void TransformFrame::apply(ApplyScope scope)
{
    if (!constructed)
        return;
    // Current and group applies need a shown item and its family; All needs neither.
    if (scope != ApplyScope::All && (currentDataId.empty() || currentFamilyId.empty()))
        return;
    // The plug-in refuses a scale without a length: say what is missing, and start nothing.
    if (isScaleTransform()
        && !(session->getConfiguration().getParameter<double>(transformId, "metric_scale", 0.0) > 0)) {
        session->dialogs().warning(this, list->currentText(),
                                   QStringLiteral("Draw a line along a known length, or type its length in "
                                                  "pixels, before applying the scale."),
                                   QMessageBox::Ok);
        return;
    }
    const QString refusal = rescalingRefusal(scope);
    if (!refusal.isEmpty()) {
        emit session->statusMessage(QStringLiteral("Nothing was rescaled: an image is not a measured value"));
        session->dialogs().warning(this, list->currentText(), refusal, QMessageBox::Ok);
        return;
    }
    std::unique_ptr<OxExecutionRoadMap> roadmap(session->createRoadmap());
    if (!roadmap)
        return;
    // The summary state for the status text once the run is computed; ticket and families tie
    // later familyComputed reports to it.
    AppliedTransform told;
    told.scope = scope;
    told.what = appliedWhat();
    bool started = false; // the work ran through and a run was started
    runGuarded(session, "Transform panel: applying the transform", [&] {
        switch (scope) {
        case ApplyScope::Current:
            roadmap->setScopeData(currentDataId);
            roadmap->transformData(transformId, currentDataId, true);
            if (OxProject* project = session->getProject())
                told.where = fromKernel(Orvex::Kernel::OxHelper::imageLabel(currentFamilyId, project->getSourceIds()));
            told.families = 1;
            break;
        case ApplyScope::Group: {
            // Each family once, in group order: a family named twice would be computed twice.
            std::list<std::string> families;
            OxProject* project = session->getProject();
            if (project) {
                // Duplicates are dropped by a linear search, so the list keeps the order of the
                // group's ids.
                for (const std::string& id : session->getCurrentGroup().ids) {
                    const std::string family = project->getDataFamilyId(id);
                    if (!family.empty() && std::find(families.begin(), families.end(), family) == families.end())
                        families.push_back(family);
                }
            }
            if (families.empty()) {
                // The session's current group is that of the image opened from the data page.
                session->dialogs().warning(this, QStringLiteral("Apply to Group"),
                                           QStringLiteral("There is no group to apply the transform to: open an "
                                                          "image of the data page's tiles or tree first."),
                                           QMessageBox::Ok);
                // Leaves only the lambda: started stays false, and apply returns with nothing
                // changed.
                return;
            }
            roadmap->setScopeFamilies(families);
            roadmap->transformType(transformId, "rawimage", true);
            told.families = families.size();
            told.where = fromKernel(session->getCurrentGroup().getGroupName());
            // A group (a folder name) may span folders of that name in several places: the note
            // names the folders it reached.
            const std::map<std::string, std::string> folders =
                Orvex::Kernel::OxHelper::imageFolderLabels(project->getSourceIds());
            // A family without a folder label is counted under an empty name.
            for (const std::string& family : families) {
                const auto folder = folders.find(family);
                ++told.folders[folder != folders.end() ? fromKernel(folder->second) : QString()];
            }
            break;
        }
        case ApplyScope::All:
            roadmap->setScopeAll();
            roadmap->transformType(transformId, "rawimage", true);
            if (OxProject* project = session->getProject())
                told.families = project->getFamilyIdsInScope(roadmap->getScope()).size();
            break;
        }
        pendingRoadmap = session->computeOutput(roadmap.get());
        // An empty run id means nothing started; if the lambda stops early, started also stays
        // false.
        started = !pendingRoadmap.empty();
    });
    if (!started)
        return;
    told.ticket = pendingRoadmap;
    // From here on handleFamilyComputed counts this run's families.
    applied = told;
    roadmap.reset();
    releaseView();
    // Selecting "None" clears the transform and the tree through handleTransformChanged; the panel
    // stays disabled until a report of pendingRoadmap arrives.
    list->setCurrentIndex(0);
    setEnabled(false);
}

// The text saying why scaling would change nothing, or empty when it may run. Only
// transform_scaling is checked: a current item with no header or tagged "scalable" passes, and a
// group or all is taken as raw images, so it is refused whenever a project is open.
QString TransformFrame::rescalingRefusal(ApplyScope scope) const
{
    if (transformId != "transform_scaling")
        return QString();
    OxProject* project = session->getProject();
    if (!project)
        return QString();
    // The panel applies it to the current item, or to the raw images of a group or of all.
    std::string type = "rawimage";
    if (scope == ApplyScope::Current) {
        std::shared_ptr<Orvex::XalDataHeader> header = project->getHeader(currentDataId, false);
        if (!header || header->getMetadata().tags().count("scalable"))
            return QString();
        type = header->getTypeName();
    }
    // A type name containing "image", such as "rawimage", is refused.
    if (type.find("image") == std::string::npos)
        return QString();
    QString text = QStringLiteral("Nothing was rescaled: \"%1\" turns measured values (lengths, areas) from pixels "
                                  "into centimetres, and an image is not a measured value. It is applied by itself "
                                  "to every value computed for an image that has a metric scale.")
                       .arg(list->currentText());
    if (scope == ApplyScope::Current) {
        if (project->getProperDataFromFamily(currentFamilyId, "metricscaleparameter", Orvex::dr_prod).empty())
            text += QStringLiteral("\n\nThis image has no metric scale: set one with \"Set metric scale\", and the "
                                   "next run computes its values in centimetres.");
        else
            text += QStringLiteral("\n\nThis image has a metric scale: its values are computed in centimetres.");
    } else {
        text += QStringLiteral("\n\nSet a scale on the images with \"Set metric scale\", and the next run computes "
                               "their values in centimetres.");
    }
    return text;
}

void TransformFrame::handleApply2This() { apply(ApplyScope::Current); }
void TransformFrame::handleApply2Group() { apply(ApplyScope::Group); }
void TransformFrame::handleApply2All() { apply(ApplyScope::All); }

// Example: metric_scale 95 and reference_length 2.5 give "Scale" with 38 px/cm; a non-positive
// length uses the pixel count as it is.
QString TransformFrame::appliedWhat() const
{
    if (isScaleTransform()) {
        const Orvex::OxConfiguration& configuration = session->getConfiguration();
        const double pixels = configuration.getParameter<double>(transformId, "metric_scale", 0.0);
        const double centimetres = configuration.getParameter<double>(transformId, "reference_length", 1.0);
        return QStringLiteral("Scale ") + scaleText(centimetres > 0 ? pixels / centimetres : pixels);
    }
    if (transformId == "transform_manual_cropping") {
        const Orvex::OxConfiguration& configuration = session->getConfiguration();
        const QRect rect(configuration.getParameter<int>(transformId, "cropping_left", 0),
                         configuration.getParameter<int>(transformId, "cropping_top", 0),
                         configuration.getParameter<int>(transformId, "cropping_width", 0),
                         configuration.getParameter<int>(transformId, "cropping_height", 0));
        return QStringLiteral("Crop ") + cropText(rect);
    }
    // Any other transform is named by its entry in the list.
    return list->currentText();
}

// Splits the applied families into failed, unchanged and changed, and puts one sentence about them
// in the status bar.
void TransformFrame::tellApplied(const AppliedTransform& done)
{
    std::set<std::string> failedImages;
    Orvex::Kernel::OxTransformOutcome outcome;
    if (Orvex::XalRuntime* runtime = session->getRuntime()) {
        for (const Orvex::Kernel::OxStepFailure& failure : runtime->getRunFailures(done.ticket))
            failedImages.insert(failure.imagePath);
        outcome = runtime->getTransformOutcome(done.ticket);
    }
    // Failures count distinct image paths, capped at the family count, and unchanged is capped
    // likewise, so changed never goes below zero. Example: 8 families, 1 failed path and 2
    // unchanged give 5 changed.
    const std::size_t failed = std::min(failedImages.size(), done.families);
    // Images that had the value already kept it, and what was made from it.
    const std::size_t unchanged = std::min(outcome.unchanged.size(), done.families - failed);
    const std::size_t changed = done.families - failed - unchanged;
    const QString verb = done.what.startsWith(QLatin1String("Scale ")) || done.what.startsWith(QLatin1String("Crop "))
                             ? QStringLiteral("set on")
                             : QStringLiteral("applied to");
    // "8 images", "6 images of plate2"; for one image its label.
    QString images = imageCountText(done.families);
    if (done.scope == ApplyScope::Group)
        images += done.where.isEmpty() ? QStringLiteral(" of the group") : QStringLiteral(" of ") + done.where;
    // Current names the image's label, All says "all 8 images", and Group uses the count with the
    // group's name.
    const QString whole = done.scope == ApplyScope::Current ? done.where
                    : done.scope == ApplyScope::All   ? QStringLiteral("all ") + images
                                                      : images;
    // The folders a group's images lie in, when it is not just the one of the group's name.
    QString folderList;
    // A folder list is added only when the images lie in more than one folder, or in one folder
    // whose label differs from the group name.
    if (done.folders.size() > 1 || (done.folders.size() == 1 && done.folders.begin()->first != done.where)) {
        QStringList parts;
        for (const auto& [folder, count] : done.folders)
            parts << QString::number(static_cast<qulonglong>(count)) + QStringLiteral(" in ") + folder;
        folderList = parts.join(QStringLiteral(", "));
    }
    const QString folders = folderList.isEmpty() ? QString() : QStringLiteral(": ") + folderList;
    const QString already = QStringLiteral(" (") + QString::number(static_cast<qulonglong>(unchanged)) +
                            QStringLiteral(" had it already)");
    const QString changedCount = QString::number(static_cast<qulonglong>(changed));
    const bool single = done.families == 1;
    // Each text is put together in one pass: a label may hold a '%'.
    QString text;
    // Every family already had the value: the status says nothing changed.
    if (failed == 0 && unchanged == done.families) {
        QString subject = single ? whole : QStringLiteral("all ") + images;
        if (!folderList.isEmpty())
            subject += QStringLiteral(" (") + folderList + QStringLiteral(")");
        text = QStringLiteral("%1: %2 had it already; nothing changed").arg(done.what, subject);
    } else if (failed == 0 && unchanged == 0) {
        text = QStringLiteral("%1 %2 %3").arg(done.what, verb, whole + folders);
    } else if (failed == 0) {
        text = QStringLiteral("%1 %2 %3 of %4").arg(done.what, verb, changedCount, images + already + folders);
    } else if (single) {
        text = QStringLiteral("%1 not %2 %3: it failed, see %4").arg(done.what, verb, whole, session->logFilePath());
    } else {
        // Example: "Crop 200 x 100 px at (10, 20) set on 5 of 8 images (2 had it already); 1
        // failed, see" followed by the log path.
        text = QStringLiteral("%1 %2 %3 of %4; %5 failed, see %6")
                   .arg(done.what, verb, changedCount, images + (unchanged > 0 ? already : QString()) + folders,
                        QString::number(static_cast<qulonglong>(failed)), session->logFilePath());
    }
    // A value set in place of another takes along what was made from it.
    if (changed > 0 && outcome.dropped > 0)
        text += changed == 1 ? QStringLiteral("; its values are computed again at the next run")
                             : QStringLiteral("; their values are computed again at the next run");
    emit session->statusMessage(text);
}

void TransformFrame::handleFamilyComputed(const QString& roadmapId, const QString&)
{
    // The count rises only for reports of the applied run. The copy is taken and applied is reset
    // before telling, so later reports with that ticket are not counted again.
    if (!applied.ticket.empty() && toKernel(roadmapId) == applied.ticket && ++applied.computed >= applied.families) {
        const AppliedTransform done = applied;
        applied = AppliedTransform();
        tellApplied(done);
    }
    // Only the preview or apply run started last is taken further.
    if (toKernel(roadmapId) != pendingRoadmap)
        return;
    std::list<std::string> results;
    OxProject* project = session->getProject();
    if (session->getRuntime())
        session->getRuntime()->getResults(pendingRoadmap, currentFamilyId, results);
    for (const std::string& id : results) {
        std::shared_ptr<Orvex::XalDataHeader> header = project ? project->getHeader(id, false) : nullptr;
        if (!header)
            continue;
        // Image results go to the receptor for display; a result outside the preview role comes
        // from an apply, so it becomes the current item and the project is reloaded.
        if (header->getTypeName().find("image") != std::string::npos && receptor)
            receptor->updateData(id);
        if (header->getDataRole() != Orvex::dr_preview) {
            currentDataId = id;
            session->doReloadProject();
        }
    }
    if (results.empty())
        qDebug() << "family computed with no results?..";
    // Re-enables the panel that apply disabled.
    setEnabled(true);
}
