#ifndef ORVEX_OXPFILES_H
#define ORVEX_OXPFILES_H

// Safe writing and reading of the files the program writes and of those that come from outside.
// Every file of the program (the project file, its data files and thumbnails, configurations,
// settings, result tables, copies) is put in place by one function, writeFileWhole: whole on disk
// before it is renamed into place, never through a symbolic link, and never over a file the
// program did not write (the caller says what it may replace). The files a project's folder holds
// of the program are on the folder's record (OwnFiles, oxpownfiles.h).

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace Orvex {
namespace Kernel {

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

/// writeFileWhole(path, Replacing::Any, data, size, error) and copyFileWhole(path,
/// Replacing::Any, in, error), as callers written before the temporary name was the writer's own
/// call them: `temporary` is not used.
bool writeWholeFile(std::string const& temporary, std::string const& path, void const* data, std::size_t size,
                    std::string& error);
bool copyWholeFile(std::string const& temporary, std::string const& path, int in, std::string& error);

/// Removes the temporary files that interrupted writeFileWhole calls for `path` left behind
/// (a process killed during a save). A temporary file that a write is still busy with is left
/// alone. Returns how many were removed.
int removeStaleTemporaryFiles(std::string const& path);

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
