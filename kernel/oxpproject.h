#ifndef ORVEX_OXPPROJECT_H
#define ORVEX_OXPPROJECT_H

// The open project: the table of persisted data headers (imported root images and computed
// results), grouped into families, the list of tracked families (the user's test images), the
// cache of loaded data objects, image import, grouping and scope strings.
//
// Source files:
//   oxpproject.cpp           construction and destruction, headers, families, tracking, storage
//   oxpproject_cache.cpp     data cache (getDataWrapper, setData, setResult, checkCache, ...)
//   oxpproject_import.cpp    image import (uploadImages, uploadDir)
//   oxpproject_grouping.cpp  scope strings and grouping
//
// Locking. projectMutex guards headers, families, familyIds, tracked (with trackedIndex) and the
// cache members. Lock order: projectMutex, then serializationMutex; projectMutex, then a storage
// driver's own mutex (fillStorage holds it around the driver's write). projectMutex is a plain,
// non-recursive std::mutex, so every operation that a locked operation calls takes the argument
// `alreadyLocked`: true when the caller already holds projectMutex, false when the operation
// locks and unlocks it itself. Callers outside the class always pass false. Take the mutex
// through ProjectLock below: it records the owning thread, and with alreadyLocked true it asserts
// (debug builds) that the calling thread really holds the mutex. serializationMutex is held
// shared while data files are read or written in the serialization folder, and exclusively
// while the working directory is changed to it; data files are never encoded, written or read
// while projectMutex is held (small objects written when first stored excepted).
//
// Write-back. An evicted object whose data file must be written leaves the cache at once, under
// projectMutex, and waits in pendingWrites; the thread whose call evicted it writes it after it
// released projectMutex (job threads thus encode the results they push out in parallel), and
// files the new header. Until then getDataWrapper hands out the waiting object itself, and
// clearCaches writes whatever waits and returns only when every write has finished.
//
// Families and re-import. A family is everything derived from one imported image; its id is the
// image's path (the headers' source id). removeTracked archives the families' data and takes the
// family ids out of `families` (getSourceIds); their familyIds entries stay. Only image import
// puts such a family back into `families`, so importing the file again makes it run again; a late
// result of a removed family (setResult) is dropped, and nothing else re-enters it. Image import
// therefore skips exactly the files that getSourceIds() lists (compared without regard to doubled
// slashes and "." components) and nothing else; it must not consult familyIds or archived headers
// to decide whether a file is known.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oxpconfiguration.h"
#include "oxpdatawrapper.h"
#include "oxpownfiles.h"
#include "oxpprocessingstate.h"
#include "oxpserializationinfo.h"

namespace Orvex {
namespace Kernel {

class OxLogger;
class OxDataFactory;
class IDataStorage;

/// The id that `name` is the file of, when the name is exactly one the program gives the files it
/// writes (a data file or its copy in an export, a thumbnail, or an unfinished write of one) for a
/// type that `knowsType` knows; "" for any other name. What an import leaves out; a name is never
/// a reason to remove a file (see OwnFiles).
std::string ownFileId(std::string const& name, std::function<bool(std::string const&)> const& knowsType);
/// The same, for an id (type, "_" and the generated digits) that `isId` accepts.
std::string ownFileIdAmong(std::string name, std::function<bool(std::string const&)> const& isId);

/// Why takeOutOwnFiles leaves a file out of an import.
inline constexpr char kOwnProjectFile[] = "a file of the project";
inline constexpr char kOwnOutputFile[] = "named as the program's output";

/// A named group of data ids, produced by OxProject::groupData and shown by the data pages.
class XalDataGroup {
public:
    XalDataGroup() = default;
    explicit XalDataGroup(std::list<std::string> const& dataIds) : ids(dataIds) {}
    XalDataGroup(XalDataGroup const&) = default;
    XalDataGroup& operator=(XalDataGroup const&) = default;
    ~XalDataGroup() = default;

    std::string getGroupName() const { return groupName; }
    void setGroupName(std::string const& name) { groupName = name; }

