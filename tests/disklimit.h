#ifndef XAL_TESTS_DISKLIMIT_H
#define XAL_TESTS_DISKLIMIT_H

// A full disk for the tests: while a FileSizeLimit lives, no file of the process can grow beyond
// the given size (a write past it fails with EFBIG, as one fails with ENOSPC on a full disk).

#include <csignal>
#include <sys/resource.h>

namespace xaltest {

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

} // namespace xaltest

#endif
