// SHA-256 of a file read in blocks, or of bytes in memory.

#include "oxpdigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Orvex {
namespace Kernel {

namespace {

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
        static char const digits[] = "0123456789abcdef";
        std::string text;
        text.reserve(64);
        for (unsigned int i = 0; i < length; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0xf];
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

std::string openFileContentDigest(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    Sha256 hash;
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        ssize_t const got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::string();
        }
        hash.add(buffer.data(), static_cast<size_t>(got));
        offset += got;
    }
    return hash.finish();
}

} // namespace Kernel
} // namespace Orvex