    /// The member data ids, in group order.
    std::list<std::string> ids;

private:
    std::string groupName;
};

/// An ordered sequence of groups: a plain vector with nothing of its own.
typedef std::vector<XalDataGroup> XalDataGrouping;

/// Orders the cache's access queue so that the smallest stamp is on top.
struct CacheItemComparator {
    bool operator()(std::pair<int64_t, std::string> const& a,
                    std::pair<int64_t, std::string> const& b) const
    {
        return a.first > b.first;
    }
};

class OxProject {
public:
    // ---- construction (oxpproject.cpp) -------------------------------------------------------
    /// `location` is the project file's path (folder + "/project.xml"); a relative path is made
    /// absolute against the working directory at construction. Neither pointer is owned.
    OxProject(std::string const& location, OxLogger* logger, OxDataFactory* factory);
    /// Prints "AAAAA, unsaved data!" when something was stored since the last clearCaches, then
    /// clearCaches() (writes out what must be written), then releases everything.
    virtual ~OxProject();

    OxProject(OxProject const&) = delete;
    OxProject& operator=(OxProject const&) = delete;

    // ---- headers and families (oxpproject.cpp) -----------------------------------------------
    /// The header of the id, or an empty pointer when the id is unknown or its entry empty.
    std::shared_ptr<XalDataHeader> getHeader(std::string const& id, bool alreadyLocked);
    /// A copy of the header of the id, taken under the lock (properties and flags): for readers
    /// on other threads than the one that changes it. A header without properties when unknown.
    XalDataHeader copyHeader(std::string const& id);
    /// The header's source id (its family), or "".
    std::string getDataFamilyId(std::string const& id);
    /// The header's type name, or "".
    std::string getTypeName(std::string const& id);
    /// The family ids of the project, ascending.
    std::list<std::string> getSourceIds();
    /// Ids of all live headers whose role is not dr_preview (the role argument is not consulted).
    std::list<std::string> getDataIds(DataRole role);
    /// Ids of all headers whose modified flag is set (archived and preview ones included).
    std::list<std::string> getModifiedIds(bool alreadyLocked);
    /// Live members of the family that match the role: dr_prod gives production and unknown-role
    /// data, dr_unknown unknown-role data only, dr_preview previews only.
    std::list<std::string> getSourceDataIds(std::string const& familyId, DataRole role);
    /// The first live member of getSourceDataIds(family, role) of the given type, or "".
    std::string getProperDataFromFamily(std::string const& familyId, std::string const& typeName,
                                        DataRole role);
    /// Type name -> first id (ascending) of the family, whatever its role and archived flag.
    std::shared_ptr<DataSetWrapper> getDataSetWrapper(std::string const& familyId);
    /// The project file's path as the storage reported it at absorbStorage.
    std::string getConnectionString();

    /// Files the header under its object id (replacing a header of the same id), marks it
    /// modified and enters a new family (not one that removeTracked took out). Sets `unsaved`
    /// even when the header is refused (empty pointer, no properties).
    void addHeader(std::shared_ptr<XalDataHeader> header, bool alreadyLocked);
    /// Archives the header (never erases it) and, within its family, every datum computed from it.
    void removeHeader(std::string const& id, bool alreadyLocked);
    /// Archives every live header of the type and everything computed from them, across families.
    void archiveData(std::string const& typeName);
    /// Archives the live preview data of the family.
    void cleanFamily(std::string const& familyId);
    /// Drops every modified header from the table.
    void rejectChanges();
    /// Renames every header of type `from` to `to` when the data factory finds them compatible;
    /// otherwise prints and throws "Reinterpreting from [%s] to [%s] is not possible".
    void reinterpretData(std::string const& from, std::string const& to);
    /// Replaces the project configuration's sections with a copy of the given ones.
    void setConfig(OxConfiguration configuration);

