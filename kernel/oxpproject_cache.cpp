// The project's cache of loaded data objects: loading on demand from the data files that headers
// name, storing new objects (with their headers), replacing results, and a memory bound enforced by
// evicting the least recently accessed objects, writing out those whose data file is not current.

#include "oxpproject.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpdatafactory.h"
#include "oxplogger.h"
#include "oxpmemory.h"
#include "oxpprocessingcore.h"

namespace Orvex {
namespace Kernel {

namespace {

/// Objects larger than this are written only when they leave the cache.
const long kDeferWriteSize = 10000;
/// Memory limit in megabytes (of 1,000,000 bytes) when none is configured, and the least allowed.
const int64_t kDefaultLimitMb = 500;
const int64_t kMinimumLimitMb = 150;
const int64_t kBytesPerMb = 1000000;
/// Emptying the cache gives memory back to the system when it released at least this much.
const int64_t kReleaseWorthMb = 16;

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

/// The serialization folder as a path: a relative folder is taken against the working directory
/// the process had before the kernel first changed it. Empty for an empty folder.
std::string folderPath(std::string const& folder)
{
    std::string const& base = initialWorkingDirectory();
    if (folder.empty() || folder[0] == '/' || base.empty())
        return folder;
    return base + "/" + folder;
}

/// True when `path` names the process's working directory.
bool isWorkingDirectory(std::string const& path)
{
    struct stat here, there;
    return stat(".", &here) == 0 && stat(path.c_str(), &there) == 0 && here.st_dev == there.st_dev
           && here.st_ino == there.st_ino;
}

/// Runs `work` with the serialization folder as the working directory (data files are named
/// relative to it). Readers and writers hold `mutex` shared, so that they run side by side;
/// changing into the folder takes it exclusively, for the change only. False, with `work` not
/// run, when the folder cannot be entered.
template <typename Work>
bool inFolder(std::shared_mutex& mutex, std::string const& folder, Work&& work)
{
    std::string const target = folderPath(folder);
    if (target.empty())
        return false;
    for (int attempt = 0;; ++attempt) {
        {
            std::shared_lock<std::shared_mutex> shared(mutex);
            if (isWorkingDirectory(target)) {
                work();
                return true;
            }
        }
        std::unique_lock<std::shared_mutex> exclusive(mutex);
        if (!isWorkingDirectory(target) && chdir(target.c_str()) != 0)
            return false;
        if (attempt > 0) {
            // The directory changed again in between (another project's folder): work now.
            work();
            return true;
        }
    }
}

} // namespace

// ---- internals ---------------------------------------------------------------------------------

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
        // Data files are named relative to the project folder.
        if (!inFolder(serializationMutex, folder->second,
                      [&] { object->readSerializationInfo(header, options); }))
            throw OxError(formatText("Cannot enter the folder [%s]", folder->second.c_str()));
    } catch (...) {
        if (!currentErrorText(reason))
            reason = "unknown error";
        object.reset();
    }
    if (!object) {
        // A half-filled object is never handed out or cached.
        logTo(logger, "storage", LogLevel::LLWARNING, "Data object [%s] couldn't be loaded",
              objectId.c_str());
        // The reason names the file and what is wrong with it: the user must be able to tell.
        logTo(logger, "storage", LogLevel::LLERROR, "Data object [%s]: %s", objectId.c_str(),
              reason.c_str());
    }
    std::lock_guard<std::mutex> errors(loadErrorMutex);
    if (object)
        loadErrors.erase(objectId);
    else
        loadErrors[objectId] = reason;
    return object;
}

std::string OxProject::getLoadError(std::string const& id)
{
    std::lock_guard<std::mutex> errors(loadErrorMutex);
    auto it = loadErrors.find(id);
    return it == loadErrors.end() ? std::string() : it->second;
}

bool OxProject::writeDataFile(std::shared_ptr<OxDataWrapper<void>> const& object,
                              std::shared_ptr<XalDataHeader> const& header,
                              OxConfiguration::Section const& options, std::string* reason)
{
    auto folder = options.find("serialize_to");
    if (folder == options.end()) {
        if (reason)
            *reason = "no project folder is set";
        return false;
    }
    bool written = false;
    std::string why;
    bool const entered = inFolder(serializationMutex, folder->second, [&] {
        try {
            // The files the object writes go on the project folder's record, as its datum's.
            OwnFiles::Scope scope(*ownFileRecord, object->getObjectId(), isWorkingDirectory(ownFileRecord->folder()));
            object->writeSerializationInfo(header, options, false);
            written = true;
        } catch (...) {
            if (!currentErrorText(why))
                why = "unknown error";
        }
    });
    if (!entered)
        why = formatText("Cannot enter the folder [%s]", folder->second.c_str());
    if (reason)
        *reason = why;
    return entered && written;
}

