// The task's roadmap. Kept apart from oxptask.cpp so that the task (a configuration with typed
// fields) builds and links without the roadmap unit and what it depends on.
#include "oxptask.h"

#include "executionroadmap.h"

namespace Orvex {
namespace Kernel {

namespace {

void deleteRoadMap(OxExecutionRoadMap* roadmap)
{
    delete roadmap;
}

void clearRoadMapSteps(OxExecutionRoadMap& roadmap)
{
    roadmap.clearSteps();
}

} // namespace

OxExecutionRoadMap& OxTask::getExecutionRoadMap()
{
    if (!executionRoadMap_) {
        executionRoadMap_ = std::unique_ptr<OxExecutionRoadMap, void (*)(OxExecutionRoadMap*)>(
            new OxExecutionRoadMap(), &deleteRoadMap);
        clearRoadMapSteps_ = &clearRoadMapSteps;
    }
    return *executionRoadMap_;
}

} // namespace Kernel
} // namespace Orvex
