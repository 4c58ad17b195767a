// The current roadmap, the runs on all images and on the held test images, and the progress
// reports of the monitor thread: busy state, progress signals, saving and reloading the pages.

#include <cstdlib>
#include <exception>

#include "executionroadmap.h"
#include "oxerror.h"
#include "oxpproject.h"
#include "xalfeaturetreenode.h"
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
    try {
        roadmap->compute(targets, defaults);
    } catch (...) {
        std::string text;
        if (Orvex::currentErrorText(text))
            logSession(LogLevel::LLERROR, "Roadmap error %s", text.c_str());
        else
            logSession(LogLevel::LLERROR, "Weird roadmap error");
    }
    emit roadmapUpdated();
}

bool XalSession::startRun(OxExecutionRoadMap& plan)
{
    try {
        runtime->registerRoadmap(&plan);
        if (runtime->computeOutput(plan))
            return true;
        logSession(LogLevel::LLERROR, "The run could not be started: %s", runtime->getLastError().c_str());
    } catch (...) {
        std::string text = "unknown error";
        Orvex::currentErrorText(text);
        logSession(LogLevel::LLERROR, "The run could not be started: %s", text.c_str());
    }
    return false;
}

std::string XalSession::computeOutput(OxExecutionRoadMap* plan)
{
    if (!runtime || !plan)
        return std::string();
    const std::string ticket = runtime->registerRoadmap(plan);
    if (!runtime->computeOutput(*plan))
        logSession(LogLevel::LLERROR, "The run could not be started: %s", runtime->getLastError().c_str());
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
        return nullptr;
    }
    return getRoadmap();
}

void XalSession::handleRunStopComputation()
{
    if (!getProject())
        return;
    if (OxExecutionRoadMap* plan = roadmapToRun())
        startRun(*plan);
}

void XalSession::handleRunStopSubsetComputation()
{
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
        return;
    }
    OxExecutionRoadMap copy(*plan); // the session's roadmap keeps its scope and ticket
    copy.setScopeFamilies(families);
    startRun(copy);
}

void XalSession::handleComputationStatusChanged(int percent, int secondsLeft)
{
    const bool wasBusy = busy;
    busy = percent != 1000;
    emit computationStatusChange(busy, percent, secondsLeft);
    if (busy != wasBusy)
        emit busyStatusChanged(busy, secondsLeft);
    if (getProject() && percent > 0) {
        saveProjectChanges();
        // The pages reload every tenth of the run, and always when it ends.
        const bool runEnded = wasBusy && !busy;
        if (std::abs(percent - lastPercent) > 100 || runEnded)
            emit projectLoaded(false);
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

void XalSession::saveProjectChanges()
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
        projectSaver->requestSave();
    } catch (const std::exception& error) { // no thread could be made: the run's end saves
        logSession(LogLevel::LLERROR, "The project cannot be saved in the background: %s", error.what());
    }
}

void XalSession::waitForProjectSaves()
{
    if (projectSaver)
        projectSaver->waitUntilSaved();
}