void OxProject::writeEvicted(bool everyone)
{
    std::thread::id const self = std::this_thread::get_id();
    try {
        for (;;) {
            std::string id;
            std::shared_ptr<OxDataWrapper<void>> object;
            OxConfiguration::Section options;
            {
                ProjectLock lock(*this, false);
                auto it = std::find_if(pendingWrites.begin(), pendingWrites.end(), [&](auto const& p) {
                    return !p.second.claimed && (everyone || p.second.writer == self);
                });
                if (it == pendingWrites.end())
                    return;
                it->second.claimed = true;
                id = it->first;
                object = it->second.object;
                options = coreOptions(configuration);
            }
            std::shared_ptr<XalDataHeader> newHeader;
            bool written = false;
            std::string reason;
            try {
                newHeader = std::make_shared<XalDataHeader>();
                written = writeDataFile(object, newHeader, options, &reason) && !newHeader->getObjectId().empty();
            } catch (...) {
                if (!currentErrorText(reason))
                    reason = "unknown error";
            }
            if (!written && reason.empty())
                reason = "the data object wrote no header";
            // Filed whatever happened, so that nobody waits for it (finishWriteLocked takes the
            // entry out before it does anything that can fail).
            ProjectLock lock(*this, false);
            finishWriteLocked(id, written, newHeader, reason);
            lock.unlock();
            // `object` may hold the last reference: the payload is released here, unlocked.
        }
    } catch (...) {
        std::string ignored;
        currentErrorText(ignored);
    }
}

void OxProject::noteWriteFailureLocked(std::string const& id, std::string const& reason)
{
    logTo(logger, "core", LogLevel::LLERROR, "Error while saving data [%s]", id.c_str());
    logTo(logger, "core", LogLevel::LLERROR, "Data [%s]: %s", id.c_str(), reason.c_str());
    writeFailures[id] = reason;
}

void OxProject::finishWriteLocked(std::string const& id, bool written,
                                  std::shared_ptr<XalDataHeader> const& newHeader, std::string const& reason)
{
    auto pending = pendingWrites.find(id);
    if (pending == pendingWrites.end())
        return;
    PendingWrite job = std::move(pending->second);
    pendingWrites.erase(pending);
    pendingWriteCount = pendingWrites.size();
    writeFiled.notify_all();

    auto current = headers.find(id);
    // The header may have been dropped (rejectChanges) or replaced meanwhile: then nothing is
    // filed, as if that had happened after the write.
    bool const stillFiled = current != headers.end() && current->second == job.header;
    if (!written) {
        noteWriteFailureLocked(id, reason);
        // Kept under its old header (the last good data file, if any, stays reachable) for a
        // later eviction to try again; archived or dropped data need no file.
        if (stillFiled && !job.header->isArchived() && cache.count(id) == 0) {
            cache[id] = job.object;
            noteAccessLocked(id);
            memoryUsed += job.object->getMemorySize();
        }
        return;
    }
    writeFailures.erase(id);
    if (!stillFiled)
        return;
    // An object loaded from its data file does not know what it was made from (its history's
    // inputs are not read back); the header it leaves keeps telling it.
    std::string const inputs = kHistoryInputsPrefix;
    for (auto p = job.header->properties.lower_bound(inputs);
         p != job.header->properties.end() && p->first.compare(0, inputs.size(), inputs) == 0; ++p)
        newHeader->properties.insert(*p);
    // Nor does it know the size and time its imported file had (by which a change is noticed).
    for (char const* key : {"file_size", "file_modified", "file_digest"}) {
        auto recorded = job.header->properties.find(key);
        if (recorded != job.header->properties.end())
            newHeader->properties.insert(*recorded);
    }
    bool const archivedMeanwhile = job.header->isArchived();
    job.header->setArchived(true);
    newHeader->setNeedsResaving(false);
    if (!archivedMeanwhile) {
        addHeader(newHeader, true);
        return;
    }
    // Archived (and taken out of its family) while it was being written: the new header takes
    // its place as it stands, archived, without entering the family again.
    newHeader->setArchived(true);
    newHeader->setModified(true);
    current->second = newHeader;
    unsaved = true;
}

