// Goal resolution: turns wanted data types (goals) and the types at hand (inputs) into the list
// of algorithms to run, in an order in which every algorithm's inputs exist before it runs.

#include "oxpalgorithmmanager.h"

#include <cstdint>
#include <set>
#include <vector>

#include "loglevel.h"
#include "oxerror.h"
#include "oxphelper.h"
#include "oxplogger.h"

namespace Orvex {
namespace Kernel {

std::list<std::string> OxAlgorithmManager::getExecutionRoadmap(std::list<std::string> const& goals,
                                                                std::list<std::string> const& inputs,
                                                                std::map<std::string, std::string> defaults)
{
    if (logger)
        logger->log("algorithm_manager", LogLevel::LLDEBUG,
                    "Algorithm manager received inputs: {%s}; goals: [%s];",
                    OxHelper::combineKeys(inputs, ';').c_str(), OxHelper::combineKeys(goals, ';').c_str());

    std::set<std::string> available(inputs.begin(), inputs.end());
    std::set<std::string> goalSet(goals.begin(), goals.end());

    if (inputs.empty() && logger)
        logger->log("algorithm_manager", LogLevel::LLWARNING, "No input provided");

    // A goal that is also an input is computed anew.
    for (std::string const& goal : goalSet)
        available.erase(goal);

    // Walked front to back while entries are appended at the back.
    std::vector<std::string> worklist(goalSet.begin(), goalSet.end());
    std::list<std::string> chosen;

    int32_t position = 0;
    int32_t largestSize = 0;
    int32_t growthPosition = 0;

    for (std::size_t index = 0; index < worklist.size(); ++index, ++position) {
        std::string const type = worklist[index];
        if (available.count(type))
            continue;

        // Recursion guard: give up when available has not grown for more than 1000 positions.
        if (static_cast<int32_t>(available.size()) > largestSize) {
            largestSize = static_cast<int32_t>(available.size());
            growthPosition = position;
        } else if (position > growthPosition + 1000) {
            printAndThrow(formatText("Can't determine execution path because of recursion (involving {%s}). "
                                     "Try setting default algorithms.",
                                     type.c_str()));
        }

        // The default wins, even an empty one; otherwise the type's default producer: the
        // program's own before a lab's alternative, whatever their names sort as.
        std::string algorithm;
        auto byDefault = defaults.find(type);
        if (byDefault != defaults.end())
            algorithm = byDefault->second;
        else
            algorithm = getDefaultProducer(type);

        if (algorithm.empty()) {
            chosen.clear();
            if (logger)
                logger->log("algorithm_manager", LogLevel::LLERROR,
                            "Execution path can't be determined: no suitable algorithm to compute goal [%s]",
                            type.c_str());
            continue;
        }

        if (algorithmFactories.find(algorithm) == algorithmFactories.end()) {
            printAndThrow(formatText("Execution path can't be determined: algorithm {%s} doesn't exist "
                                     "(specified as default for [%s])",
                                     algorithm.c_str(), type.c_str()));
        }

        // Missing inputs are resolved first; types holding "aggregate" are supplied while a
        // job runs and never hold an algorithm back.
        bool appended = false;
        auto requirements = algorithmInputs.find(algorithm);
        if (requirements != algorithmInputs.end()) {
            for (std::string const& input : requirements->second) {
                if (!available.count(input) && input.find("aggregate") == std::string::npos) {
                    worklist.push_back(input);
                    appended = true;
                }
            }
        }

        if (appended) {
            worklist.push_back(type); // comes up again once its inputs have been tried
        } else {
            chosen.push_back(algorithm);
            available.insert(type); // only this type, not the algorithm's other outputs
        }
    }

    // Each algorithm once, at the place of its first occurrence.
    std::list<std::string> result;
    std::set<std::string> seen;
    for (std::string const& name : chosen)
        if (seen.insert(name).second)
            result.push_back(name);
    return result;
}

} // namespace Kernel
} // namespace Orvex
