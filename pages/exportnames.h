#pragma once
// What the export page hands the kernel, worked out without widgets: the default destinations
// beside the project folder, the file and folder names as typed by the user, and the list of
// data types with the two "open afterwards" flags.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <string>

#include "csvdatastorage.h"
#include "oxpfilesbelow.h"

namespace PageExportNS {

// The folder that holds the project folder, ending with a separator, from the project file's
// path ("/data/roots/trial1/project.xml" gives "/data/roots/"). Empty when the project folder
// has no parent in the path.
QString exportBaseFolder(const std::string& projectFile);

enum class NumericalFormat { Csv, Excel };

// The CSV file name: ".csv" (or ".xls") appended unless the name already ends with it; the test
// is case-sensitive, so "a.CSV" becomes "a.CSV.csv".
QString exportFileName(const QString& typed, NumericalFormat format);

// The folder of the image copies with "/" appended unless it ends with "/" or a backslash.
QString exportFolderName(const QString& typed);

// What the check marks of the export tree ask for.
struct ExportChoice {
    bool allData = false;
    bool numerical = false;
    bool images = false;
    std::list<std::string> checkedFeatures;  // ids of the checked rows under "Features", in order
};

// The data types handed to the kernel (empty means every type) and whether the table and the
// folder are opened afterwards.
struct ExportSelection {
    std::list<std::string> types;
    bool numerical = false;
    bool images = false;
};

ExportSelection exportSelection(const ExportChoice& choice, const std::list<std::string>& numericalIds,
                                const std::list<std::string>& imageIds);

// Whether any image file is to be copied: images were asked for ("All Data", "All Images") or an
// image type is in the list (a feature row). The numerical types alone copy nothing, so no folder
// is made for them.
bool copiesImages(const ExportSelection& selection);

// The status line after an export: when a table was written (`table` not null), how many rows the
// table at `file` holds and where, how many of its cells are empty, how many rows have no metric
// scale, and, when images were copied (`copies` >= 0), how many went into `folder`.
QString exportStatusText(const QString& file, const Orvex::Storage::CsvTableSummary* table, int copies,
                         const QString& folder);

// One file an export wrote, as it was when written: its path (relative to the export folder, or
// absolute for the table), its identity on disk and, for the table, the SHA-256 digest of its
// content. A file that still has them is the one written; one changed since is not the program's
// any more.
struct WrittenFile
{
    QString path;
    Orvex::Kernel::FileIdentity identity;
    QString digest;
    // When it came to be (a table's), -1 where unknown: tells a file put at a removed one's place
    // on the same inode number from that file edited in place.
    qint64 bornNs = -1;
};

// The project folder that wrote a record: its canonical path and its device and inode. A copy of
// the folder (with its record) or the folder moved elsewhere is another project.
struct ExportOwner
{
    QString folder;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const ExportOwner& other) const
    {
        return !folder.isEmpty() && folder == other.folder && device == other.device && inode == other.inode;
    }
};

// The owner a record of the project in `projectFolder` names; an empty folder when the project
// folder cannot be found.
ExportOwner exportOwner(const QString& projectFolder);

// Where an export under way writes, entered on the project's record before it writes anything:
// all that the journal of a killed export may lead to (its temporary files, its copies and its
// table), whatever the journal says.
struct ExportUnderWay
{
    bool set = false;
    QString folder; // absolute, clean; empty when it copies no image
    QString table;  // absolute; empty when it writes no table
    qint64 beganNs = 0; // the system's time just before it began: whatever it put in place changed after
};

// What the project's last export wrote, kept beside its project file (exportRecordPath) so that
// it outlives the session: the table, and the folder of the images with the files copied there;
// the tables of its earlier exports too (the last ones, one for each path), and the destinations
// of an export under way.
struct ExportRecord
{
    ExportOwner owner;
    WrittenFile table;    // absolute path; empty when no table was written
    QList<WrittenFile> tables; // the tables its exports wrote, the oldest first, the last one included
    QString folder;       // absolute, without trailing separator; empty when no image was copied
    QList<WrittenFile> files;
    ExportUnderWay underWay;
    // Why the file at the record's name was not read (its path and the reason: another user's,
    // one other users can write, no plain file, too large...); empty when it was, or none is there.
    QString refused;
};

// How many tables a record keeps (those of the latest exports, one for each path).
constexpr int kRecordedTables = 32;
// Enters `table` on the record as the table of its last export.
void recordTable(ExportRecord& record, const WrittenFile& table);

// The record's file: "last_export.json" in the project folder.
QString exportRecordPath(const QString& projectFolder);
// The record of the last export of the project in `projectFolder`, when that project folder wrote
// it. A record it did not write (brought along by a copy of the folder, or the folder moved since,
// or written before records named their project), a missing one and one that cannot be read name
// no file of this project's: the record returned is then empty, with only its owner set. Only a
// file the program would take as its own record is read (Orvex::Kernel::readRecordAt: this user's,
// that no other user can write, a plain file of a record's size, opened without waiting or
// following a link); another is `refused`.
ExportRecord readOwnExportRecord(const QString& projectFolder);
// The record's text, and the record read back from such a text (its entries that do not name a
// path inside the export folder are left out).
QByteArray exportRecordText(const ExportRecord& record);
ExportRecord exportRecordFromText(const QByteArray& text);
class ExportJournal;
// Writes the record whole through a temporary file renamed over the old one; false with `error`.
// With `journal`, the temporary file is entered on it before it is made.
bool writeExportRecord(const QString& projectFolder, const ExportRecord& record, QString& error,
                       ExportJournal* journal = nullptr);