    // ---- tracking (oxpproject.cpp): works on the family of the given id ----------------------
    /// False when the family is tracked already; else appends it and returns true.
    bool trackData(std::string const& id);
    void untrackData(std::string const& id);
    bool isTracked(std::string const& id);
    void emptyTracked();
    /// One live "rawimage" id per tracked family, in tracking order.
    std::list<std::string> trackedData();
    /// Archives the tracked families' data, takes them out of the family list, empties tracking.
    void removeTracked();
    void lockProject();
    void unlockProject();

    // ---- storage (oxpproject.cpp) ------------------------------------------------------------
    /// Hands headers to the storage and flushes it. With `all` (an export): every header into an
    /// empty storage, else the live non-preview ones. Otherwise (a save): the modified headers,
    /// or every header when the storage is empty or lost what was saved into it, by the rules
    /// below; a save that the storage took leaves the project folder swept (sweepProjectFolder).
    void fillStorage(IDataStorage* storage, bool all, bool force);
    /// Reads every header out of the storage; they count as saved. Live data made from something
    /// the storage does not hold as live are archived (a crash or an older version saved them
    /// alone), values rescaled by an older version are checked against what they were made from
    /// (see setProducerInputs), and the project folder is swept. Ids made afterwards repeat none
    /// that the project or its folder holds (see reserveHeldIds).
    void absorbStorage(IDataStorage* storage);
    /// Type -> the input types of each algorithm that produces it, one set per producer, the
    /// type's default producer first. Values rescaled by an older version name neither what they
    /// were made from nor which producer made them: absorbStorage takes the producers whose every
    /// input type the value's image holds (the others cannot have made it) and keeps the value
    /// only when the live data of their input types (and what they were made from) are older than
    /// the value itself.
    void setProducerInputs(std::map<std::string, std::vector<std::set<std::string>>> inputs);

    // Saving and data files. The storage never records a result without what it was made from
    // (the ids its "history:inputs:" name, its own type's unscaled form excepted), and a save
    // writes a header only once its data file is written. A live result whose file waits (stored
    // larger than the immediate-write bound and not written yet, or whose writing failed) stays
    // out of the storage, and so does every result made from it; the datum of the same family and
    // type that such a result replaced stays in the storage as current, its file untouched, when
    // what it was made from stays there too. A save into a storage that lost its content writes
    // the same: every live datum that may be recorded, and the data held back as current.
    //
    // The project folder's files: data files and thumbnails are written under the folder's record
    // (ownFiles(); a data file as its datum's, a thumbnail as its id's), and sweepProjectFolder
    // removes exactly the files on that record, still as the program wrote them, whose datum is
    // neither live nor waiting for its archiving to be saved, unless a live datum's value or any
    // datum's path names the file; and the temporary files of writes a killed process left. Nothing
    // else is removed: not photographs, not files named like the program's, whatever the storage
    // says. A folder without a record (saved before there was one) has nothing removed. A file
    // that is not the one written any more (a copy, a backup) is proven by its content only under
    // a data file or thumbnail name of an id the project has held (heldIds).

    /// Writes the data files of the cached objects that still need theirs (they stay cached), as
    /// a save does before it fills the storage. Returns when every write has ended.
    void writeWaitingData();
    /// Why live data still lack their files after a write was tried: empty when none does;
    /// otherwise a text naming the first of them and how many there are.
    std::string unwrittenData();

    /// The record of the files the program wrote into the project folder (data files, thumbnails).
    OwnFiles& ownFiles() { return *ownFileRecord; }
    /// The same record, for what may outlive the project (the project file's storage).
    std::shared_ptr<OwnFiles> sharedOwnFiles() { return ownFileRecord; }
    /// Once, when the record cannot be used (the program cannot tell its own files, so it removes
    /// none): what that leaves in the folder and what the user can do; and once, when a sweep
    /// leaves files the record names that the program cannot show it wrote (OwnFiles::Refused):
    /// how many stay. "" otherwise and after.
    std::string takeOwnFilesNotice();

    /// Prints the header table to standard output.
    void debug();

