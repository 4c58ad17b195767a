#pragma once
// The content digest of a file (SHA-256), by which an imported photograph whose time changed is
// known to hold the same bytes still.

#include <string>

namespace Orvex {
namespace Kernel {

/// The SHA-256 digest of the file at `path`, as 64 lower-case hexadecimal digits; "" when the file
/// cannot be opened or read to its end.
std::string fileContentDigest(std::string const& path);

/// The SHA-256 digest of the whole content of the open regular file `fd` (read from its start,
/// whatever its position); "" when it is not a regular file or cannot be read to its end.
std::string openFileContentDigest(int fd);

/// The SHA-256 digest of `size` bytes, as 64 lower-case hexadecimal digits.
std::string contentDigest(void const* data, size_t size);

/// A quick digest of `size` bytes, for cache files (a thumbnail, which the program can always make
/// again): "x" and the 32 lower-case hexadecimal digits of their 128-bit XXH3 hash. It tells a
/// changed file from the one written as surely as SHA-256 does by chance, in a twentieth of the time,
/// but not against a file made on purpose to match it.
std::string quickContentDigest(void const* data, size_t size);

/// Whether `text` is a digest of either kind (contentDigest, quickContentDigest).
bool isContentDigest(std::string const& text);

/// Whether the whole content of the open regular file `fd` has the digest `digest`, of either kind.
bool openFileHasDigest(int fd, std::string const& digest);

} // namespace Kernel
} // namespace Orvex
