#include "csvdatastorage.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "oxerror.h"
#include "oxplogger.h"

namespace Orvex {
namespace Storage {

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
    }
    flush(true, false);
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
    if (type.find("image") != std::string::npos)
        return;
    std::string cell = header->getProperty<std::string>("value");
    std::string id = header->getSourceId();

    std::lock_guard<std::mutex> lock(mutex_);
    if (columns_.empty())
        columns_["source_id"] = 0;
    auto column = columns_.find(type);
    if (column == columns_.end()) {
        int index = static_cast<int>(columns_.size());
        column = columns_.emplace(type, index).first;
        headerPending_ = true;
    }
    auto row = rows_.find(id);
    if (row == rows_.end()) {
        fillCounts_[id] = 0;
        row = rows_.emplace(id, std::vector<std::string>(columns_.size())).first;
        row->second[0] = id;
    } else if (row->second.size() < columns_.size()) {
        row->second.resize(columns_.size());
    }
    std::string& target = row->second[column->second];
    if (target.empty()) {
        int& count = fillCounts_[id];
        if (count < 0)
            count = -count;
        ++count;
    }
    target = cell;
}

void CsvDataStorage::writeCell(std::FILE* file, std::string const& text) const
{
    bool quote = text.find_first_of(std::string("\"\r\n") + delimiter_) != std::string::npos;
    if (!quote) {
        std::fprintf(file, "%s%c", text.c_str(), delimiter_);
        return;
    }
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    std::fprintf(file, "%s%c", quoted.c_str(), delimiter_);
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

    std::FILE* file = std::fopen(filePath_.c_str(), overwrite ? "w" : "a");
    if (!file) {
        // Nothing is written: the header stays pending and the rows stay for a later flush.
        failure_ = formatText("File can not be written to (%s)!", filePath_.c_str());
        lock.unlock();
        if (logger)
            logger->log("csv_exporter", LogLevel::LLFATAL, "%s", failure_.c_str());
        return;
    }

    if (headerPending_ && !order.empty()) {
        for (auto const& c : order) {
            auto label = options_.find(c.second);
            writeCell(file, label != options_.end() ? label->second : c.second);
        }
        std::fputs("\r\n", file);
        headerPending_ = false;
    }

    int const columnCount = static_cast<int>(columns_.size());
    int leftOut = 0;
    for (auto& row : rows_) {
        int& count = fillCounts_[row.first];
        // A row is complete when its cells fill every data column.
        if (count + 1 >= columnCount || force) {
            for (auto const& c : order) {
                std::string const& cell =
                    static_cast<size_t>(c.first) < row.second.size() ? row.second[c.first] : std::string();
                writeCell(file, cell);
            }
            std::fputs("\r\n", file);
            count = -count;
        } else if (count > 0) {
            ++leftOut;
        }
    }
    bool writeError = std::ferror(file) != 0;
    if (std::fclose(file) != 0)
        writeError = true;
    if (writeError)
        failure_ = formatText("File can not be written to (%s)!", filePath_.c_str());
    if (!rows_.empty())
        empty_ = false;
    std::string failure = failure_;
    lock.unlock();

    if (writeError && logger)
        logger->log("csv_exporter", LogLevel::LLFATAL, "%s", failure.c_str());
    if (leftOut > 0 && logger)
        logger->log("csv_exporter", LogLevel::LLWARNING,
                    "%d incomplete row(s) left out of (%s): they lack values of some columns",
                    leftOut, filePath_.c_str());
}

} // namespace Storage
} // namespace Orvex
