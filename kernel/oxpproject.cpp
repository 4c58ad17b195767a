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
#include <dirent.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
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
    : location(OxHelper::absolutePath(location)), logger(logger), dataFactory(factory),
      ownFileRecord(std::make_shared<OwnFiles>(OxHelper::extractPath(this->location))),
      heldIds(std::make_shared<HeldIds>())
{
    // A data file or a thumbnail of a datum the project holds; no other name.
    // Of the form of one, whatever datum it names, or the project file: a killed write's
    // temporary file under such a name is its leftover.
    ownFileRecord->setOwnNames(
        [held = heldIds](std::string const& name) {
            std::lock_guard<std::mutex> lock(held->mutex);
            return !ownFileIdAmong(name, [&held](std::string const& id) { return held->ids.count(id) != 0; }).empty();
        },
        [projectFile = OxHelper::extractFileName(this->location)](std::string const& name) {
            return name == projectFile || !ownFileIdAmong(name, [](std::string const&) { return true; }).empty();
        });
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
    std::lock_guard<std::mutex> lock(connectionMutex);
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
    {
        std::lock_guard<std::mutex> held(heldIds->mutex);
        heldIds->ids.insert(id);
    }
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

size_t OxProject::removeHeaderLocked(std::string const& firstId)
{
    size_t madeFrom = 0; // archived data made from firstId that are not previews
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
        if (id != firstId && roleOf(*header) != dr_preview)
            ++madeFrom;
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
    return madeFrom;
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

namespace {

/// Whether `count` characters of `s` from `from` are digits of a generated id (base 36, lower case).
bool idDigits(std::string const& s, std::size_t from, std::size_t count)
{
    if (from + count > s.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i) {
        char const c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

bool endsWith(std::string const& s, std::string const& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// A live datum whose data file is not written yet: its header names no file.
bool awaitsFile(XalDataHeader const& header)
{
    return !header.isArchived() && roleOf(header) != dr_preview && header.needsResaving()
           && header.getProperty<std::string>("value").empty();
}

/// Whether the input `key` of `header` is its own type's: a rescaled value names its unscaled
/// form so, which is never stored.
bool isOwnTypeInput(XalDataHeader const& header, std::string const& key)
{
    return key.size() > std::strlen(kHistoryInputsPrefix)
           && key.compare(std::strlen(kHistoryInputsPrefix), std::string::npos,
                          header.getProperty<std::string>("type_name"))
                  == 0;
}

} // namespace

/// The id that `name` is a file of, when the name is exactly one the program gives the files it
/// writes into the project folder: a data file "<photograph's name>_<id>.<ext>" (see
/// OxDataWrapper::generateDataFileName), its unfinished writes "<...>_<id>.part.<ext>" and
/// "<data file>.tmp-<six digits>", a thumbnail "_<id>.bmp" and its unfinished write
/// "_<id>.bmp.part". The id must be one generateObjectId makes for a type that `knowsType` knows,
/// the extension one to five lower-case letters or digits. "" for any other name.
std::string ownFileId(std::string const& name, std::function<bool(std::string const&)> const& knowsType)
{
    return ownFileIdAmong(name, [&knowsType](std::string const& id) { return knowsType(id.substr(0, id.size() - 10)); });
}

std::string ownFileIdAmong(std::string name, std::function<bool(std::string const&)> const& isId)
{
    std::string const temporary = ".tmp-";
    if (name.size() > temporary.size() + 6 && name.compare(name.size() - 6 - temporary.size(), temporary.size(), temporary) == 0
        && idDigits(name, name.size() - 6, 6))
        name.erase(name.size() - 6 - temporary.size());
    else if (endsWith(name, ".bmp.part"))
        name.erase(name.size() - 5);
    std::string::size_type const dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot - 1 > 5 || !idDigits(name, dot + 1, name.size() - dot - 1)
        || dot + 1 == name.size())
        return std::string();
    name.erase(dot);
    if (endsWith(name, ".part"))
        name.erase(name.size() - 5);
    if (OxHelper::generatedIdPart(name).empty())
        return std::string();
    // "<prefix>_<type>_<digits>": the prefix (a file name) may hold "_" too, and so may a type.
    std::string::size_type const digits = name.size() - 10;
    for (std::string::size_type cut = name.rfind('_', digits - 1); cut != std::string::npos;
         cut = cut == 0 ? std::string::npos : name.rfind('_', cut - 1)) {
        if (cut + 1 < digits && isId(name.substr(cut + 1)))
            return name.substr(cut + 1);
    }
    return std::string();
}

void OxProject::setProducerInputs(std::map<std::string, std::vector<std::set<std::string>>> inputs)
{
    ProjectLock lock(*this, false);
    producerInputs = std::move(inputs);
}

void OxProject::holdBackLocked(bool everything, std::set<std::string>& held, std::set<std::string>& kept)
{
    std::string const prefix(kHistoryInputsPrefix);
    // What the save writes: every header, or the modified ones (the others are in the storage as
    // they are, and what they were made from with them).
    std::vector<std::pair<std::string const*, std::shared_ptr<XalDataHeader> const*>> written;
    for (auto const& entry : headers) {
        if (entry.second && roleOf(*entry.second) != dr_preview && (everything || entry.second->isModified()))
            written.emplace_back(&entry.first, &entry.second);
    }
    // Whether the storage may hold the input `id` that `header` names under `key` as live, given
    // what is held back (and, with `keptToo`, what is kept in place of held-back data).
    auto founded = [&](XalDataHeader const& header, std::string const& key, std::string const& id, bool keptToo) {
        auto it = headers.find(id);
        if (it == headers.end() || !it->second)
            return isOwnTypeInput(header, key);
        if (keptToo && kept.count(id))
            return true;
        return isLive(it->second) && roleOf(*it->second) != dr_preview && held.count(id) == 0;
    };

    // Live data whose files wait or that name an input the storage cannot hold, and what is made
    // from them.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto const& w : written) {
            XalDataHeader const& header = **w.second;
            if (header.isArchived() || held.count(*w.first))
                continue;
            bool hold = awaitsFile(header);
            auto const& props = header.properties;
            for (auto p = props.lower_bound(prefix); !hold && p != props.end() && startsWith(p->first, prefix); ++p)
                hold = !founded(header, p->first, p->second, false);
            if (hold) {
                held.insert(*w.first);
                changed = true;
            }
        }
    }

    // Archived data that the storage holds as live and that a held-back datum of the same family
    // and type replaced: they stay current there, when what they were made from stays too.
    std::set<std::pair<std::string, std::string>> waiting;
    for (auto const& id : held) {
        XalDataHeader const& header = *headers[id];
        waiting.emplace(header.getProperty<std::string>("source_id"), header.getProperty<std::string>("type_name"));
    }
    if (waiting.empty())
        return;
    for (auto const& w : written) {
        XalDataHeader const& header = **w.second;
        if (header.isArchived() && savedLive.count(*w.first)
            && waiting.count({header.getProperty<std::string>("source_id"), header.getProperty<std::string>("type_name")}))
            kept.insert(*w.first);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (auto k = kept.begin(); k != kept.end();) {
            XalDataHeader const& header = *headers[*k];
            auto const& props = header.properties;
            bool sound = true;
            for (auto p = props.lower_bound(prefix); sound && p != props.end() && startsWith(p->first, prefix); ++p)
                sound = founded(header, p->first, p->second, true);
            if (sound) {
                ++k;
            } else {
                k = kept.erase(k);
                changed = true;
            }
        }
    }
}

void OxProject::fillStorage(IDataStorage* storage, bool all, bool force)
{
    if (storage == nullptr)
        return;
    std::lock_guard<std::mutex> saving(saveMutex);
    // An empty storage, or one that lost what was saved into it, is given every header; the
    // save holds back and keeps exactly what it would hold back and keep otherwise.
    bool const rewrite = storage->isEmpty() || storage->lostSavedHeaders();
    if (!rewrite && locked) {
        if (logger)
            logger->log("proj", LogLevel::LLINFO, "%s", "Project locked");
        return;
    }
    if (all) {
        ProjectLock lock(*this, false);
        for (auto const& entry : headers) {
            if (entry.second && (rewrite || (isLive(entry.second) && roleOf(*entry.second) != dr_preview)))
                storage->write(entry.second);
        }
        lock.unlock();
        storage->flush(false, force);
        return;
    }
    // Files become leftovers only once a save records their data as archived; until a flush
    // succeeds, the sweep stays owed.
    sweepOwed = sweepOwed || rewrite;
    {
        ProjectLock lock(*this, false);
        std::set<std::string> held, kept;
        holdBackLocked(rewrite, held, kept);
        std::set<std::string> nowLive; // what a rewritten storage holds as live
        for (auto const& entry : headers) {
            std::string const& id = entry.first;
            std::shared_ptr<XalDataHeader> const& header = entry.second;
            if (!header || (!rewrite && !header->isModified()))
                continue;
            if (roleOf(*header) == dr_preview) {
                if (rewrite)
                    storage->write(header);
                else
                    header->setModified(false);
                continue;
            }
            if (held.count(id))
                continue; // stays modified: a later save writes it
            if (kept.count(id)) {
                // Archived, but current in the storage until what replaced it is saved: it stays
                // modified, and a rewritten storage gets it as it stood there.
                if (rewrite) {
                    auto current = std::make_shared<XalDataHeader>(*header);
                    current->setArchived(false);
                    storage->write(current);
                    nowLive.insert(id);
                }
                continue;
            }
            storage->write(header);
            header->setModified(false);
            if (header->isArchived()) {
                savedLive.erase(id);
                sweepOwed = true;
            } else {
                savedLive.insert(id);
                nowLive.insert(id);
            }
        }
        if (rewrite)
            savedLive.swap(nowLive);
    }
    storage->flush(false, force);
    // A flush that failed keeps what it was given staged, and the next one writes it. The folder is
    // read again only after a save that archived something (a run's saves mostly add results).
    if (sweepOwed && storage->lastFlushSucceeded()) {
        sweepOwed = false;
        sweepProjectFolder();
    }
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
            savedLive.insert(header->getObjectId());
        }
        dropUnfoundedLocked();
        bindScaledValuesLocked();
        std::lock_guard<std::mutex> connection(connectionMutex);
        connectionString = storage->getConnectionString();
    }
    reserveHeldIds();
    // What a run that ended early (a crash) left in the folder. The files a version before the
    // record wrote are not on it: they stay, as any file the program cannot tell from the user's.
    sweepProjectFolder();
}

