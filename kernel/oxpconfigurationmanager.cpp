/*
 * Holds named OxConfiguration values in a map guarded by one mutex, and each call holds the lock
 * only for its own map access. Configurations go in and come out by value, so a caller never holds
 * a reference into the stored map and later changes on either side stay separate.
 */
#include "oxpconfigurationmanager.h"

#include "oxplogger.h"

#include <utility>
#include <vector>

namespace Orvex {
namespace Kernel {

OxConfigurationManager::OxConfigurationManager(OxLogger* logger) : logger_(logger) {}

OxConfigurationManager::~OxConfigurationManager() = default;

OxConfiguration OxConfigurationManager::getConfiguration(std::string const& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] registers an empty configuration under an unknown name before it is copied out.
    return configurations_[name];
}

void OxConfigurationManager::addConfiguration(std::string const& name, OxConfiguration configuration)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The value parameter is moved into the map, so the stored object is the caller's copy.
    configurations_[name] = std::move(configuration);
}

void OxConfigurationManager::removeConfiguration(std::string const& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    configurations_.erase(name);
}

void OxConfigurationManager::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    configurations_.clear();
}

void OxConfigurationManager::logAll()
{
    // Take the figures under the lock and log after releasing it: a log subscriber may call back.
    std::vector<std::pair<std::string, std::size_t>> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto const& entry : configurations_)
            entries.emplace_back(entry.first, entry.second.size());
    }
    if (logger_ == nullptr)
        return;
    logger_->log("conf_man", LogLevel::LLINFO, "Config man contains {%d} smthng", static_cast<int>(entries.size()));
    for (auto const& entry : entries)
        logger_->log("conf_man", LogLevel::LLINFO, "Config [%s] containing {%d} pairs", entry.first.c_str(),
                     static_cast<int>(entry.second));
}

void OxConfigurationManager::updateCache(std::string const& /*name*/, bool /*flag*/) {}

} // namespace Kernel
} // namespace Orvex
