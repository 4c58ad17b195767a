// SHA-256 of a file read in blocks, or of bytes in memory.

#include "oxpdigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <xxhash.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

namespace Orvex {
namespace Kernel {

namespace {

char const kHexDigits[] = "0123456789abcdef";

/// SHA-256 through the system's crypto library, which uses the processor's own instructions for it
/// where there are some: a thumbnail's digest costs a few hundredths of a millisecond.
class Sha256
{
public:
    Sha256() : context(EVP_MD_CTX_new())
    {
        ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(context); }
    Sha256(Sha256 const&) = delete;
    Sha256& operator=(Sha256 const&) = delete;

    void add(unsigned char const* data, size_t size)
    {
        ok = ok && (size == 0 || EVP_DigestUpdate(context, data, size) == 1);
    }

    /// The digest as 64 lower-case hexadecimal digits; "" when the library failed.
    std::string finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(context, digest, &length) != 1 || length != 32)
            return std::string();
        std::string text;
        text.reserve(64);
        for (unsigned int i = 0; i < length; ++i) {
            text += kHexDigits[digest[i] >> 4];
            text += kHexDigits[digest[i] & 0xf];
        }
        return text;
    }

private:
    EVP_MD_CTX* context;
    bool ok = false;
};

} // namespace

std::string contentDigest(void const* data, size_t size)
{
    Sha256 hash;
    hash.add(static_cast<unsigned char const*>(data), size);
    return hash.finish();
}

std::string fileContentDigest(std::string const& path)
{
    // Not blocking on a named pipe put in the photograph's place.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string digest = openFileContentDigest(fd);
    ::close(fd);
    return digest;
}

namespace {

bool isHex(std::string const& text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        char const c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string quickDigestText(XXH128_hash_t const& hash)
{
    std::string text("x");
    text.reserve(33);
    for (uint64_t word : {hash.high64, hash.low64}) {
        for (int shift = 60; shift >= 0; shift -= 4)
            text += kHexDigits[(word >> shift) & 0xf];
    }
    return text;
}

/// Hands the whole content of the open regular file `fd` (read from its start, whatever its
/// position) to `add`, piece by piece; false when it is not a regular file or cannot be read to its
/// end.
bool readWhole(int fd, std::function<void(unsigned char const*, size_t)> const& add)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        ssize_t const got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        add(buffer.data(), static_cast<size_t>(got));
        offset += got;
    }
}

/// The quick digest of the whole content of the open regular file `fd`; "" when it is not a regular
/// file or cannot be read.
std::string openFileQuickDigest(int fd)
{
    XXH3_state_t* state = XXH3_createState();
    std::string text;
    if (state != nullptr && XXH3_128bits_reset(state) == XXH_OK
        && readWhole(fd, [state](unsigned char const* data, size_t size) { XXH3_128bits_update(state, data, size); }))
        text = quickDigestText(XXH3_128bits_digest(state));
    XXH3_freeState(state);
    return text;
}

} // namespace

std::string quickContentDigest(void const* data, size_t size)
{
    return quickDigestText(XXH3_128bits(data, size));
}

bool isContentDigest(std::string const& text)
{
    return (text.size() == 64 && isHex(text, 0)) || (text.size() == 33 && text[0] == 'x' && isHex(text, 1));
}

bool openFileHasDigest(int fd, std::string const& digest)
{
    if (!isContentDigest(digest))
        return false;
    return (digest[0] == 'x' ? openFileQuickDigest(fd) : openFileContentDigest(fd)) == digest;
}

std::string openFileContentDigest(int fd)
{
    Sha256 hash;
    if (!readWhole(fd, [&hash](unsigned char const* data, size_t size) { hash.add(data, size); }))
        return std::string();
    return hash.finish();
}

} // namespace Kernel
} // namespace Orvex
