#ifndef ORVEX_OXPTASK_H
#define ORVEX_OXPTASK_H

#include "oxpconfiguration.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Orvex {
namespace Kernel {

class OxLogger;
class OxExecutionRoadMap;

/// A configuration that also holds a processing task in typed form (project location, input
/// types, goal types, default algorithm per type) and maps it to and from the task file's keys:
///   core/deserialize_from, core/deserialize_type, core/compute_types,
///   core/serialize_image_format ("jpg", written only), core/serialize_to (written only),
///   algorithm_manager/"default:"<type>.
class OxTask : public OxConfiguration {
public:
    explicit OxTask(OxLogger* logger);
    ~OxTask() override;

    /// Empties the sections, the type sets, the default algorithms, the reinterpretations and the
    /// roadmap's steps; the project location stays.
    void clear() override;

    using OxConfiguration::read;
    using OxConfiguration::write;
    /// Merges the task file into the sections, then takes the task's fields from them. A missing
    /// core key throws the Configuration Exception text (the steps before it have taken effect).
    virtual void read(std::string const& path);
    /// Stores the task's fields into the sections and writes the whole configuration.
    virtual void write(std::string const& path);

    /// Records that `type` is to be taken as `newType`.
    void reinterpretType(std::string const& type, std::string const& newType);

    std::set<std::string>& getAvailableInputs() { return availableInputs_; }
    std::set<std::string>& getDeserializeTypes() { return deserializeTypes_; }
    std::string& getProjectLocation() { return projectLocation_; }
    void setProjectLocation(std::string const& location) { projectLocation_ = location; }
    std::set<std::string>& getGoals() { return goals_; }
    std::map<std::string, std::string>& getDefaultAlgorithms() { return defaultAlgorithms_; }
    std::map<std::string, std::string> const& getReinterpretations() const { return reinterpretations_; }
    /// The roadmap held for the task (created empty on first use).
    OxExecutionRoadMap& getExecutionRoadMap();

private:
    OxTask(OxTask const&) = delete;
    OxTask& operator=(OxTask const&) = delete;

    OxLogger* logger_;
    std::set<std::string> availableInputs_;
    std::set<std::string> deserializeTypes_;
    std::string projectLocation_;
    std::set<std::string> goals_;
    std::map<std::string, std::string> defaultAlgorithms_;
    // The roadmap is made where the roadmap unit is linked (getExecutionRoadMap); the deleter and
    // the step-clearing routine come with it, so the task itself does not depend on that unit.
    std::unique_ptr<OxExecutionRoadMap, void (*)(OxExecutionRoadMap*)> executionRoadMap_;
    void (*clearRoadMapSteps_)(OxExecutionRoadMap&);
    std::map<std::string, std::string> reinterpretations_;
};

} // namespace Kernel
} // namespace Orvex

#endif
