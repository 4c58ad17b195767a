#pragma once
// What the export page hands the kernel, worked out without widgets: the default destinations
// beside the project folder, the file and folder names as typed by the user, and the list of
// data types with the two "open afterwards" flags.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <list>
#include <string>

#include "csvdatastorage.h"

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
// absolute for the table), size and modification time. A file that still has them is the one
// written; one changed since is not the program's any more.
struct WrittenFile
{
    QString path;
    qint64 size = -1;
    qint64 modifiedNs = -1;
};

// What the project's last export wrote, kept beside its project file (exportRecordPath) so that
// it outlives the session: the table, and the folder of the images with the files copied there.
struct ExportRecord
{
    WrittenFile table;    // absolute path; empty when no table was written
    QByteArray tableDigest;
    QString folder;       // absolute, without trailing separator; empty when no image was copied
    QList<WrittenFile> files;
};

// The record's file: "last_export.json" in the project folder.
QString exportRecordPath(const QString& projectFolder);
// The record of the project in `projectFolder`; an empty record when there is none or it cannot
// be read.
ExportRecord readExportRecord(const QString& projectFolder);
// Writes the record through a temporary file renamed over the old one; false with `error`.
bool writeExportRecord(const QString& projectFolder, const ExportRecord& record, QString& error);
// The file at `path` (`shown` is the path recorded) as it is now; size -1 when it is not there.
WrittenFile writtenFileNow(const QString& path, const QString& shown);

// The files below `folder` that the record names as written there and that are unchanged since:
// the project's own last export (relative paths, sorted).
QStringList ownExportFiles(const QString& folder, const ExportRecord& record);
// The files below `folder` (relative paths, sorted) that are not among `own`: files the
// project's last export did not write there, or that changed since. Empty when the folder does
// not exist.
QStringList foreignExportFiles(const QString& folder, const QStringList& own);
// Removes the files `own` (relative to `folder`) that `kept` does not hold, and the folders they
// leave empty below `folder`; returns how many files went.
int removeOwnExportFiles(const QString& folder, const QStringList& own, const QStringList& kept);

// A digest of the file's content; empty when it cannot be read.
QByteArray fileDigest(const QString& path);

} // namespace PageExportNS