    // ---- data cache (oxpproject_cache.cpp) ---------------------------------------------------
    /// The cached object of the id, loaded from its data file on a miss; empty when the id is
    /// unknown or the object cannot be loaded (nothing is cached then).
    std::shared_ptr<OxDataWrapper<void>> getDataWrapper(std::string const& id, bool alreadyLocked);
    /// Caches the object (adding its header when missing; an object of up to 10000 bytes is
    /// written at once, a larger one when it leaves the cache) and evicts down to the memory
    /// limit. Throws the configuration's error when [core] "serialize_to" is missing.
    void setData(std::shared_ptr<OxDataWrapper<void>> object, bool alreadyLocked);
    /// Stores a computed result in place of the family's older datum of the same type and role.
    /// The result of a family that removeTracked took out is dropped (logged). So is a result
    /// made from a datum that was replaced while it was computed: then `replacedInput`, when
    /// given, receives that input's type (left alone otherwise). `dropped`, when given, is raised
    /// by the number of data (previews aside) that were made from the datum replaced and went
    /// with it. A small result's data file is written before the project's lock is taken (a
    /// dropped result's file is then a leftover of the next sweep).
    void setResult(std::string const& ticket, std::shared_ptr<OxDataWrapper<void>> object,
                   std::string* replacedInput = nullptr, size_t* dropped = nullptr);
    /// The family's current datum of the object's type and role when it holds what the object
    /// holds: a small value that its header keeps as text (a scale, a crop rectangle), compared
    /// as the object's type writes it. Empty otherwise: no such datum, another value, an image,
    /// a value kept in a file of its own, or the object itself.
    std::string sameAsCurrent(std::shared_ptr<OxDataWrapper<void>> const& object);
    /// A new object of the header's type filled from its data file (not cached); empty for an
    /// empty header or when loading fails. Throws OxError when the id is cached already.
    std::shared_ptr<OxDataWrapper<void>> createDataFromHeader(std::shared_ptr<XalDataHeader> header);
    /// Why the object of the id could not be loaded the last time a load of it failed (the text
    /// logged then, naming the file and what is wrong with it); empty when its last load
    /// succeeded or none failed.
    std::string getLoadError(std::string const& id);
    /// Evicts least recently accessed objects while memoryUsed exceeds `limit` (bytes). Those
    /// whose data file must be written are written by the calling thread once projectMutex is
    /// released (with alreadyLocked, by the operation that took it); an object whose data file
    /// cannot be written returns to the cache under its old header.
    void checkCache(int64_t limit, bool alreadyLocked);
    /// Evicts everything, writes out what needs it (all written when it returns) and clears
    /// `unsaved`, unless an object could not be written and is still cached.
    void clearCaches();
    int64_t getMemoryUsage();

private:
    // Cache internals (oxpproject_cache.cpp). "Locked" helpers expect projectMutex held.
    /// The next access stamp: clock() of the access, made strictly increasing so that accesses
    /// keep their order even within one clock tick.
    int64_t nextAccessStampLocked();
    /// Records an access of the id (stamp and queue entry); compacts the queue when it has grown
    /// far beyond the number of cached objects.
    void noteAccessLocked(std::string const& id);
    /// Rebuilds the access queue from the stamps of the cached ids (one entry per cached id).
    void rebuildAccessQueueLocked();
    /// The cache bound in bytes from [core] "memory_limit".
    int64_t memoryLimitLocked();
    /// getProperDataFromFamily without taking the lock.
    std::string properDataLocked(std::string const& familyId, std::string const& typeName,
                                 DataRole role);
    /// Loads a new object of the header's type from its data file. Any failure (unknown type,
    /// working directory, reading) is logged as a load failure and gives an empty pointer.
    /// `options` is a copy of the configuration's section "core" (it names the folder).
    std::shared_ptr<OxDataWrapper<void>> loadObject(std::shared_ptr<XalDataHeader> const& header,
                                                    OxConfiguration::Section const& options);
    /// Writes the object's data file into the serialization folder named by `options`
    /// ("serialize_to") and fills `header`; takes serializationMutex (not projectMutex). False
    /// when the folder cannot be entered or serialize throws.
    bool writeDataFile(std::shared_ptr<OxDataWrapper<void>> const& object,
                       std::shared_ptr<XalDataHeader> const& header,
                       OxConfiguration::Section const& options, std::string* reason = nullptr);

