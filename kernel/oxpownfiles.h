#ifndef ORVEX_OXPOWNFILES_H
#define ORVEX_OXPOWNFILES_H

// The record of the files the program writes into a project folder: the data files of its
// results and the thumbnails. It is what lets the program tell its own files from the user's: a
// file's name is no proof (a photograph, a copy of an exported mask or a file of another program
// may be named like one of the program's), a record made before the file was is.
//
// The record is the file kListName in the folder, a header line and then one line for every step:
//   w <temporary> <owner> <name>                 a write of <name> begins through <name>.tmp-<temporary>
//   f <temporary> <inode> <size> <mtime> <ctime> <digest> <name>   it is in place, and this is what it is
//   a <temporary> <name>                         the write ended without putting a file in place
//   r <name>                                     the file was removed
// (times in nanoseconds; fields escaped: backslash, space, tab and line ends as "\\", "\s", "\t",
// "\n", "\r", the empty text as "\e"; the digest is the SHA-256 of the content, "-" when not
// known, and records written before there was one have "f" lines without it). A name is a plain
// name of the folder itself (no "/", not "." nor ".."); a temporary is "-" or six characters of
// 0-9 and a-z, as the writer makes them. A record with any other line is not the program's. The
// owner is the datum the file belongs to. A "w" line is on disk before the temporary file is
// made (but for a cache file's: see Scope); the others follow without waiting for the disk (a line
// lost in a crash leaves a file that is never removed, never the other way round). The file only
// grows while the project is open, and is rewritten whole when most of it is history.
//
// The program replaces or removes a file of the folder only when the record names it with what it
// is, and the file there is still that: a plain file of that inode, size and times, looked at
// without following a link. What a record says of a file's content proves only that the content
// is the same, not that the program wrote the file (anyone who has a file knows its size, time
// and digest, and a record may come with a project from someone else): a file whose inode or
// change time moved (a backup, a copy, a change of permissions, an archive that keeps whole
// seconds of its times) is the program's only when its name is one the program gives the files
// it writes (setOwnNames), and it is of the size and content recorded, its modification time that
// recorded or the same to the second. A file put in its place or changed since is not the
// program's any more; one that looks like it but cannot be proven so stays, and is told
// (removeLeftovers). A file proven by its content is recorded anew as it is now. The temporary file of a write that a killed process left is removed
// too, when its name is of the program's form (no user names a file so). Everything is looked at and removed in the folder as it was opened, name by name, never
// through a link. A record that is hard-linked elsewhere (a backup made with links) is read, and
// copied into a file of its own before it is written to, and so is one this user may not write;
// when that cannot be done, it is read and nothing is appended to it. A record file that is not the program's
// (another file of that name, a link, a line of another form) is left alone: nothing is recorded
// then, and nothing removed. Nor is one acted on that another user owns or that other users can
// write (anyone who can write the folder could have put it there), nor one larger than
// kLargestRecordBytes: it is opened as every record is (openRecordAt), and the record's problem
// says why. A folder without a record (a project saved before there was one) has nothing of the
// program's to remove.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "oxpfiles.h"

namespace Orvex {
namespace Kernel {

class RecordedWrite;

class OwnFiles {
public:
    /// The record's file name in the folder.
    static char const kListName[];

    /// The record of the folder `folder` (read from its file when first needed).
    explicit OwnFiles(std::string folder);
    ~OwnFiles();
    OwnFiles(OwnFiles const&) = delete;
    OwnFiles& operator=(OwnFiles const&) = delete;

    std::string const& folder() const { return folder_; }

    /// Whether a name is one the program gives the files it writes into the folder, for a datum it
    /// holds. Called with the record's lock held: it must not wait on anything that may wait on
    /// the record.
    using NameTest = std::function<bool(std::string const& name)>;
    /// Sets which names may be proven the program's by their content (see above), and which are of
    /// the form the program gives its files (`isOwnForm`, whatever datum they name): a record's
    /// temporary is removed only under such a name. Until they are set, none is.
    void setOwnNames(NameTest isOwnName, NameTest isOwnForm);

    /// Whether the file `name` (directly in the folder) is one the program wrote, as it wrote it.
    bool holds(std::string const& name);

    /// Writes the file `name` of the datum `owner` into the folder (writeFileWhole, Replacing::Own);
    /// a `cacheFile` (one that can always be made again: a thumbnail) as Scope tells.
    bool write(std::string const& owner, std::string const& name, void const* data, std::size_t size,
               std::string& error, bool cacheFile = false);

    /// Removes the file `name` when holds(name); true when it was removed.
    bool remove(std::string const& name);

    /// A written file on the record, as the record stood at a moment (see listed()).
    struct Listed {
        std::string owner;
        std::string name;
        uint64_t version = 0; ///< changes with every write of the name
    };
    /// The written files on the record now.
    std::vector<Listed> listed();

    /// A file of the folder the record names that looks like the one written (of its size and
    /// modification time, to the second) but that cannot be shown to be it: its name is not one
    /// the program gives its files, or its content is not the one recorded.
    struct Refused {
        std::string name;
        unsigned long long size = 0;
    };

    /// Removes the files of `leftovers` (from listed()) that were not written again since and are
    /// still as the program wrote them, and the temporary files of writes that no longer run (a
    /// killed process); drops from the record what is gone or is not the program's any more.
    /// Returns how many files were removed; `failure` names the first that could not be, and
    /// `refused` (when given) gets the files that stay as Refused tells.
    int removeLeftovers(std::vector<Listed> const& leftovers, std::string& failure,
                        std::vector<Refused>* refused = nullptr);

