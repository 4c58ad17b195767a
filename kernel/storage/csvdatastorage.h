#ifndef ORVEX_CSVDATASTORAGE_H
#define ORVEX_CSVDATASTORAGE_H

// The CSV result exporter: a write-only storage driver that turns the project's numerical results
// into one table, one row per image family (source id) and one column per data type. The project
// fills it exactly as it fills its XML storage (fillStorage), then the exporter is dropped.
//
// Every family the project hands over gets its row, also one that has only images and no value
// yet (its analysis failed, say): a forced flush writes it with empty cells, logs the empty cells
// of each row it writes, and counts them in the summary.
//
// The byte format: every cell, header cells included, is followed by the delimiter, and every
// line ends with "\r\n". A cell holding the delimiter, a double quote, CR or LF is written in
// double quotes with its quotes doubled, so ordinary tables stay as they are and no value can
// break a row apart.

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "idatastorage.h"

namespace Orvex {
namespace Storage {

/// What the rows written since `connect` hold.
struct CsvTableSummary {
    /// Data rows written (the header row not counted).
    int rows = 0;
    /// Empty cells of the value columns: values missing from the table. The metric scale's cells
    /// are not counted here; an empty one means the row's values are in pixels.
    int emptyCells = 0;
    /// Rows without a metric scale (an empty "metricscaleparameter" cell, or no such column).
    int rowsWithoutScale = 0;
};

class CsvDataStorage : public Kernel::IDataStorage {
public:
    /// `options` maps a column name ("source_id" or a data type name) to the title written in
    /// the header row in its place.
    CsvDataStorage(Kernel::OxLogger* logger, Kernel::OxConfigurationManager* configurationManager,
                   std::map<std::string, std::string> options);
    ~CsvDataStorage() override;

    /// Empties the tables and finds out whether the file at `path` can be written (a failure is
    /// reported as by flush). A file already at the path is left whole: the first flush replaces
    /// it. mustExist is not used.
    void connect(std::string const& path, bool createNew, bool mustExist) override;
    /// The exporter reads nothing back: always an empty list.
    std::list<std::string> getDataIds() override;
    /// Puts the header's value into its family's row, in the column of its type. Types whose
    /// name contains "image" give their family a row but no column; a null header is ignored.
    void write(std::shared_ptr<XalDataHeader> header) override;
    /// A new header without properties.
    std::shared_ptr<XalDataHeader> read(std::string const& id) override;
    /// Appends (or, with overwrite, starts the file over and writes) the pending header row and
    /// every row whose data columns are all filled; with force, every row, with empty cells where
    /// values are missing (a warning line per row names them). A table without any data column
    /// writes nothing. The file is replaced whole through a temporary file: when that fails, it
    /// stays as it was and the header and rows stay pending.
    void flush(bool overwrite, bool force) override;
    bool isEmpty() override;

    /// A one-character text sets that character; "tab" a tab; anything else ','.
    void setDelimiterChar(std::string const& text);

    /// True once the file could not be written; `getFailure` then holds the reason.
    bool hasFailed() const;
    std::string getFailure() const;
    /// What the rows written since `connect` hold.
    CsvTableSummary getSummary() const;

private:
    void appendCell(std::string& out, std::string const& text) const;

    bool empty_ = false;
    bool headerPending_ = false;
    std::string filePath_;
    mutable std::mutex mutex_;
    std::map<std::string, int> columns_;
    /// Per row: how many cells were filled; a written row holds ~count (negative) until a write
    /// fills a cell again.
    std::map<std::string, int> fillCounts_;
    std::map<std::string, std::vector<std::string>> rows_;
    char delimiter_ = ',';
    std::map<std::string, std::string> options_;
    std::string failure_;
    /// What the file holds since the last flush that wrote it.
    std::string written_;
    CsvTableSummary summary_;
    /// Per row: the id of the metric scale written into it, and the scales its values were made
    /// with ("" for a value in pixels that the scale would have scaled). The scale's cell is
    /// written only when every such value was made with that scale.
    std::map<std::string, std::string> rowScale_;
    std::map<std::string, std::set<std::string>> rowScalesUsed_;
    /// Source id -> type -> why its value does not exist, for the cells that hold such a value
    /// (written empty, the reason logged).
    std::map<std::string, std::map<std::string, std::string>> noValueReasons_;
    /// The reason kept for the cell (held under mutex_).
    std::string noValueReason(std::string const& id, std::string const& type) const;
};

} // namespace Storage
} // namespace Orvex

#endif
