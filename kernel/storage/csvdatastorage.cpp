#include "csvdatastorage.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "oxerror.h"
#include "oxpfiles.h"
#include "oxphelper.h"
#include "oxplogger.h"

namespace Orvex {
namespace Storage {

namespace {
// The column of the family's metric scale: a row with it holds its lengths and areas in
// centimetres, a row without it in pixels.
char const* const kMetricScaleColumn = "metricscaleparameter";
std::string const kEmptyCell;
} // namespace

CsvDataStorage::CsvDataStorage(Kernel::OxLogger* logger,
                               Kernel::OxConfigurationManager* configurationManager,
                               std::map<std::string, std::string> options)
    : IDataStorage(logger, configurationManager), options_(std::move(options))
{
}

CsvDataStorage::~CsvDataStorage() = default;

void CsvDataStorage::connect(std::string const& path, bool createNew, bool /*mustExist*/)
{
    empty_ = createNew;
    headerPending_ = true;
    filePath_ = path;
    connectionString = path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        columns_.clear();
        rows_.clear();
        fillCounts_.clear();
        failure_.clear();
        written_.clear();
        summary_ = CsvTableSummary();
        rowScale_.clear();
        rowScalesUsed_.clear();
        noValueReasons_.clear();
    }
    // The new table starts empty, but a previous export at the path stays whole until a flush
    // has the new one complete: here it is only found out whether the file can be written.
    if (logger)
        logger->log("csv_exporter", LogLevel::LLDEBUG, "Writing (%s)", filePath_.c_str());
    std::string error;
    if (!Kernel::canCreateFileBeside(filePath_, error)) {
        std::string failure = formatText("File can not be written to (%s)!", filePath_.c_str());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = failure;
        }
        if (logger)
            logger->log("csv_exporter", LogLevel::LLFATAL, "%s", failure.c_str());
    }
}

std::list<std::string> CsvDataStorage::getDataIds()
{
    return std::list<std::string>();
}

std::shared_ptr<XalDataHeader> CsvDataStorage::read(std::string const& /*id*/)
{
    return std::make_shared<XalDataHeader>();
}

bool CsvDataStorage::isEmpty()
{
    return empty_;
}

void CsvDataStorage::setDelimiterChar(std::string const& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (text.size() == 1)
        delimiter_ = text[0];
    else if (text == "tab")
        delimiter_ = '\t';
    else
        delimiter_ = ',';
}

bool CsvDataStorage::hasFailed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !failure_.empty();
}