    /// Why nothing is recorded (the record's file is not the program's, or cannot be written); empty
    /// while the record works.
    std::string problem();

    /// While it lives, the calling thread's writes go on `record`: their temporary files, and the
    /// files written with Replacing::Own, as files of `owner`. A bare file name is taken to lie in
    /// the record's folder when `bareNamesInFolder` (the working directory is that folder); a
    /// path, when its folder is the record's. Scopes nest; the innermost counts.
    ///
    /// With `cacheFiles`, the files written are cache files, which can always be made again: they
    /// are not synced to the disk (WholeWrite::synced), and their writes are entered on the record
    /// without waiting for the disk. A crash may then lose their lines: the temporary file or the
    /// file of such a write is not the program's then, and stays (a kill loses nothing). The lines
    /// reach the disk with the next write that waits for it.
    class Scope {
    public:
        Scope(OwnFiles& record, std::string owner, bool bareNamesInFolder, bool cacheFiles = false);
        ~Scope();
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;

        /// The innermost scope of the calling thread, or null.
        static Scope const* current();
        /// The record when `path` names a file (not the record's) directly in its folder, else null.
        OwnFiles* recordFor(std::string const& path) const;
        std::string const& owner() const { return owner_; }
        bool cacheFiles() const { return cacheFiles_; }

    private:
        OwnFiles& record_;
        std::string owner_;
        bool bareNamesInFolder_;
        bool cacheFiles_;
        Scope const* outer_;
    };

private:
    friend class RecordedWrite; // the writer's side (oxpfiles.cpp)

    struct Entry {
        std::string owner;
        bool written = false;
        FileIdentity identity; ///< with no device: the folder is on one
        std::string digest;    ///< of the content written; "" when not known
        /// Temporaries of writes begun and not ended: true for those this process runs now.
        std::map<std::string, bool> temporaries;
        uint64_t version = 0;
    };

    /// For writeFileWhole: whether the plain file `there` (fileIdentity) at `name` is on the record
    /// as written.
    bool isAsWritten(std::string const& name, FileIdentity there);
    /// For writeFileWhole: enters the write of `name` (for `owner`) through the temporary with
    /// `suffix`, on disk when `onDisk` (else without waiting); false (nothing entered) when the
    /// record cannot be written.
    bool beginWrite(std::string const& owner, std::string const& name, std::string const& suffix, bool onDisk);
    /// For writeFileWhole: the write through `suffix` ended; `put` when it put a file in place, and
    /// `placed` what that file is (null when it cannot be told).
    void endWrite(std::string const& name, std::string const& suffix, bool put, struct stat const* placed,
                  std::string const& digest);

    /// How a file of the folder stands to what the record says of it.
    enum class Proof {
        Proven,  ///< the file written, as written
        Refused, ///< it looks like it (size, time to the second), but cannot be shown to be it
        Other    ///< another file, or changed, or none
    };
    /// How the file `name` of the folder, which is `there` now, stands to the file `e` records as
    /// written; when its content proves it, `e` takes what it is now. Expects mutex_.
    Proof proofLocked(std::string const& name, Entry& e, FileIdentity there);
    bool provesLocked(std::string const& name, Entry& e, FileIdentity there)
    {
        return proofLocked(name, e, there) == Proof::Proven;
    }
    /// The entry of `name` when the file there now is the one it records as written (provesLocked);
    /// entries_.end() otherwise, or when the record is not usable. Expects mutex_.
    std::map<std::string, Entry>::iterator provenEntryLocked(std::string const& name);
    /// The record's "f" line for `name`.
    static std::string writtenLine(std::string const& suffix, std::string const& name, Entry const& e);

    std::string listPath() const;
    /// Reads the record's file once; false when it is not usable. Expects mutex_.
    bool loadLocked();
    /// Reads the record from the open file `fd` (`st`, open for writing when `writable`); false
    /// when it is not the program's. `fd` may become a file of the record's own. Expects mutex_.
    bool readLocked(int& fd, struct stat const& st, bool writable);
    /// Puts `text`, the content of the record's open file `fd` (`st`), in a file of its own in its
    /// place, and `fd` on that file; false when it cannot. Expects mutex_.
    bool ownCopyLocked(int& fd, struct stat const& st, std::string const& text);
    /// Appends `line` to the record's file (made when missing); false, with the file as it was,
    /// when it could not. Expects mutex_.
    bool appendLocked(std::string const& line);
    /// Rewrites the record's file with the entries alone. Expects syncMutex_, then mutex_.
    void rewriteLocked();
    void noteProblemLocked(std::string const& text);

    std::string const folder_;
    std::mutex syncMutex_; ///< held while the record's file is synced or rewritten; taken before mutex_
    std::mutex mutex_;     ///< guards everything below
    std::map<std::string, Entry> entries_;
    bool loaded_ = false;
    bool usable_ = true;
    bool appendable_ = true; ///< false when the record read may not be written to
    std::string problem_;
    NameTest isOwnName_;
    NameTest isOwnForm_;
    int folderFd_ = -1;      ///< the folder, open while the record lives (from the first load)
    int fd_ = -1;            ///< the record's file, open for appending; -1 before it is made
    uint64_t bytes_ = 0;     ///< size of the record's file
    uint64_t lines_ = 0;     ///< lines in the record's file
    uint64_t appended_ = 0;  ///< lines appended so far
    uint64_t synced_ = 0;    ///< lines known on disk; guarded by syncMutex_
    uint64_t versions_ = 0;
};

} // namespace Kernel
} // namespace Orvex

#endif
