#include "oxpfiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "oxerror.h"

namespace Orvex {
namespace Kernel {

namespace {

char const kTemporaryTag[] = ".tmp-";
int const kTemporarySuffixLength = 6;

/// The file a write of `path` replaces: the end of a chain of symbolic links (the path itself when
/// it is none or does not exist yet).
std::string resolvedTarget(std::string const& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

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

/// Writes all `size` bytes (a write may take only part of them); false with errno set when one
/// failed.
bool writeAll(int fd, unsigned char const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// The body of writeWholeFile and copyWholeFile: `fill` writes the content into the open
/// temporary file (false with errno set when it could not).
bool putWholeFile(std::string const& temporary, std::string const& path, std::function<bool(int)> const& fill,
                  std::string& error)
{
    auto fail = [&](char const* what) {
        int const saved = errno ? errno : EIO;
        error = std::string(what) + std::strerror(saved);
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    };
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        int const saved = errno;
        error = std::string("cannot create the file: ") + std::strerror(saved);
        errno = saved;
        return false;
    }
    errno = 0;
    bool filled = false;
    try {
        filled = fill(fd);
    } catch (...) {
        errno = EIO;
    }
    if (!filled) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
        return fail("cannot write the file: ");
    }
    if (::fsync(fd) != 0) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
        return fail("cannot write the file to the disk: ");
    }
    // A close that fails may have lost what was written (a file system that writes at close).
    if (::close(fd) != 0)
        return fail("cannot write the file: ");
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("cannot put the file in place: ");
    syncFolderOf(path);
    return true;
}

} // namespace

bool writeWholeFile(std::string const& temporary, std::string const& path, void const* data, std::size_t size,
                    std::string& error)
{
    return putWholeFile(temporary, path,
                        [&](int fd) { return writeAll(fd, static_cast<unsigned char const*>(data), size); }, error);
}

bool copyWholeFile(std::string const& temporary, std::string const& path, int in, std::string& error)
{
    return putWholeFile(temporary, path, [&](int fd) { return copyFileData(in, fd); }, error);
}

int removeStaleTemporaryFiles(std::string const& path)
{
    std::string const target = resolvedTarget(path);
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
    int fd = createTemporary(resolvedTarget(path), 0600, tmp);
    if (fd < 0) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    ::unlink(tmp.c_str());
    ::close(fd);
    return true;
}

bool writeFileAtomically(std::string const& path, std::function<bool(std::FILE*)> const& fill,
                         std::string& error)
{
    std::string const target = resolvedTarget(path);

    struct stat old;
    bool const existed = ::stat(target.c_str(), &old) == 0;
    mode_t const mode = existed ? (old.st_mode & 07777) : 0666;

    std::string tmp;
    int fd = createTemporary(target, existed ? 0600 : mode, tmp);
    if (fd < 0) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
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

    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::unlink(tmp.c_str());
        ::close(fd);
        return false;
    }
    bool ok = false;
    try {
        ok = fill(file);
        if (!ok)
            error = "the content could not be written";
    } catch (...) {
        if (!currentErrorText(error))
            error = "the content could not be written";
    }
    if (ok) {
        ok = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(fd) == 0;
        int const savedErrno = errno;
        if (!ok)
            error = std::string("cannot write the file: ") + std::strerror(savedErrno ? savedErrno : EIO);
    }
    if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = std::string("cannot replace the file: ") + std::strerror(errno);
    }
    if (ok)
        syncFolderOf(target);
    else
        ::unlink(tmp.c_str());
    // Everything reached the disk (fsync) before the rename: a late close error changes nothing.
    std::fclose(file);
    return ok;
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
