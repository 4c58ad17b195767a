#ifndef ORVEX_EXECUTIONROADMAP_H
#define ORVEX_EXECUTIONROADMAP_H

// An execution roadmap: the ordered steps of one computation, the scope (which families it runs
// on), the data role of what it produces and the ticket under which the processing core tracks
// it. Roadmaps are values: a copy copies the steps, the input types and the strings, and shares
// the (not owned) project and algorithm manager pointers.

#include <list>
#include <map>
#include <set>
#include <string>

#include "oxpserializationinfo.h" // DataRole

namespace Orvex {
namespace Kernel {

class OxProject;
class OxAlgorithmManager;

/// One step of a roadmap: an algorithm (empty transform type) or a transform applied to the
/// family's object of the transform type.
class ExecutionStep {
public:
    /// Algorithm step: empty transform type, save result true.
    explicit ExecutionStep(std::string const& operatorId);
    ExecutionStep(std::string const& operatorId, std::string const& transformType, bool saveResult);

    std::string getOperatorId() const;
    std::string getTransformType() const;
    /// True exactly when the transform type is not empty.
    bool isTransform() const;
    bool isSaveResult() const;
    /// Prints "step: |<operator id>| |<transform type>|" to standard output.
    void debug() const;

    /// An output type the step's algorithm makes that another algorithm is chosen to compute: the
    /// job leaves this step's value of it unstored, so that the chosen producer's value is the
    /// one shown and exported.
    void leaveOutput(std::string const& type);
    /// False for an output type left to another producer; true otherwise.
    bool keepsOutput(std::string const& type) const;

private:
    std::string operatorId;
    bool saveResult;
    std::string transformType;
    std::set<std::string> leftOutputs;
};

class OxExecutionRoadMap {
public:
    /// No steps, empty scope and ticket, role dr_prod, dontSave false, no project or manager.
    OxExecutionRoadMap();

    void setAlgorithmManager(OxAlgorithmManager* manager);
    OxAlgorithmManager* getAlgorithmManager() const;
    void setProject(OxProject* project);
    OxProject* getProject() const;

    void setDataRole(Orvex::DataRole role);
    Orvex::DataRole getDataRole() const;
    void setDontSave(bool flag);
    bool dontSave() const;

    void setTicket(std::string const& ticket);
    std::string getTicket() const;
    bool isTicketAssigned() const;

    /// Scope strings: "query=all", "family=<id>[,<id>...]" or "data=<id>". The family and data
    /// setters escape separator characters inside ids (OxProject::escapeScopeId), so an image
    /// path holding ',' stays one family; ids without them appear unchanged.
    void setScope(std::string const& scope);
    std::string getScope() const;
    void setScopeAll();
    void setScopeFamily(std::string const& familyId);
    void setScopeFamilies(std::list<std::string> const& familyIds);
    void setScopeData(std::string const& dataId);

    /// Appends one algorithm step per algorithm that goal resolution returns for `goals`.
    /// Samples the input types from the project first when none are set. Throws OxError
    /// ("Algorithm manager not set", "Project not set" or goal resolution's text); the steps
    /// are unchanged when it throws.
    void compute(std::list<std::string> const& goals, std::map<std::string, std::string> defaults);
    void compute(std::string const& goal, std::map<std::string, std::string> defaults);
    /// Fills the input types with the types of the "input"-tagged data of the first family in
    /// scope (not de-duplicated). Throws OxError "Project not set" without a project.
    void sampleInputTypes();

    /// Appends the transform step (operatorId, dataType, saveResult).
    void transformType(std::string const& operatorId, std::string dataType, bool saveResult);
    /// Appends the transform step (operatorId, type name of dataId's header, saveResult).
    /// Without a project, or when the project has no header for dataId, no step is appended.
    void transformData(std::string const& operatorId, std::string const& dataId, bool saveResult);

    /// The steps in run order (the processing core and the interface walk them).
    std::list<ExecutionStep> const& getSteps() const;
    std::list<ExecutionStep>& getSteps();
    /// Removes every step; the other members stay.
    void clearSteps();

    /// Data types available before the first step, handed to goal resolution.
    std::list<std::string> const& getInputTypes() const;
    void setInputTypes(std::list<std::string> const& types);

    /// Prints "Roadmap with scope <scope>" and then every step's debug line.
    void debug() const;

private:
    std::list<ExecutionStep> steps;
    bool dontSaveFlag;
    Orvex::DataRole dataRole;
    OxProject* project;
    std::string ticket;
    OxAlgorithmManager* algorithmManager;
    std::list<std::string> inputTypes;
    std::string scope;
};

} // namespace Kernel
} // namespace Orvex

#endif
