#pragma once
// What the export page hands the kernel, worked out without widgets: the default destinations
// beside the project folder, the file and folder names as typed by the user, and the list of
// data types with the two "open afterwards" flags.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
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

// What the project's last export wrote, kept beside its project file (exportRecordPath) so that
// it outlives the session: the table, and the folder of the images with the files copied there.
struct ExportRecord
{
    ExportOwner owner;
    WrittenFile table;    // absolute path; empty when no table was written
    QString folder;       // absolute, without trailing separator; empty when no image was copied
    QList<WrittenFile> files;
};

// The record's file: "last_export.json" in the project folder.
QString exportRecordPath(const QString& projectFolder);
// The record of the last export of the project in `projectFolder`, when that project folder wrote
// it. A record it did not write (brought along by a copy of the folder, or the folder moved since,
// or written before records named their project), a missing one and one that cannot be read name
// no file of this project's: the record returned is then empty, with only its owner set.
ExportRecord readOwnExportRecord(const QString& projectFolder);
// The record's text, and the record read back from such a text (its entries that do not name a
// path inside the export folder are left out).
QByteArray exportRecordText(const ExportRecord& record);
ExportRecord exportRecordFromText(const QByteArray& text);
// Writes the record whole through a temporary file renamed over the old one; false with `error`.
bool writeExportRecord(const QString& projectFolder, const ExportRecord& record, QString& error);

// The table at `path` as it is now (a link is not followed: it is no table the program wrote),
// with its digest; no identity when there is no regular file.
WrittenFile tableNow(const QString& path);
// Whether the file at `path` is the table the record names, unchanged since it was written.
bool isOwnTable(const ExportRecord& record, const QString& path);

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
