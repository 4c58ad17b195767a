#include "oxpfiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "oxerror.h"
#include "oxpownfiles.h"

namespace Orvex {
namespace Kernel {

namespace {

char const kTemporaryTag[] = ".tmp-";
int const kTemporarySuffixLength = 6;

/// Six characters for a temporary name; different in every call of the process.
std::string temporarySuffix()
{
    static std::atomic<unsigned long> counter(0);
    static char const alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long long x = static_cast<unsigned long long>(
                               std::chrono::steady_clock::now().time_since_epoch().count())
                           ^ (static_cast<unsigned long long>(getpid()) << 32)
                           ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    std::string suffix;
    for (int i = 0; i < kTemporarySuffixLength; ++i) {
        suffix += alphabet[x % 36];
        x /= 36;
    }
    return suffix;
}

/// Creates a new temporary file for `target` (mode as given, the umask applied); -1 with errno
/// set when none could be made.
int createTemporary(std::string const& target, mode_t mode, std::string& tmp)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = target + kTemporaryTag + temporarySuffix();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

/// The folder that holds `path` ("." for a bare name).
std::string folderOf(std::string const& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

/// Makes a rename in the folder of `path` durable. File systems that cannot sync a folder are
/// left as they are.
void syncFolderOf(std::string const& path)
{
    int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

/// Renames `from` to `to` only when nothing stands at `to` (EEXIST otherwise), in one step.
int renameNoReplace(std::string const& from, std::string const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // A file system without it: a second name made for the file fails where one is.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    // Nor with links (a memory card's): looked at just before.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from.c_str(), to.c_str());
}

bool sameFile(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool writeFileWhole(std::string const& path, Replacing replacing, std::function<bool(int)> const& fill,
                    std::string& error)
{
    // What stands at the target now, looked at without following a link.
    struct stat old;
    bool const existed = ::lstat(path.c_str(), &old) == 0;
    if (!existed && errno != ENOENT && errno != ENOTDIR) {
        int const saved = errno;
        error = std::string("cannot look at the file: ") + std::strerror(saved);
        errno = saved;
        return false;
    }
    if (existed && S_ISLNK(old.st_mode)) {
        error = "it is a symbolic link, which is not written through";
        errno = ELOOP;
        return false;
    }
    if (existed && !S_ISREG(old.st_mode)) {
        error = "it is not a plain file";
        errno = EEXIST;
        return false;
    }
    // The record of the folder, when the calling thread writes under one: the temporary file goes
    // on it, and with Replacing::Own the file too.
    OwnFiles* record = nullptr;
    std::string name;
    std::string owner;
    if (OwnFiles::Scope const* scope = OwnFiles::Scope::current()) {
        record = scope->recordFor(path, name);
        owner = scope->owner();
    }
    bool const own = replacing == Replacing::Own && record != nullptr;
    if (existed && replacing != Replacing::Any && !(own && record->isAsWritten(name, old))) {
        error = "a file that the program did not write is there; it is left as it is";
        errno = EEXIST;
        return false;
    }
    mode_t const mode = existed ? (old.st_mode & 07777) : 0666;

    // The temporary file: a name nothing has, entered on the record before the file is made.
    std::string tmp;
    std::string suffix;
    bool entered = false;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        suffix = temporarySuffix();
        tmp = path + kTemporaryTag + suffix;
        struct stat taken;
        if (::lstat(tmp.c_str(), &taken) == 0)
            continue;
        entered = record != nullptr && record->beginWrite(owner, name, suffix);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, existed ? 0600 : mode);
        if (fd >= 0)
            break;
        int const saved = errno;
        if (entered)
            record->endWrite(name, suffix, false, nullptr);
        entered = false;
        if (saved != EEXIST) {
            error = std::string("cannot create a temporary file: ") + std::strerror(saved);
            errno = saved;
            return false;
        }
    }
    if (fd < 0) {
        error = std::string("cannot create a temporary file: ") + std::strerror(EEXIST);
        errno = EEXIST;
        return false;
    }
    auto fail = [&](char const* what, int saved) {
        if (saved == 0)
            saved = EIO;
        error = std::string(what) + std::strerror(saved);
        ::unlink(tmp.c_str());
        if (entered)
            record->endWrite(name, suffix, false, nullptr);
        errno = saved;
        return false;
    };
    // Held until the temporary file has its final name, so that nothing takes it for the leftover
    // of an interrupted write.
    ::flock(fd, LOCK_EX);
    if (existed) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Another owner may not be kept: the file then becomes ours, with the same bits.
            (void)::fchown(fd, old.st_uid, old.st_gid);
        }
        ::fchmod(fd, mode);
    }