void OxProject::reserveHeldIds()
{
    std::string const prefix(kHistoryInputsPrefix);
    std::set<std::string> types;
    std::string folder;
    {
        ProjectLock lock(*this, false);
        for (auto const& entry : headers) {
            OxHelper::reserveObjectIds(entry.first);
            if (!entry.second)
                continue;
            types.insert(entry.second->getProperty<std::string>("type_name"));
            auto const& props = entry.second->properties;
            for (auto p = props.lower_bound(prefix); p != props.end() && startsWith(p->first, prefix); ++p)
                OxHelper::reserveObjectIds(p->second);
        }
        folder = OxHelper::extractPath(location);
    }
    if (dataFactory != nullptr) {
        std::set<std::string> const registered = dataFactory->getTypeNames();
        types.insert(registered.begin(), registered.end());
    }
    auto const knowsType = [&types](std::string const& type) { return types.count(type) != 0; };
    for (OwnFiles::Listed const& file : ownFileRecord->listed()) {
        OxHelper::reserveObjectIds(file.owner);
        OxHelper::reserveObjectIds(ownFileId(file.name, knowsType));
    }
    if (!folder.empty()) {
        for (std::string const& path : OxHelper::enumerateFiles(folder, false))
            OxHelper::reserveObjectIds(ownFileId(OxHelper::extractFileName(path), knowsType));
    }
}

