#pragma once
// The parameters page: the steps of the session's current roadmap whose algorithms have
// parameters, the parameters of the selected step in the parameter editor tree, a "choose" menu
// per step with alternative algorithms, and a before/after preview of one image family. The
// preview runs the kernel with data role 1 (preview data) on the family of a held test image
// (or the project's first family); a parameter edit discards the preview data the edited
// algorithm produced and recomputes the "after" side only. A run answers the sides it was started
// for; the other side keeps its image, or shows the one the run made in place of it. A preview
// never writes production data: when its roadmap cannot be built, nothing is started.
//
// Threads: GUI thread only. Results arrive through XalSession::familyComputed; images through
// consumeImage, which the shared image provider calls without holding its lock (a consumer may ask
// it again from there). The page cancels its image requests when it is destroyed.

#include <QPointer>
#include <list>
#include <string>

#include "iasyncimageconsumer.h"
#include "xalsession.h"
#include "xalwidget.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class DataGraphicsView;
class DataRulerGraphicsView;
class ParametersTreeWidget;

namespace Orvex::Kernel {
struct OxStepFailure;
}

namespace PageParametersNS {

class PageParametersWidget : public XalWidget, public IAsyncImageConsumer
{
    Q_OBJECT
public:
    PageParametersWidget(XalSession* session, QWidget* parent = nullptr);
    ~PageParametersWidget() override;

    // Starts a preview run: bit 1 recomputes the input ("before") side, bit 2 the output side.
    void update(int flags);

    void consumeImage(const QString& id, QImage image) override;

    // For tests and the screenshots: the preview's state.
    std::string getPreviewFamilyId() const { return previewFamilyId; }
    std::string getPendingInputId() const { return pendingInputId; }
    std::string getPendingOutputId() const { return pendingOutputId; }
    std::string getInputResultId() const { return inputResultId; }
    std::string getOutputResultId() const { return outputResultId; }
    std::string getPreviewInputType() const { return previewInputType; }
    std::string getPreviewOutputType() const { return previewOutputType; }

public slots:
    void handleAlgoItemSelected(QTableWidgetItem* item);
    void handlePreviewBeforeClicked(int index);
    void handlePreviewAfterClicked(int index);
    void handleFamilyComputed(const QString& roadmapId, const QString& familyId);
    void handleRoadmapUpdated();
    void handleProjectLoaded(bool userInitiated);
    void handleTrackedDataChanged();
    // Pictures changed on disk (a photograph replaced): the previews of the previewed image are
    // made again from the new photograph, as after a crop change.
    void handlePicturesChanged(const QStringList& ids);
    void handlePreviewDataChanged(const QString& tileId, Qt::MouseButton button);
    void handleParameterChanged(std::string algorithmId, std::string parameterId);
    void handleChooseAlgorithmClicked();
    void handleActionChosen();
    void handleDetailedAlgo();
    void handleParamAction(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUpStepsTable();
    // Takes the images out of both preview views (the output view first).
    void clearPreviews();
    // Both previews of the previewed image made again (at the next show when hidden).
    void remakePreviews();
    // A failure of a preview run on the previewed image told on the status line; a run without
    // one takes back the failure told before.
    void tellPreviewOutcome(const std::list<Orvex::Kernel::OxStepFailure>& failures);
    // A "choose" button for the row of algorithmId, with a menu of its alternatives.
    QPushButton* makeChooseButton(const std::list<std::string>& alternatives);

    bool shown = false;
    std::string pendingInputId;
    std::string pendingOutputId;
    std::string previewFamilyId;
    std::string previewInputType;
    std::string previewOutputType;
    std::string inputResultId;
    std::string outputResultId;
    // A side waits for the run last started for it (its pending ticket has not answered yet).
    bool awaitingInput = false;
    bool awaitingOutput = false;
    QString toldFailure; // the status line's report of the last preview's failure
    std::string previewSettings; // the crop and scale of the previewed image the previews are made with
    DataRulerGraphicsView* ruler = nullptr;
    QPushButton* zoomInButton = nullptr;
    QPushButton* zoomOutButton = nullptr;
    QPushButton* detailedViewButton = nullptr;
    QComboBox* actionCombo = nullptr;
    QLabel* stepsCaption = nullptr;
    QLabel* parametersCaption = nullptr;
    QTableWidget* stepsTable = nullptr;
    ParametersTreeWidget* parameterTree = nullptr;
    QLabel* inputCaption = nullptr;
    QLabel* outputCaption = nullptr;
    QComboBox* inputCombo = nullptr;
    QComboBox* outputCombo = nullptr;
    DataGraphicsView* inputView = nullptr;
    DataGraphicsView* outputView = nullptr;
    bool refilling = true;
    // The main window deletes its pages before the session; an owner that deletes the session
    // first (a test) leaves the destructor nothing to cancel, and it checks.
    QPointer<XalSession> sessionGuard;
};

} // namespace PageParametersNS
