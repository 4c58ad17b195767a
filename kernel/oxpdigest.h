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

} // namespace Kernel
} // namespace Orvex
