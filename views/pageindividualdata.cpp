/*
 * The single-item page's behaviour. The constructor lays out the view, the navigation and the
 * optional transform panel, and routes clicks, double clicks and arrow keys into the signals the
 * data page follows. setData records the item and its family and asks the session's shared
 * provider for the image through updateData. consumeImage and consumeRefusal accept only the
 * answer for requestedId, so stepping quickly through a group shows just the last item. The scale,
 * crop and no-root labels are rebuilt from the project on every setData and on every project load
 * that is not a run's report.
 */
#include "pageindividualdata.h"

#include <algorithm>
#include <list>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "datagraphicsview.h"
#include "iasyncimageprovider.h"
#include "oxpconfiguration.h"
#include "oxpproject.h"
#include "transformframe.h"
#include "xalguard.h"
#include "xalsession.h"
#include "xalstrings.h"

// withTransform decides whether the transform panel and the Select button exist; every later use
// of transform or select tests the pointer first.
PageIndividualData::PageIndividualData(XalSession* session, QWidget* parent, bool withTransform)
    : XalWidget(session, parent, QIcon(), tr("Ind data"), QStringLiteral("page_ind_data"))
{
    zoomIn = new QPushButton(QStringLiteral("+"), this);
    zoomOut = new QPushButton(QStringLiteral("-"), this);
    back = new QPushButton(QStringLiteral("Back to overview"), this);
    caption = new QLabel(this);
    caption->setObjectName(QStringLiteral("individualCaption"));
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scaleAndCrop = new QLabel(this);
    scaleAndCrop->setObjectName(QStringLiteral("individualScaleCrop"));
    noRoot = new QLabel(this);
    noRoot->setObjectName(QStringLiteral("individualNoRoot"));
    noRoot->hide();
    next = new QPushButton(QStringLiteral("Next"), this);
    previous = new QPushButton(QStringLiteral("Previous"), this);
    view = new DataGraphicsView(this);
    view->setObjectName(QStringLiteral("individualView"));
    view->setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    view->setResizeAnchor(QGraphicsView::AnchorViewCenter);
    view->setDragMode(QGraphicsView::ScrollHandDrag);
    if (withTransform) {
        transform = new TransformFrame(session, view, this);
        select = new QPushButton(QStringLiteral("Select"), this);
        select->setObjectName(QStringLiteral("individualSelect"));
    }

    // Both the view and its scene are filtered, so a double click is caught whichever of them
    // receives it, and the arrow keys reach eventFilter before the view can scroll with them.
    view->installEventFilter(this);
    view->scene()->installEventFilter(this);

    connect(previous, &QPushButton::clicked, this, [this] { handleScrollLeft(); });
    connect(next, &QPushButton::clicked, this, [this] { handleScrollRight(); });
    connect(back, &QPushButton::clicked, this, [this] { doIndividualViewExit(); });
    if (select)
        connect(select, &QPushButton::clicked, this, [this] { selectChange(); });
    connect(session, &XalSession::picturesChanged, this, &PageIndividualData::handlePicturesChanged);
    connect(zoomIn, &QPushButton::clicked, view, &DataGraphicsView::zoomIn);
    // qOverload<> picks the overload of zoomOut that takes no arguments.
    connect(zoomOut, &QPushButton::clicked, view, qOverload<>(&DataGraphicsView::zoomOut));
    // An applied scale or crop reloads the pages (its own family's result does, when it comes); a
    // run's reports change neither, and are not waited on.
    connect(session, &XalSession::projectLoaded, this, [this, session] {
        if (!session->isReportingRun())
            showScaleAndCrop();
    });

    auto* left = new QVBoxLayout;
    left->addWidget(back, 0, Qt::AlignTop);
    if (transform)
        left->addWidget(transform);
    auto* selectRow = new QHBoxLayout;
    if (select)
        selectRow->addWidget(select);
    left->addLayout(selectRow);
    auto* middle = new QHBoxLayout;
    // The middle row splits its width 35 to 65 between the controls column and the image.
    middle->addLayout(left, 35);
    middle->addWidget(view, 65);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(2);
    bottom->addWidget(previous, 1);
    bottom->addWidget(next, 1);
    bottom->addStretch(2);
    bottom->addWidget(zoomIn);
    bottom->addWidget(zoomOut);
    auto* page = new QVBoxLayout(this);
    page->addLayout(middle, 10);
    page->addWidget(caption, 0, Qt::AlignCenter);
    page->addWidget(scaleAndCrop, 0, Qt::AlignCenter);
    page->addWidget(noRoot, 0, Qt::AlignCenter);
    page->addLayout(bottom, 1);
}

