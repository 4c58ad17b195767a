// Execution roadmaps and their steps.

#include "executionroadmap.h"

#include <cstdio>

#include "oxerror.h"
#include "oxpalgorithmmanager.h"
#include "oxpdatawrapper.h"
#include "oxpproject.h"
#include "oxpserializationinfo.h"

namespace Orvex {
namespace Kernel {

// ---------------------------------------------------------------------------------------------
// ExecutionStep

ExecutionStep::ExecutionStep(std::string const& operatorId)
    : operatorId(operatorId), saveResult(true), transformType()
{
}

ExecutionStep::ExecutionStep(std::string const& operatorId, std::string const& transformType, bool saveResult)
    : operatorId(operatorId), saveResult(saveResult), transformType(transformType)
{
}

std::string ExecutionStep::getOperatorId() const
{
    return operatorId;
}

std::string ExecutionStep::getTransformType() const
{
    return transformType;
}

bool ExecutionStep::isTransform() const
{
    return !transformType.empty();
}

bool ExecutionStep::isSaveResult() const
{
    return saveResult;
}

void ExecutionStep::debug() const
{
    std::printf("step: |%s| |%s|\n", operatorId.c_str(), transformType.c_str());
}

void ExecutionStep::leaveOutput(std::string const& type)
{
    leftOutputs.insert(type);
}

bool ExecutionStep::keepsOutput(std::string const& type) const
{
    return leftOutputs.count(type) == 0;
}

// ---------------------------------------------------------------------------------------------
// OxExecutionRoadMap

OxExecutionRoadMap::OxExecutionRoadMap()
    : steps(), dontSaveFlag(false), dataRole(dr_prod), project(nullptr), ticket(), algorithmManager(nullptr),
      inputTypes(), scope()
{
}

void OxExecutionRoadMap::setAlgorithmManager(OxAlgorithmManager* manager)
{
    algorithmManager = manager;
}

OxAlgorithmManager* OxExecutionRoadMap::getAlgorithmManager() const
{
    return algorithmManager;
}

void OxExecutionRoadMap::setProject(OxProject* project)
{
    this->project = project;
}

OxProject* OxExecutionRoadMap::getProject() const
{
    return project;
}

void OxExecutionRoadMap::setDataRole(DataRole role)
{
    dataRole = role;
}

DataRole OxExecutionRoadMap::getDataRole() const
{
    return dataRole;
}

void OxExecutionRoadMap::setDontSave(bool flag)
{
    dontSaveFlag = flag;
}

bool OxExecutionRoadMap::dontSave() const
{
    return dontSaveFlag;
}

void OxExecutionRoadMap::setTicket(std::string const& ticket)
{
    this->ticket = ticket;
}

std::string OxExecutionRoadMap::getTicket() const
{
    return ticket;
}

bool OxExecutionRoadMap::isTicketAssigned() const
{
    return !ticket.empty();
}

void OxExecutionRoadMap::setScope(std::string const& scope)
{
    this->scope = scope;
}

std::string OxExecutionRoadMap::getScope() const
{
    return scope;
}

void OxExecutionRoadMap::setScopeAll()
{
    scope = "query=all";
}

// Family ids are image paths and may hold the scope separators (',' in a folder name, say); the
// project's builders escape those, and leave every other id exactly as it is, so that
// "family=" + ids joined by ',' still reads back as the same families.

void OxExecutionRoadMap::setScopeFamily(std::string const& familyId)
{
    scope = OxProject::makeScopeFamilies(std::list<std::string>(1, familyId));
}

void OxExecutionRoadMap::setScopeFamilies(std::list<std::string> const& familyIds)
{
    scope = OxProject::makeScopeFamilies(familyIds);
}

void OxExecutionRoadMap::setScopeData(std::string const& dataId)
{
    scope = OxProject::makeScopeData(dataId);
}

void OxExecutionRoadMap::compute(std::list<std::string> const& goals, std::map<std::string, std::string> defaults)
{
    if (!algorithmManager)
        printAndThrow("Algorithm manager not set");
    if (inputTypes.empty())
        sampleInputTypes();
    // Resolve first, append afterwards: a failure leaves the steps as they were.
    std::list<std::string> algorithms = algorithmManager->getExecutionRoadmap(goals, inputTypes, defaults);
    for (std::string const& name : algorithms) {
        ExecutionStep step(name);
        // An algorithm that runs for one type also makes its other outputs; of a type that
        // another algorithm is chosen to compute (by the defaults, else as the type's default
        // producer) it leaves its value unstored, whether or not that type is a goal here: the
        // value shown and exported is always the chosen producer's.
        for (std::string const& type : algorithmManager->getAlgorithmOutputs(name)) {
            auto chosen = defaults.find(type);
            std::string const producer = chosen != defaults.end() && !chosen->second.empty()
                                             ? chosen->second
                                             : algorithmManager->getDefaultProducer(type);
            if (!producer.empty() && producer != name)
                step.leaveOutput(type);
        }
        steps.push_back(step);
    }
}

void OxExecutionRoadMap::compute(std::string const& goal, std::map<std::string, std::string> defaults)
{
    compute(std::list<std::string>(1, goal), std::move(defaults));
}

void OxExecutionRoadMap::sampleInputTypes()
{
    if (!project)
        printAndThrow("Project not set");

    // Only the first family of the scope is sampled; a scope without families leaves the input
    // types as they are.
    std::list<std::string> families = project->getFamilyIdsInScope(scope);
    if (families.empty())
        return;
    std::list<std::string> ids = project->getSourceDataIds(families.front(), dr_prod);

    for (std::string const& id : ids) {
        bool counts = false;
        if (auto header = project->getHeader(id, false)) {
            XalObjectMetadata metadata = header->getMetadata();
            counts = metadata.containsTag("input");
        } else if (auto object = project->getDataWrapper(id, false)) {
            // Asked on a copy: the cached object may be in use by a job thread.
            XalObjectMetadata metadata = object->getMetadata();
            counts = metadata.containsTag("input");
        }
        if (counts)
            inputTypes.push_back(project->getTypeName(id));
    }
}

void OxExecutionRoadMap::transformType(std::string const& operatorId, std::string dataType, bool saveResult)
{
    steps.push_back(ExecutionStep(operatorId, dataType, saveResult));
}

void OxExecutionRoadMap::transformData(std::string const& operatorId, std::string const& dataId, bool saveResult)
{
    // Without a project or a header there is no type to apply the transform to: no step.
    if (!project)
        return;
    auto header = project->getHeader(dataId, false);
    if (!header)
        return;
    // Read without the reference getter, which would insert into a header the project shares.
    steps.push_back(ExecutionStep(operatorId, header->getProperty<std::string>("type_name"), saveResult));
}

std::list<ExecutionStep> const& OxExecutionRoadMap::getSteps() const
{
    return steps;
}

std::list<ExecutionStep>& OxExecutionRoadMap::getSteps()
{
    return steps;
}

void OxExecutionRoadMap::clearSteps()
{
    steps.clear();
}

std::list<std::string> const& OxExecutionRoadMap::getInputTypes() const
{
    return inputTypes;
}

void OxExecutionRoadMap::setInputTypes(std::list<std::string> const& types)
{
    inputTypes = types;
}

void OxExecutionRoadMap::debug() const
{
    std::printf("Roadmap with scope %s\n", scope.c_str());
    for (ExecutionStep const& step : steps)
        step.debug();
}

} // namespace Kernel
} // namespace Orvex