// The journal of an export under way: "last_export.journal" in the project folder, made anew (and
// synced) before the export writes anything. Before a temporary file of the export is made, a
// line names it, and once its content is written, another says what it is (the copy that takes
// its name keeps its inode, size and modification time); the table, once written, is entered
// too. An export killed at any point thus leaves nothing on disk that the journal does not name
// (but a table put in place a moment before the kill), and the next export of the project settles
// it (settleKilledExport). The journal goes once the record names what the export wrote. Its lines
// are not synced one by one: after a crash of the system, what they miss counts as not the
// program's. Written from one thread at a time.
class ExportJournal
{
public:
    ExportJournal() = default;
    ~ExportJournal();
    ExportJournal(const ExportJournal&) = delete;
    ExportJournal& operator=(const ExportJournal&) = delete;

    // Starts the journal of an export by `owner` (the project in `projectFolder`); false with
    // `error` when it cannot be made. Where the export writes is entered on the record.
    bool begin(const QString& projectFolder, const ExportOwner& owner, QString& error);
    // Adds to the journal of a killed export (to settle it); false when there is none.
    bool reopen(const QString& projectFolder);
    // The hooks of putFileBelow that enter each copy (the copies not synced one by one).
    Orvex::Kernel::PutJournal copies();
    void recordTemporary(const std::string& suffix);
    // The table at `path` (absolute): its temporary file, and what that is once written.
    void tableTemporary(const QString& path, const std::string& suffix);
    void tableFilled(const QString& path, const std::string& suffix, const struct stat& st);
    // The record names everything: the journal goes.
    void finish();

private:
    void add(const QByteArray& line);
    int fd = -1;
    QString path;
};

// The journal path: "last_export.journal" in the project folder.
QString exportJournalPath(const QString& projectFolder);

// The largest journal read: one of a killed export of 100,000 copies is well below it.
constexpr qint64 kLargestJournal = Orvex::Kernel::kLargestRecordBytes;

// What settling a killed export did.
struct SettledExport
{
    int removed = 0;     // temporary files removed
    QString recordError; // why the record could not be written
    QString refused;     // why the journal was not read (too large, another user's...)
};

// What a killed export of the project left, settled into `record` (the project's own record, read
// with readOwnExportRecord): the temporary files its journal names are removed, and its copies and
// table that are still as it wrote them become the record's; the record is then written and the
// journal removed. The journal is taken for no more than what the program itself entered on the
// record before the export wrote anything (record.underWay): a line acts only on the table at the
// path the record holds, and below the export folder it holds on the names `copyName` says an
// export makes; a file is taken for the export's own only when it was put in place after the export
// began. A journal of another project (a copy of the folder brought it along) is left alone, and
// one larger than kLargestJournal, another user's, or one other users can write is not read
// (SettledExport::refused says why). Reads and writes files: off the interface thread.
SettledExport settleKilledExport(const QString& projectFolder, ExportRecord& record,
                                 const std::function<bool(const QString& relative)>& copyName);

// Which project's export wrote a table, when one of the projects in the folders beside this one
// (the default table is shared by them) holds it in its record: its folder, and whether the table
// is still as it was written (otherwise it is that file, changed since). An empty folder when none
// does.
struct TableWriter
{
    QString folder;
    bool unchanged = false;
};

// The table at `path` as it is now (a link is not followed: it is no table the program wrote),
// with its digest; no identity when there is no regular file.
WrittenFile tableNow(const QString& path);

// Who wrote what stands at a table's path, as far as the records show it.
struct TableStatus
{
    enum Kind {
        Free,       // nothing stands there
        Own,        // a table of this project's exports, unchanged
        OwnChanged, // that file, changed since (`last`: the table of the project's last export)
        Other,      // another project's (TableWriter)
        Unknown     // no record shows who wrote it
    };
    Kind kind = Free;
    bool last = false;
    TableWriter other;
    QStringList refused; // the records beside this project that were not read, and why
};
TableStatus tableStatus(const QString& projectFolder, const ExportRecord& record, const QString& path);

// The files below `folder` that the record names as written there and that are unchanged since
// (the same identity, reached without following a link): the project's own last export, sorted
// by path.
QList<WrittenFile> ownExportFiles(const QString& folder, const ExportRecord& record);
// Everything below `folder` that is not among `own` (files the project's last export did not
// write there or that changed since, links, ...), sorted by path; folders are not listed (nor
// entered when they are links). Empty when the folder does not exist.
QList<WrittenFile> foreignExportFiles(const QString& folder, const QList<WrittenFile>& own);
// Removes the files `own` below `folder` whose paths `kept` does not hold, each only while it is
// still as recorded and never through a link, and the folders they leave empty below `folder`;
// returns how many files went.
int removeOwnExportFiles(const QString& folder, const QList<WrittenFile>& own, const QStringList& kept);

// The paths of `files`.
QStringList filePaths(const QList<WrittenFile>& files);
// Up to `shown` of `names`, separated by commas, and how many more there are ("a, b and 3 more").
QString someNames(const QStringList& names, int shown = 3);

} // namespace PageExportNS
