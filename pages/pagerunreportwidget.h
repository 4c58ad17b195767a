#pragma once
// The run page: starts a computation on all images or on the held test images (through the
// session's run slots) and follows it with a per-mille progress bar, an estimate of the time left
// and the session's run report (what will be computed, and warnings), rebuilt whenever the page
// is shown and, while shown, when the roadmap or the project changes. The bar and its label tell
// the state of the open project's last run (XalSession::runStatusChange): previews move neither,
// and a project created or opened starts them empty. GUI thread only.

#include <QElapsedTimer>
#include <QTimer>

#include "xalsession.h"
#include "xalwidget.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace PageRunReportNS {

class PageRunReportWidget : public XalWidget
{
    Q_OBJECT
public:
    PageRunReportWidget(XalSession* session, QWidget* parent = nullptr);

    // Rebuilds the run report each time the page is shown.
    void setVisible(bool visible) override;

    // 0 before either button was clicked, 2 after "Compute on all images", 1 after "Compute on
    // test images"; it keeps its last value.
    int getRunMode() const { return runMode; }

public slots:
    void handleRunStopClicked();
    void handleRunStopSubsetClicked();
    // Any computation: the buttons, once one was clicked, are disabled while it runs.
    void handleComputationStatusChange(bool isRunning, int percent, int secondsLeft);
    // A run of the user's: the bar, the time left, "Finished" at its end.
    void handleRunStatusChange(bool isRunning, int percent, int secondsLeft);
    void updateTimeEstimate();
    // Rebuilds the run report while the page is shown.
    void refreshReport();

private:
    // A project created or opened since the bar last showed a run: an empty bar and label.
    void followProject();

    quint64 projectLoadsSeen = 0;
    int startPercent = 0;
    int lastPercent = 0;
    // Monotonic clock from the first report of a run; lastElapsedMs is its reading at the latest
    // report (wall-clock times would go wrong past midnight).
    QElapsedTimer runClock;
    qint64 lastElapsedMs = 0;
    int runMode = 0;
    // A run of this project was seen running: its end reads "Finished" beside a full bar. Before,
    // the bar is empty and the label says nothing.
    bool runSeen = false;
    QTimer timer;
    QTextBrowser* activitiesView = nullptr;
    QTextBrowser* warningsView = nullptr;
    QPushButton* runAllButton = nullptr;
    QPushButton* runTestButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* timeLabel = nullptr;
};

} // namespace PageRunReportNS