PageIndividualData::~PageIndividualData()
{
    // Withdraws this page from the shared provider, whose deliveries name this object as their
    // consumer.
    if (IAsyncImageProvider* provider = session->getThumbnailProvider())
        provider->cancelConsumer(this);
    if (view->scene())
        view->scene()->removeEventFilter(this);
}

void PageIndividualData::setData(std::string dataId, bool leftSibling, bool rightSibling)
{
    Orvex::Kernel::OxProject* project = getProject();
    // With no project the family is empty, and the caption shows nothing.
    currentFamilyId = project ? project->getDataFamilyId(dataId) : std::string();
    // The sibling flags come from the caller; eventFilter reads these enabled states too, so the
    // arrow keys follow the buttons.
    previous->setEnabled(leftSibling);
    next->setEnabled(rightSibling);
    currentDataId = dataId;
    caption->setText(fromKernel(currentFamilyId));
    showScaleAndCrop();
    updateData(dataId);
    if (transform) {
        transform->setData(dataId);
        // The transform panel is usable only while the session is not busy.
        transform->setEnabled(!session->isBusy());
    }
}

void PageIndividualData::updateData(std::string const& dataId)
{
    // Set before asking: if the provider answers inside provideImage, consumeImage compares
    // against this value and would otherwise drop the image.
    requestedId = dataId;
    // The shared provider exists once the data page has seen a project; before that there is
    // nothing to show.
    if (IAsyncImageProvider* provider = session->getThumbnailProvider())
        provider->provideImage(fromKernel(dataId), this, false);
}

void PageIndividualData::consumeImage(const QString& id, QImage image)
{
    const std::string dataId = toKernel(id);
    if (dataId != requestedId)
        return; // a late delivery for an item no longer shown
    QPixmap pixmap = QPixmap::fromImage(image);
    // An image that converts to a zero-height pixmap is ignored, leaving the previous tile in
    // place.
    if (pixmap.height() == 0)
        return;
    Orvex::OxConfiguration& configuration = session->getConfiguration();
    // The shown picture's size goes into the session configuration: a 4000 x 3000 image stores
    // 4000 and 3000.
    configuration.setParameter<int>("%metadata%", "%width%", pixmap.width());
    configuration.setParameter<int>("%metadata%", "%height%", pixmap.height());
    Orvex::Kernel::OxProject* project = getProject();
    // The tile is named by the item's family, or by the data id itself when there is no project.
    view->setTile(pixmap, true, project ? project->getDataFamilyId(dataId) : dataId);
    if (transform)
        transform->imageShown();
    // The button's text is refreshed after each delivery, since the item shown may have changed.
    updateSelectButton();
}

void PageIndividualData::consumeRefusal(const QString& id, const QString& message)
{
    if (toKernel(id) != requestedId)
        return; // a late answer for an item no longer shown
    view->clearTile();
    // The caption keeps the family on its first line and puts the reason on the second.
    caption->setText(fromKernel(currentFamilyId) + QStringLiteral("\n") + message);
    updateSelectButton();
}

void PageIndividualData::showScaleAndCrop()
{
    // Cleared first, so a missing project, no item or a removed item leaves both labels empty and
    // the note hidden.
    scaleAndCrop->clear();
    noRoot->clear();
    noRoot->hide();
    Orvex::Kernel::OxProject* project = getProject();
    if (project == nullptr || currentDataId.empty())
        return;
    runGuarded(session, "Single-item page: showing the scale and crop", [&] {
        const std::string family = project->getDataFamilyId(currentDataId);
        const std::list<std::string> families = project->getSourceIds();
        // The item counts as removed when it has no header or its family is no longer among the
        // project's source ids.
        if (project->getHeader(currentDataId, false) == nullptr ||
            std::find(families.begin(), families.end(), family) == families.end())
            return; // removed from the project
        const double scale = TransformFrame::familyScale(session, family);
        // Only a positive scale is shown as a scale; zero or less reads as none.
        const QString scaleText = scale > 0 ? TransformFrame::scaleText(scale) : QStringLiteral("none (values in px)");
        scaleAndCrop->setText(QStringLiteral("Scale: %1; crop: %2")
                                  .arg(scaleText, TransformFrame::cropText(session->getCroppingRect(currentDataId))));
        // An image whose root mask is empty: its traits are 0 or do not exist because nothing
        // was found, which the page says.
        const std::string mask = project->getProperDataFromFamily(family, "rootmaskimage", Orvex::dr_prod);
        // An empty mask id skips the header lookup, so no note appears.
        const std::shared_ptr<Orvex::XalDataHeader> header = mask.empty() ? nullptr : project->getHeader(mask, false);
        const std::string note =
            header ? header->getProperty<std::string>(std::string(Orvex::kHistoryMessagesPrefix) + Orvex::kNoRootMessage)
                   : std::string();
        if (!note.empty()) {
            noRoot->setText(fromKernel(note));
            noRoot->show();
        }
    });
}

