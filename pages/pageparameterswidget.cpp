#include "pageparameterswidget.h"

#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>

#include "algorithmtreeitem.h"
#include "datagraphicsview.h"
#include "datarulergraphicsview.h"
#include "executionroadmap.h"
#include "iasyncimageprovider.h"
#include "oxerror.h"
#include "oxpprocessingcore.h"
#include "pagehelpers.h"
#include "oxpproject.h"
#include "parameterstreewidget.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalguard.h"
#include "xalruntime.h"
#include "xalstrings.h"

namespace PageParametersNS {

namespace {
constexpr int kStepRows = 100;
const char* const kPreviewInputType = "croppedimage";

// The entry of the combo for the data type `type`, else 0.
int entryOf(QComboBox* combo, const std::string& type)
{
    const int index = combo->findData(fromKernel(type));
    return index < 0 ? 0 : index;
}

// The data type of a combo entry: its data, or its text when it has none.
std::string typeOf(QComboBox* combo, int index)
{
    const QVariant type = combo->itemData(index);
    return toKernel(type.isValid() ? type.toString() : combo->itemText(index));
}

// What the user set on the image of a family that a preview is made with: its crop rectangle and
// its scale (their ids; another id is another setting).
std::string settingsOf(Orvex::Kernel::OxProject* project, const std::string& familyId)
{
    if (!project || familyId.empty())
        return std::string();
    return project->getProperDataFromFamily(familyId, "croppingrect", Orvex::dr_prod) + "|" +
           project->getProperDataFromFamily(familyId, "metricscaleparameter", Orvex::dr_prod);
}

// Whether two data were made alike: by the same step, from the same data, with the same
// parameters (a step run again on what it ran on before makes the same picture).
bool sameMaking(Orvex::Kernel::OxProject* project, const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    const auto making = [&](const std::string& id) {
        std::map<std::string, std::string> history;
        for (const auto& [key, value] : project->copyHeader(id).properties) {
            if (key == "history:algorithm_name" || key.rfind("history:inputs:", 0) == 0 ||
                key.rfind("history:parameters:", 0) == 0)
                history.emplace(key, value);
        }
        return history;
    };
    const std::map<std::string, std::string> made = making(a);
    return !made.empty() && made == making(b);
}
} // namespace

PageParametersWidget::PageParametersWidget(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Parameters"), QStringLiteral("page_params")), sessionGuard(session)
{
    ruler = new DataRulerGraphicsView(session);
    ruler->setObjectName(QStringLiteral("ruler"));
    zoomInButton = new QPushButton(QStringLiteral("+"));
    zoomInButton->setObjectName(QStringLiteral("zoomInButton"));
    zoomOutButton = new QPushButton(QStringLiteral("-"));
    zoomOutButton->setObjectName(QStringLiteral("zoomOutButton"));
    detailedViewButton = new QPushButton(QStringLiteral("Detailed view"));
    detailedViewButton->setObjectName(QStringLiteral("detailedViewButton"));
    actionCombo = new QComboBox;
    actionCombo->setObjectName(QStringLiteral("actionCombo"));
    actionCombo->addItem(QStringLiteral("Change"));
    actionCombo->addItem(QStringLiteral("Restore defaults"), 0);
    actionCombo->addItem(QStringLiteral("Load configuration"), 1);
    actionCombo->addItem(QStringLiteral("Save configuration"), 2);
    stepsCaption = new QLabel(QStringLiteral("Processing steps"));
    parametersCaption = new QLabel(QStringLiteral("Parameters"));
    stepsTable = new QTableWidget;
    stepsTable->setObjectName(QStringLiteral("stepsTable"));
    setUpStepsTable();
    parameterTree = new ParametersTreeWidget(session, nullptr);
    parameterTree->setObjectName(QStringLiteral("parameterTree"));
    parameterTree->setAlternatingRowColors(true);
    inputCaption = new QLabel(QStringLiteral("Preview input"));
    outputCaption = new QLabel(QStringLiteral("Preview output"));
    inputCombo = new QComboBox;
    inputCombo->setObjectName(QStringLiteral("inputCombo"));
    inputCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    outputCombo = new QComboBox;
    outputCombo->setObjectName(QStringLiteral("outputCombo"));
    outputCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    inputView = new DataGraphicsView;
    inputView->setObjectName(QStringLiteral("inputView"));
    outputView = new DataGraphicsView;
    outputView->setObjectName(QStringLiteral("outputView"));
    // Before and after scroll and zoom together.
    inputView->linkTo(outputView);
    outputView->linkTo(inputView);

    connect(detailedViewButton, &QPushButton::clicked, this, &PageParametersWidget::handleDetailedAlgo);
    connect(actionCombo, &QComboBox::currentIndexChanged, this, &PageParametersWidget::handleParamAction);
    connect(ruler, &DataRulerGraphicsView::tileClicked, this, &PageParametersWidget::handlePreviewDataChanged);
    connect(session, &XalSession::trackedDataChanged, this, &PageParametersWidget::handleTrackedDataChanged);
    connect(session, &XalSession::roadmapUpdated, this, &PageParametersWidget::handleRoadmapUpdated);
    connect(session, &XalSession::familyComputed, this, &PageParametersWidget::handleFamilyComputed);
    connect(session, &XalSession::projectLoaded, this, &PageParametersWidget::handleProjectLoaded);
    connect(session, &XalSession::picturesChanged, this, &PageParametersWidget::handlePicturesChanged);
    connect(stepsTable, &QTableWidget::currentItemChanged, this,
            [this](QTableWidgetItem* current, QTableWidgetItem*) { handleAlgoItemSelected(current); });
    connect(inputCombo, &QComboBox::currentIndexChanged, this, &PageParametersWidget::handlePreviewBeforeClicked);
    connect(outputCombo, &QComboBox::currentIndexChanged, this, &PageParametersWidget::handlePreviewAfterClicked);
    connect(zoomInButton, &QPushButton::clicked, this, [this] {
        outputView->zoomIn();
        inputView->zoomIn();
    });
    connect(zoomOutButton, &QPushButton::clicked, this, [this] {
        outputView->zoomOut();
        inputView->zoomOut();
    });
    connect(parameterTree, &ParametersTreeWidget::parameterChanged, this,
            &PageParametersWidget::handleParameterChanged);

    auto* stepsHeader = PagesNS::tight(new QHBoxLayout, 5, 0, 5, 0);
    stepsHeader->addWidget(stepsCaption, 0, Qt::AlignLeft);
    stepsHeader->addSpacing(5);
    stepsHeader->addWidget(detailedViewButton, 0, Qt::AlignRight);
    auto* stepsColumn = PagesNS::tight(new QVBoxLayout);
    stepsColumn->addLayout(stepsHeader);
    stepsColumn->addWidget(stepsTable, 1);
    auto* parametersHeader = PagesNS::tight(new QHBoxLayout, 5, 0, 5, 0);
    parametersHeader->addWidget(parametersCaption);
    parametersHeader->addSpacing(5);
    parametersHeader->addWidget(actionCombo, 0, Qt::AlignRight);
    auto* parametersColumn = PagesNS::tight(new QVBoxLayout);
    parametersColumn->addLayout(parametersHeader);
    parametersColumn->addWidget(parameterTree, 1);
    auto* setupRow = PagesNS::tight(new QHBoxLayout);
    setupRow->addLayout(stepsColumn, 1);
    setupRow->addSpacing(10);
    setupRow->addLayout(parametersColumn, 2);
    auto* inputRow = PagesNS::tight(new QHBoxLayout, 5, 0, 5, 0);
    inputRow->addWidget(inputCaption);
    inputRow->addSpacing(10);
    inputRow->addWidget(inputCombo, 3, Qt::AlignLeft);
    inputRow->addSpacing(1);
    auto* outputRow = PagesNS::tight(new QHBoxLayout);
    outputRow->addWidget(outputCaption);
    outputRow->addSpacing(10);
    outputRow->addWidget(outputCombo, 3, Qt::AlignLeft);
    outputRow->addSpacing(1);
    outputRow->addWidget(zoomInButton, 0, Qt::AlignRight);
    outputRow->addWidget(zoomOutButton, 0, Qt::AlignRight);
    auto* preview = new QGridLayout;
    preview->setSpacing(0);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->addLayout(inputRow, 0, 0);
    preview->addWidget(inputView, 1, 0);
    preview->addLayout(outputRow, 0, 1);
    preview->addWidget(outputView, 1, 1);
    auto* page = PagesNS::tight(new QVBoxLayout(this));
    page->addLayout(preview, 7);
    page->addSpacing(3);
    page->addLayout(setupRow, 3);
    page->addWidget(ruler, 0);

    refilling = false;
}

PageParametersWidget::~PageParametersWidget()
{
    if (sessionGuard) {
        if (IAsyncImageProvider* provider = sessionGuard->getThumbnailProvider())
            provider->cancelConsumer(this);
    }
}

void PageParametersWidget::setUpStepsTable()
{
    stepsTable->setContentsMargins(0, 0, 0, 0);
    stepsTable->setFont(QFont(QStringLiteral("helvetica"), 12));
    stepsTable->setColumnCount(2);
    stepsTable->setAlternatingRowColors(true);
    stepsTable->setShowGrid(false);
    stepsTable->verticalHeader()->hide();
    stepsTable->horizontalHeader()->hide();
    stepsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    stepsTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    stepsTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    stepsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    stepsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    stepsTable->horizontalHeader()->setHighlightSections(false);
}

void PageParametersWidget::clearPreviews()
{
    outputView->clearTile();
    inputView->clearTile();
}

QPushButton* PageParametersWidget::makeChooseButton(const std::list<std::string>& alternatives)
{
    auto* button = new QPushButton(QStringLiteral("choose"));
    button->setContentsMargins(0, 0, 0, 0);
    button->setFont(QFont(QStringLiteral("helvetica"), 10));
    // The menu belongs to its button: both go together when the table is rebuilt.
    auto* menu = new QMenu(button);
    for (const std::string& id : alternatives) {
        XalAlgorithmTreeNode* node = getSession()->getAlgorithmTreeNode(id);
        QAction* action = menu->addAction(node ? node->screenName : fromKernel(id));
        action->setData(fromKernel(id));
        connect(action, &QAction::triggered, this, &PageParametersWidget::handleActionChosen);
    }
    button->setMenu(menu);
    connect(button, &QPushButton::clicked, this, &PageParametersWidget::handleChooseAlgorithmClicked);
    return button;
}

void PageParametersWidget::handleRoadmapUpdated()
{
    const bool refilled = runGuarded(getSession(), "Refilling the parameters page", [&] {
        Orvex::Kernel::OxExecutionRoadMap* roadmap = getSession()->getRoadmap();
        if (!roadmap || roadmap->getSteps().empty()) {
            // No steps (a new project before its images come): nothing of an earlier roadmap
            // stays. The "choose" buttons are deleted later, as in a refill.
            stepsTable->setRowCount(0);
            parameterTree->clean();
            return;
        }
        if (!isVisible() && !refilling) {
            shown = false;  // refilled at the next show
            return;
        }
        refilling = true;
        clearPreviews();
        previewInputType = kPreviewInputType;
        const std::string chosenOutputType = previewOutputType;

        // Cell widgets (the "choose" buttons, with their menus) are deleted later, never here: this
        // may run from inside one of their menus.
        stepsTable->setRowCount(0);
        stepsTable->setRowCount(kStepRows);

        std::list<std::string> outputTypes;
        int row = 0;
        for (const Orvex::Kernel::ExecutionStep& step : roadmap->getSteps()) {
            const std::string id = step.getOperatorId();
            XalAlgorithmTreeNode* node = getSession()->getAlgorithmTreeNode(id);
            if (!node)
                continue;
            if (!node->parameters.isEmpty() && row < kStepRows) {
                stepsTable->setItem(row, 0, new AlgorithmTreeItem(getSession(), id));
                std::list<std::string> alternatives;
                getSession()->getAnalogousAlgorithms(id, alternatives);
                if (alternatives.size() >= 2)
                    stepsTable->setCellWidget(row, 1, makeChooseButton(alternatives));
                ++row;
            }
            outputTypes.insert(outputTypes.end(), node->outputs.begin(), node->outputs.end());
        }
        outputTypes.sort();
        outputTypes.unique();

        inputCombo->clear();
        outputCombo->clear();
        // The entries read as the metadata files name the types; each keeps its type id.
        const auto addType = [this](QComboBox* combo, const std::string& type) {
            const XalFeatureTreeNode* node = getSession()->getFeatureTreeNode(type);
            combo->addItem(node && !node->screenName.isEmpty() ? node->screenName : fromKernel(type), fromKernel(type));
        };
        addType(inputCombo, kPreviewInputType);
        for (const std::string& type : outputTypes) {
            if (type.find("image") != std::string::npos)
                addType(outputCombo, type);
        }
        inputCombo->setCurrentIndex(entryOf(inputCombo, previewInputType));
        // The output type chosen before the refill stays when the new list still has it.
        outputCombo->setCurrentIndex(entryOf(outputCombo, chosenOutputType));
        stepsTable->setCurrentCell(0, 0);

        refilling = false;
        update(3);
    });
    if (!refilled)
        refilling = false;
}

void PageParametersWidget::handlePreviewBeforeClicked(int index)
{
    previewInputType = typeOf(inputCombo, index);
    if (!refilling)
        update(1);
}

void PageParametersWidget::handlePreviewAfterClicked(int index)
{
    previewOutputType = typeOf(outputCombo, index);
    if (!refilling)
        update(2);
}

void PageParametersWidget::handleAlgoItemSelected(QTableWidgetItem* item)
{
    auto* algorithmItem = dynamic_cast<AlgorithmTreeItem*>(item);
    XalAlgorithmTreeNode* node = algorithmItem ? algorithmItem->getNode() : nullptr;
    if (!node)
        return;
    getSession()->setSelectedAlgorithmParametersPage(node);
    parameterTree->setAlgorithm(node->id, false);
    for (const std::string& type : node->outputs) {
        const int index = outputCombo->findData(fromKernel(type));
        if (index >= 0)
            outputCombo->setCurrentIndex(index);
    }
}

void PageParametersWidget::handleChooseAlgorithmClicked()
{
    if (auto* button = qobject_cast<QPushButton*>(sender()))
        button->showMenu();
}

void PageParametersWidget::handleActionChosen()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const std::string algorithmId = toKernel(action->data().toString());
    const int row = stepsTable->currentRow();
    if (XalAlgorithmTreeNode* node = getSession()->getAlgorithmTreeNode(algorithmId)) {
        for (const std::string& type : node->outputs)
            getSession()->handleAlgorithmSelected(type, algorithmId); // refills the page (roadmapUpdated)
    }
    if (row != -1)
        stepsTable->setCurrentCell(row, 0);
}

void PageParametersWidget::update(int flags)
{
    if (flags < 1 || flags > 3)
        return;
    Orvex::Kernel::OxProject* project = getSession()->getProject();
    if (!project)
        return;
    const std::map<std::string, std::string> defaults = getSession()->getDefaultAlgorithms();
    std::list<std::string> targets;
    if (flags & 1)
        targets.push_back(previewInputType);
    if (flags & 2)
        targets.push_back(previewOutputType);

    std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap;
    try {
        const std::list<std::string> families = project->getSourceIds();
        // A family of another project (or one removed) gives way to the first.
        if (std::find(families.begin(), families.end(), previewFamilyId) == families.end())
            previewFamilyId.clear();
        if (previewFamilyId.empty()) {
            if (families.empty())
                return;  // no image, no preview
            previewFamilyId = families.front();
        }
        previewSettings = settingsOf(project, previewFamilyId);
        roadmap.reset(getSession()->createRoadmap());
        if (!roadmap)
            return;
        roadmap->setScopeFamily(previewFamilyId);
        // The role first: whatever this roadmap computes is preview data.
        roadmap->setDataRole(Orvex::dr_preview);
        roadmap->compute(targets, defaults);
    } catch (...) {
        std::string text;
        if (Orvex::currentErrorText(text))
            qDebug() << "Error computing roadmap for preview, probably project is corrupted: " << fromKernel(text);
        else
            qDebug() << "Error computing roadmap for preview, probably project is corrupted";
        return;  // nothing half-built is ever run
    }
    if (roadmap->getSteps().empty())
        return;
    runGuarded(getSession(), "Starting the preview", [&] {
        const std::string ticket = getSession()->computeOutput(roadmap.get());
        if (flags & 1) {
            pendingInputId = ticket;
            awaitingInput = true;
        }
        if (flags & 2) {
            pendingOutputId = ticket;
            awaitingOutput = true;
        }
    });
}

void PageParametersWidget::handleFamilyComputed(const QString& roadmapId, const QString& familyId)
{
    runGuarded(getSession(), "Showing the preview", [&] {
        const std::string ticket = toKernel(roadmapId);
        Orvex::Kernel::OxProject* project = getSession()->getProject();
        if (toKernel(familyId) != previewFamilyId)
            return;
        if (ticket != pendingInputId && ticket != pendingOutputId) {
            // Work of others on the previewed image: a crop or a scale set on it (on the data
            // page) makes both previews again, as an edit makes the one after it.
            if (!pendingInputId.empty() || !pendingOutputId.empty()) {
                if (settingsOf(project, previewFamilyId) != previewSettings)
                    remakePreviews();
            }
            return;
        }
        Orvex::XalRuntime* runtime = getSession()->getRuntime();
        if (!runtime || !project)
            return;
        tellPreviewOutcome(runtime->getRunFailures(ticket));
        std::list<std::string> results;
        runtime->getResults(ticket, previewFamilyId, results);
        // A run answers the side it was started for. The other side keeps its image (one still on
        // its way is shown when it comes), unless the project no longer has what that side shows.
        const bool forInput = ticket == pendingInputId;
        const bool forOutput = ticket == pendingOutputId;
        if (forInput) {
            inputResultId.clear();
            awaitingInput = false;
        }
        if (forOutput) {
            outputResultId.clear();
            awaitingOutput = false;
        }
        // What the project has now of a side's type; the side shown is outdated when that is no
        // longer the datum it shows (and no run of its own is on its way).
        const auto currentOf = [&](const std::string& type) {
            return project->getProperDataFromFamily(previewFamilyId, type, Orvex::dr_preview);
        };
        const bool inputOutdated =
            !forInput && !awaitingInput && !inputResultId.empty() && currentOf(previewInputType) != inputResultId;
        const bool outputOutdated =
            !forOutput && !awaitingOutput && !outputResultId.empty() && currentOf(previewOutputType) != outputResultId;
        const std::string shownInput = inputResultId;
        const std::string shownOutput = outputResultId;
        bool found = false;
        for (const std::string& id : results) {
            const std::string type = project->getTypeName(id);
            // An outdated side takes what the run made in its place (the output side's run made
            // the cropped image anew, say) when that is what the project has now.
            if (type == previewInputType && (forInput || (inputOutdated && currentOf(type) == id))) {
                inputResultId = id;
                found = found || forInput;
            }
            if (type == previewOutputType && (forOutput || (outputOutdated && currentOf(type) == id))) {
                outputResultId = id;
                found = found || forOutput;
            }
        }
        // A side's new datum needs its image, unless the view shows one made as it was (the same
        // step from the same data with the same parameters): the view keeps that picture.
        const auto needsImage = [&](bool answered, DataGraphicsView* view, const std::string& shown,
                                    const std::string& now) {
            return !now.empty() && now != shown &&
                   (answered || !view->getPixmapItem() || !sameMaking(project, shown, now));
        };
        const bool newInput = needsImage(forInput, inputView, shownInput, inputResultId);
        const bool newOutput = needsImage(forOutput, outputView, shownOutput, outputResultId);
        IAsyncImageProvider* provider = getSession()->getThumbnailProvider();
        if (provider && newInput)
            provider->provideImage(fromKernel(inputResultId), this, false);
        // One delivery shows an image that both sides take.
        if (provider && newOutput && !(newInput && outputResultId == inputResultId))
            provider->provideImage(fromKernel(outputResultId), this, false);
        if (!found)
            qDebug() << "Completion results can't be found " << roadmapId << " " << familyId;
    });
}

void PageParametersWidget::tellPreviewOutcome(const std::list<Orvex::Kernel::OxStepFailure>& failures)
{
    // The first failure on the previewed image goes to the status line, not into a box: a preview
    // runs after every edit. The next preview that works takes the report back.
    for (const Orvex::Kernel::OxStepFailure& failure : failures) {
        if (failure.imagePath != previewFamilyId)
            continue;
        QString text = QStringLiteral("Preview failed: ");
        if (!failure.algorithm.empty())
            text += getSession()->stepScreenName(failure.algorithm) + QStringLiteral(": ");
        text += fromKernel(failure.message);
        toldFailure = text;
        emit getSession()->statusMessage(text);
        return;
    }
    if (!toldFailure.isEmpty())
        emit getSession()->statusMessageWithdrawn(toldFailure);
    toldFailure.clear();
}

void PageParametersWidget::consumeImage(const QString& id, QImage image)
{
    const std::string dataId = toKernel(id);
    if (image.isNull() || (dataId != inputResultId && dataId != outputResultId))
        return; // a delivery for an earlier preview
    const QPixmap pixmap = QPixmap::fromImage(image);
    // The family as the tile's id: a new result of the same size keeps the zoom and scroll. Both
    // sides may show the same image (the cropped image chosen as output).
    if (dataId == inputResultId)
        inputView->setTile(pixmap, false, previewFamilyId);
    if (dataId == outputResultId)
        outputView->setTile(pixmap, false, previewFamilyId);
}

void PageParametersWidget::handlePreviewDataChanged(const QString& tileId, Qt::MouseButton /*button*/)
{
    runGuarded(getSession(), "Choosing the preview image", [&] {
        clearPreviews();
        Orvex::Kernel::OxProject* project = getSession()->getProject();
        previewFamilyId = project ? project->getDataFamilyId(toKernel(tileId)) : std::string();
        update(3);
    });
}

void PageParametersWidget::remakePreviews()
{
    inputResultId.clear();
    outputResultId.clear();
    clearPreviews();
    if (isVisible() && !refilling)
        update(3);
    else
        shown = false; // made at the next show
}

void PageParametersWidget::handleTrackedDataChanged()
{
    runGuarded(getSession(), "Following the held images", [&] {
        Orvex::Kernel::OxProject* project = getSession()->getProject();
        ruler->trackedListUpdated();
        const std::string previous = previewFamilyId;
        std::string first;
        if (project) {
            const std::list<std::string> tracked = project->trackedData();
            if (!tracked.empty())
                first = project->getDataFamilyId(tracked.front());
        }
        previewFamilyId = first;
        if (previewFamilyId != previous)
            shown = false;
    });
}

void PageParametersWidget::handlePicturesChanged(const QStringList& ids)
{
    runGuarded(getSession(), "Following a replaced photograph", [&] {
        Orvex::Kernel::OxProject* project = getSession()->getProject();
        if (!project || previewFamilyId.empty())
            return;
        for (const QString& id : ids) {
            if (project->getDataFamilyId(toKernel(id)) == previewFamilyId) {
                // No run started before the change may show what it made of the old photograph.
                pendingInputId.clear();
                pendingOutputId.clear();
                awaitingInput = false;
                awaitingOutput = false;
                remakePreviews();
                return;
            }
        }
    });
}

void PageParametersWidget::handleProjectLoaded(bool userInitiated)
{
    if (!userInitiated)
        return; // the same project reloaded: the session rebuilds the roadmap when it must
    // Nothing of the previous project stays on the page: its preview family, its pending
    // previews and both views. The next preview shows the new project's first family.
    previewFamilyId.clear();
    pendingInputId.clear();
    pendingOutputId.clear();
    awaitingInput = false;
    awaitingOutput = false;
    inputResultId.clear();
    outputResultId.clear();
    clearPreviews();
    if (isVisible() && !refilling)
        handleRoadmapUpdated();
    else
        shown = false;
}

void PageParametersWidget::handleParameterChanged(std::string algorithmId, std::string /*parameterId*/)
{
    Orvex::Kernel::OxProject* project = getSession()->getProject();
    XalAlgorithmTreeNode* node = getSession()->getAlgorithmTreeNode(algorithmId);
    if (project && node) {
        runGuarded(getSession(), "Discarding the preview data", [&] {
            for (const std::string& type : node->outputs) {
                const std::string id = project->getProperDataFromFamily(previewFamilyId, type, Orvex::dr_preview);
                if (!id.empty())
                    project->removeHeader(id, false);
            }
        });
    }
    update(2);
}

void PageParametersWidget::handleParamAction(int index)
{
    const QVariant data = actionCombo->itemData(index, Qt::UserRole);
    if (data.isValid()) {
        switch (data.toInt()) {
        case 0: {
            QTableWidgetItem* current = stepsTable->currentItem();
            const bool reselect = current != nullptr;
            const QString text = current ? current->text() : QString();
            getSession()->restoreConfiguration();
            handleRoadmapUpdated();
            if (reselect) {
                const QList<QTableWidgetItem*> found = stepsTable->findItems(text, Qt::MatchExactly);
                if (!found.isEmpty())
                    stepsTable->setCurrentItem(found.first());
            }
            break;
        }
        case 1:
            getSession()->handleOpenConfiguration();
            break;
        case 2:
            getSession()->handleSaveConfiguration();
            break;
        default:
            break;
        }
    }
    actionCombo->setCurrentIndex(0);
}

void PageParametersWidget::showEvent(QShowEvent* event)
{
    XalWidget::showEvent(event);
    PagesNS::logGui(getSession(), Orvex::LogLevel::LLINFO, "Parameters page opened");
    if (shown)
        return;
    shown = true;
    refilling = true;
    handleRoadmapUpdated();
    refilling = false;
}

void PageParametersWidget::handleDetailedAlgo()
{
    getSession()->raiseModeChange(QStringLiteral("page_algos"));
}

} // namespace PageParametersNS
