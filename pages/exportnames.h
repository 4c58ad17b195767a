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

// The files below `folder` (relative paths, sorted) that are not outputs of the project in
// `projectFolder`: an image copy keeps its path relative to the project folder, so a copy of this
// project's has its original there. Empty when the folder does not exist.
QStringList foreignExportFiles(const QString& folder, const QString& projectFolder);

// A digest of the file's content; empty when it cannot be read.
QByteArray fileDigest(const QString& path);

} // namespace PageExportNS