std::string CsvDataStorage::getFailure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void CsvDataStorage::write(std::shared_ptr<XalDataHeader> header)
{
    if (!header)
        return;
    std::string type = header->getTypeName();
    // Images are not exported, but their family keeps its row even when no value was computed.
    bool const image = type.find("image") != std::string::npos;
    // A number as the user reads it (ten significant digits), whatever text of it was stored.
    std::string cell = image ? std::string() : Kernel::OxHelper::valueText(header->getProperty<std::string>("value"));
    std::string id = header->getSourceId();
    // A value that does not exist keeps its text here (the cell counts as filled) and is written
    // as an empty cell, its reason logged with the row.
    bool const noValue = !image && Kernel::OxHelper::isNoValueText(cell);
    std::string const why =
        noValue ? header->getProperty<std::string>(std::string(kHistoryMessagesPrefix) + kNoValueMessage) : std::string();
    // Which scale the value was made with, for the row's scale cell.
    bool const isScale = type == kMetricScaleColumn;
    bool scalesHere = false;
    std::string scaleUsed;
    if (!isScale) {
        XalObjectMetadata metadata = header->getMetadata();
        if (metadata.containsTag("scaled")) {
            scaleUsed = header->getProperty<std::string>(std::string(kHistoryInputsPrefix) + kMetricScaleColumn);
            scalesHere = !scaleUsed.empty();
        } else if (metadata.containsTag("scalable")) {
            scalesHere = true; // in pixels: made with no scale
        }
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (isScale)
        rowScale_[id] = header->getObjectId();
    else if (scalesHere)
        rowScalesUsed_[id].insert(scaleUsed);
    if (columns_.empty())
        columns_["source_id"] = 0;
    auto column = columns_.end();
    if (!image) {
        column = columns_.find(type);
        if (column == columns_.end()) {
            int index = static_cast<int>(columns_.size());
            column = columns_.emplace(type, index).first;
            headerPending_ = true;
        }
    }
    auto row = rows_.find(id);
    if (row == rows_.end()) {
        fillCounts_[id] = 0;
        row = rows_.emplace(id, std::vector<std::string>(columns_.size())).first;
        row->second[0] = id;
    } else if (row->second.size() < columns_.size()) {
        row->second.resize(columns_.size());
    }
    if (image)
        return;
    if (noValue)
        noValueReasons_[id][type] = why;
    std::string& target = row->second[column->second];
    if (target.empty()) {
        int& count = fillCounts_[id];
        if (count < 0)
            count = ~count; // a written row becomes pending again
        ++count;
    }
    target = cell;
}

void CsvDataStorage::appendCell(std::string& out, std::string const& text) const
{
    bool quote = text.find_first_of(std::string("\"\r\n") + delimiter_) != std::string::npos;
    if (!quote) {
        out += text;
        out += delimiter_;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    out += delimiter_;
}

std::string CsvDataStorage::noValueReason(std::string const& id, std::string const& type) const
{
    auto const row = noValueReasons_.find(id);
    if (row != noValueReasons_.end()) {
        auto const reason = row->second.find(type);
        if (reason != row->second.end() && !reason->second.empty())
            return reason->second;
    }
    return "it does not exist for this image";
}

CsvTableSummary CsvDataStorage::getSummary() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return summary_;
}

void CsvDataStorage::flush(bool overwrite, bool force)
{
    if (logger)
        logger->log("csv_exporter", LogLevel::LLDEBUG, "Writing (%s)", filePath_.c_str());

    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::pair<int, std::string>> order;
    order.reserve(columns_.size());
    for (auto const& c : columns_)
        order.emplace_back(c.second, c.first);
    std::sort(order.begin(), order.end());
    auto label = [this](std::string const& name) -> std::string const& {
        auto option = options_.find(name);
        return option != options_.end() ? option->second : name;
    };

    // The file is rewritten whole (what earlier flushes wrote, then the new lines) through a
    // temporary file: a failure leaves the file as the last good flush, or a previous export,
    // left it. Only a flush that wrote its file counts the header and rows as written.
    std::string content = overwrite ? std::string() : written_;
    // Families that have only images make rows, but a table without any data column stays empty.
    bool const hasValues = order.size() > 1;
    bool const headerNow = headerPending_ && hasValues;
    if (headerNow) {
        for (auto const& c : order)
            appendCell(content, label(c.second));
        content += "\r\n";
    }

    auto const scale = columns_.find(kMetricScaleColumn);
    int const columnCount = static_cast<int>(columns_.size());
    int leftOut = 0;
    CsvTableSummary added;
    // The rows written with empty cells: level, source id, count and the columns' titles.
    struct EmptyCells {
        LogLevel level;
        std::string id;
        int count;
        std::string columns;
    };
    std::vector<EmptyCells> emptyRows;
    std::vector<int*> written;
    for (auto& row : rows_) {
        if (!hasValues)
            break;
        int& count = fillCounts_[row.first];
        // A row is complete when its cells fill every data column.
        if (count + 1 >= columnCount || force) {
            // A scale is shown beside the values only when they were made with it.
            bool scaleShown = true;
            auto used = rowScalesUsed_.find(row.first);
            if (used != rowScalesUsed_.end()) {
                std::string const& rowScale = rowScale_[row.first];
                for (std::string const& s : used->second)
                    scaleShown = scaleShown && s == rowScale;
            }
            bool scaled = false;
            EmptyCells empty{LogLevel::LLINFO, row.first, 0, std::string()};
            for (auto const& c : order) {
                bool const isScaleCell = scale != columns_.end() && c.first == scale->second;
                std::string const& stored =
                    static_cast<size_t>(c.first) < row.second.size() ? row.second[c.first] : std::string();
                bool const noValue = Kernel::OxHelper::isNoValueText(stored);
                std::string const& cell = (isScaleCell && !scaleShown) || noValue ? kEmptyCell : stored;
                appendCell(content, cell);
                if (isScaleCell)
                    scaled = !cell.empty();
                if (c.first == 0 || !cell.empty())
                    continue;
                ++empty.count;
                std::string column = label(c.second);
                if (noValue)
                    column += " (no value: " + noValueReason(row.first, c.second) + ")";
                empty.columns += empty.columns.empty() ? column : ", " + column;
                if (isScaleCell)
                    continue;
                empty.level = LogLevel::LLWARNING;
                ++added.emptyCells;
            }
            content += "\r\n";
            ++added.rows;
            if (!scaled)
                ++added.rowsWithoutScale;
            if (empty.count > 0)
                emptyRows.push_back(std::move(empty));
            if (count >= 0)
                written.push_back(&count);
        } else if (count >= 0) {
            ++leftOut;
        }
    }

    std::string error;
    bool const writeError =
        !Kernel::writeFileWhole(filePath_, Kernel::Replacing::Any, content.data(), content.size(), error);
    if (writeError) {
        // Nothing is counted as written: the header stays pending and the rows stay for a later
        // flush.
        failure_ = formatText("File can not be written to (%s)!", filePath_.c_str());
        leftOut = 0;
        emptyRows.clear();
    } else {
        written_ = std::move(content);
        if (headerNow)
            headerPending_ = false;
        for (int* count : written)
            *count = ~*count;
        summary_.rows += added.rows;
        summary_.emptyCells += added.emptyCells;
        summary_.rowsWithoutScale += added.rowsWithoutScale;
    }
    if (!rows_.empty())
        empty_ = false;
    std::string failure = failure_;
    lock.unlock();

    if (writeError && logger)
        logger->log("csv_exporter", LogLevel::LLFATAL, "%s", failure.c_str());
    if (logger) {
        for (auto const& row : emptyRows)
            logger->log("csv_exporter", row.level, "Row (%s) of (%s) has %d empty cell(s): %s", row.id.c_str(),
                        filePath_.c_str(), row.count, row.columns.c_str());
    }
    if (leftOut > 0 && logger)
        logger->log("csv_exporter", LogLevel::LLWARNING,
                    "%d incomplete row(s) left out of (%s): they lack values of some columns",
                    leftOut, filePath_.c_str());
}

} // namespace Storage
} // namespace Orvex