int OxProject::dropUnfoundedLocked()
{
    std::string const prefix(kHistoryInputsPrefix);
    int dropped = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (auto const& entry : headers) {
            std::shared_ptr<XalDataHeader> const& header = entry.second;
            if (!isLive(header) || roleOf(*header) == dr_preview)
                continue;
            auto const& props = header->properties;
            for (auto p = props.lower_bound(prefix); p != props.end() && startsWith(p->first, prefix); ++p) {
                auto input = headers.find(p->second);
                bool const founded = input == headers.end() || !input->second
                                         ? isOwnTypeInput(*header, p->first)
                                         : isLive(input->second) && roleOf(*input->second) != dr_preview;
                if (founded)
                    continue;
                logTo(logger, "project", LogLevel::LLWARNING,
                      "[%s] is dropped: the project does not hold [%s], which it was made from; the next run "
                      "computes it again",
                      entry.first.c_str(), p->second.c_str());
                removeHeaderLocked(entry.first);
                changed = true;
                ++dropped;
                break;
            }
        }
    }
    return dropped;
}

std::string OxProject::takeOwnFilesNotice()
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    std::string notice;
    notice.swap(ownFilesNotice);
    return notice;
}

namespace {

/// "1.2 MB" and the like.
std::string sizeText(unsigned long long bytes)
{
    if (bytes < 1024)
        return formatText("%llu bytes", bytes);
    char const* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return formatText("%.1f %s", value, units[unit]);
}

/// Adds to `named` the file names that data of `headers` name, which stay in the project folder: a
/// live datum's value, and any datum's value that is a path (a photograph lying in the project
/// folder). `live`, when given, gets the ids of the live data.
void addNamedFiles(std::map<std::string, std::shared_ptr<XalDataHeader>> const& headers, std::set<std::string>& named,
                   std::set<std::string>* live)
{
    for (auto const& entry : headers) {
        if (!entry.second)
            continue;
        std::string const value = entry.second->getProperty<std::string>("value");
        bool const isLiveDatum = isLive(entry.second);
        if (isLiveDatum && live != nullptr)
            live->insert(entry.first);
        if (isLiveDatum || value.find_first_of("/\\") != std::string::npos)
            named.insert(OxHelper::extractFileName(value));
    }
}

} // namespace

