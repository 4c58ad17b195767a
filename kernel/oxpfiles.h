#ifndef ORVEX_OXPFILES_H
#define ORVEX_OXPFILES_H

// Safe writing and reading of the files the user can lose or that come from outside: the project
// file, configurations, result tables.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace Orvex {
namespace Kernel {

/// Writes `path` so that a reader (or a crash) meets either the whole old file or the whole new
/// one. `fill` writes the content into a temporary file beside the target (the target's name plus
/// ".tmp-" and six characters) and returns false when it could not; the file is then flushed to
/// the disk and renamed over the target, and the folder is synced so that the rename itself
/// survives a crash. A symbolic link is written through: the file it leads to
/// is replaced and the link stays. An existing target keeps its permission bits (a new one gets
/// 0666 less the umask). Returns false with `error` set when anything failed; the target is then
/// as it was and the temporary file is gone. Never throws (an exception out of `fill` counts as a
/// failure).
bool writeFileAtomically(std::string const& path, std::function<bool(std::FILE*)> const& fill,
                         std::string& error);

/// Removes the temporary files that interrupted writeFileAtomically calls for `path` left behind
/// (a process killed during a save). A temporary file that a write is still busy with is left
/// alone. Returns how many were removed.
int removeStaleTemporaryFiles(std::string const& path);

/// Whether writeFileAtomically could make its temporary file for `path` (one is made and removed
/// again); false with `error` set when not.
bool canCreateFileBeside(std::string const& path, std::string& error);

/// Puts a data file in place whole: the `size` bytes at `data` are written into `temporary`
/// (created, or emptied when it is there), every write and the close checked, the file synced to
/// the disk, and only then renamed to `path`, whose folder is synced so that the rename survives
/// a crash too. Returns false with `error` set (and errno as the failed step left it) when
/// anything failed: `path` is then as it was and `temporary` is gone. A reader, or a project file
/// that names `path`, thus never meets a cut file, even after a power loss. Plug-ins reach it from
/// the program that loads them, as they reach the rest of the kernel.
bool writeWholeFile(std::string const& temporary, std::string const& path, void const* data, std::size_t size,
                    std::string& error);

/// As writeWholeFile, with the content copied from what is left to read of the open file `in`.
bool copyWholeFile(std::string const& temporary, std::string const& path, int in, std::string& error);

/// Copies what is left to read of the open file `in` to the open file `out`: in the system where
/// it can (copy_file_range), else through a buffer. False with errno set when a read or a write
/// failed; what was written by then stays (callers remove a partial copy).
bool copyFileData(int in, int out);

} // namespace Kernel
} // namespace Orvex

#endif
