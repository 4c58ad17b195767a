#ifndef ORVEX_XMLDATASTORAGE_H
#define ORVEX_XMLDATASTORAGE_H

// The project file driver: keeps a project's headers in "project.xml".
//
// Layout: root element "orvex-project"; under it one element per saved header, "data" for a live
// header and "old" for an archived one, with the attribute "id" (the object id); under each, one
// child element per property in ascending key order, named by the key, holding the value as text.
// Values come back exactly as written (no whitespace condensing). Reading takes only "data"
// elements; "old" elements stay in the file (unless keepArchivedRecords(false), below).
//
// The driver stages headers in memory: connect loads the file's headers into the staging table,
// from which the project reads them out; write stages copies; flush merges the staged headers into
// the file (in place for known ids, appended for new ones) and empties the table.
//
// Safety: the file is written to a temporary file in the same folder and renamed over the old
// one (Kernel::writeFileAtomically; never through a link). The temporary files that interrupted
// saves left behind go: with the project folder's record of the program's files
// (setFileRecord), each save's temporary file is entered on it and the project removes the
// leftovers it names when it opens; without one, connecting removes them. A file that
// exists but cannot be parsed, whose root element is not "orvex-project", or whose elements lie
// deeper than root, datum, property (an element inside a value), is damaged and never
// overwritten: connecting with mustExist fails with "(<path>) can't be loaded or is damaged";
// before a fresh file is written in its place it is moved aside to "<path>.damaged-<time>". A
// property key that is not a valid XML element name is logged and left out of the file. A failed
// save is logged at LLERROR and printed.
//
// Archived headers are never read back. A project's own file may leave them out altogether
// (keepArchivedRecords(false)): their elements then go at the flush that archives them.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "idatastorage.h"
#include "oxpownfiles.h"

namespace Orvex {
namespace Storage {

class XmlDataStorage : public Orvex::Kernel::IDataStorage {
public:
    XmlDataStorage(Orvex::Kernel::OxLogger* logger,
                   Orvex::Kernel::OxConfigurationManager* configurationManager);
    /// Drops what is staged; writes nothing.
    ~XmlDataStorage() override;

    /// Loads the "data" elements of the file into the staging table (createNew: empties the file
    /// instead). A relative path is made absolute against the working directory at this call.
    /// With mustExist, a file that exists but cannot be parsed throws OxError
    /// "(<path>) can't be loaded or is damaged"; a missing one prints
    /// "(<path>) can't be loaded or does not exist." and stages nothing. A file that may not be
    /// read (permissions) is not damaged: it throws "(<path>) cannot be read: <reason>" with
    /// mustExist, is logged otherwise, and no save moves it aside or replaces it. An id that
    /// appears more than once is logged; the last element of it is staged.
    void connect(std::string const& path, bool createNew, bool mustExist) override;
    /// The staged ids, ascending.
    std::list<std::string> getDataIds() override;
    /// Stages a copy of the header (properties and flags) under its object id.
    void write(std::shared_ptr<XalDataHeader> header) override;
    /// Hands out a copy of the staged header and forgets it; a header without properties when the
    /// id is not staged.
    std::shared_ptr<XalDataHeader> read(std::string const& id) override;
    /// Merges the staged headers into the file (rewrite: the file holds only the staged ones).
    /// On failure the staged headers stay staged for the next flush. force is not used.
    void flush(bool rewrite, bool force) override;
    bool isEmpty() override;
    /// True when the file read by connect or written by the latest successful flush is no longer
    /// there as a loadable project file (removed, emptied, damaged); a file that another writer
    /// replaced with a sound project file counts as current.
    bool lostSavedHeaders() override;

    /// Whether the latest flush wrote the file (true before any flush).
    bool lastFlushSucceeded() override;
    /// Why the latest flush failed (a link in the file's place, no room, no permission...).
    std::string lastFlushError() override;
    /// With false, a flush leaves archived headers out of the file: the "data" element of a
    /// staged archived header is taken out instead of becoming "old", and the "old" elements
    /// already in the file go as well. True (keep them as "old") after construction.
    void keepArchivedRecords(bool keep);
    /// The record that the temporary files of saves are entered on; none by default.
    void setFileRecord(std::shared_ptr<Orvex::Kernel::OwnFiles> record);

    /// Whether `name` can be written as an XML element name.
    static bool isValidElementName(std::string const& name);

private:
    bool empty;
    std::string path;
    std::mutex mutex;
    std::map<std::string, XalDataHeader> staging;
    bool flushOk = true;
    std::string flushError; // why the latest flush failed
    /// What the file was when last read or written; none while there is none.
    Orvex::Kernel::FileIdentity knownFile;
    bool keepArchived = true;
    std::shared_ptr<Orvex::Kernel::OwnFiles> fileRecord;
};

} // namespace Storage
} // namespace Orvex

#endif
