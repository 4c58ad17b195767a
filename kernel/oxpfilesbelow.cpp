#include "oxpfilesbelow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "oxpdigest.h"
#include "oxpfiles.h"

namespace Orvex {
namespace Kernel {

namespace {

int const kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// A name for a temporary file that nobody else uses: hidden, of a fixed length whatever the
/// target's name, and new at every call.
std::string temporaryName()
{
    static char const alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the system's randomness: the time and the process tell calls apart well enough,
        // and O_EXCL refuses a name taken all the same.
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(::getpid()) << 30);
        std::memcpy(bytes, &x, sizeof bytes);
    }
    std::string name = ".xalmira-";
    for (unsigned char byte : bytes)
        name += alphabet[byte % 36];
    return name + ".part";
}

/// The folder holding the last name of `names` (below `root`, made when `create`) and that name.
FolderHandle folderOfLast(FolderHandle const& root, std::vector<std::string> const& names, bool create)
{
    return root.below(names, names.size() - 1, create);
}

bool statAt(int folder, std::string const& name, struct stat& st)
{
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void listBelow(int folder, std::string const& prefix, int depth, std::vector<EntryBelow>& entries)
{
    // Folders nested deeper than any export makes are not entered.
    if (depth > 64)
        return;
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

FileIdentity fileIdentity(struct stat const& st)
{
    FileIdentity identity;
    if (!S_ISREG(st.st_mode))
        return identity;
    identity.device = static_cast<unsigned long long>(st.st_dev);
    identity.inode = static_cast<unsigned long long>(st.st_ino);
    identity.size = static_cast<long long>(st.st_size);
    identity.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    identity.changedNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return identity;
}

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
    other.fd_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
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
    return FolderHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderHandle FolderHandle::below(std::vector<std::string> const& names, std::size_t count, bool create) const
{
    if (fd_ < 0) {
        errno = EBADF;
        return FolderHandle();
    }
    FolderHandle current(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && i < names.size() && current.isOpen(); ++i) {
        int next = ::openat(current.fd(), names[i].c_str(), kOpenFolder);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.fd(), names[i].c_str(), 0777) == 0 || errno == EEXIST)
                next = ::openat(current.fd(), names[i].c_str(), kOpenFolder);
        }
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

std::string fileDigestBelow(FolderHandle const& root, std::string const& relative, FileIdentity const& expected)
{
    std::vector<std::string> names;
    if (!expected.exists() || !splitPathBelow(relative, names))
        return std::string();
    FolderHandle const folder = folderOfLast(root, names, false);
    if (!folder.isOpen())
        return std::string();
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
    if (!folder.isOpen() || !statAt(folder.fd(), names.back(), st) || fileIdentity(st) != expected)
        return false;
    if (::unlinkat(folder.fd(), names.back().c_str(), 0) != 0)
        return false;
    // The folders the file leaves empty, the deepest first; one that still holds anything ends it.
    for (std::size_t depth = names.size() - 1; depth > 0; --depth) {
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
                        FileIdentity const* replaceable, FileIdentity& written, std::string& error)
{
    written = FileIdentity();
    std::vector<std::string> names;
    if (!splitPathBelow(relative, names)) {
        error = "not a path below the folder";
        return PutOutcome::NotCreated;
    }
    FolderHandle const folder = folderOfLast(root, names, true);
    if (!folder.isOpen()) {
        error = std::string("its folder can't be made or is a link: ") + std::strerror(errno);
        return PutOutcome::NotCreated;
    }
    int const dir = folder.fd();
    std::string const& name = names.back();
    struct stat st;
    bool const standing = statAt(dir, name, st);
    if (standing && S_ISDIR(st.st_mode)) {
        error = "a folder stands in its place";
        return PutOutcome::NotCreated;
    }
    if (standing && (replaceable == nullptr || fileIdentity(st) != *replaceable))
        return PutOutcome::Kept;

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName();
        fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = std::string("cannot create a file there: ") + std::strerror(errno);
        return PutOutcome::NotCreated;
    }
    auto drop = [&](char const* what, int code) {
        error = std::string(what) + std::strerror(code ? code : EIO);
        ::unlinkat(dir, temporary.c_str(), 0);
        return PutOutcome::NotWritten;
    };
    errno = 0;
    if (!copyFileData(in, fd) || ::fsync(fd) != 0) {
        int const saved = errno;
        ::close(fd);
        return drop("cannot write the copy: ", saved);
    }
    struct stat made;
    bool const known = ::fstat(fd, &made) == 0;
    // A close that fails may have lost what was written (a file system that writes at close).
    if (::close(fd) != 0 || !known)
        return drop("cannot write the copy: ", errno);

    PutOutcome outcome = PutOutcome::Written;
    if (!standing) {
        // Only while the name is still free: a file put there meanwhile is not replaced.
        if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                ::unlinkat(dir, temporary.c_str(), 0);
                return PutOutcome::Kept;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return drop("cannot put the copy in place: ", errno);
            // A file system without that rename: a link to the name is as exclusive; where there
            // are no links either, the name is looked at just before the rename.
            if (::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0) {
                ::unlinkat(dir, temporary.c_str(), 0);
            } else if (errno == EEXIST || statAt(dir, name, st)) {
                ::unlinkat(dir, temporary.c_str(), 0);
                return PutOutcome::Kept;
            } else if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
                return drop("cannot put the copy in place: ", errno);
            }
        }
    } else {
        outcome = PutOutcome::Replaced;
        // The two are swapped, and what came out is checked: only the file that may be replaced
        // goes; anything put there meanwhile gets its name back. (The swap itself moves the
        // change time; the rest tells the file.)
        if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat out;
            FileIdentity swapped;
            if (statAt(dir, temporary, out))
                swapped = fileIdentity(out);
            swapped.changedNs = replaceable->changedNs;
            if (swapped == *replaceable) {
                ::unlinkat(dir, temporary.c_str(), 0);
            } else {
                if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
                    error = "the file put there meanwhile is now " + temporary + " beside it: "
                            + std::strerror(errno);
                    return PutOutcome::NotWritten;
                }
                ::unlinkat(dir, temporary.c_str(), 0);
                return PutOutcome::Kept;
            }
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            if (!statAt(dir, name, st) || fileIdentity(st) != *replaceable) {
                ::unlinkat(dir, temporary.c_str(), 0);
                return PutOutcome::Kept;
            }
            if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
                return drop("cannot put the copy in place: ", errno);
        } else {
            return drop("cannot put the copy in place: ", errno);
        }
    }
    ::fsync(dir);
    // Taken in its place: a rename or a link moves the change time.
    if (statAt(dir, name, st) && st.st_ino == made.st_ino && st.st_dev == made.st_dev)
        written = fileIdentity(st);
    return outcome;
}

} // namespace Kernel
} // namespace Orvex
