/*
 * Holds a task's configuration in members: the project location, the input types, the goal types
 * and the default algorithm per type. write copies the members into "core" and "algorithm_manager"
 * parameters of the base configuration before saving them. read parses those parameters back into
 * the members. Location, inputs and goals are replaced, default algorithms are added to, and
 * reinterpretations are left untouched.
 */
#include "oxptask.h"

#include "oxphelper.h"

namespace Orvex {
namespace Kernel {

OxTask::OxTask(OxLogger* logger)
    : logger_(logger), executionRoadMap_(nullptr, nullptr), clearRoadMapSteps_(nullptr)
{
}

OxTask::~OxTask() = default;

void OxTask::clear()
{
    OxConfiguration::clear();
    availableInputs_.clear();
    deserializeTypes_.clear();
    goals_.clear();
    defaultAlgorithms_.clear();
    reinterpretations_.clear();
    // The road map steps are cleared only when both a road map and a clearing function were
    // supplied.
    if (executionRoadMap_ && clearRoadMapSteps_ != nullptr)
        clearRoadMapSteps_(*executionRoadMap_);
}

void OxTask::write(std::string const& path)
{
    setParameter<std::string>("core", "deserialize_from", projectLocation_);
    setParameter<std::string>("core", "deserialize_type", OxHelper::combineKeys(availableInputs_, ';'));
    setParameter<std::string>("core", "compute_types", OxHelper::combineKeys(goals_, ';'));
    // The image format is always written as "jpg", whatever was read before.
    setParameter<char[4]>("core", "serialize_image_format", "jpg");
    setParameter<std::string>("core", "serialize_to", projectLocation_);
    for (auto const& entry : defaultAlgorithms_)
        setParameter<std::string>("algorithm_manager", "default:" + entry.first, entry.second);
    OxConfiguration::write(path, logger_);
}

void OxTask::read(std::string const& path)
{
    OxConfiguration::read(path, logger_);
    projectLocation_ = getParameter<std::string>("core", "deserialize_from");
    availableInputs_ = OxHelper::listToSet(
        OxHelper::splitKeys(getParameter<std::string>("core", "deserialize_type").c_str(), ';'));
    goals_ = OxHelper::listToSet(
        OxHelper::splitKeys(getParameter<std::string>("core", "compute_types").c_str(), ';'));
    std::string const prefix = "default:";
    // Each "default:<type>" key gives one entry under <type>. The map is not cleared first, so
    // entries for other types stay.
    for (std::string const& key : getPropertiesPrefixed("algorithm_manager", prefix))
        defaultAlgorithms_[key.substr(prefix.size())] = getParameter<std::string>("algorithm_manager", key);
}

void OxTask::reinterpretType(std::string const& type, std::string const& newType)
{
    // A second call for the same type replaces the earlier mapping.
    reinterpretations_[type] = newType;
}

} // namespace Kernel
} // namespace Orvex
