#ifndef ORVEX_IDATASTORAGE_H
#define ORVEX_IDATASTORAGE_H

// The storage driver interface through which a project reads and writes its data headers: the
// XML project file (XmlDataStorage) and the CSV result export (CsvDataStorage) implement it.
// A driver guards its own state with its own mutex; the project calls write while it holds its
// project mutex, so a driver never calls back into the project.

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "oxpserializationinfo.h"

namespace Orvex {
namespace Kernel {

class OxLogger;
class OxConfigurationManager;

class IDataStorage {
public:
    /// Stores both pointers (not owned); the connection string starts empty.
    IDataStorage(OxLogger* logger, OxConfigurationManager* configurationManager)
        : logger(logger), configurationManager(configurationManager)
    {
    }
    virtual ~IDataStorage() {}

    IDataStorage(IDataStorage const&) = delete;
    IDataStorage& operator=(IDataStorage const&) = delete;

    /// Connects the driver to `path`. createNew: start from an empty store; mustExist: the store
    /// is expected to exist already.
    virtual void connect(std::string const& path, bool createNew, bool mustExist) = 0;
    /// The ids of the headers that can be read.
    virtual std::list<std::string> getDataIds() = 0;
    /// Stages or writes one header.
    virtual void write(std::shared_ptr<XalDataHeader> header) = 0;
    /// The header of the id (a header without properties when there is none).
    virtual std::shared_ptr<XalDataHeader> read(std::string const& id) = 0;
    /// Writes out what was staged. rewrite: build the output from nothing instead of merging;
    /// force: driver specific.
    virtual void flush(bool rewrite, bool force) = 0;
    /// True when the store holds nothing yet, so the project must write every header.
    virtual bool isEmpty() = 0;
    /// True when what was saved into the store is gone (its file vanished or was damaged since it
    /// was read or written), so the project must write every header again, as into an empty one.
    virtual bool lostSavedHeaders() { return false; }
    /// Whether the latest flush put everything staged into the store (true before any flush).
    virtual bool lastFlushSucceeded() { return true; }
    /// Why the latest flush failed, as the user reads it; empty when it succeeded.
    virtual std::string lastFlushError() { return std::string(); }

    /// A copy of the connection string (the path given to connect).
    std::string getConnectionString() const { return connectionString; }

protected:
    OxLogger* logger;
    OxConfigurationManager* configurationManager;
    std::string connectionString;
};

} // namespace Kernel
} // namespace Orvex

#endif