void OxProject::sweepProjectFolder()
{
    if (std::string const problem = ownFileRecord->problem(); !problem.empty()) {
        if (recordProblemTold.exchange(true))
            return;
        logTo(logger, "proj", LogLevel::LLWARNING, "No file of the project folder is removed: %s", problem.c_str());
        // What that leaves: the plain files of the folder that no datum of the project needs (not
        // the project's own files, nor one a live datum's value or any datum's path names, nor one
        // named after a live datum, as its thumbnail is).
        std::set<std::string> named{OwnFiles::kListName, "project.lock", "last_export.json"};
        std::set<std::string> live;
        {
            ProjectLock lock(*this, false);
            addNamedFiles(headers, named, &live);
        }
        named.insert(OxHelper::extractFileName(getConnectionString()));
        auto needed = [&](std::string const& name) {
            if (named.count(name) != 0 || name[0] == '.')
                return true;
            std::string const stem = name[0] == '_' ? name.substr(1) : name;
            for (std::string::size_type p = stem.find_first_of("._"); p != std::string::npos;
                 p = stem.find_first_of("._", p + 1)) {
                if (live.count(stem.substr(0, p)) != 0)
                    return true;
            }
            return false;
        };
        int files = 0;
        unsigned long long bytes = 0;
        if (DIR* dir = ::opendir(ownFileRecord->folder().c_str())) {
            while (struct dirent* entry = ::readdir(dir)) {
                std::string const name = entry->d_name;
                struct stat st;
                if (name.empty() || !statAt(::dirfd(dir), name, st) || !S_ISREG(st.st_mode) || needed(name))
                    continue;
                ++files;
                bytes += static_cast<unsigned long long>(st.st_size);
            }
            ::closedir(dir);
        }
        std::string const left =
            files == 0 ? formatText("no file that no result of the project needs is in (%s) now, but the files "
                                    "that runs replace will stay there",
                                    ownFileRecord->folder().c_str())
                       : formatText("%d file(s) (%s) that no result of the project needs stay in (%s), and more "
                                    "may come with every run",
                                    files, sizeText(bytes).c_str(), ownFileRecord->folder().c_str());
        std::string const notice = formatText(
            "The program cannot tell which files of the project folder it wrote: %s.\n\nIt removes none of "
            "them: %s.\n\nTo let the program keep the folder tidy again, move (%s) out of the project "
            "folder (or, when it cannot be read or written, give it back those permissions); the files it "
            "leaves can be removed by hand once you have looked at them.",
            problem.c_str(), left.c_str(), OwnFiles::kListName);
        std::lock_guard<std::mutex> lock(noticeMutex);
        ownFilesNotice = notice;
        return;
    }
    // The record first, the table after: a file entered after this look is not judged now, and a
    // datum whose file was on the record by then is in the table (its header is filed before or
    // while its file is written).
    std::vector<OwnFiles::Listed> const listed = ownFileRecord->listed();
    std::vector<OwnFiles::Listed> leftovers;
    {
        ProjectLock lock(*this, false);
        // A file that a live datum names, or that any datum names by its path (a photograph lying
        // in the project folder), stays whoever it is recorded for.
        std::set<std::string> named;
        addNamedFiles(headers, named, nullptr);
        for (auto const& file : listed) {
            auto it = headers.find(file.owner);
            // A live datum's file, or one of a datum whose archiving is not saved yet (the storage
            // may still hold it as current), or one of a result being filed (setResult).
            bool const needed =
                (it != headers.end() && it->second && (!it->second->isArchived() || it->second->isModified()))
                || filing.count(file.owner) != 0;
            if (!needed && named.count(file.name) == 0)
                leftovers.push_back(file);
        }
    }
    std::string failure;
    std::vector<OwnFiles::Refused> refused;
    int const removed = ownFileRecord->removeLeftovers(leftovers, failure, &refused);
    if (!failure.empty())
        logTo(logger, "proj", LogLevel::LLWARNING, "A leftover file could not be removed %s", failure.c_str());
    if (removed > 0)
        logTo(logger, "proj", LogLevel::LLINFO, "%d file(s) that no datum of the project needs removed from (%s)",
              removed, ownFileRecord->folder().c_str());
    if (refused.empty())
        return;
    unsigned long long bytes = 0;
    for (OwnFiles::Refused const& file : refused) {
        bytes += file.size;
        std::string shown = file.name; // a name may hold line ends
        for (char& c : shown)
            c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        logTo(logger, "proj", LogLevel::LLWARNING,
              "(%s/%s) stays: the record of the program's files names it, but it cannot be shown to be the file "
              "the program wrote",
              ownFileRecord->folder().c_str(), shown.c_str());
    }
    if (refusalsTold.exchange(true))
        return;
    std::string const notice = formatText(
        "The record of the program's files (%s) names %d file(s) (%s) in (%s) that the program cannot show it "
        "wrote: they are of the size and time the record gives, but they are not the files it wrote there, and "
        "either their names are not ones the program gives its files or their content is not the one recorded. "
        "What a record says of a file's content does not make the file the program's (a project received from "
        "someone else may name any file).\n\nIt removes none of them: they stay as they are, and can be removed "
        "by hand once you have looked at them.",
        OwnFiles::kListName, static_cast<int>(refused.size()), sizeText(bytes).c_str(),
        ownFileRecord->folder().c_str());
    std::lock_guard<std::mutex> lock(noticeMutex);
    ownFilesNotice = ownFilesNotice.empty() ? notice : ownFilesNotice + "\n\n" + notice;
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
        // Older versions handed the scale on with six significant digits: a value scaled with the
        // scale rounded so was made with that scale.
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
    // value (never stored) and the scale, and a crop or a mask made after them did not take them
    // along. Such a value stays only where the live data its trait is made from, and everything
    // these were made from, are older than the value: then it was made from them, and it is bound
    // to them, in memory, so that a crop or a mask set in their place (or the photograph replaced
    // on disk) takes it along as it takes the values in pixels. Otherwise it is stale and goes;
    // the next run computes it again. What the trait is made from: its history names only the
    // scaling, not the algorithm that made the unscaled value, so the producers of the type that
    // could have made it count, those whose every input type the image holds (a lab's producer
    // whose inputs the image never had did not make it; neither did one not installed now), each
    // with its own inputs; the photograph and its crop rectangle when no producer is known.
    std::string const prefix(kHistoryInputsPrefix);
    std::vector<std::shared_ptr<XalDataHeader>> older;
    for (auto const& entry : headers) {
        std::shared_ptr<XalDataHeader> const& header = entry.second;
        if (!isLive(header) || header->getProperty<std::string>("history:algorithm_name") != "transform_scaling")
            continue;
        auto const& props = header->properties;
        size_t made = 0; // inputs besides the scale
        for (auto p = props.lower_bound(prefix); p != props.end() && startsWith(p->first, prefix); ++p)
            made += p->first != scaleInput ? 1 : 0;
        if (made <= 1)
            older.push_back(header);
    }
    for (auto const& header : older) {
        if (!isLive(header))
            continue; // went with another one
        std::string const id = header->getObjectId();
        std::string const type = header->getProperty<std::string>("type_name");
        std::string const family = header->getProperty<std::string>("source_id");
        std::string const stamp = OxHelper::generatedIdPart(id);
        std::set<std::string> types;
        std::string stale; // why it goes
        auto producers = producerInputs.find(type);
        std::vector<std::set<std::string>> const none;
        std::vector<std::set<std::string>> const& candidates =
            producers == producerInputs.end() ? none : producers->second;
        std::string firstMissing; // of the first producer that misses one, the type's default first
        for (std::set<std::string> inputs : candidates) {
            inputs.erase(type);
            inputs.erase("metricscaleparameter");
            if (inputs.empty())
                inputs = {"rawimage", "croppingrect"};
            auto missing = std::find_if(inputs.begin(), inputs.end(), [&](std::string const& t) {
                return properDataLocked(family, t, dr_prod).empty();
            });
            if (missing == inputs.end())
                types.insert(inputs.begin(), inputs.end());
            else if (firstMissing.empty())
                firstMissing = *missing;
        }
        if (candidates.empty())
            types = {"rawimage", "croppingrect"};
        else if (types.empty())
            stale = formatText("its image has no {%s} now", firstMissing.c_str());
        std::map<std::string, std::string> madeFrom;
        for (auto const& t : types) {
            if (t == type || t == "metricscaleparameter")
                continue;
            std::string const first = properDataLocked(family, t, dr_prod);
            if (first.empty()) {
                stale = formatText("its image has no {%s} now", t.c_str());
                break;
            }
            madeFrom[t] = first;
            // The datum and what it was made from, to any depth.
            std::set<std::string> seen{first};
            std::vector<std::string> walk{first};
            while (stale.empty() && !walk.empty()) {
                std::string const d = walk.back();
                walk.pop_back();
                auto it = headers.find(d);
                if (it == headers.end() || !isLive(it->second)) {
                    stale = formatText("[%s], which {%s} was made from, is not current", d.c_str(), t.c_str());
                    break;
                }
                std::string const made = OxHelper::generatedIdPart(d);
                if (stamp.empty() || made.empty() || !(made < stamp)) {
                    stale = formatText("[%s] ({%s}) was not made before it", d.c_str(),
                                       it->second->getProperty<std::string>("type_name").c_str());
                    break;
                }
                auto const& props = it->second->properties;
                for (auto p = props.lower_bound(prefix); p != props.end() && startsWith(p->first, prefix); ++p) {
                    if (!isOwnTypeInput(*it->second, p->first) || headers.count(p->second))
                        if (seen.insert(p->second).second)
                            walk.push_back(p->second);
                }
            }
            if (!stale.empty())
                break;
        }
        if (!stale.empty()) {
            logTo(logger, "project", LogLevel::LLWARNING,
                  "[%s] was scaled by an older version and may not be what its image gives now (%s): it is computed "
                  "again by the next run",
                  id.c_str(), stale.c_str());
            removeHeaderLocked(id);
            continue;
        }
        for (auto const& m : madeFrom)
            header->properties.emplace(prefix + m.first, m.second);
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
