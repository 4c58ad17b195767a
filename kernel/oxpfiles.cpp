#include "oxpfiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "oxerror.h"
#include "oxpdigest.h"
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

/// The file name of `path` (all of it for a bare name).
std::string nameOf(std::string const& path)
{
    std::string::size_type const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool unsupported(int code)
{
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

/// Renames `from` to `to` in `folder` only when nothing stands at `to` (EEXIST otherwise), in one
/// step.
int renameNoReplaceAt(int folder, std::string const& from, std::string const& to)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return -1;
    // A file system without it: a second name made for the file fails where one is.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        ::unlinkat(folder, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    // Nor with links (a memory card's): looked at just before.
    struct stat st;
    if (statAt(folder, to, st)) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(folder, from.c_str(), folder, to.c_str());
}

bool sameFile(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Makes the temporary file for `name` in `folder`: a name that nothing has (`name`, ".tmp-" and
/// `suffix`), told to `how.beginTemporary` before the file is made; `entered` says whether that
/// took it. -1, with errno set, when none could be made.
int openTemporaryAt(int folder, std::string const& name, mode_t mode, WholeWrite const& how, std::string& suffix,
                    std::string& tmp, bool& entered)
{
    entered = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        suffix = temporarySuffix();
        tmp = name + kTemporaryTag + suffix;
        struct stat taken;
        if (statAt(folder, tmp, taken))
            continue;
        entered = how.beginTemporary && how.beginTemporary(suffix);
        // Open for reading too: the content's digest is read back from it.
        int const fd = ::openat(folder, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0)
            return fd;
        int const saved = errno;
        if (entered)
            how.endTemporary(suffix, false, nullptr);
        entered = false;
        errno = saved;
        if (saved != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool isPlainName(std::string const& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

bool statAt(int folder, std::string const& name, struct stat& st)
{
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FileIdentity::operator==(FileIdentity const& other) const
{
    return compareIdentity(*this, other) == Sameness::Same;
}

namespace {

long long const kSecondNs = 1000000000LL;

long long wholeSecondOf(long long ns)
{
    return ns >= 0 ? ns / kSecondNs : -((kSecondNs - 1 - ns) / kSecondNs);
}

/// Whether the modification time `now` is `known` as a copy or an archive that keeps whole seconds
/// (GNU tar's default format, zip) leaves it: of the same second, or `known` rounded to one.
bool sameToTheSecond(long long known, long long now)
{
    if (wholeSecondOf(known) == wholeSecondOf(now))
        return true;
    long long const apart = known > now ? known - now : now - known;
    return now % kSecondNs == 0 && apart < kSecondNs;
}

} // namespace

Sameness compareIdentity(FileIdentity const& known, FileIdentity const& now)
{
    if (!known.exists() || !now.exists() || known.size != now.size)
        return Sameness::Other;
    bool const sameDevice = known.device == 0 || now.device == 0 || known.device == now.device;
    if (known.modifiedNs == now.modifiedNs && sameDevice && known.inode == now.inode
        && known.changedNs == now.changedNs)
        return Sameness::Same;
    return sameToTheSecond(known.modifiedNs, now.modifiedNs) ? Sameness::ByContent : Sameness::Other;
}

bool isUnchangedFile(int fd, FileIdentity const& known, std::string const& digest, FileIdentity& now)
{
    struct stat st;
    now = ::fstat(fd, &st) == 0 ? fileIdentity(st) : FileIdentity();
    Sameness const sameness = compareIdentity(known, now);
    if (sameness != Sameness::ByContent)
        return sameness == Sameness::Same;
    if (!openFileHasDigest(fd, digest))
        return false;
    // Not changed while it was read.
    return ::fstat(fd, &st) == 0 && fileIdentity(st) == now;
}

bool isTemporarySuffix(std::string const& suffix)
{
    if (suffix.size() != static_cast<std::size_t>(kTemporarySuffixLength))
        return false;
    for (char c : suffix) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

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

FileIdentity fileIdentityOf(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? fileIdentity(st) : FileIdentity();
}

PutOutcome writeFileWholeAt(int folder, std::string const& name, WholeWrite const& how,
                            std::function<bool(int)> const& fill, FileIdentity* written, std::string& error)
{
    if (written != nullptr)
        *written = FileIdentity();
    auto refuse = [&](PutOutcome outcome, std::string const& text, int code) {
        error = text;
        errno = code;
        return outcome;
    };
    if (!isPlainName(name))
        return refuse(PutOutcome::NotCreated, "not a file name", EINVAL);
    // What stands at the target now, looked at without following a link.
    struct stat old;
    bool const existed = statAt(folder, name, old);
    if (!existed && errno != ENOENT && errno != ENOTDIR) {
        int const saved = errno;
        return refuse(PutOutcome::NotCreated, std::string("cannot look at the file: ") + std::strerror(saved), saved);
    }
    if (existed && S_ISLNK(old.st_mode))
        return refuse(PutOutcome::Kept, "it is a symbolic link, which is not written through", ELOOP);
    if (existed && S_ISDIR(old.st_mode))
        return refuse(PutOutcome::NotCreated, "a folder stands in its place", EEXIST);
    if (existed && !S_ISREG(old.st_mode))
        return refuse(PutOutcome::Kept, "it is not a plain file", EEXIST);
    FileIdentity const judged = existed ? fileIdentity(old) : FileIdentity();
    bool mayReplace = false;
    if (existed && how.mayReplace) {
        try {
            mayReplace = how.mayReplace(judged);
        } catch (...) {
            mayReplace = false;
        }
    }
    if (existed && !mayReplace)
        return refuse(PutOutcome::Kept, "a file that the program did not write is there; it is left as it is", EEXIST);
    if (existed && how.record && !isUsersOwn(old))
        return refuse(PutOutcome::Kept, "a file of another user is there; it is left as it is", EPERM);
    // A record is the user's alone; another file keeps the bits of the one it replaces.
    mode_t const mode = how.record ? 0644 : existed ? (old.st_mode & 07777) : 0666;

    // The temporary file: a name nothing has, told (to a record) before the file is made.
    std::string tmp;
    std::string suffix;
    bool entered = false;
    int const fd = openTemporaryAt(folder, name, existed && !how.record ? 0600 : mode, how, suffix, tmp, entered);
    if (fd < 0) {
        int const saved = errno;
        return refuse(PutOutcome::NotCreated, std::string("cannot create a temporary file: ") + std::strerror(saved),
                      saved);
    }
    auto fail = [&](PutOutcome outcome, char const* what, int saved) {
        if (saved == 0)
            saved = EIO;
        error = std::string(what) + std::strerror(saved);
        ::unlinkat(folder, tmp.c_str(), 0);
        if (entered)
            how.endTemporary(suffix, false, nullptr);
        errno = saved;
        return outcome;
    };
    // Held until the temporary file has its final name, so that nothing takes it for the leftover
    // of an interrupted write.
    ::flock(fd, LOCK_EX);
    if (existed && !how.record) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Another owner may not be kept: the file then becomes ours, with the same bits.
            (void)::fchown(fd, old.st_uid, old.st_gid);
        }
        ::fchmod(fd, mode);
    }

    errno = 0;
    bool filled = false;
    std::string thrown;
    try {
        filled = fill(fd);
    } catch (...) {
        if (!currentErrorText(thrown) || thrown.empty())
            thrown = "unknown error";
        errno = EIO;
    }
    if (!filled) {
        int const saved = errno;
        ::close(fd);
        PutOutcome const outcome = fail(PutOutcome::NotWritten, "cannot write the file: ", saved);
        if (!thrown.empty())
            error = "cannot write the file: " + thrown;
        return outcome;
    }
    if (how.digest != nullptr)
        *how.digest = openFileContentDigest(fd);
    struct stat made;
    if ((how.sync && ::fsync(fd) != 0) || ::fstat(fd, &made) != 0) {
        int const saved = errno;
        ::close(fd);
        return fail(PutOutcome::NotWritten, "cannot write the file to the disk: ", saved);
    }
    // Everything reached the disk (fsync) before the rename: a late close error changes nothing.
    ::close(fd);
    if (how.filled) {
        try {
            how.filled(suffix, made);
        } catch (...) {
            // A journal that cannot take the line misses it, as one the system cut short would.
        }
    }

    PutOutcome outcome = existed ? PutOutcome::Replaced : PutOutcome::Written;
    int placed = -1;
    if (existed) {
        // The two are swapped, and what came out is checked: only the file that may be replaced
        // goes; anything put there meanwhile gets its name back.
        placed = ::renameat2(folder, tmp.c_str(), folder, name.c_str(), RENAME_EXCHANGE);
        if (placed == 0) {
            struct stat out;
            bool const plain = statAt(folder, tmp, out) && S_ISREG(out.st_mode);
            // The rename moved its change time: the same file unchanged has the same inode, size
            // and modification time.
            FileIdentity outIdentity = fileIdentity(out);
            outIdentity.changedNs = judged.changedNs;
            if (!plain || (how.onlyAsJudged && outIdentity != judged)) {
                if (::renameat2(folder, tmp.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
                    int const saved = errno;
                    error = "the file put there meanwhile is now " + tmp + " beside it: " + std::strerror(saved);
                    if (entered)
                        how.endTemporary(suffix, false, nullptr);
                    errno = saved;
                    return PutOutcome::NotWritten;
                }
                return fail(PutOutcome::Kept, "cannot put the file in place: ", EEXIST);
            }
            if (how.removeReplaced)
                ::unlinkat(folder, tmp.c_str(), 0); // the file replaced
        } else if (errno == ENOENT || unsupported(errno)) {
            // Gone meanwhile, or a file system that cannot swap: looked at just before.
            struct stat now;
            if (!statAt(folder, name, now)) {
                outcome = PutOutcome::Written;
                placed = renameNoReplaceAt(folder, tmp, name);
            } else if (!S_ISREG(now.st_mode) || (how.onlyAsJudged && fileIdentity(now) != judged)) {
                errno = EEXIST;
            } else {
                placed = ::renameat(folder, tmp.c_str(), folder, name.c_str());
            }
        }
    } else {
        placed = renameNoReplaceAt(folder, tmp, name);
    }
    if (placed != 0) {
        int const saved = errno;
        return fail(saved == EEXIST ? PutOutcome::Kept : PutOutcome::NotWritten, "cannot put the file in place: ", saved);
    }
    // The rename survives a crash too; file systems that cannot sync a folder are left as they are.
    if (how.sync)
        ::fsync(folder);
    // Taken in its place: a rename or a link moves the change time.
    struct stat there;
    bool const known = statAt(folder, name, there) && sameFile(there, made);
    if (known && written != nullptr)
        *written = fileIdentity(there);
    if (entered)
        how.endTemporary(suffix, true, known ? &there : nullptr);
    return outcome;
}

/// writeFileWhole, on the record of the calling thread's scope.
class RecordedWrite {
public:
    /// `data` (of `size` bytes), when given, is what `fill` writes: the digest that the record
    /// keeps of a file is then taken from it rather than read back.
    static bool write(std::string const& path, Replacing replacing, std::function<bool(int)> const& fill,
                      void const* data, std::size_t size, std::string& error);
};

bool RecordedWrite::write(std::string const& path, Replacing replacing, std::function<bool(int)> const& fill,
                          void const* data, std::size_t size, std::string& error)
{
    std::string const name = nameOf(path);
    int const folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        int const saved = errno;
        error = std::string("cannot create a temporary file: ") + std::strerror(saved);
        errno = saved;
        return false;
    }
    // The record of the folder, when the calling thread writes under one: the temporary file goes
    // on it, and with Replacing::Own the file too, with the digest of its content.
    OwnFiles::Scope const* const scope = OwnFiles::Scope::current();
    OwnFiles* const record = scope != nullptr ? scope->recordFor(path) : nullptr;
    std::string const owner = record != nullptr ? scope->owner() : std::string();
    bool const own = replacing == Replacing::Own && record != nullptr;
    // A cache file of the record (a thumbnail) is neither synced nor waited on (OwnFiles::Scope).
    bool const cache = record != nullptr && scope->cacheFiles();
    WholeWrite how;
    how.onlyAsJudged = replacing != Replacing::Any;
    std::string digest;
    how.sync = !cache;
    if (replacing == Replacing::Any)
        how.mayReplace = [](FileIdentity const&) { return true; };
    else if (own)
        how.mayReplace = [&](FileIdentity const& there) { return record->isAsWritten(name, there); };
    if (own && data != nullptr)
        digest = cache ? quickContentDigest(data, size) : contentDigest(data, size);
    else if (own)
        how.digest = &digest;
    if (record != nullptr) {
        how.beginTemporary = [&](std::string const& suffix) {
            return record->beginWrite(owner, name, suffix, !cache);
        };
        how.endTemporary = [&](std::string const& suffix, bool put, struct stat const* placed) {
            record->endWrite(name, suffix, own && put, own ? placed : nullptr, digest);
        };
    }
    TemporaryWatch const* watch = TemporaryWatch::current();
    if (watch != nullptr && (watch->path != path || record != nullptr))
        watch = nullptr;
    if (watch != nullptr) {
        how.beginTemporary = [&](std::string const& suffix) {
            if (watch->temporary)
                watch->temporary(suffix);
            return false;
        };
        how.filled = watch->filled;
    }
    PutOutcome const outcome = writeFileWholeAt(folder, name, how, fill, nullptr, error);
    int const saved = errno;
    ::close(folder);
    errno = saved;
    return outcome == PutOutcome::Written || outcome == PutOutcome::Replaced;
}

namespace {
thread_local TemporaryWatch const* currentWatch = nullptr;
} // namespace

TemporaryWatch::TemporaryWatch(std::string path_, std::function<void(std::string const&)> temporary_,
                               std::function<void(std::string const&, struct stat const&)> filled_)
    : path(std::move(path_)), temporary(std::move(temporary_)), filled(std::move(filled_)), outer(currentWatch)
{
    currentWatch = this;
}

TemporaryWatch::~TemporaryWatch()
{
    currentWatch = outer;
}

TemporaryWatch const* TemporaryWatch::current()
{
    return currentWatch;
}

bool writeFileWhole(std::string const& path, Replacing replacing, std::function<bool(int)> const& fill,
                    std::string& error)
{
    return RecordedWrite::write(path, replacing, fill, nullptr, 0, error);
}

bool writeFileWhole(std::string const& path, Replacing replacing, void const* data, std::size_t size,
                    std::string& error)
{
    return RecordedWrite::write(
        path, replacing, [&](int fd) { return writeFileData(fd, data, size); }, data, size, error);
}

bool copyFileWhole(std::string const& path, Replacing replacing, int in, std::string& error)
{
    return writeFileWhole(path, replacing, [&](int fd) { return copyFileData(in, fd); }, error);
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

Leftover removeLeftoverTemporary(int folder, std::string const& name, std::string const& suffix)
{
    if (!isPlainName(name) || !isTemporarySuffix(suffix))
        return Leftover::Gone;
    std::string const tmp = name + kTemporaryTag + suffix;
    int fd = ::openat(folder, tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? Leftover::Gone : Leftover::Kept;
    Leftover result = Leftover::Kept;
    struct stat opened, named;
    // A write still busy holds its temporary file locked; a leftover has no writer any more.
    if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
        result = Leftover::Gone; // something else stands there now: not the program's
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && statAt(folder, tmp, named) && sameFile(named, opened)) {
        result = ::unlinkat(folder, tmp.c_str(), 0) == 0 ? Leftover::Removed : Leftover::Kept;
    }
    ::close(fd);
    return result;
}

bool isUsersOwn(struct stat const& st)
{
    // The user the calling thread makes and reaches files as: its file system user id, the
    // effective one unless the thread was given another. An id that is no user's changes nothing,
    // and gives back the one in use.
    return st.st_uid == static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

RecordFile::~RecordFile()
{
    if (fd >= 0)
        ::close(fd);
}

int RecordFile::release()
{
    int const released = fd;
    fd = -1;
    return released;
}

bool openRecordAt(int folder, std::string const& name, bool forAppending, long long maxBytes, RecordFile& file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    file.writable = false;
    file.refusal.clear();
    auto refuse = [&file](std::string const& why, int error) {
        if (file.fd >= 0)
            ::close(file.fd);
        file.fd = -1;
        file.refusal = why;
        errno = error;
        return false;
    };
    // What is not a regular file is not opened at all (a device); what is opened is looked at anew.
    struct stat st;
    if (!statAt(folder, name, st)) {
        if (errno == ENOENT)
            return false;
        return refuse(std::string("cannot be looked at: ") + std::strerror(errno), errno);
    }
    if (S_ISLNK(st.st_mode))
        return refuse("is a symbolic link", ELOOP);
    if (!S_ISREG(st.st_mode))
        return refuse("is not a plain file", EINVAL);
    int constexpr kOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (forAppending) {
        file.fd = ::openat(folder, name.c_str(), O_RDWR | O_APPEND | kOpen);
        file.writable = file.fd >= 0;
    }
    if (file.fd < 0 && (!forAppending || errno == EACCES || errno == EPERM || errno == EROFS))
        file.fd = ::openat(folder, name.c_str(), O_RDONLY | kOpen);
    if (file.fd < 0) {
        int const saved = errno;
        if (saved == ENOENT)
            return false;
        return refuse(saved == ELOOP ? std::string("is a symbolic link")
                                     : std::string("cannot be read: ") + std::strerror(saved),
                      saved);
    }
    if (::fstat(file.fd, &file.st) != 0)
        return refuse(std::string("cannot be looked at: ") + std::strerror(errno), errno);
    if (!S_ISREG(file.st.st_mode))
        return refuse("is not a plain file", EINVAL);
    if (!isUsersOwn(file.st))
        return refuse(formatText("belongs to another user (user id %lu)", static_cast<unsigned long>(file.st.st_uid)),
                      EPERM);
    if ((file.st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(formatText("can be written by other users (its permissions are %04o)",
                                 static_cast<unsigned>(file.st.st_mode & 07777)),
                      EPERM);
    if (file.st.st_size > maxBytes)
        return refuse(formatText("is larger than any the program writes (%lld bytes)",
                                 static_cast<long long>(file.st.st_size)),
                      EFBIG);
    return true;
}

bool readRecordAt(int folder, std::string const& name, long long maxBytes, std::string& text, std::string& refusal)
{
    text.clear();
    RecordFile file;
    if (!openRecordAt(folder, name, false, maxBytes, file)) {
        refusal = file.refusal;
        return false;
    }
    refusal.clear();
    // No more than the bound, whatever the file grew to since it was looked at.
    text.resize(static_cast<std::size_t>(file.st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::pread(file.fd, &text[done], text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refusal = std::string("cannot be read: ") + std::strerror(errno);
            text.clear();
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return true;
}

int removeStaleTemporaryFiles(std::string const& path)
{
    std::string const base = nameOf(path);
    std::string const prefix = base + kTemporaryTag;
    DIR* dir = ::opendir(folderOf(path).c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        if (name.size() != prefix.size() + kTemporarySuffixLength || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (removeLeftoverTemporary(::dirfd(dir), base, name.substr(prefix.size())) == Leftover::Removed)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool canCreateFileBeside(std::string const& path, std::string& error)
{
    std::string const name = nameOf(path);
    int const folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string suffix, tmp;
    bool entered = false;
    // The probe is a temporary file too: a watch of the path is told of it before it is made.
    WholeWrite probe;
    TemporaryWatch const* watch = TemporaryWatch::current();
    if (watch != nullptr && watch->path == path && watch->temporary)
        probe.beginTemporary = [watch](std::string const& made) {
            watch->temporary(made);
            return false;
        };
    int const fd = folder < 0 ? -1 : openTemporaryAt(folder, name, 0600, probe, suffix, tmp, entered);
    if (fd < 0) {
        int const saved = errno;
        error = std::string("cannot create a temporary file: ") + std::strerror(saved);
        if (folder >= 0)
            ::close(folder);
        errno = saved;
        return false;
    }
    ::unlinkat(folder, tmp.c_str(), 0);
    ::close(fd);
    ::close(folder);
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
            if (n > 0 && !writeFileData(out, buffer.data(), static_cast<std::size_t>(n)))
                return false;
        }
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace Kernel
} // namespace Orvex
