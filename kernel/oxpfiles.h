#ifndef ORVEX_OXPFILES_H
#define ORVEX_OXPFILES_H

// Safe writing and reading of the files the program writes and of those that come from outside.
// Every file of the program (the project file, its data files and thumbnails, configurations,
// settings, result tables, the export's copies and its record) is put in place by one writer,
// writeFileWholeAt, working in an open folder (writeFileWhole for a path, putFileBelow for a file
// below a folder): whole on disk before it is renamed into place, never through a symbolic link,
// and never over a file the program did not write (the caller says what it may replace). The files a project's folder holds
// of the program are on the folder's record (OwnFiles, oxpownfiles.h).

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace Orvex {
namespace Kernel {

/// What a regular file is on disk: its device, inode, size, modification time and change time.
/// An edit, a file put in its place or a copy changes one of them; so does an edit whose
/// modification time is set back afterwards, as the change time cannot be set back (the system
/// moves it to now at every change of the file's content or attributes, that of its time included).
/// A device of 0 is not known (the project folder's record keeps none: its files are on one).
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = -1; ///< -1: no regular file
    long long modifiedNs = -1;
    long long changedNs = -1;

    bool exists() const { return size >= 0; }
    /// The same file, unchanged since: compareIdentity gives Sameness::Same.
    bool operator==(FileIdentity const& other) const;
    bool operator!=(FileIdentity const& other) const { return !(*this == other); }
};

/// How a file found on disk stands to one known before.
enum class Sameness {
    /// The same file unchanged: the same inode, size and times (and device, where both know it).
    Same,
    /// The same size and modification time (or the same to the second), another inode, device or
    /// change time. A copy that keeps times (cp -a, rsync -a), a hard-link backup (cp -al), an
    /// archive that keeps whole seconds (GNU tar's default format, zip) or a change of permissions
    /// does that to a file left as it was, and so does an edit whose modification time was set
    /// back: only the content can tell (see isUnchangedFile).
    ByContent,
    /// Another file, or changed; or no regular file on either side.
    Other
};

/// The one comparison of file identities: how `now` stands to `known`.
Sameness compareIdentity(FileIdentity const& known, FileIdentity const& now);

/// Whether the regular file open at `fd` is the file `known` (whose content had the SHA-256 digest
/// `digest`, "" when none was taken), unchanged: the same identity, or, when compareIdentity says
/// ByContent, the same content. `now` gets what the open file is.
bool isUnchangedFile(int fd, FileIdentity const& known, std::string const& digest, FileIdentity& now);

/// The identity of what `st` describes; none (size -1) unless it is a regular file.
FileIdentity fileIdentity(struct stat const& st);

/// The identity of the file at `path` now, a link followed; none when it cannot be looked at.
FileIdentity fileIdentityOf(std::string const& path);

/// What stands at `name` in the open folder `folder`, looked at without following a link.
bool statAt(int folder, std::string const& name, struct stat& st);

/// Whether `name` names a file of a folder itself: not empty, not "." nor "..", without "/" and NUL.
bool isPlainName(std::string const& name);

/// What a write may put its file in place of. Whatever it is told, a write never goes through a
/// symbolic link standing at the target and never replaces one, nor a folder or anything else that
/// is not a plain file.
enum class Replacing {
    /// Only where no file is: a file there stays as it is, and the write fails (EEXIST).
    Nothing,
    /// A file that the record of the calling thread's OwnFiles::Scope shows the program wrote, as
    /// it wrote it, or none; the write is entered on that record (see writeFileWhole).
    Own,
    /// The plain file there, whoever wrote it: a file of the program that has no record (the
    /// project file, the settings), or one the user chose to replace.
    Any,
};

/// The one way the program writes a file whole. `fill` writes the content into a new temporary
/// file beside the target (the target's name, ".tmp-" and six characters; made anew, never opened
/// through a link) and returns false, with errno set, when it could not. Every write is checked,
/// the file is synced to the disk and only then renamed into place, and the folder is synced so
/// that the rename survives a crash too. A replaced file's permission bits are kept (a new file
/// gets 0666 less the umask).
///
/// Under a record that covers the target (OwnFiles::Scope), the temporary file is entered on the
/// record, on disk, before it is made (a killed write's leftover is then known as the program's),
/// and with Replacing::Own what the file is once in place (its inode, size and times) after: the
/// program may later replace or remove that file, and only while it is still as written. Without
/// such a record Replacing::Own is Replacing::Nothing.
///
/// Returns false with `error` set (and errno as the failed step left it) when anything failed or
/// the target may not be replaced: the target is then as it was and the temporary file is gone.
/// Never throws (an exception out of `fill` counts as a failure).
bool writeFileWhole(std::string const& path, Replacing replacing, std::function<bool(int fd)> const& fill,
                    std::string& error);

/// While it lives, the writeFileWhole calls of the calling thread for the file `path` tell what
/// they are about to leave on disk: `temporary` the six characters of the temporary file's name
/// before it is made, `filled` what the temporary file is once its content is written, before it
/// takes its name. For a caller (the export's journal) that writes a file through a writer it
/// does not reach into; writes under a record (OwnFiles::Scope) are entered there instead.
class TemporaryWatch {
public:
    TemporaryWatch(std::string path, std::function<void(std::string const& suffix)> temporary,
                   std::function<void(std::string const& suffix, struct stat const& filled)> filled);
    ~TemporaryWatch();
    TemporaryWatch(TemporaryWatch const&) = delete;
    TemporaryWatch& operator=(TemporaryWatch const&) = delete;
    /// The innermost watch of the calling thread, or null.
    static TemporaryWatch const* current();

    std::string path;
    std::function<void(std::string const& suffix)> temporary;
    std::function<void(std::string const& suffix, struct stat const& filled)> filled;

private:
    TemporaryWatch const* outer;
};

/// writeFileWhole with the `size` bytes at `data` as the content.
bool writeFileWhole(std::string const& path, Replacing replacing, void const* data, std::size_t size,
                    std::string& error);

/// writeFileWhole with a copy of what is left to read of the open file `in` as the content.
bool copyFileWhole(std::string const& path, Replacing replacing, int in, std::string& error);

/// writeFileWhole with the content written by `fill` into a stdio stream (false when it could
/// not); the stream is flushed and checked before the file is synced. Replacing::Any by default:
/// the project file, configurations and tables are the program's own files or chosen by the user.
bool writeFileAtomically(std::string const& path, std::function<bool(std::FILE*)> const& fill,
                         std::string& error, Replacing replacing = Replacing::Any);

/// How a write in a folder (writeFileWholeAt) went.
enum class PutOutcome {
    Written,    ///< nothing stood there; the file is in place
    Replaced,   ///< the file that stood there, one that might be replaced, was replaced
    Kept,       ///< something else stood there (or came meanwhile): left as it is, nothing written
    NotCreated, ///< no file can be made there (a folder stands in the file's place, the folder
                ///< cannot be written...)
    NotWritten  ///< the content could not be written whole, or not put in place; what stood there stays
};

/// What a write in a folder may replace, and who is told of its temporary file.
struct WholeWrite {
    /// Whether the plain file found at the target, with this identity, may be replaced; without
    /// it nothing may.
    std::function<bool(FileIdentity const&)> mayReplace;
    /// The file judged is replaced only while it still is that file (device, inode, size and
    /// modification time, looked at once the new file stands in its place; a file put there
    /// meanwhile gets its name back). Otherwise whatever plain file stands there then.
    bool onlyAsJudged = true;
    /// Whether the file and its folder are synced to the disk before and after the rename. A
    /// caller that writes many files together and syncs them once before it counts on them turns
    /// it off, and so does a cache file, which can always be made again: a crash may then leave it
    /// short or empty in its place (never a file half old, half new); the record then no longer
    /// takes it for the file written (its size differs), or its reader finds it unreadable, and the
    /// cache file is made again. A kill leaves it whole or absent all the same.
    bool sync = true;
    /// Whether a file replaced is removed at once; without it, it is left at the temporary file's
    /// name (the target's name, ".tmp-" and the suffix told to beginTemporary) for the caller to
    /// remove with others (removing a file can take milliseconds on a file system that discards
    /// its blocks; removals at once go faster side by side).
    bool removeReplaced = true;
    /// Told the six characters of the temporary file's name before the file is made; false when
    /// the write was not entered anywhere (it goes on all the same).
    std::function<bool(std::string const& suffix)> beginTemporary;
    /// Told, for every beginTemporary that returned true, that the write ended: `placed` is what
    /// the file in place is, or null when none was put (or it cannot be told); `put` whether one
    /// was put.
    std::function<void(std::string const& suffix, bool put, struct stat const* placed)> endTemporary;
    /// Told what the temporary file is once its content is written, before it takes its name (the
    /// file in place keeps its inode, size and modification time): for a journal that must know a
    /// write's file whatever point a kill stops it at.
    std::function<void(std::string const& suffix, struct stat const& filled)> filled;
    /// When set, gets the SHA-256 digest of the content written (taken from the temporary file
    /// once `fill` wrote it; "" when it could not be read).
    std::string* digest = nullptr;
    /// A record the program reads back to act on (see openRecordAt): the file is the user's own
    /// and no other user may write it (0644 less the umask), and it replaces only a file of the
    /// user's (another user's stays, Kept).
    bool record = false;
};

/// The core of every write: writes the file `name` (a plain name, no folder) in the open folder
/// `folder` as writeFileWhole tells, with `how` saying what it may replace. The target is looked
/// at without following a link: a link standing there is never written through nor replaced, and
/// nor is anything that is not a plain file. `written`, when given, gets the identity of the file
/// in place (none when something took its place at once). `error` says why anything but Written or
/// Replaced came out, and errno is left as the failed step set it. Never throws.
PutOutcome writeFileWholeAt(int folder, std::string const& name, WholeWrite const& how,
                            std::function<bool(int fd)> const& fill, FileIdentity* written, std::string& error);

/// The largest record the program reads (openRecordAt): the record of its own files in a folder
/// of some 100,000 photographs, or the export's record or journal of 100,000 copies, is well below.
long long const kLargestRecordBytes = 64LL << 20;

/// Whether the file `st` describes belongs to the user running the program (as the calling thread
/// reaches files).
bool isUsersOwn(struct stat const& st);

/// A record opened to be acted on (openRecordAt).
struct RecordFile {
    int fd = -1;
    struct stat st {};
    bool writable = false; ///< open for appending too
    /// Why it was not opened, in plain words ("belongs to another user"); empty when nothing
    /// stands at its name.
    std::string refusal;

    RecordFile() = default;
    ~RecordFile();
    RecordFile(RecordFile const&) = delete;
    RecordFile& operator=(RecordFile const&) = delete;
    /// The descriptor, which the caller closes from then on.
    int release();
};

/// The one way a record the program acts on is opened (the record of its own files, the export's
/// record and its journal, this project's or a neighbouring one's): the file `name` in the open
/// folder `folder`, never through a link and without waiting (a named pipe is not waited on), taken
/// only as a regular file of at most `maxBytes`, that the user running the program owns and that no
/// other user can write. All of it is checked on the file opened: whoever can write the folder can
/// put a file of theirs at the name, or rename the user's away, but cannot make a file the user's
/// own. With `forAppending` it is opened for reading and appending, or, when this user may not
/// write it, for reading alone (`writable` tells). False, with `file.refusal` saying why, when it
/// is not taken (empty when nothing stands there); errno is left as the failed step set it.
bool openRecordAt(int folder, std::string const& name, bool forAppending, long long maxBytes, RecordFile& file);

/// The content of the record `name` in the open folder `folder`, opened by openRecordAt and read
/// whole (never more than `maxBytes`); false, with `refusal` as openRecordAt tells, when it is not
/// taken or cannot be read.
bool readRecordAt(int folder, std::string const& name, long long maxBytes, std::string& text, std::string& refusal);

/// Removes the temporary files that interrupted writeFileWhole calls for `path` left behind
/// (a process killed during a save). A temporary file that a write is still busy with is left
/// alone. Returns how many were removed.
int removeStaleTemporaryFiles(std::string const& path);

/// What removeLeftoverTemporary found.
enum class Leftover {
    Gone,    ///< nothing stands there, or no plain file (not the program's)
    Removed, ///< the leftover was removed
    Kept     ///< a write still holds it, or it could not be removed
};

/// Whether `suffix` is of the form the writer gives its temporary files' names (six characters of
/// 0-9 and a-z).
bool isTemporarySuffix(std::string const& suffix);

/// Removes the temporary file that the write of the file `name` in the open folder `folder`
/// through the six characters `suffix` left behind (a process killed during the write): only a
/// plain file of that folder that no write holds locked, and never through a link. Nothing is
/// removed for a `name` that is no plain name or a `suffix` of another form.
Leftover removeLeftoverTemporary(int folder, std::string const& name, std::string const& suffix);

/// Whether writeFileWhole could make its temporary file for `path` (one is made and removed
/// again); false with `error` set when not.
bool canCreateFileBeside(std::string const& path, std::string& error);

/// Writes the `size` bytes at `data` to the open file `fd` (a write may take only part of them);
/// false with errno set when a write failed.
bool writeFileData(int fd, void const* data, std::size_t size);

/// Copies what is left to read of the open file `in` to the open file `out`: in the system where
/// it can (copy_file_range), else through a buffer. False with errno set when a read or a write
/// failed; what was written by then stays (callers remove a partial copy).
bool copyFileData(int in, int out);

} // namespace Kernel
} // namespace Orvex

#endif
