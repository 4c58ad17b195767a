// The project store: construction, the header table, the family tables, queries, removal and
// archiving, tracking and the exchange with a storage driver.

#include "oxpproject.h"

#include <cassert>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <deque>
#include <iostream>
#include <vector>

#include "idatastorage.h"
#include "loglevel.h"
#include "oxerror.h"
#include "oxpdatafactory.h"
#include "oxphelper.h"
#include "oxplogger.h"

namespace Orvex {
namespace Kernel {

namespace {

bool startsWith(std::string const& s, std::string const& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool isLive(std::shared_ptr<XalDataHeader> const& header)
{
    return header && !header->isArchived();
}

/// The header's role, read without creating a "data_type" property.
DataRole roleOf(XalDataHeader const& header)
{
    std::string const text = header.getProperty<std::string>("data_type");
    if (text == "dr_prod")
        return dr_prod;
    if (text == "dr_preview")
        return dr_preview;
    return dr_unknown;
}

} // namespace

// ---- the project lock --------------------------------------------------------------------------

OxProject::ProjectLock::ProjectLock(OxProject& project, bool alreadyLocked)
    : project_(project), owns_(!alreadyLocked), took_(!alreadyLocked)
{
    if (alreadyLocked) {
        assert(project_.holdsProjectMutex() && "alreadyLocked without holding the project mutex");
        return;
    }
    assert(!project_.holdsProjectMutex() && "the project mutex is not recursive");
    project_.projectMutex.lock();
    project_.projectMutexOwner.store(std::this_thread::get_id());
}

OxProject::ProjectLock::~ProjectLock()
{
    unlock();
}

void OxProject::ProjectLock::unlock()
{
    if (!owns_)
        return;
    owns_ = false;
    project_.projectMutexOwner.store(std::thread::id());
    project_.projectMutex.unlock();
}

void OxProject::ProjectLock::relock()
{
    if (owns_ || !took_)
        return;
    project_.projectMutex.lock();
    project_.projectMutexOwner.store(std::this_thread::get_id());
    owns_ = true;
}

bool OxProject::holdsProjectMutex() const
{
    return projectMutexOwner.load() == std::this_thread::get_id();
}

// ---- construction --------------------------------------------------------------------------------

OxProject::OxProject(std::string const& location, OxLogger* logger, OxDataFactory* factory)
    : location(OxHelper::absolutePath(location)), logger(logger), dataFactory(factory)
{
}

OxProject::~OxProject()
{
    if (unsaved)
        std::cout << "AAAAA, unsaved data!" << std::endl;
    try {
        clearCaches();
    } catch (...) {
        std::string text;
        if (!currentErrorText(text))
            text = "unknown error";
        if (logger)
            logger->log("project", LogLevel::LLERROR, "%s", text.c_str());
    }
    ProjectLock lock(*this, false);
    cache.clear();
    headers.clear();
}

// ---- queries -------------------------------------------------------------------------------------

std::shared_ptr<XalDataHeader> OxProject::getHeader(std::string const& id, bool alreadyLocked)
{
    ProjectLock lock(*this, alreadyLocked);
    auto it = headers.find(id);
    if (it == headers.end())
        return std::shared_ptr<XalDataHeader>();
    return it->second;
}

XalDataHeader OxProject::copyHeader(std::string const& id)
{
    ProjectLock lock(*this, false);
    auto it = headers.find(id);
    if (it == headers.end() || !it->second)
        return XalDataHeader();
    return *it->second;
}

std::string OxProject::getDataFamilyId(std::string const& id)
{
    ProjectLock lock(*this, false);
    auto it = headers.find(id);
    if (it == headers.end() || !it->second)
        return std::string();
    return it->second->getProperty<std::string>("source_id");
}

std::string OxProject::getTypeName(std::string const& id)
{
    ProjectLock lock(*this, false);
    auto it = headers.find(id);
    if (it == headers.end() || !it->second)
        return std::string();
    return it->second->getProperty<std::string>("type_name");
}

std::list<std::string> OxProject::getSourceIds()
{
    ProjectLock lock(*this, false);
    return std::list<std::string>(families.begin(), families.end());
}

std::list<std::string> OxProject::getDataIds(DataRole)
{
    ProjectLock lock(*this, false);
    std::list<std::string> ids;
    for (auto const& entry : headers) {
        if (isLive(entry.second) && roleOf(*entry.second) != dr_preview)
            ids.push_back(entry.first);
    }
    return ids;
}

std::list<std::string> OxProject::getModifiedIds(bool alreadyLocked)
{
    ProjectLock lock(*this, alreadyLocked);
    std::list<std::string> ids;
    for (auto const& entry : headers) {
        if (entry.second && entry.second->isModified())
            ids.push_back(entry.first);
    }
    return ids;
}

std::list<std::string> OxProject::getSourceDataIdsLocked(std::string const& familyId, DataRole role)
{
    std::list<std::string> ids;
    auto family = familyIds.find(familyId);
    if (family == familyIds.end())
        return ids;
    for (auto const& id : family->second) {
        // An id whose header was dropped gets an empty entry and is skipped.
        std::shared_ptr<XalDataHeader>& header = headers[id];
        if (!isLive(header))
            continue;
        DataRole d = roleOf(*header);
        if (d == role || (d == dr_unknown && role != dr_preview))
            ids.push_back(id);
    }
    return ids;
}

std::list<std::string> OxProject::getSourceDataIds(std::string const& familyId, DataRole role)
{
    ProjectLock lock(*this, false);
    return getSourceDataIdsLocked(familyId, role);
}

std::string OxProject::getProperDataFromFamily(std::string const& familyId,
                                               std::string const& typeName, DataRole role)
{
    ProjectLock lock(*this, false);
    return properDataLocked(familyId, typeName, role);
}

std::shared_ptr<DataSetWrapper> OxProject::getDataSetWrapper(std::string const& familyId)
{
    auto wrapper = std::make_shared<DataSetWrapper>();
    ProjectLock lock(*this, false);
    auto family = familyIds.find(familyId);
    if (family == familyIds.end())
        return wrapper;
    for (auto const& id : family->second) {
        std::string type;
        auto h = headers.find(id);
        if (h != headers.end() && h->second) {
            type = h->second->getProperty<std::string>("type_name");
        } else {
            auto c = cache.find(id);
            if (c == cache.end() || !c->second)
                continue;
            type = c->second->getTypeName();
        }
        wrapper->idsByType.insert(std::make_pair(type, id)); // the first id per type wins
    }
    return wrapper;
}

std::string OxProject::getConnectionString()
{
    ProjectLock lock(*this, false);
    return connectionString;
}

// ---- changes -------------------------------------------------------------------------------------

void OxProject::addHeader(std::shared_ptr<XalDataHeader> header, bool alreadyLocked)
{
    unsaved = true;
    if (!header || header->properties.empty())
        return;
    ProjectLock lock(*this, alreadyLocked);
    std::string id = header->getObjectId();
    header->setModified(true);
    headers[id] = header;
    std::string const& family = header->getSourceId();
    auto members = familyIds.find(family);
    bool const newFamily = members == familyIds.end();
    if (newFamily)
        members = familyIds.emplace(family, std::set<std::string>()).first;
    members->second.insert(id);
    // The first header of a family enters it into the project. A family that removeTracked took
    // out comes back only when its image is imported again (uploadImages).
    if (newFamily)
        families.insert(family);
}

void OxProject::removeHeaderLocked(std::string const& firstId)
{
    // Everything in the family that was computed from a removed datum follows it, to any depth.
    // A work list instead of recursion keeps long chains off the stack.
    // Per family met, which live members name an id as their input (built once, on first use, so
    // that a long chain costs one walk over the family instead of one walk per link).
    std::map<std::string, std::map<std::string, std::vector<std::string>>> dependentsByFamily;

    std::vector<std::string> pending{firstId};
    while (!pending.empty()) {
        std::string id = pending.back();
        pending.pop_back();
        auto it = headers.find(id);
        if (it == headers.end() || !isLive(it->second))
            continue;
        std::shared_ptr<XalDataHeader> header = it->second;
        header->setArchived(true);
        header->setModified(true);
        std::string const family = header->getProperty<std::string>("source_id");
        auto members = familyIds.find(family);
        if (members == familyIds.end())
            continue;
        members->second.erase(id);

        auto known = dependentsByFamily.find(family);
        if (known == dependentsByFamily.end())
            known = dependentsByFamily.emplace(family, dependentsLocked(members->second)).first;
        auto follow = known->second.find(id);
        if (follow == known->second.end())
            continue;
        // Still members of the family and live: they follow, in ascending order.
        for (auto m = follow->second.rbegin(); m != follow->second.rend(); ++m) {
            if (members->second.count(*m))
                pending.push_back(*m);
        }
    }
}

std::map<std::string, std::vector<std::string>> OxProject::dependentsLocked(std::set<std::string> const& members) const
{
    std::map<std::string, std::vector<std::string>> dependents;
    std::string const prefix(kHistoryInputsPrefix);
    for (auto const& m : members) {
        auto mh = headers.find(m);
        if (mh == headers.end() || !isLive(mh->second))
            continue;
        auto const& props = mh->second->properties;
        std::set<std::string> inputs; // one entry per distinct input of m
        for (auto p = props.lower_bound(prefix); p != props.end() && startsWith(p->first, prefix); ++p)
            inputs.insert(p->second);
        for (auto const& in : inputs)
            dependents[in].push_back(m);
    }
    return dependents;
}

void OxProject::removeHeader(std::string const& id, bool alreadyLocked)
{
    ProjectLock lock(*this, alreadyLocked);
    removeHeaderLocked(id);
}

void OxProject::archiveData(std::string const& typeName)
{
    ProjectLock lock(*this, false);
    // Which live data name each id as an input: one walk over the table instead of one pass per
    // level of dependency.
    std::map<std::string, std::vector<std::string>> dependents;
    std::deque<std::string> archived;
    for (auto const& entry : headers) {
        if (!isLive(entry.second))
            continue;
        XalDataHeader& header = *entry.second;
        if (header.getProperty<std::string>("type_name") == typeName) {
            archived.push_back(entry.first);
            continue;
        }
        std::string const prefix(kHistoryInputsPrefix);
        for (auto it = header.properties.lower_bound(prefix);
             it != header.properties.end() && startsWith(it->first, prefix); ++it)
            dependents[it->second].push_back(entry.first);
    }
    for (auto const& id : archived) {
        headers[id]->setArchived(true);
        headers[id]->setModified(true);
    }
    while (!archived.empty()) {
        std::string id = archived.front();
        archived.pop_front();
        auto deps = dependents.find(id);
        if (deps == dependents.end())
            continue;
        for (auto const& d : deps->second) {
            std::shared_ptr<XalDataHeader>& header = headers[d];
            if (!isLive(header))
                continue;
            header->setArchived(true);
            header->setModified(true);
            archived.push_back(d);
        }
    }
}

void OxProject::cleanFamily(std::string const& familyId)
{
    ProjectLock lock(*this, false);
    auto family = familyIds.find(familyId);
    if (family == familyIds.end())
        return;
    std::vector<std::string> ids(family->second.begin(), family->second.end());
    for (auto const& id : ids) {
        auto it = headers.find(id);
        if (it == headers.end() || !isLive(it->second))
            continue;
        if (roleOf(*it->second) == dr_preview)
            removeHeaderLocked(id);
    }
}

void OxProject::rejectChanges()
{
    ProjectLock lock(*this, false);
    for (auto const& id : getModifiedIds(true))
        headers.erase(id);
}

void OxProject::reinterpretData(std::string const& from, std::string const& to)
{
    if (dataFactory == nullptr || !dataFactory->areTypesCompatible(from, to))
        printAndThrow(formatText("Reinterpreting from [%s] to [%s] is not possible", from.c_str(),
                                 to.c_str()));
    ProjectLock lock(*this, false);
    for (auto const& entry : headers) {
        if (!entry.second || entry.second->getProperty<std::string>("type_name") != from)
            continue;
        entry.second->setTypeName(to);
        entry.second->setModified(true);
    }
}

void OxProject::setConfig(OxConfiguration newConfiguration)
{
    ProjectLock lock(*this, false);
    configuration = newConfiguration;
}

// ---- tracking ------------------------------------------------------------------------------------

bool OxProject::trackData(std::string const& id)
{
    std::string family = getDataFamilyId(id);
    ProjectLock lock(*this, false);
    if (trackedIndex.count(family))
        return false;
    tracked.push_back(family);
    trackedIndex[family] = std::prev(tracked.end());
    return true;
}

void OxProject::untrackData(std::string const& id)
{
    std::string family = getDataFamilyId(id);
    ProjectLock lock(*this, false);
    auto it = trackedIndex.find(family);
    if (it == trackedIndex.end())
        return;
    tracked.erase(it->second);
    trackedIndex.erase(it);
}

bool OxProject::isTracked(std::string const& id)
{
    std::string family = getDataFamilyId(id);
    ProjectLock lock(*this, false);
    return trackedIndex.count(family) != 0;
}

void OxProject::emptyTracked()
{
    ProjectLock lock(*this, false);
    tracked.clear();
    trackedIndex.clear();
}

std::list<std::string> OxProject::trackedData()
{
    std::list<std::string> result;
    int ambiguous = 0;
    {
        ProjectLock lock(*this, false);
        for (auto const& family : tracked) {
            std::string found;
            int count = 0;
            for (auto const& id : getSourceDataIdsLocked(family, dr_prod)) {
                auto it = headers.find(id);
                if (it == headers.end() || !isLive(it->second)
                    || it->second->getProperty<std::string>("type_name") != "rawimage")
                    continue;
                if (++count == 1)
                    found = id;
            }
            if (count == 1)
                result.push_back(found);
            else if (count > 1)
                ++ambiguous;
        }
    }
    for (int i = 0; i < ambiguous && logger; ++i)
        logger->log("project", LogLevel::LLERROR, "%s",
                    "Inconsistency while processing tracking list - multiple active data of the "
                    "same type");
    return result;
}

void OxProject::removeTracked()
{
    ProjectLock lock(*this, false);
    for (auto const& family : tracked) {
        for (auto const& id : getSourceDataIdsLocked(family, dr_prod))
            removeHeaderLocked(id);
        families.erase(family);
    }
    tracked.clear();
    trackedIndex.clear();
}

void OxProject::lockProject()
{
    locked = true;
}

void OxProject::unlockProject()
{
    locked = false;
}

// ---- storage -------------------------------------------------------------------------------------

void OxProject::fillStorage(IDataStorage* storage, bool all, bool force)
{
    if (storage == nullptr)
        return;
    std::lock_guard<std::mutex> saving(saveMutex);
    // A live datum whose data file is not written yet: its header names no file.
    auto awaitsFile = [](XalDataHeader const& header) {
        return !header.isArchived() && roleOf(header) != dr_preview && header.needsResaving()
               && header.getProperty<std::string>("value").empty();
    };
    std::vector<std::pair<std::string, std::string>> archived;
    auto noteArchived = [&](XalDataHeader const& header) {
        if (header.isArchived() && roleOf(header) != dr_preview)
            archived.emplace_back(header.getProperty<std::string>("object_id"),
                                  header.getProperty<std::string>("value"));
    };
    if (storage->isEmpty() || storage->lostSavedHeaders()) {
        ProjectLock lock(*this, false);
        for (auto const& entry : headers) {
            if (!entry.second || (!all && awaitsFile(*entry.second)))
                continue;
            storage->write(entry.second);
            if (!all)
                noteArchived(*entry.second);
        }
    } else if (locked) {
        if (logger)
            logger->log("proj", LogLevel::LLINFO, "%s", "Project locked");
        return;
    } else {
        ProjectLock lock(*this, false);
        std::list<std::string> ids;
        // (family, type) of the live data that wait for their files: the data they replaced stay
        // in the storage as they are until then.
        std::set<std::pair<std::string, std::string>> waiting;
        if (all) {
            for (auto const& entry : headers) {
                if (isLive(entry.second) && roleOf(*entry.second) != dr_preview)
                    ids.push_back(entry.first);
            }
        } else {
            ids = getModifiedIds(true);
            for (auto const& id : ids) {
                auto it = headers.find(id);
                if (it != headers.end() && it->second && awaitsFile(*it->second))
                    waiting.emplace(it->second->getProperty<std::string>("source_id"),
                                    it->second->getProperty<std::string>("type_name"));
            }
        }
        for (auto const& id : ids) {
            auto it = headers.find(id);
            if (it == headers.end() || !it->second)
                continue;
            std::shared_ptr<XalDataHeader> header = it->second;
            if (!all) {
                if (awaitsFile(*header))
                    continue; // stays modified: a later save writes it
                if (header->isArchived() && roleOf(*header) != dr_preview
                    && waiting.count({header->getProperty<std::string>("source_id"),
                                      header->getProperty<std::string>("type_name")}))
                    continue;
            }
            if (roleOf(*header) != dr_preview) {
                storage->write(header);
                if (!all)
                    noteArchived(*header);
            }
            if (!all)
                header->setModified(false);
        }
    }
    storage->flush(false, force);
    if (all)
        return;
    archivedToRemove.insert(archivedToRemove.end(), archived.begin(), archived.end());
    // A flush that failed keeps what it was given staged, and the next one writes it: the files go
    // after the first flush that succeeds.
    if (archivedToRemove.empty() || !storage->lastFlushSucceeded())
        return;
    std::vector<std::pair<std::string, std::string>> records;
    records.swap(archivedToRemove);
    removeArchivedFiles(records);
}

void OxProject::absorbStorage(IDataStorage* storage)
{
    if (storage == nullptr)
        return;
    {
        ProjectLock lock(*this, false);
        for (auto const& id : storage->getDataIds()) {
            std::shared_ptr<XalDataHeader> header = storage->read(id);
            if (!header || header->properties.empty()) {
                unsaved = true;
                continue;
            }
            addHeader(header, true);
            header->setModified(false);
        }
        bindScaledValuesLocked();
        connectionString = storage->getConnectionString();
    }
    // Files of archived data that an earlier session left behind (it ended before it removed
    // them, or kept them).
    std::list<std::pair<std::string, std::string>> const records = storage->takeArchivedRecords();
    if (!records.empty())
        removeArchivedFiles(std::vector<std::pair<std::string, std::string>>(records.begin(), records.end()));
}

void OxProject::removeArchivedFiles(std::vector<std::pair<std::string, std::string>> const& records)
{
    std::set<std::string> inUse;
    std::string folder;
    {
        ProjectLock lock(*this, false);
        for (auto const& entry : headers) {
            if (isLive(entry.second))
                inUse.insert(entry.second->getProperty<std::string>("value"));
        }
        folder = OxHelper::extractPath(location);
    }
    if (folder.empty())
        return;
    int removed = 0;
    for (auto const& record : records) {
        std::string const& id = record.first;
        std::string const& value = record.second;
        if (!OxHelper::isValidObjectId(id))
            continue;
        // A data file that a result wrote: directly in the project folder and named after the object
        // (an imported photograph's value is its own path, which never qualifies).
        bool const own = !value.empty() && value.find_first_of("/\\") == std::string::npos
                         && value.find("_" + id) != std::string::npos && value != "." && value != ".."
                         && inUse.count(value) == 0;
        if (own) {
            std::string const path = folder + "/" + value;
            if (std::remove(path.c_str()) == 0)
                ++removed;
            else if (errno != ENOENT && logger)
                logger->log("proj", LogLevel::LLWARNING, "The file (%s) of archived data [%s] could not be removed: %s",
                            path.c_str(), id.c_str(), std::strerror(errno));
        }
        std::string const thumbnail = folder + "/_" + id + ".bmp";
        std::remove(thumbnail.c_str());
    }
    if (removed > 0 && logger)
        logger->log("proj", LogLevel::LLINFO, "%d data file(s) of archived data removed", removed);
}

void OxProject::bindScaledValuesLocked()
{
    // A value rescaled by a run names the scale it was scaled with among its inputs, so that a
    // scale set in its place takes it along. Values stored before they did name only the unscaled
    // value: one whose recorded factor is the family's scale now (or that recorded none) counts
    // as made with that scale and is bound to it here, in memory, at every load; one scaled with
    // another factor is stale and goes, as if that scale had been replaced now (the next run
    // computes it again).
    std::string const scaleInput = std::string(kHistoryInputsPrefix) + "metricscaleparameter";
    std::vector<std::shared_ptr<XalDataHeader>> unbound;
    for (auto const& entry : headers) {
        if (isLive(entry.second) && entry.second->getProperty<std::string>("history:algorithm_name") == "transform_scaling"
            && !entry.second->hasProperty(scaleInput))
            unbound.push_back(entry.second);
    }
    for (auto const& header : unbound) {
        if (!isLive(header))
            continue; // went with another one
        std::string const family = header->getProperty<std::string>("source_id");
        std::string const scaleId = properDataLocked(family, "metricscaleparameter", dr_prod);
        if (scaleId.empty())
            continue;
        auto scale = headers.find(scaleId);
        std::string const recorded = header->getProperty<std::string>("history:parameters:scale");
        std::string const current = scale->second->getProperty<std::string>("value");
        double was = 0.0;
        double now = 0.0;
        // The job hands the scale on with six significant digits.
        bool const other = OxHelper::readNumber(recorded, was) && OxHelper::readNumber(current, now)
                           && std::fabs(was - now) > 1e-5 * std::max(std::fabs(was), std::fabs(now));
        if (other) {
            logTo(logger, "project", LogLevel::LLWARNING,
                  "[%s] was scaled with %s pixels per cm, not with the scale [%s] of its image (%s): it is "
                  "computed again by the next run",
                  header->getObjectId().c_str(), recorded.c_str(), scaleId.c_str(), current.c_str());
            removeHeaderLocked(header->getObjectId());
        } else {
            header->properties[scaleInput] = scaleId;
        }
    }

    // Values rescaled before they named what their unscaled value was made from name only that
    // value (never stored) and the scale: they are bound, in memory, to their image and its crop
    // rectangle of now, so that a crop set in place of that one (or the photograph replaced on
    // disk) takes them along as it takes the values in pixels.
    std::string const prefix(kHistoryInputsPrefix);
    for (auto const& entry : headers) {
        std::shared_ptr<XalDataHeader> const& header = entry.second;
        if (!isLive(header) || header->getProperty<std::string>("history:algorithm_name") != "transform_scaling")
            continue;
        auto const& props = header->properties;
        size_t made = 0; // inputs besides the scale
        for (auto p = props.lower_bound(prefix); p != props.end() && startsWith(p->first, prefix); ++p)
            made += p->first != scaleInput ? 1 : 0;
        if (made > 1)
            continue; // names them
        std::string const family = header->getProperty<std::string>("source_id");
        for (char const* type : {"rawimage", "croppingrect"}) {
            std::string const id = properDataLocked(family, type, dr_prod);
            if (!id.empty())
                header->properties.emplace(prefix + type, id);
        }
    }
}

void OxProject::debug()
{
    ProjectLock lock(*this, false);
    std::cout << "-------------" << std::endl;
    for (auto const& entry : headers) {
        std::cout << "[" << entry.first << "] ";
        if (!entry.second) {
            std::cout << "is absent" << std::endl;
            continue;
        }
        XalDataHeader& header = *entry.second;
        std::cout << "in [" << OxHelper::extractFileName(header.getProperty<std::string>("source_id"))
                  << "] of type {" << header.getProperty<std::string>("type_name") << "}";
        if (roleOf(header) == dr_preview)
            std::cout << "\t ***";
        if (header.isArchived())
            std::cout << "\t arc";
        std::cout << std::endl;
    }
    std::cout << "-------------" << std::endl;
}

} // namespace Kernel
} // namespace Orvex