    /// An evicted object waiting for its data file to be written.
    struct PendingWrite {
        std::shared_ptr<OxDataWrapper<void>> object;
        std::shared_ptr<XalDataHeader> header; ///< the header it was evicted under
        std::thread::id writer;                ///< the thread whose call evicted it
        bool claimed = false;                  ///< a thread is writing it now
    };
    /// Writes waiting objects, one at a time, each outside projectMutex: those the calling
    /// thread evicted, or with `everyone` any that no thread has taken yet. Never throws.
    void writeEvicted(bool everyone);
    /// Files the outcome of a pending write: on success the new header takes the old one's place
    /// (archived like it, when it was archived meanwhile); on failure (logged) the object returns
    /// to the cache under its old header, unless that header was archived or dropped meanwhile.
    void finishWriteLocked(std::string const& id, bool written,
                           std::shared_ptr<XalDataHeader> const& newHeader, std::string const& reason);
    /// Writes everything waiting, on up to [core] "thread_pool_size" threads, and returns when no
    /// write is left or in progress.
    void writeAllEvicted();
    /// Object id -> why its data file could not be written, for data whose last write failed.
    std::map<std::string, std::string> writeFailures;
    /// Among the data a save writes (every header, or the modified ones): the live non-preview
    /// data that it must hold back (their files wait, or something they were made from is held
    /// back or not live), and the archived data that the storage keeps as current in their place
    /// (see "Saving and data files").
    void holdBackLocked(bool everything, std::set<std::string>& held, std::set<std::string>& kept);
    /// Archives the live data made from something that is not live production data (with what
    /// was made from them); returns how many went.
    int dropUnfoundedLocked();
    /// Removes the leftover files of the project folder (see "Saving and data files"); logs how
    /// many went.
    void sweepProjectFolder();
    /// Reserves (OxHelper::reserveObjectIds) every id the project holds: its data and what they
    /// were made from, the owners and files on the folder's record and the files of the folder
    /// named as the program names them. Another program may have made them in this very second,
    /// or on a computer whose clock runs ahead: no id made after this repeats one of them.
    void reserveHeldIds();
    /// The ids the storage holds as live, as the project handed them to it (read at absorbStorage,
    /// then written live or archived); guarded by projectMutex.
    std::set<std::string> savedLive;
    /// See setProducerInputs; guarded by projectMutex.
    std::map<std::string, std::vector<std::set<std::string>>> producerInputs;
    /// Serialises fillStorage, so that one save's staging is flushed before another looks at the
    /// table.
    std::mutex saveMutex;
    bool sweepOwed = false; // guarded by saveMutex: a save recorded archived data, the folder is not swept since
    /// Ids of results whose data files setResult writes before their headers are filed (outside
    /// the project's lock); the sweep counts their files as needed. Guarded by projectMutex.
    std::set<std::string> filing;
    /// setData, with the header of the object's data file when setResult wrote it already (else
    /// null: the file is written as setData tells).
    void setPreparedData(std::shared_ptr<OxDataWrapper<void>> object, bool alreadyLocked,
                         std::shared_ptr<XalDataHeader> const& prepared);

    /// Runs writeEvicted for the calling thread when it goes out of scope (declare it before the
    /// ProjectLock of an operation, so that the writing happens after the lock was released).
    class EvictedWriter {
    public:
        EvictedWriter(OxProject& project, bool active) : project_(project), active_(active) {}
        ~EvictedWriter()
        {
            if (active_ && project_.pendingWriteCount.load() != 0)
                project_.writeEvicted(false);
        }
        EvictedWriter(EvictedWriter const&) = delete;
        EvictedWriter& operator=(EvictedWriter const&) = delete;

    private:
        OxProject& project_;
        bool active_;
    };

