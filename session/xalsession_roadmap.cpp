// The current roadmap, the runs on all images and on the held test images, and the progress
// reports of the monitor thread: busy state, progress signals, saving and reloading the pages.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QScopedValueRollback>
#include <QTimer>

#include "executionroadmap.h"
#include "oxerror.h"
#include "oxphelper.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xaldialogs.h"
#include "xalprojectsaver.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::LogLevel;
using Orvex::Kernel::OxExecutionRoadMap;

Orvex::Kernel::OxExecutionRoadMap* XalSession::getRoadmap()
{
    if (!roadmap)
        roadmap = new OxExecutionRoadMap();
    return roadmap;
}

Orvex::Kernel::OxExecutionRoadMap* XalSession::createRoadmap()
{
    return runtime ? runtime->createRoadmap() : nullptr;
}

void XalSession::updateRoadmap(bool /*algorithmChosen*/)
{
    if (!runtime)
        return;
    const std::map<std::string, std::string> defaults = getDefaultAlgorithms();
    std::list<std::string> targets;
    for (const auto& entry : featureNodes)
        if (entry.second && entry.second->getIsFeature() && entry.second->getChecked() == Qt::Checked)
            targets.push_back(entry.second->getNodeId());

    delete roadmap;
    roadmap = runtime->createRoadmap();
    roadmap->setScopeAll();
    lastRoadmapError.clear();
    roadmapAwaitsImages = false;
    try {
        // The steps are resolved from the types of the project's first image: a project without
        // images has none yet (the kernel would blame a recursion).
        Orvex::Kernel::OxProject* project = getProject();
        roadmapAwaitsImages = project != nullptr && project->getSourceIds().empty();
        if (!roadmapAwaitsImages)
            roadmap->compute(targets, defaults);
    } catch (...) {
        std::string text;
        if (Orvex::currentErrorText(text))
            logSession(LogLevel::LLERROR, "Roadmap error %s", text.c_str());
        else
            logSession(LogLevel::LLERROR, "Weird roadmap error");
        lastRoadmapError = text.empty() ? std::string("unknown error") : text;
    }
    emit roadmapUpdated();
}

bool XalSession::startRun(OxExecutionRoadMap& plan, std::size_t images)
{
    if (exitPending)
        return false; // the program is closing
    std::string reason;
    try {
        const std::string ticket = runtime->registerRoadmap(&plan);
        if (runtime->computeOutput(plan)) {
            awaitRunReport(ticket, images);
            return true;
        }
        reason = runtime->getLastError();
    } catch (...) {
        reason = "unknown error";
        Orvex::currentErrorText(reason);
    }
    logSession(LogLevel::LLERROR, "The run could not be started: %s", reason.c_str());
    const QString text = QStringLiteral("The run could not be started: %1").arg(fromKernel(reason));
    emit statusMessage(text);
    dialogs().warning(nullptr, QStringLiteral("Internal error"), text, QMessageBox::Ok);
    return false;
}

void XalSession::awaitRunReport(const std::string& ticket, std::size_t images)
{
    if (reportedTickets.empty()) {
        runImages = 0;
        runClock.start();
    }
    runImages += images;
    reportedTickets.push_back(ticket);
}

void XalSession::tellNothingToCompute(const QString& reason)
{
    const QString text = QStringLiteral("Nothing to compute: ") + reason;
    emit statusMessage(text);
    dialogs().warning(nullptr, QStringLiteral("Nothing to compute"), text, QMessageBox::Ok);
}

namespace {
QString imageCount(std::size_t images)
{
    return images == 1 ? QStringLiteral("1 image") : QStringLiteral("%1 images").arg(static_cast<qulonglong>(images));
}

QString runCompletedText(std::size_t images, qint64 milliseconds)
{
    const QString count = imageCount(images);
    // Tenths below ten seconds, so that a short run does not read "0 s".
    const QString time = milliseconds < 9950 ? QString::number(milliseconds / 1000.0, 'f', 1)
                                              : QString::number((milliseconds + 500) / 1000);
    return QStringLiteral("Computed %1 in %2 s").arg(count, time);
}
} // namespace

void XalSession::tellRunCompleted(qint64 milliseconds)
{
    if (!runtime || reportedTickets.empty() || runImages == 0)
        return;
    for (const std::string& ticket : reportedTickets)
        if (!runtime->getRunFailures(ticket).empty())
            return; // the failures are told instead
    const QString text = runCompletedText(runImages, milliseconds);
    logSession(LogLevel::LLINFO, "%s", toKernel(text).c_str());
    emit statusMessage(text);
}