void OxProject::writeAllEvicted()
{
    int helpers = 0;
    {
        ProjectLock lock(*this, false);
        // As many writers as the core runs jobs (it logged the bounds when it set its pool up).
        const int pool = OxProcessingCore::poolSizeFrom(configuration, nullptr);
        int waiting = static_cast<int>(std::count_if(pendingWrites.begin(), pendingWrites.end(),
                                                     [](auto const& p) { return !p.second.claimed; }));
        helpers = std::min(pool, waiting) - 1;
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < helpers; ++i) {
        try {
            writers.emplace_back([this] { writeEvicted(true); });
        } catch (...) {
            std::string ignored;
            currentErrorText(ignored);
            break; // fewer helpers; the calling thread writes the rest
        }
    }
    for (;;) {
        writeEvicted(true);
        ProjectLock lock(*this, false);
        if (pendingWrites.empty())
            break;
        bool const waiting = std::any_of(pendingWrites.begin(), pendingWrites.end(),
                                         [](auto const& p) { return !p.second.claimed; });
        if (waiting)
            continue;
        // Only writes that other threads are finishing: wait for one of them to be filed.
        std::unique_lock<std::mutex> hold(projectMutex, std::adopt_lock);
        projectMutexOwner.store(std::thread::id());
        writeFiled.wait(hold);
        projectMutexOwner.store(std::this_thread::get_id());
        hold.release();
    }
    for (auto& w : writers)
        w.join();
}

// ---- operations ------------------------------------------------------------------------------------

