#ifndef XAL_TESTS_FILEFAULTS_H
#define XAL_TESTS_FILEFAULTS_H

// File system faults for the tests: a full disk, a file the user may not read and a write killed
// half-way; and a data type whose data file is as large as one likes, to meet them with.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "oxerror.h"
#include "oxpdatawrapper.h"
#include "oxpfiles.h"
#include "oxpownfiles.h"
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xaltest {

/// A full disk: while a FileSizeLimit lives, no file of the process can grow beyond the given size
/// (a write past it fails with EFBIG, as one fails with ENOSPC on a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Without this the process would be killed by SIGXFSZ instead of seeing the error.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    struct rlimit saved_;
    void (*previousHandler_)(int);
};

/// While it lives, the calling thread meets file permissions as an ordinary user does (the tests
/// may run as root, who reads every file). Folders the thread must use have to be open to all.
class OrdinaryUserFiles {
public:
    OrdinaryUserFiles() : root_(geteuid() == 0)
    {
        if (root_) {
            setfsgid(65534);
            setfsuid(65534);
        }
    }
    ~OrdinaryUserFiles()
    {
        if (root_) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    OrdinaryUserFiles(OrdinaryUserFiles const&) = delete;
    OrdinaryUserFiles& operator=(OrdinaryUserFiles const&) = delete;

private:
    bool root_;
};

/// A write killed while it writes (the process ends half-way, as with kill -9): `path` written
/// with `replacing` under `record` as the file of `owner` (a cache file with `cacheFile`), in a
/// child process that ends once the temporary file holds "half". Returns whether the child ended so.
inline bool killedWrite(Orvex::Kernel::OwnFiles& record, std::string const& owner, std::string const& path,
                        Orvex::Kernel::Replacing replacing, bool cacheFile = false)
{
    pid_t const child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        Orvex::Kernel::OwnFiles::Scope scope(record, owner, false, cacheFile);
        std::string error;
        Orvex::Kernel::writeFileWhole(path, replacing,
                                      [](int fd) {
                                          (void)::write(fd, "half", 4);
                                          ::_exit(9);
                                          return true;
                                      },
                                      error);
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

/// A result whose data file ("<name>.dat" in the working folder, as the project has it) holds
/// `bytes` bytes; it counts as that large in memory, so that above 10000 bytes it is written
/// only when it leaves the cache or is saved. A write that fails throws and leaves no file.
class FileData : public Orvex::OxDataWrapper<void> {
public:
    FileData(std::string type, std::string const& id, std::string const& family, std::size_t bytes)
        : type_(std::move(type)), bytes_(bytes)
    {
        setObjectId(id);
        setSourceId(family);
        setDataRole(Orvex::dr_prod);
    }
    explicit FileData(std::string type) : type_(std::move(type)) {}
    std::string getTypeName() override { return type_; }
    Orvex::OxDataWrapper<void>* newInstance() override { return new FileData(type_); }
    long getMemorySize() override { return static_cast<long>(bytes_); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        // As a plug-in writes its data files: on the project folder's record, never over a file
        // the program did not write.
        std::string const name = generateDataFileName() + ".dat";
        std::vector<char> payload(bytes_, 'x');
        std::string error;
        if (!Orvex::Kernel::writeFileWhole(name, Orvex::Kernel::Replacing::Own, payload.data(), payload.size(),
                                           error))
            throw Orvex::OxError(errno == EFBIG || errno == ENOSPC ? std::string("the disk is full") : error);
        value = name;
    }
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}

private:
    std::string type_;
    std::size_t bytes_ = 0;
};

} // namespace xaltest

#endif
