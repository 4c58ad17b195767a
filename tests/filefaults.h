#ifndef XAL_TESTS_FILEFAULTS_H
#define XAL_TESTS_FILEFAULTS_H

// File system faults for the tests: a full disk, a file the user may not read and a write killed
// half-way; and a data type whose data file is as large as one likes, to meet them with.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "oxerror.h"
#include "oxpdatawrapper.h"
#include "oxpfiles.h"
#include "oxpownfiles.h"
#include <sys/fsuid.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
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

/// How a child run by killedAtSystemCall ended.
enum class KilledAt {
    Killed,   ///< killed (SIGKILL) as it was about to make the n-th system call that writes
    Finished, ///< it ended by itself before (with this exit code in `code`)
    Failed    ///< it could not be followed, or hung
};

/// Runs `work` in a child process (all its threads followed); `atCall` is told each system call
/// that changes a file or the file system (open, write, copy, sync, rename, link, unlink, mkdir,
/// chmod...) on its entry, in the order the child's threads make them, and returns true to kill
/// the child with SIGKILL right there, as kill -9 would at that very point. The child that
/// finishes `work` ends with exit code 0. Gives up after `seconds`.
inline KilledAt followSystemCalls(std::function<void()> const& work, std::function<bool(long call)> const& atCall,
                                  int* code = nullptr, int seconds = 60)
{
    pid_t const child = ::fork();
    if (child < 0)
        return KilledAt::Failed;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(99);
        ::raise(SIGSTOP);
        try {
            work();
        } catch (...) {
            ::_exit(98);
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return KilledAt::Failed;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE));
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    static long const writing[] = {SYS_open,      SYS_openat,         SYS_creat,     SYS_write,     SYS_pwrite64,
                                   SYS_writev,    SYS_copy_file_range, SYS_sendfile, SYS_fsync,     SYS_fdatasync,
                                   SYS_syncfs,    SYS_sync,           SYS_rename,    SYS_renameat,  SYS_renameat2,
                                   SYS_link,      SYS_linkat,         SYS_unlink,    SYS_unlinkat,  SYS_mkdir,
                                   SYS_mkdirat,   SYS_rmdir,          SYS_ftruncate, SYS_truncate,  SYS_fchmod,
                                   SYS_fchmodat,  SYS_fchown,         SYS_fchownat,  SYS_symlink,   SYS_symlinkat,
                                   SYS_fallocate, SYS_flock};
    std::map<pid_t, bool> inside; // per thread: at a system call's entry (true) or its exit
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        pid_t const tid = ::waitpid(-1, &status, __WALL | WNOHANG);
        if (tid == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                while (::waitpid(-1, &status, __WALL) > 0) {
                }
                return KilledAt::Failed;
            }
            ::usleep(50);
            continue;
        }
        if (tid < 0)
            return KilledAt::Failed;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid != child)
                continue;
            if (WIFEXITED(status)) {
                if (code)
                    *code = WEXITSTATUS(status);
                return KilledAt::Finished;
            }
            return KilledAt::Failed;
        }
        if (!WIFSTOPPED(status))
            continue;
        int const signal = WSTOPSIG(status);
        int pass = 0;
        if (signal == (SIGTRAP | 0x80)) {
            bool& entry = inside[tid];
            entry = !entry;
            if (entry) {
                struct user_regs_struct regs;
                ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
                long const call = static_cast<long>(regs.orig_rax);
                if (std::find(std::begin(writing), std::end(writing), call) != std::end(writing) && atCall(call)) {
                    ::kill(child, SIGKILL);
                    while (::waitpid(-1, &status, __WALL) > 0) {
                    }
                    return KilledAt::Killed;
                }
            }
        } else if (signal == SIGTRAP || signal == SIGSTOP) {
            // A thread made (PTRACE_EVENT_CLONE) or one that starts stopped: nothing to pass on.
        } else {
            pass = signal;
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    }
}

/// followSystemCalls that kills the child on the entry of its `n`-th such call (1 is the first).
inline KilledAt killedAtSystemCall(long n, std::function<void()> const& work, int* code = nullptr,
                                   int seconds = 60)
{
    long count = 0;
    return followSystemCalls(work, [&](long) { return ++count == n; }, code, seconds);
}

/// The system calls that change a file or the file system which `work` makes (in a child
/// process, followed by followSystemCalls), in the order they were made; false when it could not
/// be followed or did not end by itself with exit code 0.
inline bool writingSystemCalls(std::function<void()> const& work, std::vector<long>& calls, int seconds = 60)
{
    calls.clear();
    int code = -1;
    return followSystemCalls(
               work,
               [&](long call) {
                   calls.push_back(call);
                   return false;
               },
               &code, seconds) == KilledAt::Finished &&
           code == 0;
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