    /// Last stamp handed out by nextAccessStampLocked.
    int64_t lastAccessStamp = 0;
    /// Evicted objects whose data files are being or still to be written, by object id.
    std::map<std::string, PendingWrite> pendingWrites;
    /// The size of pendingWrites, readable without the lock (nothing to write: no lock taken).
    std::atomic<std::size_t> pendingWriteCount{0};
    /// Signalled (under projectMutex) whenever a pending write has been filed.
    std::condition_variable writeFiled;

public:
    // ---- end of data cache --------------------------------------------------------------------

    // ---- image import (oxpproject_import.cpp) ------------------------------------------------
    /// Imports image files (one path: a folder, expanded recursively, or a single file). A
    /// relative path is taken against the working directory and stored absolute. Skips the files
    /// that getSourceIds() lists, however they are spelled (doubled slashes, "." components; see
    /// "Families and re-import" above), and, with a log line, paths that name something other
    /// than a regular file (named pipes, devices, folders). The configuration is not read.
    /// Files the program wrote itself are never imported (see takeOutOwnFiles).
    void uploadImages(std::list<std::string> const& paths, OxConfiguration configuration, int n);
    void uploadDir(std::string const& folder, OxConfiguration configuration, int n);

    /// Takes out of `files` the ones the program wrote itself, which are no photographs to import,
    /// and returns them, each with why: a name that ends as the program names a data file, a
    /// thumbnail or an exported copy of one ("_" + type + "_" + an id as OxHelper::generateObjectId
    /// makes it, ".part" while it is written, then the extension), the type being one the data
    /// factory or a header knows; kOwnProjectFile when it lies directly in this project's folder
    /// (project.xml and the record of the program's files too), kOwnOutputFile elsewhere (an
    /// export folder, another project). Every other file stays, photographs kept in the project
    /// folder too.
    std::list<std::pair<std::string, std::string>> takeOutOwnFiles(std::list<std::string>& files);

    /// Compares every imported file with the size and modification time recorded when it was
    /// imported ("file_size", "file_modified" of its header; recorded now for a header that has
    /// none). When only the time differs, the content is compared with the digest recorded at
    /// import ("file_digest", SHA-256): the same bytes keep everything and the new time is
    /// recorded. A header without a digest gets one now; until then a file whose time moved
    /// cannot be proven unchanged and counts as changed. A file that changed since is recorded
    /// anew, its loaded image is let go and the results made from it are archived (see
    /// dropResultsOfLocked); its family is returned and kept for takeChangedFiles. A file that is
    /// not there is left as it is. Reads the disk without the project mutex (getFileCheckProgress
    /// tells how far it is). uploadImages calls it after every import.
    std::list<std::string> noticeChangedFiles();
    /// How many imported files the noticeChangedFiles in progress has examined, of how many;
    /// total is 0 when none is in progress. Any thread.
    void getFileCheckProgress(size_t& done, size_t& total) const;
    /// While `stopped`, a noticeChangedFiles in progress gives up (changing nothing) and new ones
    /// do nothing: the project is about to close. Any thread.
    void stopFileCheck(bool stopped) { fileCheckStopped = stopped; }
    /// The families whose files noticeChangedFiles found changed since the previous call.
    std::list<std::string> takeChangedFiles();
    /// The families whose files were not there at the last noticeChangedFiles.
    std::list<std::string> getMissingFiles();

private:
    /// generateObjectId(prefix), drawn again while the id is already in the header table (the
    /// counter part of ids wraps after 46656 ids within one second).
    std::string newUnusedObjectId(std::string const& prefix);

public:
    // ---- end of image import ------------------------------------------------------------------

    // ---- scope strings and grouping (oxpproject_grouping.cpp) --------------------------------
    /// "query=all", "family=" + ids joined by ",", or "data=" + one id; "@" and ";" separate like
    /// "=". Ids may hold the separator characters when they were escaped with escapeScopeId
    /// (the builders below do that); plain ids are unchanged by escaping.
    std::list<std::string> getFamilyIdsInScope(std::string const& scope);
    XalDataGrouping groupData(std::list<std::pair<std::string, std::string>> criteria);