void XalSession::tellRunStoppedForExit(qint64 milliseconds)
{
    QString text;
    if (imagesDroppedForExit > 0)
        text = QStringLiteral("Run stopped, %1 not computed")
                   .arg(imageCount(static_cast<std::size_t>(imagesDroppedForExit)));
    else if (runImages > 0)
        text = runCompletedText(runImages, milliseconds);
    else
        text = QStringLiteral("Run finished");
    text += QStringLiteral("; saving the project before Xalmira closes...");
    logSession(LogLevel::LLINFO, "%s", toKernel(text).c_str());
    emit statusMessage(text);
}

QString XalSession::stepScreenName(const std::string& algorithmId) const
{
    const auto node = algorithmNodes.find(algorithmId);
    const bool named = node != algorithmNodes.end() && node->second && !node->second->screenName.isEmpty();
    return named ? node->second->screenName : fromKernel(algorithmId);
}

void XalSession::reportRunFailures()
{
    if (!runtime || reportedTickets.empty())
        return;
    // Every failing step of every image, the images in the order of their labels (as the pages
    // name them), each image's steps in the order they failed; a step that failed twice alike on
    // one image (a run and a transform panel's apply, say) once.
    std::vector<Orvex::Kernel::OxStepFailure> failures;
    for (const std::string& ticket : reportedTickets) {
        const std::list<Orvex::Kernel::OxStepFailure> ofTicket = runtime->getRunFailures(ticket);
        failures.insert(failures.end(), ofTicket.begin(), ofTicket.end());
    }
    reportedTickets.clear();
    if (failures.empty())
        return; // a run that worked names no image: nothing of the project is read
    // By (label, image): two images of one label (folders of one name in different places) keep
    // apart.
    std::map<std::pair<std::string, std::string>, std::vector<Orvex::Kernel::OxStepFailure>> failuresByLabel;
    std::set<std::string> images;
    Orvex::Kernel::OxProject* project = getProject();
    const std::list<std::string> families = project ? project->getSourceIds() : std::list<std::string>();
    // The families' labels are made once (a run may fail on every image); an image no longer in
    // the project is named among them.
    const std::map<std::string, std::string> labels = Orvex::Kernel::OxHelper::imageLabels(families);
    auto labelOf = [&](const std::string& image) {
        const auto known = labels.find(image);
        return known != labels.end() ? known->second : Orvex::Kernel::OxHelper::imageLabel(image, families);
    };
    for (const Orvex::Kernel::OxStepFailure& failure : failures) {
        images.insert(failure.imagePath);
        std::vector<Orvex::Kernel::OxStepFailure>& list = failuresByLabel[{labelOf(failure.imagePath), failure.imagePath}];
        const bool known = std::any_of(list.begin(), list.end(), [&](const Orvex::Kernel::OxStepFailure& seen) {
            return seen.algorithm == failure.algorithm && seen.message == failure.message;
        });
        if (!known)
            list.push_back(failure);
    }

    std::vector<XalImageLine> lines;
    for (const auto& entry : failuresByLabel) {
        for (const Orvex::Kernel::OxStepFailure& failure : entry.second) {
            const QString label = fromKernel(entry.first.first);
            QString line = label;
            if (!failure.algorithm.empty())
                line += QStringLiteral(" (%1)").arg(stepScreenName(failure.algorithm));
            line += QStringLiteral(": ") + fromKernel(failure.message);
            lines.push_back({label, line});
        }
    }

    const QString count = imageCount(images.size());
    logSession(LogLevel::LLERROR, "The run failed on %d image(s)", static_cast<int>(images.size()));
    emit statusMessage(QStringLiteral("The run failed on %1, see %2").arg(count, logFilePath()));
    showImageBox(dialogs(), nullptr, QMessageBox::Warning, QStringLiteral("Run finished with failures"),
                 QStringLiteral("The analysis failed on %1, whose results are missing or incomplete (see %2 for "
                                "every step):")
                     .arg(count, logFilePath()),
                 std::move(lines));
}

std::string XalSession::computeOutput(OxExecutionRoadMap* plan)
{
    if (!runtime || !plan)
        return std::string();
    const std::string ticket = runtime->registerRoadmap(plan);
    if (!runtime->computeOutput(*plan)) {
        logSession(LogLevel::LLERROR, "The run could not be started: %s", runtime->getLastError().c_str());
    } else if (plan->getDataRole() != Orvex::dr_preview) {
        // A transform applied from its panel stores results: a step that fails on an image is told
        // in the run's box, as for a run, with the step's screen name. It counts no images.
        awaitRunReport(ticket, 0);
    }
    return ticket;
}

