/*
 * Reaches files below an open root folder by opening one name at a time relative to the previous
 * folder's descriptor, with O_NOFOLLOW, so a symbolic link standing in for a folder ends the walk
 * instead of redirecting it. splitPathBelow turns a relative path into names, FolderHandle::below
 * opens (and, when asked, makes) the chain of folders, and each per-file function then acts on the
 * last name through that folder's descriptor. putFileBelow hands the write to writeFileWholeAt
 * with hooks that report temporary names to an optional PutJournal. Batch removal and syncing
 * spread their items over threads through sideBySide. FolderHandle owns its descriptor alone and
 * can only be moved.
 */
#include "oxpfilesbelow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oxerror.h"
#include "oxpdigest.h"
#include "oxpfiles.h"

namespace Orvex {
namespace Kernel {

namespace {

// Flags for every folder opened during a walk: O_NOFOLLOW makes openat fail on a link and
// O_DIRECTORY on anything that is not a folder, so neither is entered.
int const kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// The folder holding the last name of `names` (below `root`, made when `create`) and that name.
FolderHandle folderOfLast(FolderHandle const& root, std::vector<std::string> const& names, bool create)
{
    // Count is size() - 1, so every name but the last is opened; each caller has already had
    // splitPathBelow return true, so names is never empty and the subtraction cannot wrap.
    return root.below(names, names.size() - 1, create);
}

// Appends each non-folder below `folder` to `entries`, its path built by prefixing `prefix` (for
// example "a/b/"); `folder` is borrowed and left open.
void listBelow(int folder, std::string const& prefix, int depth, std::vector<EntryBelow>& entries)
{
    // Folders nested deeper than any export makes are not entered.
    if (depth > 64)
        return;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // handed over and `folder` stays open for the statAt and openat calls below.
    int const fd = ::dup(folder);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (!statAt(folder, name, st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder that turns into a link after the stat fails this open and is then neither
            // entered nor listed.
            int const below = ::openat(folder, name.c_str(), kOpenFolder);
            if (below >= 0) {
                listBelow(below, prefix + name + "/", depth + 1, entries);
                ::close(below);
            }
            continue;
        }
        entries.push_back({prefix + name, fileIdentity(st)});
    }
    ::closedir(dir);
}

} // namespace

// Example: "a//./b/" gives {"a", "b"} and true; "a/../b" gives false; "./" gives false because no
// name is left. The loop runs while start <= size, so a trailing slash yields one last empty name,
// which is dropped.
bool splitPathBelow(std::string const& relative, std::vector<std::string>& names)
{
    names.clear();
    if (relative.empty() || relative[0] == '/')
        return false;
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        std::string::size_type end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string const name = relative.substr(start, end - start);
        if (name == "..")
            return false;
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    return !names.empty();
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_)
{
    // Leaving the source at -1 means only one destructor ever closes the descriptor.
    other.fd_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    // Without the self-move guard the descriptor would be closed and then adopted while closed.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderHandle FolderHandle::open(std::string const& path)
{
    // Unlike kOpenFolder there is no O_NOFOLLOW here: the root as the user named it may be reached
    // through a link.
    return FolderHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderHandle FolderHandle::below(std::vector<std::string> const& names, std::size_t count, bool create) const
{
    if (fd_ < 0) {
        errno = EBADF;
        return FolderHandle();
    }
    // The walk runs on a duplicate, so each reassignment of `current` closes only that copy or an
    // intermediate folder, never this handle's own descriptor; a failed duplicate leaves `current`
    // not open, and the loop does not run.
    FolderHandle current(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && i < names.size() && current.isOpen(); ++i) {
        int next = ::openat(current.fd(), names[i].c_str(), kOpenFolder);
        // Only a missing name is made; EEXIST covers a folder made meanwhile by someone else, and
        // the second open still uses kOpenFolder, so a link put there is refused.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.fd(), names[i].c_str(), 0777) == 0 || errno == EEXIST)
                next = ::openat(current.fd(), names[i].c_str(), kOpenFolder);
        }
        // The move-assignment closes the previous descriptor, which may change errno; restoring it
        // leaves the caller the errno of the failed openat.
        int const saved = errno;
        current = FolderHandle(next);
        errno = saved;
    }
    return current;
}

FileIdentity fileIdentityBelow(FolderHandle const& root, std::string const& relative)
{
    std::vector<std::string> names;
    if (!splitPathBelow(relative, names))
        return FileIdentity();
    FolderHandle const folder = folderOfLast(root, names, false);
    struct stat st;
    if (!folder.isOpen() || !statAt(folder.fd(), names.back(), st))
        return FileIdentity();
    return fileIdentity(st);
}

long long fileBirthBelow(FolderHandle const& root, std::string const& relative)
{
    std::vector<std::string> names;
    if (!splitPathBelow(relative, names))
        return -1;
    FolderHandle const folder = folderOfLast(root, names, false);
    struct statx stx;
    if (!folder.isOpen()
        || ::statx(folder.fd(), names.back().c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_BTIME,
                   &stx) != 0
        || !(stx.stx_mask & STATX_BTIME) || !S_ISREG(stx.stx_mode))
        return -1;
    // Seconds and nanoseconds folded into one count, for example tv_sec 2 and tv_nsec 5 give
    // 2000000005.
    return static_cast<long long>(stx.stx_btime.tv_sec) * 1000000000LL + stx.stx_btime.tv_nsec;
}

std::string fileDigestBelow(FolderHandle const& root, std::string const& relative, FileIdentity const& expected)
{
    std::vector<std::string> names;
    if (!expected.exists() || !splitPathBelow(relative, names))
        return std::string();
    FolderHandle const folder = folderOfLast(root, names, false);
    if (!folder.isOpen())
        return std::string();
    // O_NONBLOCK keeps the open from blocking on a pipe standing at the name; fstat then checks
    // the very file that would be read, so a file swapped in after the open is never digested.
    int const fd = ::openat(folder.fd(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    std::string digest;
    if (::fstat(fd, &st) == 0 && fileIdentity(st) == expected)
        digest = openFileContentDigest(fd);
    ::close(fd);
    return digest;
}

bool removeFileBelow(FolderHandle const& root, std::string const& relative, FileIdentity const& expected)
{
    std::vector<std::string> names;
    if (!expected.exists() || !splitPathBelow(relative, names))
        return false;
    FolderHandle const folder = folderOfLast(root, names, false);
    struct stat st;
    // The identity check comes before unlinkat, so a file put at the name in place of the expected
    // one is left alone.
    if (!folder.isOpen() || !statAt(folder.fd(), names.back(), st) || fileIdentity(st) != expected)
        return false;
    if (::unlinkat(folder.fd(), names.back().c_str(), 0) != 0)
        return false;
    // The folders the file leaves empty, the deepest first; one that still holds anything ends it.
    for (std::size_t depth = names.size() - 1; depth > 0; --depth) {
        // For "a/b/f": depth 2 opens "a" and removes "b", then depth 1 opens the root and removes
        // "a". AT_REMOVEDIR fails on a folder that still holds anything, which ends the loop, and
        // depth never reaches 0, so the root stays.
        FolderHandle const parent = root.below(names, depth - 1, false);
        if (!parent.isOpen() || ::unlinkat(parent.fd(), names[depth - 1].c_str(), AT_REMOVEDIR) != 0)
            break;
    }
    return true;
}

std::vector<EntryBelow> entriesBelow(FolderHandle const& root)
{
    std::vector<EntryBelow> entries;
    if (root.isOpen())
        listBelow(root.fd(), std::string(), 0, entries);
    return entries;
}

PutOutcome putFileBelow(FolderHandle const& root, std::string const& relative, int in,
                        FileIdentity const* replaceable, FileIdentity& written, std::string& error,
                        PutJournal const* journal)
{
    written = FileIdentity();
    std::vector<std::string> names;
    if (!splitPathBelow(relative, names)) {
        error = "not a path below the folder";
        return PutOutcome::NotCreated;
    }
    // With create true the missing folders on the way are made.
    FolderHandle const folder = folderOfLast(root, names, true);
    if (!folder.isOpen()) {
        error = std::string("its folder can't be made or is a link: ") + std::strerror(errno);
        return PutOutcome::NotCreated;
    }
    WholeWrite how;
    if (replaceable != nullptr)
        how.mayReplace = [replaceable](FileIdentity const& there) { return there == *replaceable; };
    std::string suffix;
    if (journal != nullptr) {
        how.sync = journal->sync;
        // When the journal wants to hear of replaced files, the copy leaves them in place for the
        // caller to remove.
        how.removeReplaced = !journal->replaced;
        // The suffix of the temporary name is kept by reference so it can be passed to
        // journal->replaced once the outcome is known.
        how.beginTemporary = [&](std::string const& made) {
            suffix = made;
            if (journal->temporary)
                journal->temporary(relative, made);
            return false;
        };
        if (journal->filled)
            how.filled = [&](std::string const& made, struct stat const& st) { journal->filled(relative, made, st); };
    }
    PutOutcome const outcome = writeFileWholeAt(
        folder.fd(), names.back(), how, [&](int fd) { return copyFileData(in, fd); }, &written, error);
    if (outcome == PutOutcome::Replaced && journal != nullptr && journal->replaced)
        journal->replaced(relative, suffix);
    // A Kept outcome reaches the caller without error text.
    if (outcome == PutOutcome::Kept)
        error.clear();
    return outcome;
}

namespace {

/// Runs work(i) for every i below count, on up to 8 threads (one for a few items). A thread that
/// cannot be started leaves its share to the others; what `work` throws stops the work and is
/// thrown again on the calling thread, once every helper has ended.
void sideBySide(std::size_t count, std::function<void(std::size_t)> const& work)
{
    // Each fetch-and-increment of `next` hands out one index, so every index below count is given
    // to one thread only.
    std::atomic<std::size_t> next(0);
    std::mutex thrownMutex;
    std::exception_ptr thrown;
    auto run = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                work(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(thrownMutex);
            if (!thrown)
                thrown = std::current_exception();
            // Raising `next` to count makes every thread stop at its next fetch, after the item it
            // is running.
            next = count;
        }
    };
    // count / 16 items per thread, between 1 and 8 threads: 40 items give 2 (the caller and one
    // helper), 200 give 8.
    std::size_t const threads = std::min<std::size_t>(8, std::max<std::size_t>(1, count / 16));
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (...) {
            std::string ignored;
            currentErrorText(ignored);
            break; // fewer helpers: the calling thread does the rest
        }
    }
    // The calling thread works too, so the items are done even when no helper started.
    run();
    // Every helper is joined before anything is rethrown, so none still uses these locals once the
    // function returns.
    for (std::thread& helper : helpers)
        helper.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

} // namespace

int removeFilesBelow(FolderHandle const& root, std::vector<EntryBelow> const& files)
{
    std::atomic<int> removed(0);
    // The counter is atomic because the workers increment it concurrently.
    sideBySide(files.size(), [&](std::size_t i) {
        if (removeFileBelow(root, files[i].relative, files[i].identity))
            ++removed;
    });
    return removed.load();
}

int removeLeftoversBelow(FolderHandle const& root,
                         std::vector<std::pair<std::string, std::string>> const& relativesAndSuffixes)
{
    std::atomic<int> removed(0);
    sideBySide(relativesAndSuffixes.size(), [&](std::size_t i) {
        if (removeLeftoverBelow(root, relativesAndSuffixes[i].first, relativesAndSuffixes[i].second) ==
            Leftover::Removed)
            ++removed;
    });
    return removed.load();
}

bool syncFilesBelow(FolderHandle const& root, std::vector<std::string> const& relatives)
{
    if (!root.isOpen()) {
        errno = EBADF;
        return false;
    }
    // The files, then every folder on their way (the root too): each is a name below the root.
    std::vector<std::string> targets;
    // The empty name stands for the root; the set keeps a folder shared by several files once, and
    // "a/b/f" adds "a" and "a/b".
    std::set<std::string> folders{std::string()};
    for (std::string const& relative : relatives) {
        std::vector<std::string> names;
        if (!splitPathBelow(relative, names))
            continue;
        targets.push_back(relative);
        std::string folder;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            folder += (folder.empty() ? "" : "/") + names[i];
            folders.insert(folder);
        }
    }
    targets.insert(targets.end(), folders.begin(), folders.end());
    std::atomic<int> failure(0);
    sideBySide(targets.size(), [&](std::size_t i) {
        // After one failure the items not yet started are skipped.
        if (failure.load() != 0)
            return;
        std::vector<std::string> names;
        int fd = -1;
        if (targets[i].empty()) {
            // The root is duplicated directly: splitPathBelow rejects the empty name.
            fd = ::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0);
        } else if (splitPathBelow(targets[i], names)) {
            FolderHandle const folder = folderOfLast(root, names, false);
            if (folder.isOpen())
                fd = ::openat(folder.fd(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0)
            return; // gone meanwhile: nothing of it to sync
        // EINVAL and EROFS are passed over and not counted as failures.
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
            int expected = 0;
            // Exchanging from 0 keeps the first errno recorded; later failures leave it.
            failure.compare_exchange_strong(expected, errno);
        }
        ::close(fd);
    });
    if (failure.load() != 0) {
        errno = failure.load();
        return false;
    }
    return true;
}

Leftover removeLeftoverBelow(FolderHandle const& root, std::string const& relative, std::string const& suffix)
{
    std::vector<std::string> names;
    // An unusable path and a missing folder are both reported as Gone.
    if (!splitPathBelow(relative, names))
        return Leftover::Gone;
    FolderHandle const folder = folderOfLast(root, names, false);
    if (!folder.isOpen())
        return Leftover::Gone;
    return removeLeftoverTemporary(folder.fd(), names.back(), suffix);
}

} // namespace Kernel
} // namespace Orvex