void PageIndividualData::handlePicturesChanged(const QStringList& ids)
{
    runGuarded(session, "Following a replaced photograph", [&] {
        Orvex::Kernel::OxProject* project = getProject();
        if (!project || currentDataId.empty())
            return;
        // The shown item itself was replaced, so it is read again.
        if (ids.contains(fromKernel(currentDataId))) {
            updateData(currentDataId);
            return;
        }
        // Otherwise the first changed id in the shown family decides the outcome, and the loop
        // stops there.
        for (const QString& id : ids) {
            if (project->getDataFamilyId(toKernel(id)) != currentFamilyId)
                continue;
            const std::shared_ptr<Orvex::XalDataHeader> shown = project->getHeader(currentDataId, false);
            if (shown && !shown->isArchived())
                return; // still live: not made from the photograph
            const std::string photograph =
                project->getProperDataFromFamily(currentFamilyId, "rawimage", Orvex::dr_prod);
            // Switching keeps the current button states, since the group and its siblings stay the
            // same; with no photograph in the family, nothing changes.
            if (!photograph.empty())
                setData(photograph, previous->isEnabled(), next->isEnabled());
            return;
        }
    });
}

void PageIndividualData::updateSelectButton()
{
    if (!select)
        return;
    Orvex::Kernel::OxProject* project = getProject();
    // Without a project or an item, the button offers Select.
    const bool held = project && !currentDataId.empty() && project->isTracked(currentDataId);
    select->setText(held ? QStringLiteral("Deselect") : QStringLiteral("Select"));
}

void PageIndividualData::selectChange()
{
    Orvex::Kernel::OxProject* project = getProject();
    // The data page does the holding; the button is relabelled right after the signal, from
    // whatever tracking state the project has by then.
    if (project && project->isTracked(currentDataId))
        emit dataUnhold(currentDataId);
    else
        emit dataHold(currentDataId);
    updateSelectButton();
}

void PageIndividualData::doIndividualViewExit() { emit individualViewExit(currentDataId); }
void PageIndividualData::handleScrollRight() { emit scrollRight(currentDataId); }
void PageIndividualData::handleScrollLeft() { emit scrollLeft(currentDataId); }

void PageIndividualData::keyPressEvent(QKeyEvent* event)
{
    // Escape acts as the Back button.
    if (event->key() == Qt::Key_Escape)
        doIndividualViewExit();
    // Other keys are dropped here.
}

bool PageIndividualData::eventFilter(QObject*, QEvent* event)
{
    // A double click anywhere on the image returns to the overview and is consumed.
    if (event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::GraphicsSceneMouseDoubleClick) {
        doIndividualViewExit();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The arrow keys are consumed even when the step is disabled, so the view never scrolls
        // with them.
        if (key->key() == Qt::Key_Right) {
            if (next->isEnabled())
                emit scrollRight(currentDataId);
            return true;
        }
        if (key->key() == Qt::Key_Left) {
            if (previous->isEnabled())
                emit scrollLeft(currentDataId);
            return true;
        }
    }
    return false;
}

void PageIndividualData::setEnableRect(bool on)
{
    // Crop mode turns scale mode and hand dragging off, so a drag draws the rectangle; leaving it
    // restores hand dragging but does not turn scale mode back on.
    view->setCropMode(on);
    if (on) {
        view->setScaleMode(false);
        view->setDragMode(QGraphicsView::NoDrag);
        view->setCursor(Qt::CrossCursor);
    } else {
        view->setDragMode(QGraphicsView::ScrollHandDrag);
        view->setCursor(Qt::OpenHandCursor);
    }
    view->updateRect(false);
}

bool PageIndividualData::getEnableRect() const { return view->isCropMode(); }