OxExecutionRoadMap* XalSession::roadmapToRun()
{
    bool anyChecked = false;
    for (const auto& entry : featureNodes)
        anyChecked = anyChecked ||
                     (entry.second && entry.second->getIsFeature() && entry.second->getChecked() == Qt::Checked);
    if (getRoadmap()->getSteps().empty() && anyChecked)
        updateRoadmap(false);
    if (getRoadmap()->getSteps().empty()) {
        logSession(LogLevel::LLWARNING, "Nothing to compute: no feature with a way to compute it is chosen");
        if (!anyChecked)
            tellNothingToCompute(QStringLiteral("no trait is checked. Check the traits to compute first."));
        else if (getProject() && getProject()->getSourceIds().empty())
            tellNothingToCompute(QStringLiteral("the project holds no images. Import images first."));
        else if (!lastRoadmapError.empty())
            tellNothingToCompute(QStringLiteral("the steps that compute the checked traits cannot be put together "
                                                "(%1). See %2.")
                                     .arg(fromKernel(lastRoadmapError), logFilePath()));
        else
            tellNothingToCompute(QStringLiteral("no algorithm computes the checked traits from the project's images."));
        return nullptr;
    }
    return getRoadmap();
}

void XalSession::handleRunStopComputation()
{
    if (isOpeningProject() && refuseWhileBusy())
        return;
    if (!getProject())
        return;
    if (OxExecutionRoadMap* plan = roadmapToRun())
        startRun(*plan, getProject()->getSourceIds().size());
}

void XalSession::handleRunStopSubsetComputation()
{
    if (isOpeningProject() && refuseWhileBusy())
        return;
    Orvex::Kernel::OxProject* project = getProject();
    if (!project)
        return;
    OxExecutionRoadMap* plan = roadmapToRun();
    if (!plan)
        return;
    std::list<std::string> families;
    for (const std::string& id : project->trackedData())
        families.push_back(project->getDataFamilyId(id));
    if (families.empty()) {
        logSession(LogLevel::LLWARNING, "Nothing to compute: no test images are held");
        tellNothingToCompute(QStringLiteral("no test images are held. Hold images as test images first."));
        return;
    }
    OxExecutionRoadMap copy(*plan); // the session's roadmap keeps its scope and ticket
    copy.setScopeFamilies(families);
    startRun(copy, std::set<std::string>(families.begin(), families.end()).size());
}

void XalSession::handleComputationStatusChanged(int percent, int secondsLeft)
{
    const bool wasBusy = busy;
    busy = percent != 1000;
    if (busy != wasBusy)
        showRunNote(busy);
    // Taken before anything below may wait on the user (the question of a quit deferred until
    // the run's end), so that the time told is the run's own.
    const qint64 ranFor = runClock.isValid() ? runClock.elapsed() : 0;
    emit computationStatusChange(busy, percent, secondsLeft);
    if (isRunInHand())
        emit runStatusChange(busy, percent, secondsLeft);
    if (busy != wasBusy)
        emit busyStatusChanged(busy, secondsLeft);
    if (getProject() && percent > 0) {
        // While the run goes on its results are saved every few seconds; its end is saved at once.
        saveProjectChanges(busy);
        // The pages hear of it every tenth of the run, and always when it ends (as the run's
        // report: they follow its results family by family).
        const bool runEnded = wasBusy && !busy;
        if (std::abs(percent - lastPercent) > 100 || runEnded) {
            const QScopedValueRollback<bool> reporting(reportingRun, true);
            emit projectLoaded(false);
        }
    }
    if (wasBusy && !busy) {
        if (exitPending)
            tellRunStoppedForExit(ranFor);
        else
            tellRunCompleted(ranFor);
        reportRunFailures();
        // Once the status line shows where the exit stands.
        if (exitPending)
            QTimer::singleShot(0, this, [this] {
                if (exitPending && !busy)
                    finishExit();
            });
    }
    lastPercent = percent;
}

void XalSession::handleFamilyComputed(const QString& roadmapId, const QString& familyId)
{
    emit familyComputed(roadmapId, familyId);
}

void XalSession::handleEmptySelected()
{
    Orvex::Kernel::OxProject* project = getProject();
    if (!project)
        return;
    project->emptyTracked();
    emit trackedDataChanged();
}

void XalSession::saveProjectChanges(bool paced)
{
    if (!runtime || !getProject())
        return;
    try {
        if (!projectSaver) {
            // The outcome reaches the session in its own thread; none arrives once it is gone.
            projectSaver = std::make_unique<XalProjectSaver>(runtime, [this](bool saved, const std::string& error) {
                const QString text = fromKernel(error);
                QMetaObject::invokeMethod(
                    this, [this, saved, text] { handleProjectSaveOutcome(saved, text); }, Qt::QueuedConnection);
            });
        }
        projectSaver->requestSave(paced);
    } catch (const std::exception& error) { // no thread could be made: the run's end saves
        logSession(LogLevel::LLERROR, "The project cannot be saved in the background: %s", error.what());
    }
}

void XalSession::waitForProjectSaves()
{
    if (projectSaver)
        projectSaver->waitUntilSaved();
}
