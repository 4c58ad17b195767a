#ifndef ORVEX_OXPFILESBELOW_H
#define ORVEX_OXPFILESBELOW_H

// Files below a folder, reached name by name from that folder without following a symbolic link:
// a link put in the place of a folder or of a file never leads a write or a removal elsewhere.

#include <functional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "oxpfiles.h"

namespace Orvex {
namespace Kernel {

/// The names of `relative`, a path below some folder ("." and empty names dropped); false when it
/// is empty or absolute or holds "..": such a path is never taken for one below the folder.
bool splitPathBelow(std::string const& relative, std::vector<std::string>& names);

/// An open folder, closed with the object.
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(FolderHandle const&) = delete;
    FolderHandle& operator=(FolderHandle const&) = delete;

    /// The folder at `path`, as the user named it (a link there is followed); not open, with
    /// errno set, when there is none.
    static FolderHandle open(std::string const& path);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    /// The folder names[0]/.../names[count - 1] below this one, opened name by name and never
    /// through a link; with `create`, the missing ones are made. Not open, with errno set, when
    /// one of them is missing, is not a folder or is a link.
    FolderHandle below(std::vector<std::string> const& names, std::size_t count, bool create) const;

private:
    explicit FolderHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

/// The regular file `relative` below the folder `root` as it is now, reached without following
/// a link: none (size -1) when it is missing or is a link, a folder or anything else.
FileIdentity fileIdentityBelow(FolderHandle const& root, std::string const& relative);

/// When the file `relative` below `root` (reached as fileIdentityBelow reaches it) came to be, in
/// nanoseconds: a file put at the place of a removed one, even on its inode number, has another;
/// an edit in place keeps it. -1 where there is no such file or its file system keeps no such time.
long long fileBirthBelow(FolderHandle const& root, std::string const& relative);

/// The SHA-256 digest (as fileContentDigest gives it) of that file's content, read only while it
/// still is `expected`; "" when it is not, or cannot be read.
std::string fileDigestBelow(FolderHandle const& root, std::string const& relative, FileIdentity const& expected);

/// Removes the file `relative` below `root` when it still is the regular file `expected`; a link
/// on the way or in its place is neither followed nor removed. The folders it leaves empty go
/// too, up to `root` (not included). True when the file went.
bool removeFileBelow(FolderHandle const& root, std::string const& relative, FileIdentity const& expected);

/// Something below a folder that is not a folder: a file, a link, a pipe...
struct EntryBelow {
    std::string relative;
    FileIdentity identity; ///< none unless it is a regular file
};

/// removeFileBelow for each of `files`, several at a time (a removal can take milliseconds on a
/// file system that discards freed blocks); returns how many went.
int removeFilesBelow(FolderHandle const& root, std::vector<EntryBelow> const& files);

/// Everything below `root` that is not a folder, in no particular order; a link to a folder is
/// listed as such and not entered.
std::vector<EntryBelow> entriesBelow(FolderHandle const& root);

/// Puts a copy of what is left to read of the open file `in` at `relative` below `root`: the
/// folders on the way are made when missing, and never followed when they are links; the content
/// goes into a new temporary file beside the target, is synced to the disk, and only then takes
/// the target's name. A file standing there is replaced only while it is the regular file
/// `replaceable` (when given); anything else is kept as it is. On any failure the temporary file
/// goes and what stood there stays; `error` says why. When the copy is in place, `written` is its
/// identity there (none in the unlikely case that something took its place at once).
///
/// With `journal`, what the copy is about to make is told first (see PutJournal).
struct PutJournal;
PutOutcome putFileBelow(FolderHandle const& root, std::string const& relative, int in,
                        FileIdentity const* replaceable, FileIdentity& written, std::string& error,
                        PutJournal const* journal = nullptr);

/// Who is told what a putFileBelow is about to leave on disk, so that a write killed at any point
/// leaves nothing that its journal does not name: `temporary` is told the six characters of the
/// temporary file's name (relative + ".tmp-" + suffix) before the file is made, and `filled` what
/// the temporary file is once its content is written, before it is renamed into place (its
/// inode, size and modification time stay those of the file in place). Without `sync` the copy
/// is not synced to the disk by itself: the caller syncs everything it wrote at once
/// (syncFilesBelow) before it counts on it.
struct PutJournal {
    bool sync = true;
    /// When given, a file that a copy replaced is not removed by the copy: it is left at the
    /// temporary file's name, and this is told its path and suffix, for the caller to remove
    /// (removeLeftoversBelow) with the others.
    std::function<void(std::string const& relative, std::string const& suffix)> replaced;
    std::function<void(std::string const& relative, std::string const& suffix)> temporary;
    std::function<void(std::string const& relative, std::string const& suffix, struct stat const& filled)> filled;
};

/// Syncs to the disk the files `relatives` below `root` and the folders that hold them (reached
/// without following a link), several at a time so that the file system commits them together;
/// false with errno set when one failed. A file gone meanwhile is passed over.
bool syncFilesBelow(FolderHandle const& root, std::vector<std::string> const& relatives);

/// Removes the files that copies replaced and left at their temporary names (PutJournal::replaced),
/// each as removeLeftoverBelow does, several at a time; returns how many went.
int removeLeftoversBelow(FolderHandle const& root,
                         std::vector<std::pair<std::string, std::string>> const& relativesAndSuffixes);

/// Removes the temporary file that a killed putFileBelow of `relative` below `root` left behind
/// (relative + ".tmp-" + `suffix`): only a plain file that no write holds locked, reached without
/// following a link.
Leftover removeLeftoverBelow(FolderHandle const& root, std::string const& relative, std::string const& suffix);

} // namespace Kernel
} // namespace Orvex

#endif
