#ifndef ORVEX_OXPCONFIGURATIONMANAGER_H
#define ORVEX_OXPCONFIGURATIONMANAGER_H

#include "oxpconfiguration.h"

#include <map>
#include <mutex>
#include <string>

namespace Orvex {
namespace Kernel {

class OxLogger;

/// The registry of named configurations. Jobs take their configuration from it by name, so a run
/// keeps the settings that were current when it started. Safe to use from several threads.
class OxConfigurationManager {
public:
    explicit OxConfigurationManager(OxLogger* logger);
    virtual ~OxConfigurationManager();

    /// A copy of the named configuration; an unknown name registers an empty one first.
    OxConfiguration getConfiguration(std::string const& name);
    /// Stores the configuration under the name, replacing one already registered.
    void addConfiguration(std::string const& name, OxConfiguration configuration);
    /// Removes the named configuration; an unknown name is no error.
    void removeConfiguration(std::string const& name);
    /// Removes every configuration.
    void clear();
    /// Logs the number of configurations and each one's number of sections (LLINFO, "conf_man").
    void logAll();
    /// Does nothing.
    void updateCache(std::string const& name, bool flag);

private:
    OxConfigurationManager(OxConfigurationManager const&) = delete;
    OxConfigurationManager& operator=(OxConfigurationManager const&) = delete;

    std::map<std::string, OxConfiguration> configurations_;
    OxLogger* logger_;
    std::mutex mutex_;
};

} // namespace Kernel
} // namespace Orvex

#endif