    errno = 0;
    bool filled = false;
    try {
        filled = fill(fd);
    } catch (...) {
        std::string text;
        currentErrorText(text);
        errno = EIO;
    }
    if (!filled) {
        int const saved = errno;
        ::close(fd);
        return fail("cannot write the file: ", saved);
    }
    struct stat made;
    if (::fsync(fd) != 0 || ::fstat(fd, &made) != 0) {
        int const saved = errno;
        ::close(fd);
        return fail("cannot write the file to the disk: ", saved);
    }
    // Everything reached the disk (fsync) before the rename: a late close error changes nothing.
    ::close(fd);

    int placed = -1;
    if (!existed) {
        placed = renameNoReplace(tmp, path);
    } else {
        // Only the file that was judged above is replaced.
        struct stat now;
        if (::lstat(path.c_str(), &now) != 0)
            placed = renameNoReplace(tmp, path);
        else if (!S_ISREG(now.st_mode) || (replacing != Replacing::Any && !sameFile(now, old)))
            errno = EEXIST;
        else
            placed = std::rename(tmp.c_str(), path.c_str());
    }
    if (placed != 0)
        return fail("cannot put the file in place: ", errno);
    syncFolderOf(path);
    if (entered) {
        struct stat there;
        bool const known = own && ::lstat(path.c_str(), &there) == 0 && sameFile(there, made);
        record->endWrite(name, suffix, own, known ? &there : nullptr);
    }
    return true;
}

bool writeFileWhole(std::string const& path, Replacing replacing, void const* data, std::size_t size,
                    std::string& error)
{
    return writeFileWhole(
        path, replacing, [&](int fd) { return writeFileData(fd, data, size); }, error);
}

bool copyFileWhole(std::string const& path, Replacing replacing, int in, std::string& error)
{
    return writeFileWhole(path, replacing, [&](int fd) { return copyFileData(in, fd); }, error);
}

bool writeWholeFile(std::string const& /*temporary*/, std::string const& path, void const* data, std::size_t size,
                    std::string& error)
{
    return writeFileWhole(path, Replacing::Any, data, size, error);
}

bool copyWholeFile(std::string const& /*temporary*/, std::string const& path, int in, std::string& error)
{
    return copyFileWhole(path, Replacing::Any, in, error);
}

bool writeFileAtomically(std::string const& path, std::function<bool(std::FILE*)> const& fill, std::string& error,
                         Replacing replacing)
{
    std::string failure;
    bool const ok = writeFileWhole(
        path, replacing,
        [&](int fd) {
            int const own = ::dup(fd);
            std::FILE* file = own >= 0 ? ::fdopen(own, "wb") : nullptr;
            if (file == nullptr) {
                int const saved = errno;
                if (own >= 0)
                    ::close(own);
                errno = saved;
                return false;
            }
            bool written = false;
            try {
                written = fill(file);
                if (!written)
                    failure = "the content could not be written";
            } catch (...) {
                if (!currentErrorText(failure))
                    failure = "the content could not be written";
            }
            errno = 0;
            bool const flushed = std::fflush(file) == 0 && !std::ferror(file);
            int const saved = errno;
            bool const closed = std::fclose(file) == 0;
            if (written && (!flushed || !closed)) {
                errno = saved != 0 ? saved : errno;
                return false;
            }
            if (!written)
                errno = 0;
            return written;
        },
        error);
    // What the content's own writer said is the better reason.
    if (!ok && !failure.empty())
        error = failure;
    return ok;
}

int removeStaleTemporaryFiles(std::string const& path)
{
    std::string const& target = path;
    std::string const folder = folderOf(target);
    std::string::size_type const slash = target.rfind('/');
    std::string const prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + kTemporaryTag;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTemporarySuffixLength || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string const file = folder + "/" + name;
        int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, named;
        // A write still busy holds its temporary file locked; a leftover has no writer any more.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(file.c_str(), &named) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino && ::unlink(file.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

bool canCreateFileBeside(std::string const& path, std::string& error)
{
    std::string tmp;
    int fd = createTemporary(path, 0600, tmp);
    if (fd < 0) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    ::unlink(tmp.c_str());
    ::close(fd);
    return true;
}

bool writeFileData(int fd, void const* data, std::size_t size)
{
    unsigned char const* bytes = static_cast<unsigned char const*>(data);
    while (size > 0) {
        ssize_t const n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyFileData(int in, int out)
{
    bool inSystem = true;
    std::vector<char> buffer;
    while (true) {
        ssize_t n = -1;
        if (inSystem) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                inSystem = false; // nothing was copied: the buffer takes over from here
                continue;
            }
        } else {
            buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t const w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += w;
            }
        }
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace Kernel
} // namespace Orvex
