// The project's cache of loaded data objects: loading on demand from the data files that headers
// name, storing new objects (with their headers), replacing results, and a memory bound enforced by
// evicting the least recently accessed objects, writing out those whose data file is not current.

#include "oxpproject.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpdatafactory.h"
#include "oxplogger.h"

namespace Orvex {
namespace Kernel {

namespace {

/// Objects larger than this are written only when they leave the cache.
const long kDeferWriteSize = 10000;
/// Memory limit in megabytes (of 1,000,000 bytes) when none is configured, and the least allowed.
const int64_t kDefaultLimitMb = 500;
const int64_t kMinimumLimitMb = 150;
const int64_t kBytesPerMb = 1000000;

/// A copy of the configuration's section "core" (empty when there is none); nothing is created.
OxConfiguration::Section coreOptions(OxConfiguration const& configuration)
{
    auto const& sections = configuration.getSections();
    auto it = sections.find("core");
    return it == sections.end() ? OxConfiguration::Section() : it->second;
}

bool holdsAuto2(std::string const& id)
{
    return id.find("auto2") != std::string::npos;
}

/// The working directory the process had before the kernel first changed it.
std::string const& initialWorkingDirectory()
{
    static std::string const dir = [] {
        char buffer[PATH_MAX];
        return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
    }();
    return dir;
}

} // namespace

// ---- internals ---------------------------------------------------------------------------------

bool OxProject::enterFolder(std::string const& folder)
{
    std::string const& base = initialWorkingDirectory();
    if (folder.empty())
        return false;
    std::string target = folder;
    if (folder[0] != '/' && !base.empty())
        target = base + "/" + folder;
    return chdir(target.c_str()) == 0;
}

int64_t OxProject::nextAccessStampLocked()
{
    int64_t now = static_cast<int64_t>(std::clock());
    if (now <= lastAccessStamp)
        now = lastAccessStamp + 1;
    lastAccessStamp = now;
    return now;
}

void OxProject::noteAccessLocked(std::string const& id)
{
    int64_t stamp = nextAccessStampLocked();
    lastAccess[id] = stamp;
    accessQueue.emplace(stamp, id);
    // Hits only push; stale entries leave the queue only through eviction. Keep it proportional to
    // the cache so that a long session of hits does not grow it without bound.
    if (accessQueue.size() > 4 * cache.size() + 1024)
        rebuildAccessQueueLocked();
}

void OxProject::rebuildAccessQueueLocked()
{
    std::vector<std::pair<int64_t, std::string>> entries;
    entries.reserve(cache.size());
    for (auto const& item : cache) {
        auto stamp = lastAccess.find(item.first);
        entries.emplace_back(stamp == lastAccess.end() ? 0 : stamp->second, item.first);
    }
    accessQueue = decltype(accessQueue)(CacheItemComparator(), std::move(entries));
}

int64_t OxProject::memoryLimitLocked()
{
    int64_t megabytes = kDefaultLimitMb;
    OxConfiguration::Section options = coreOptions(configuration);
    auto it = options.find("memory_limit");
    if (it != options.end()) {
        std::istringstream in(it->second);
        int64_t value = 0;
        // A text that does not read as an integer keeps the default.
        megabytes = (in >> value) ? value : kDefaultLimitMb;
        if (megabytes == 0)
            megabytes = kDefaultLimitMb;
        if (megabytes < kMinimumLimitMb)
            megabytes = kMinimumLimitMb;
    }
    if (megabytes > INT64_MAX / kBytesPerMb)
        return INT64_MAX;
    return megabytes * kBytesPerMb;
}

std::string OxProject::properDataLocked(std::string const& familyId, std::string const& typeName,
                                        DataRole role)
{
    for (auto const& id : getSourceDataIdsLocked(familyId, role)) {
        auto it = headers.find(id);
        if (it != headers.end() && it->second && !it->second->isArchived()
            && it->second->getProperty<std::string>("type_name") == typeName)
            return id;
    }
    return std::string();
}

std::shared_ptr<OxDataWrapper<void>> OxProject::loadObject(std::shared_ptr<XalDataHeader> const& header,
                                                           OxConfiguration::Section const& options)
{
    std::string const objectId = header->getProperty<std::string>("object_id");
    std::string const typeName = header->getProperty<std::string>("type_name");
    std::shared_ptr<OxDataWrapper<void>> object;
    std::string reason;
    try {
        if (dataFactory == nullptr)
            throw OxError("No data factory");
        object = dataFactory->createDataObject(typeName);
        if (!object)
            throw OxError(formatText("Unknown type {%s}", typeName.c_str()));
        object->setLogger(logger);

        auto folder = options.find("serialize_to");
        if (folder == options.end())
            throw OxError("Configuration Exception: configuration parameter [serialize_to] for "
                          "algorithm [core] not found!");
        std::lock_guard<std::mutex> hold(serializationMutex);
        // Data files are named relative to the project folder.
        if (!enterFolder(folder->second))
            throw OxError(formatText("Cannot enter the folder [%s]", folder->second.c_str()));
        object->readSerializationInfo(header, options);
    } catch (...) {
        if (!currentErrorText(reason))
            reason = "unknown error";
        object.reset();
    }
    if (!object) {
        // A half-filled object is never handed out or cached.
        logTo(logger, "storage", LogLevel::LLWARNING, "Data object [%s] couldn't be loaded",
              objectId.c_str());
        logTo(logger, "storage", LogLevel::LLDEBUG, "Data object [%s]: %s", objectId.c_str(),
              reason.c_str());
    }
    return object;
}

bool OxProject::writeDataFileLocked(std::shared_ptr<OxDataWrapper<void>> const& object,
                                    std::shared_ptr<XalDataHeader> const& header,
                                    OxConfiguration::Section const& options)
{
    std::lock_guard<std::mutex> hold(serializationMutex);
    auto folder = options.find("serialize_to");
    if (folder == options.end() || !enterFolder(folder->second))
        return false;
    try {
        object->writeSerializationInfo(header, options, false);
        return true;
    } catch (...) {
        std::string ignored;
        currentErrorText(ignored);
        return false;
    }
}

bool OxProject::writeBackLocked(std::shared_ptr<OxDataWrapper<void>> const& object,
                                std::shared_ptr<XalDataHeader> const& oldHeader)
{
    auto newHeader = std::make_shared<XalDataHeader>();
    bool const written = writeDataFileLocked(object, newHeader, coreOptions(configuration))
                         && !newHeader->getProperty<std::string>("object_id").empty();
    if (!written) {
        // The object stays cached and its header stays as it was: the last good data file (if
        // any) remains reachable, and a later eviction tries again.
        logTo(logger, "core", LogLevel::LLERROR, "Error while saving data [%s]",
              object->getObjectId().c_str());
        return false;
    }
    oldHeader->setArchived(true);
    newHeader->setNeedsResaving(false);
    addHeader(newHeader, true);
    return true;
}

// ---- operations ------------------------------------------------------------------------------------

std::shared_ptr<OxDataWrapper<void>> OxProject::getDataWrapper(std::string const& id, bool alreadyLocked)
{
    ProjectLock lock(*this, alreadyLocked);
    noteAccessLocked(id);

    auto hit = cache.find(id);
    if (hit != cache.end()) {
        if (holdsAuto2(hit->second->getObjectId()))
            logTo(logger, "project", LogLevel::LLERROR, "auto2 in project!");
        return hit->second;
    }

    std::shared_ptr<XalDataHeader> header = getHeader(id, true);
    if (!header)
        return nullptr;
    if (header->getProperty<std::string>("object_id") != id)
        logTo(logger, "project", LogLevel::LLERROR,
              "Header id is not equal to retrieval id. Should never happen");

    if (header->getProperty<std::string>("value").empty()) {
        if (header->isArchived()) {
            setData(nullptr, true);
        } else {
            std::cout << "weird state in " << id << std::endl;
        }
        return nullptr;
    }

    std::shared_ptr<OxDataWrapper<void>> object = loadObject(header, coreOptions(configuration));
    if (!object)
        return nullptr;
    if (holdsAuto2(object->getObjectId())) {
        logTo(logger, "project", LogLevel::LLERROR, "auto2 in project after deserialization");
        return nullptr;
    }
    setData(object, true);
    return object;
}

std::shared_ptr<OxDataWrapper<void>> OxProject::createDataFromHeader(std::shared_ptr<XalDataHeader> header)
{
    if (!header || header->properties.empty())
        return nullptr;
    // Loading marks the header (needs resaving) and the header may be the project's own: hold the
    // project mutex across it, as getDataWrapper does (project mutex, then serialization mutex).
    ProjectLock lock(*this, holdsProjectMutex());
    if (cache.count(header->getProperty<std::string>("object_id")))
        printAndThrow("throw in create data from header");
    return loadObject(header, coreOptions(configuration));
}

void OxProject::setData(std::shared_ptr<OxDataWrapper<void>> object, bool alreadyLocked)
{
    unsaved = true;
    if (!object)
        return;
    ProjectLock lock(*this, alreadyLocked);

    // Without a serialization folder nothing can be stored (the configuration's error passes).
    configuration.getParameter<std::string>("core", "serialize_to");
    OxConfiguration::Section options = coreOptions(configuration);
    std::string const id = object->getObjectId();

    auto known = headers.find(id);
    if (known == headers.end() || !known->second) {
        auto header = std::make_shared<XalDataHeader>();
        bool defer = object->getMemorySize() > kDeferWriteSize;
        if (!defer && !writeDataFileLocked(object, header, options)) {
            // Keep the object and write it when it leaves the cache.
            logTo(logger, "core", LogLevel::LLERROR, "Error while saving data [%s]", id.c_str());
            header = std::make_shared<XalDataHeader>();
            defer = true;
        }
        if (defer)
            object->writeSerializationInfo(header, options, true);
        addHeader(header, true);
    }

    auto previous = cache.find(id);
    if (previous != cache.end())
        memoryUsed -= previous->second->getMemorySize();
    cache[id] = object;
    noteAccessLocked(id);
    memoryUsed += object->getMemorySize();

    checkCache(memoryLimitLocked(), true);
}

void OxProject::setResult(std::string const& /*ticket*/, std::shared_ptr<OxDataWrapper<void>> object)
{
    if (!object)
        return;
    ProjectLock lock(*this, false);
    // setData needs the serialization folder: without one, fail before anything is archived, so
    // that the family keeps its current datum.
    configuration.getParameter<std::string>("core", "serialize_to");
    DataRole const role = object->getDataRole();
    std::string const type = object->getTypeName();
    std::string const family = object->getSourceId();
    std::string const id = object->getObjectId();
    if (familyIds.count(family) != 0 && families.count(family) == 0) {
        // The test image was removed while a job on it still ran: its late result must neither
        // bring the family back nor stand as current data when the image is imported again.
        logTo(logger, "project", LogLevel::LLWARNING, "Result [%s] is dropped: its family [%s] was removed",
              id.c_str(), family.c_str());
        return;
    }

    bool alreadyCurrent = false;
    auto supersede = [&](DataRole r) {
        std::string current = properDataLocked(family, type, r);
        if (current.empty())
            return;
        if (current == id)
            alreadyCurrent = true;
        else
            removeHeader(current, true);
    };
    supersede(role);
    if (role != dr_preview)
        supersede(dr_preview);
    if (alreadyCurrent)
        return;
    setData(object, true);
}

void OxProject::checkCache(int64_t limit, bool alreadyLocked)
{
    ProjectLock lock(*this, alreadyLocked);
    // Objects whose write-back failed in this call: kept, and not tried again until the next call.
    std::set<std::string> failed;
    std::vector<std::pair<int64_t, std::string>> keptEntries;
    bool rebuilt = false;

    while (memoryUsed > limit && cache.size() > failed.size()) {
        if (accessQueue.empty()) {
            if (rebuilt)
                break;
            rebuildAccessQueueLocked();
            rebuilt = true;
            continue;
        }
        std::pair<int64_t, std::string> entry = accessQueue.top();
        accessQueue.pop();
        if (lastAccess[entry.second] != entry.first)
            continue; // superseded by a later access
        auto it = cache.find(entry.second);
        if (it == cache.end())
            continue;
        if (failed.count(entry.second)) {
            keptEntries.push_back(entry);
            continue;
        }
        std::shared_ptr<OxDataWrapper<void>> object = it->second;

        auto h = headers.find(entry.second);
        std::shared_ptr<XalDataHeader> header = h == headers.end() ? nullptr : h->second;
        // No header any more (dropped by rejectChanges): nothing to save it under.
        bool save = header && !header->isArchived() && object->getDataRole() != dr_preview
                    && header->needsResaving();
        if (save && !writeBackLocked(object, header)) {
            failed.insert(entry.second);
            keptEntries.push_back(entry);
            continue;
        }
        memoryUsed -= object->getMemorySize();
        cache.erase(it);
    }
    for (auto& entry : keptEntries)
        accessQueue.push(std::move(entry));
    if (cache.empty())
        memoryUsed = 0; // sizes may have changed while cached: an empty cache holds nothing
}

void OxProject::clearCaches()
{
    ProjectLock lock(*this, false);
    checkCache(-1, true);
    // Objects that could not be written are still cached: they stay unsaved.
    if (cache.empty())
        unsaved = false;
}

int64_t OxProject::getMemoryUsage()
{
    ProjectLock lock(*this, false);
    return memoryUsed;
}

} // namespace Kernel
} // namespace Orvex