std::shared_ptr<OxDataWrapper<void>> OxProject::getDataWrapper(std::string const& id, bool alreadyLocked)
{
    EvictedWriter evicted(*this, !alreadyLocked);
    ProjectLock lock(*this, alreadyLocked);
    noteAccessLocked(id);

    auto hit = cache.find(id);
    if (hit != cache.end()) {
        if (holdsAuto2(hit->second->getObjectId()))
            logTo(logger, "project", LogLevel::LLERROR, "auto2 in project!");
        return hit->second;
    }
    auto leaving = pendingWrites.find(id);
    if (leaving != pendingWrites.end()) {
        // Evicted, its data file not written yet: the object itself comes back, as a load would.
        std::shared_ptr<OxDataWrapper<void>> object = leaving->second.object;
        cache[id] = object;
        memoryUsed += object->getMemorySize();
        checkCache(memoryLimitLocked(), true);
        return object;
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

    std::shared_ptr<OxDataWrapper<void>> object;
    if (alreadyLocked) {
        object = loadObject(header, coreOptions(configuration));
    } else {
        object = loadUnlocked(lock, header);
        auto hit = cache.find(id);
        if (hit != cache.end())
            return hit->second; // another thread loaded it meanwhile
        auto now = headers.find(id);
        if (object && (now == headers.end() || now->second != header))
            return object; // the header was replaced meanwhile: the object is not cached under it
    }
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
    bool const callerHolds = holdsProjectMutex();
    ProjectLock lock(*this, callerHolds);
    if (cache.count(header->getProperty<std::string>("object_id")))
        printAndThrow("throw in create data from header");
    if (callerHolds)
        return loadObject(header, coreOptions(configuration));
    return loadUnlocked(lock, header);
}

std::shared_ptr<OxDataWrapper<void>> OxProject::loadUnlocked(ProjectLock& lock,
                                                             std::shared_ptr<XalDataHeader> const& header)
{
    // The data file is read without the project mutex: a slow or blocking file (a network folder,
    // a named pipe) must not hold up every other job and the interface. Loading may mark the
    // header (needs resaving), and the header may be the project's own: the object is filled from
    // a copy, and the mark is carried over under the mutex again.
    auto copy = std::make_shared<XalDataHeader>(*header);
    OxConfiguration::Section options = coreOptions(configuration);
    lock.unlock();
    std::shared_ptr<OxDataWrapper<void>> object = loadObject(copy, options);
    lock.relock();
    if (copy->needsResaving() && !header->needsResaving())
        header->setNeedsResaving(true);
    return object;
}

void OxProject::setData(std::shared_ptr<OxDataWrapper<void>> object, bool alreadyLocked)
{
    setPreparedData(std::move(object), alreadyLocked, nullptr);
}

void OxProject::setPreparedData(std::shared_ptr<OxDataWrapper<void>> object, bool alreadyLocked,
                                std::shared_ptr<XalDataHeader> const& prepared)
{
    unsaved = true;
    if (!object)
        return;
    EvictedWriter evicted(*this, !alreadyLocked);
    ProjectLock lock(*this, alreadyLocked);

    // Without a serialization folder nothing can be stored (the configuration's error passes).
    configuration.getParameter<std::string>("core", "serialize_to");
    OxConfiguration::Section options = coreOptions(configuration);
    std::string const id = object->getObjectId();

    auto known = headers.find(id);
    if (known == headers.end() || !known->second) {
        auto header = prepared ? prepared : std::make_shared<XalDataHeader>();
        bool defer = !prepared && object->getMemorySize() > kDeferWriteSize;
        std::string reason;
        if (!prepared && !defer && !writeDataFile(object, header, options, &reason)) {
            // Keep the object and write it when it leaves the cache.
            noteWriteFailureLocked(id, reason);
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

std::string OxProject::sameAsCurrent(std::shared_ptr<OxDataWrapper<void>> const& object)
{
    if (!object)
        return std::string();
    // An image, or a value large enough to go to a file of its own, is never compared: its type
    // would write a file to say what it holds.
    std::string const type = object->getTypeName();
    if (type.find("image") != std::string::npos || object->getMetadata().containsTag("image")
        || object->getMemorySize() > kDeferWriteSize)
        return std::string();
    ProjectLock lock(*this, false);
    std::string const current = properDataLocked(object->getSourceId(), type, object->getDataRole());
    auto header = headers.find(current);
    if (current.empty() || current == object->getObjectId() || header == headers.end() || !header->second
        || header->second->isArchived())
        return std::string();
    // The current datum's header holds its value as text, and no file named after it.
    std::string const stored = header->second->getProperty<std::string>("value");
    if (stored.empty() || stored.find(current) != std::string::npos)
        return std::string();
    std::string text;
    try {
        object->serialize(text, coreOptions(configuration));
    } catch (...) {
        std::string ignored;
        currentErrorText(ignored);
        return std::string();
    }
    return text == stored ? current : std::string();
}

void OxProject::setResult(std::string const& /*ticket*/, std::shared_ptr<OxDataWrapper<void>> object,
                          std::string* replacedInput, size_t* dropped)
{
    if (!object)
        return;
    EvictedWriter evicted(*this, true);
    std::string const id = object->getObjectId();
    // A small result's data file is written before the project's lock is taken, so that the lock
    // (which the window waits for when it reloads its pages) is not held while the file goes to
    // the disk. Meanwhile its id is filing: the sweep leaves the file alone until its header is
    // filed (or the result is dropped, and the file is a leftover).
    std::shared_ptr<XalDataHeader> prepared;
    bool early = false; // the id was entered as filing here
    if (object->getMemorySize() <= kDeferWriteSize) {
        OxConfiguration::Section options;
        {
            ProjectLock lock(*this, false);
            configuration.getParameter<std::string>("core", "serialize_to");
            options = coreOptions(configuration);
            auto known = headers.find(id);
            early = (known == headers.end() || !known->second) && filing.insert(id).second;
        }
        if (early) {
            auto header = std::make_shared<XalDataHeader>();
            std::string reason; // a failed write is tried again below, and noted there
            if (writeDataFile(object, header, options, &reason) && !header->getObjectId().empty())
                prepared = header;
        }
    }
    ProjectLock lock(*this, false);
    struct Filed {
        std::set<std::string>& filing;
        std::string const& id;
        bool mine;
        ~Filed()
        {
            if (mine)
                filing.erase(id); // under the lock: with the header filed, or the result dropped
        }
    } const filed{filing, id, early};
    // setData needs the serialization folder: without one, fail before anything is archived, so
    // that the family keeps its current datum.
    configuration.getParameter<std::string>("core", "serialize_to");
    DataRole const role = object->getDataRole();
    std::string const type = object->getTypeName();
    std::string const family = object->getSourceId();
    if (familyIds.count(family) != 0 && families.count(family) == 0) {
        // The test image was removed while a job on it still ran: its late result must neither
        // bring the family back nor stand as current data when the image is imported again.
        logTo(logger, "project", LogLevel::LLWARNING, "Result [%s] is dropped: its family [%s] was removed",
              id.c_str(), family.c_str());
        return;
    }

    // A result made from a datum that was replaced (or removed) while it was computed, a value
    // scaled with a scale that another was set in place of, say, would stand for current data
    // it was not made from: it is dropped, as the replacement dropped the data made before.
    // (Previews of one image are made by several jobs at once that replace each other's steps;
    // the next preview checks what it reuses.)
    for (auto const& input : role == dr_preview ? std::map<std::string, std::string>() : object->getHistory().inputs) {
        auto made = headers.find(input.second);
        if (made != headers.end() && made->second && made->second->isArchived()) {
            logTo(logger, "project", LogLevel::LLWARNING,
                  "Result [%s] is dropped: its input [%s] was replaced while it was computed", id.c_str(),
                  input.second.c_str());
            if (replacedInput != nullptr)
                *replacedInput = input.first;
            return;
        }
    }

    bool alreadyCurrent = false;
    auto supersede = [&](DataRole r) {
        std::string current = properDataLocked(family, type, r);
        if (current.empty())
            return;
        if (current == id)
            alreadyCurrent = true;
        else if (size_t const madeFrom = removeHeaderLocked(current); dropped != nullptr && r == role)
            *dropped += madeFrom;
    };
    supersede(role);
    if (role != dr_preview)
        supersede(dr_preview);
    if (alreadyCurrent)
        return;
    setPreparedData(object, true, prepared);
}

void OxProject::checkCache(int64_t limit, bool alreadyLocked)
{
    EvictedWriter evicted(*this, !alreadyLocked);
    ProjectLock lock(*this, alreadyLocked);
    bool rebuilt = false;
    std::thread::id const self = std::this_thread::get_id();

    while (memoryUsed > limit && !cache.empty()) {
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
        std::shared_ptr<OxDataWrapper<void>> const& object = it->second;

        auto h = headers.find(entry.second);
        std::shared_ptr<XalDataHeader> header = h == headers.end() ? nullptr : h->second;
        // No header any more (dropped by rejectChanges): nothing to save it under. An object on
        // its way to disk already (fetched again while it was written) is not written twice.
        bool save = header && !header->isArchived() && object->getDataRole() != dr_preview
                    && header->needsResaving() && pendingWrites.count(entry.second) == 0;
        if (save) {
            pendingWrites[entry.second] = PendingWrite{object, header, self, false};
            pendingWriteCount = pendingWrites.size();
        }
        memoryUsed -= object->getMemorySize();
        cache.erase(it);
    }
    if (cache.empty())
        memoryUsed = 0; // sizes may have changed while cached: an empty cache holds nothing
}

void OxProject::clearCaches()
{
    int64_t released = 0;
    {
        ProjectLock lock(*this, false);
        released = memoryUsed;
        checkCache(-1, true);
    }
    writeAllEvicted();
    ProjectLock lock(*this, false);
    // Objects that could not be written are still cached: they stay unsaved.
    if (cache.empty() && pendingWrites.empty())
        unsaved = false;
    released -= memoryUsed;
    lock.unlock();
    // The cache's objects are gone (unless other holders keep them): when that was much, give
    // the memory back (a trim costs milliseconds, too much for the small saves in between).
    if (released >= kReleaseWorthMb * kBytesPerMb)
        releaseFreeMemory();
}

void OxProject::writeWaitingData()
{
    {
        ProjectLock lock(*this, false);
        std::thread::id const self = std::this_thread::get_id();
        for (auto const& item : cache) {
            auto h = headers.find(item.first);
            std::shared_ptr<XalDataHeader> const header = h == headers.end() ? nullptr : h->second;
            // As eviction decides, but the object stays cached: a save wants the file, not the room.
            if (header && !header->isArchived() && item.second->getDataRole() != dr_preview
                && header->needsResaving() && pendingWrites.count(item.first) == 0)
                pendingWrites[item.first] = PendingWrite{item.second, header, self, false};
        }
        pendingWriteCount = pendingWrites.size();
    }
    writeAllEvicted();
}

std::string OxProject::unwrittenData()
{
    ProjectLock lock(*this, false);
    std::string first, reason;
    int count = 0;
    for (auto failure = writeFailures.begin(); failure != writeFailures.end();) {
        auto h = headers.find(failure->first);
        // Archived or dropped data need no file any more; a header that has its file now was
        // written by a later attempt.
        if (h == headers.end() || !h->second || h->second->isArchived() || !h->second->needsResaving()) {
            failure = writeFailures.erase(failure);
            continue;
        }
        if (count++ == 0) {
            first = failure->first;
            reason = failure->second;
        }
        ++failure;
    }
    if (count == 0)
        return std::string();
    if (count == 1)
        return formatText("The data file of [%s] could not be written: %s", first.c_str(), reason.c_str());
    return formatText("%d data files could not be written; the first, of [%s]: %s", count, first.c_str(),
                      reason.c_str());
}

int64_t OxProject::getMemoryUsage()
{
    ProjectLock lock(*this, false);
    return memoryUsed;
}

} // namespace Kernel
} // namespace Orvex