    /// One datum as the pages list it: its type name, its family and its id, with its "value"
    /// and "metadata:tags" properties (empty when absent).
    struct DataEntry {
        std::string type;
        std::string family;
        std::string id;
        std::string value;
        std::string tags;
        /// For a value that does not exist (OxHelper::isNoValueText): why, as its history tells;
        /// else empty.
        std::string noValueReason = std::string();
    };
    /// The data getDataIds gives (live, not previews) of the given families, or of the whole
    /// project when `families` is null, ordered by type name, then family, then id: the members
    /// of groupData({{"type_name", ""}}) with what it groups and sorts them by. One hold of the
    /// lock; given families, only their members are looked at (a page follows what a run changed
    /// without walking the project). Within a family, the first entry of a type is the datum
    /// getProperDataFromFamily(family, type, dr_prod) gives.
    std::vector<DataEntry> getDataEntries(std::set<std::string> const* families);
    /// getDataEntries(&families) when the lock is free now; false, leaving `entries` alone, when
    /// another thread holds it (a save, a job filing its results): for the interface thread,
    /// which tries again a moment later rather than wait.
    bool tryGetDataEntries(std::set<std::string> const& families, std::vector<DataEntry>& entries);
    XalDataGrouping filterGrouping(XalDataGrouping* grouping, std::string const& text);
    std::string getDataCriteriaValue(std::string const& id, std::string const& criterion);

    /// Escapes the characters that scope strings use as separators (',', ';', '@', '=') and the
    /// escape character '\' itself with a leading '\'. Ids without them come back unchanged.
    static std::string escapeScopeId(std::string const& id);
    /// The reverse of escapeScopeId; a '\' before any other character is kept as it stands.
    static std::string unescapeScopeId(std::string const& text);
    /// "query=all".
    static std::string makeScopeAll();
    /// "family=" + the escaped ids joined by ","; an empty list gives "family=".
    static std::string makeScopeFamilies(std::list<std::string> const& familyIds);
    /// "data=" + the escaped id.
    static std::string makeScopeData(std::string const& dataId);

protected:
    /// Scoped hold of projectMutex honouring `alreadyLocked`: locks (and records the owner) unless
    /// alreadyLocked is true, in which case it asserts in debug builds that the calling thread
    /// holds the mutex. Releases on every exit, exceptions included.
    class ProjectLock {
    public:
        ProjectLock(OxProject& project, bool alreadyLocked);
        ~ProjectLock();
        /// Releases early (at most once).
        void unlock();
        /// Takes the mutex again after unlock; only a lock that took it in the first place does.
        void relock();
        ProjectLock(ProjectLock const&) = delete;
        ProjectLock& operator=(ProjectLock const&) = delete;

    private:
        OxProject& project_;
        bool owns_;
        bool const took_;
    };
    friend class ProjectLock;

    /// True when the calling thread holds projectMutex (taken through ProjectLock).
    bool holdsProjectMutex() const;
    /// getDataEntries' walk, unsorted; the caller holds projectMutex.
    std::vector<DataEntry> dataEntriesLocked(std::set<std::string> const* families);

