#ifndef XAL_TESTS_FILEFAULTS_H
#define XAL_TESTS_FILEFAULTS_H

// File system faults for the tests: a full disk and a file the user may not read.

#include <csignal>
#include <sys/fsuid.h>
#include <sys/resource.h>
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

} // namespace xaltest

#endif
