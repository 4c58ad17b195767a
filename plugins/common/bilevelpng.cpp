#include "bilevelpng.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "oxpfiles.h"

namespace xal {
namespace plugins {

namespace {

void putBigEndian32(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

/// Appends a chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<unsigned char>& out, char const type[4], unsigned char const* data, size_t size)
{
    putBigEndian32(out, static_cast<uint32_t>(size));
    size_t const start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(4 + size));
    putBigEndian32(out, static_cast<uint32_t>(crc));
}

/// One packed byte of eight pixels, the first in the most significant bit: a pixel's bit is set
/// when its byte is not zero.
inline unsigned char packEight(unsigned char const* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    uint64_t const low7 = 0x7F7F7F7F7F7F7F7FULL;
    // The high bit of each byte is set when the byte is not zero...
    uint64_t const set = (((v & low7) + low7) | v) & ~low7;
    // ... and one multiplication gathers the eight high bits, byte 0 (first in memory on a
    // little-endian machine) into bit 7 of the top byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<unsigned char>(((set >> 7) * 0x8040201008040201ULL) >> 56);
#else
    (void)set;
    unsigned char bits = 0;
    for (int i = 0; i < 8; ++i)
        if (p[i])
            bits |= static_cast<unsigned char>(0x80u >> i);
    return bits;
#endif
}

} // namespace

std::vector<unsigned char> encodeBilevelPng(cv::Mat const& image)
{
    if (image.type() != CV_8UC1 || image.dims != 2)
        throw std::invalid_argument("a one-bit PNG is written from an 8-bit single-channel image");
    int const width = image.cols, height = image.rows;
    size_t const rowBytes = 1 + (static_cast<size_t>(width) + 7) / 8; // filter type, then pixels

    std::vector<unsigned char> out;
    static unsigned char const signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), signature, signature + 8);
    unsigned char header[13];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(static_cast<uint32_t>(width) >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(static_cast<uint32_t>(height) >> (24 - 8 * i));
    }
    header[8] = 1;  // bit depth
    header[9] = 0;  // greyscale
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering (every row uses filter 0, none)
    header[12] = 0; // not interlaced
    putChunk(out, "IHDR", header, sizeof header);

    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("zlib could not start");
    // The compressed rows go straight into the file's bytes, after room for the chunk's length
    // and type; the chunk is closed once its size is known.
    size_t const idatStart = out.size();
    size_t const dataStart = idatStart + 8;
    out.resize(dataStart + deflateBound(&z, static_cast<uLong>(rowBytes * static_cast<size_t>(height))));
    size_t written = 0;
    // Compresses what z holds as input; the buffer grows should the bound ever be too small.
    auto pump = [&](int flush) {
        int result = Z_OK;
        do {
            if (out.size() == dataStart + written)
                out.resize(out.size() + 65536);
            z.next_out = out.data() + dataStart + written;
            z.avail_out = static_cast<uInt>(out.size() - dataStart - written);
            result = deflate(&z, flush);
            written = out.size() - dataStart - z.avail_out;
        } while (result == Z_OK && (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0)));
        return result;
    };

    std::vector<unsigned char> row(rowBytes);
    row[0] = 0;
    int const whole = width / 8;
    int status = Z_OK;
    for (int y = 0; y < height && status == Z_OK; ++y) {
        unsigned char const* p = image.ptr<unsigned char>(y);
        unsigned char* packed = row.data() + 1;
        for (int i = 0; i < whole; ++i)
            packed[i] = packEight(p + 8 * i);
        if (whole * 8 < width) {
            unsigned char bits = 0;
            for (int x = whole * 8; x < width; ++x)
                if (p[x])
                    bits |= static_cast<unsigned char>(0x80u >> (x - whole * 8));
            packed[whole] = bits;
        }
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(rowBytes);
        status = pump(Z_NO_FLUSH);
    }
    while (status == Z_OK)
        status = pump(Z_FINISH);
    size_t const compressed = written;
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("zlib could not compress the image");

    // Length and type in front of the compressed data, the CRC behind it.
    out.resize(idatStart + 8 + compressed);
    unsigned char* chunk = out.data() + idatStart;
    for (int i = 0; i < 4; ++i)
        chunk[i] = static_cast<unsigned char>(static_cast<uint32_t>(compressed) >> (24 - 8 * i));
    std::memcpy(chunk + 4, "IDAT", 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, chunk + 4, static_cast<uInt>(4 + compressed));
    putBigEndian32(out, static_cast<uint32_t>(crc));

    putChunk(out, "IEND", nullptr, 0);
    return out;
}

bool writeBilevelPng(std::string const& path, cv::Mat const& image, Orvex::Kernel::Replacing replacing)
{
    std::vector<unsigned char> const bytes = encodeBilevelPng(image);
    std::string error;
    return Orvex::Kernel::writeFileWhole(path, replacing, bytes.data(), bytes.size(), error);
}

} // namespace plugins
} // namespace xal