    // Members, in declaration order.
    std::atomic<bool> unsaved{false};
    std::atomic<bool> locked{false};
    std::shared_mutex serializationMutex;
    std::mutex projectMutex;
    // Its own lock: the window reads it whenever the pages reload, and must not wait for a save
    // that holds the project's.
    mutable std::mutex connectionMutex;
    std::string connectionString;
    std::string location;
    OxLogger* logger;
    OxDataFactory* dataFactory;
    /// The project folder's record of the files the program wrote there (its own lock).
    std::shared_ptr<OwnFiles> const ownFileRecord;
    /// The ids of the data the project has held since it was opened (it only grows; its own lock,
    /// taken last): the record proves by content only a file named as the program names the
    /// files of one of them (OwnFiles::setOwnNames). Shared with that test, which may outlive
    /// the project with the record.
    struct HeldIds {
        std::mutex mutex;
        std::set<std::string> ids;
    };
    std::shared_ptr<HeldIds> const heldIds;
    /// Whether the user was told of files the record names that it cannot prove the program's.
    std::atomic<bool> refusalsTold{false};
    /// Whether the log has told why the record cannot be used.
    std::atomic<bool> recordProblemTold{false};
    /// What the user is to be told of that (takeOwnFilesNotice); guarded by noticeMutex.
    std::mutex noticeMutex;
    std::string ownFilesNotice;
    std::map<std::string, std::shared_ptr<XalDataHeader>> headers;
    std::map<std::string, std::shared_ptr<OxDataWrapper<void>>> cache;
    int64_t memoryUsed = 0;
    OxConfiguration configuration;
    std::priority_queue<std::pair<int64_t, std::string>, std::vector<std::pair<int64_t, std::string>>,
                        CacheItemComparator>
        accessQueue;
    std::map<std::string, int64_t> lastAccess;
    std::set<std::string> families;
    std::map<std::string, std::set<std::string>> familyIds;
    std::list<std::string> tracked;

    /// Family id -> its entry in `tracked`, so that membership tests and removal stay logarithmic.
    std::map<std::string, std::list<std::string>::iterator> trackedIndex;
    /// The thread that holds projectMutex through ProjectLock (default id when none).
    std::atomic<std::thread::id> projectMutexOwner{};
    /// Object id -> reason of its last failed load. Loads run with or without projectMutex, so
    /// the map has a mutex of its own, taken last and never held while calling out.
    std::map<std::string, std::string> loadErrors;
    std::mutex loadErrorMutex;
    /// Family -> the file its path resolves to (links and ".." followed), filled as imports need
    /// it: an import compares every new path with every family, and resolving a path walks the
    /// disk. Only resolvable paths are kept. Imports run one at a time under this mutex.
    std::map<std::string, std::string> resolvedFamilies;
    std::mutex importMutex;
    /// Families whose files changed on disk, not taken yet (takeChangedFiles); under projectMutex.
    std::list<std::string> changedFiles;
    /// Families whose files the last noticeChangedFiles did not find; under projectMutex.
    std::list<std::string> missingFiles;
    /// The progress of the noticeChangedFiles in progress (getFileCheckProgress).
    std::atomic<size_t> fileCheckDone{0};
    std::atomic<size_t> fileCheckTotal{0};
    std::atomic<bool> fileCheckStopped{false};

private:
    // Store internals (oxpproject.cpp); callers hold projectMutex.
    /// Archives the datum and everything of its family made from it, to any depth; returns how
    /// many of those it made from it that are not previews.
    size_t removeHeaderLocked(std::string const& id);
    /// Logs why the data file of `id` could not be written and keeps the reason for unwrittenData.
    void noteWriteFailureLocked(std::string const& id, std::string const& reason);
    /// Which live data among `members` name each id as an input: id -> those data, in ascending
    /// order, each once.
    std::map<std::string, std::vector<std::string>> dependentsLocked(std::set<std::string> const& members) const;
    /// Archives what was made from the datum `id` (to any depth, through the inputs its family's
    /// data name), as a replaced input archives it, but keeps `id` itself and what the user set
    /// on it (data tagged "input" that are not rescaled values: a crop rectangle, a scale).
    void dropResultsOfLocked(std::string const& id);
    /// After a load: binds rescaled values stored without their scale to the family's scale, or
    /// archives them when they were scaled with another factor.
    void bindScaledValuesLocked();
    std::list<std::string> getSourceDataIdsLocked(std::string const& familyId, DataRole role);
    /// loadObject (oxpproject_cache.cpp) with projectMutex released meanwhile (`lock` took it and
    /// holds it again on return); the object is filled from a copy of the header, whose
    /// needs-resaving mark is carried over.
    std::shared_ptr<OxDataWrapper<void>> loadUnlocked(ProjectLock& lock,
                                                      std::shared_ptr<XalDataHeader> const& header);
};

} // namespace Kernel
} // namespace Orvex

#endif
