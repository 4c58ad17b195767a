/*
 * Builds the run page and keeps it in step with the session's signals. A click on either button
 * first records the run mode, then asks the session to start or stop the run. runStatusChange
 * drives the per-mille bar and the clock behind the time-left label, and a one-second timer
 * redraws that label. computationStatusChange enables or disables the buttons. followProject
 * compares the session's project-load count with the one last seen, and when it has changed it
 * clears the bar, the label and the timer before anything else reads them.
 */
#include "pagerunreportwidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "pagehelpers.h"
#include "timeleft.h"
#include "xaldialogs.h"
#include "xalguard.h"

namespace PageRunReportNS {

namespace {
const char* const kRunAll = "Compute on all images";
const char* const kRunTest = "Compute on test images";
}

PageRunReportWidget::PageRunReportWidget(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Compute!"), QStringLiteral("page_run"))
{
    // Each tick redraws the estimate from the values stored at the latest run report; ticks by
    // themselves do not read the clock.
    timer.setInterval(1000);

    activitiesView = new QTextBrowser;
    activitiesView->setObjectName(QStringLiteral("activitiesView"));
    warningsView = new QTextBrowser;
    warningsView->setObjectName(QStringLiteral("warningsView"));
    runAllButton = new QPushButton(QString::fromLatin1(kRunAll));
    runAllButton->setObjectName(QStringLiteral("runAllButton"));
    runTestButton = new QPushButton(QString::fromLatin1(kRunTest));
    runTestButton->setObjectName(QStringLiteral("runTestButton"));
    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setOrientation(Qt::Horizontal);
    // The bar counts per mille, 0 to 1000, which is the same scale the time-left arithmetic
    // expects.
    progressBar->setRange(0, 1000);
    progressBar->reset(); // no run yet: an empty bar, without "0%"
    timeLabel = new QLabel;
    timeLabel->setObjectName(QStringLiteral("timeLabel"));

    // The page's own slot comes first, so the run mode is set before the session starts the run.
    connect(runAllButton, &QPushButton::clicked, this, &PageRunReportWidget::handleRunStopClicked);
    connect(runTestButton, &QPushButton::clicked, this, &PageRunReportWidget::handleRunStopSubsetClicked);
    connect(runAllButton, &QPushButton::clicked, session, &XalSession::handleRunStopComputation);
    connect(runTestButton, &QPushButton::clicked, session, &XalSession::handleRunStopSubsetComputation);
    connect(session, &XalSession::computationStatusChange, this,
            &PageRunReportWidget::handleComputationStatusChange);
    connect(session, &XalSession::runStatusChange, this, &PageRunReportWidget::handleRunStatusChange);
    // Starts from the count of the project already open, so the first followProject call clears
    // nothing for it.
    projectLoadsSeen = session->getProjectLoads();
    connect(&timer, &QTimer::timeout, this, &PageRunReportWidget::updateTimeEstimate);
    // A report on screen follows the roadmap and the project (images imported, a run started).
    // A run's own reports change nothing it shows (the images, the held ones, their scales).
    connect(session, &XalSession::roadmapUpdated, this, &PageRunReportWidget::refreshReport);
    connect(session, &XalSession::projectLoaded, this, [this](bool) {
        // followProject runs even while a run is reporting, so a newly loaded project always
        // starts with an empty bar and label.
        followProject();
        if (!getSession()->isReportingRun())
            refreshReport();
    });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(runTestButton);
    buttons->addWidget(runAllButton);
    auto* barRow = new QHBoxLayout;
    barRow->addLayout(buttons, 1);
    barRow->addWidget(progressBar, 5);
    barRow->addWidget(timeLabel, 1);
    auto* views = new QHBoxLayout;
    views->addWidget(activitiesView, 0);
    views->addWidget(warningsView, 0);
    auto* page = new QVBoxLayout(this);
    page->addLayout(views, 10);
    page->addLayout(barRow, 1);
}

void PageRunReportWidget::setVisible(bool visible)
{
    // The base class goes first so that isVisible() already holds the new state when refreshReport
    // checks it; on hide the refresh returns at once.
    QWidget::setVisible(visible);
    followProject();
    refreshReport();
}

void PageRunReportWidget::refreshReport()
{
    // A hidden page skips the rebuild; setVisible rebuilds the report when the page is shown
    // again.
    if (!isVisible())
        return;
    QString activities;
    QString warnings;
    runGuarded(getSession(), "The run report", [&] { getSession()->getInfoAboutRun(activities, warnings); });
    activitiesView->setHtml(activities);
    warningsView->setHtml(warnings);
}

void PageRunReportWidget::handleRunStopClicked()
{
    runMode = 2;
}

void PageRunReportWidget::handleRunStopSubsetClicked()
{
    runMode = 1;
}

void PageRunReportWidget::followProject()
{
    const quint64 loads = getSession()->getProjectLoads();
    if (loads == projectLoadsSeen)
        return;
    projectLoadsSeen = loads;
    // What the bar showed was another project's run.
    timer.stop();
    runSeen = false;
    progressBar->reset();
    timeLabel->clear();
}

void PageRunReportWidget::handleComputationStatusChange(bool isRunning, int /*percent*/, int /*secondsLeft*/)
{
    if (isRunning) {
        // With runMode still 0 no button has been clicked, and a computation started some other
        // way leaves both buttons usable.
        if (runMode == 1 || runMode == 2) {
            runAllButton->setEnabled(false);
            runTestButton->setEnabled(false);
        }
        return;
    }
    // Both buttons come back enabled with their start texts whenever any computation stops,
    // whether or not a button started it.
    runAllButton->setText(QString::fromLatin1(kRunAll));
    runTestButton->setText(QString::fromLatin1(kRunTest));
    runAllButton->setEnabled(true);
    runTestButton->setEnabled(true);
}

void PageRunReportWidget::handleRunStatusChange(bool isRunning, int percent, int /*secondsLeft*/)
{
    followProject();
    if (isRunning) {
        runSeen = true;
        if (!timer.isActive()) {
            // The first report of a run sets the baseline. With startPercent 0, a later report of
            // 100 after 20000 ms gives 900 × 20000 / 100 / 1000 = 180 s, shown as "03:00 left".
            startPercent = lastPercent = percent;
            runClock.start();
            lastElapsedMs = 0;
            timer.start();
        } else {
            lastPercent = percent;
            lastElapsedMs = runClock.elapsed();
        }
        progressBar->setValue(percent);
        // At once, not at the timer's first tick: the label may still say how the previous run
        // ended.
        updateTimeEstimate();
        return;
    }
    timer.stop();
    // A stop with no running report since the project loaded leaves the empty bar and blank label
    // as they are.
    if (!runSeen)
        return;
    // The bar fills to 1000 even when the last report was lower.
    progressBar->setValue(progressBar->maximum());
    timeLabel->setText(QStringLiteral("Finished"));
}

void PageRunReportWidget::updateTimeEstimate()
{
    // Once the timer has stopped, the label keeps its last text, such as "Finished", whoever calls
    // this slot.
    if (!timer.isActive())
        return;
    const qint64 secondsLeft = estimateSecondsLeftMs(startPercent, lastPercent, lastElapsedMs);
    timeLabel->setText(timeLeftText(secondsLeft));
}

} // namespace PageRunReportNS
