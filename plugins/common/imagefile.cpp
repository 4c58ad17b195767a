/*
 * Reads an image file into an 8-bit matrix that is either single-channel grey or three-channel
 * BGR. The file is read whole and only if it is a regular file. The image size stated in the PNG,
 * JPEG, TIFF or BMP header is checked against the pixel limit before decoding. Truncated JPEG and
 * PNG files are refused, and a large JPEG may be decoded straight at a reduced scale. The decoded
 * image is then brought to 8 bits and to the wanted channel layout. maxImagePixels supplies that
 * limit from the options, falling back to kDefaultMaxImagePixels.
 */
#include "imagefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "oxerror.h"

namespace xal {
namespace plugins {

namespace {

/// The whole file, read without waiting on anything that is not a regular file.
std::vector<unsigned char> readRegularFile(std::string const& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; the fstat check that follows
    // then refuses anything that is not a regular file. O_CLOEXEC keeps the descriptor out of
    // child processes.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read: %s", path.c_str(),
                                               std::strerror(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Orvex::OxError(Orvex::formatText("Image file (%s) is not a regular file", path.c_str()));
    }
    // Read straight into the buffer; a file that grows meanwhile is read to its new end.
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    while (true) {
        if (used == bytes.size())
            bytes.resize(bytes.size() + 65536);
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved before close, which may overwrite it.
            int const e = errno;
            ::close(fd);
            throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read: %s", path.c_str(),
                                                   std::strerror(e)));
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

bool isJpeg(std::vector<unsigned char> const& bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

unsigned char const pngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool isPng(std::vector<unsigned char> const& bytes)
{
    return bytes.size() >= sizeof pngSignature && std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0;
}

unsigned long long bigEndian(unsigned char const* p, int bytes)
{
    unsigned long long v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

unsigned long long littleEndian(unsigned char const* p, int bytes)
{
    unsigned long long v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

/// The size stated by the first frame header (SOF) of a JPEG stream.
bool jpegSize(unsigned char const* d, size_t n, unsigned long long& width, unsigned long long& height)
{
    // Starts after the two SOI bytes and walks the segments. Each segment begins with one or more
    // 0xFF fill bytes, and standalone markers carry no length.
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF)
            return false;
        while (i < n && d[i] == 0xFF)
            ++i;
        if (i + 3 > n)
            return false;
        unsigned char const marker = d[i++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xDA)
            return false; // no frame header before the image data
        // Frame header layout: length(2), precision(1), height(2), width(2), so the height is at
        // i+3 and the width at i+5. SOF markers are C0 to CF except C4, C8 and CC, which are not
        // frames.
        size_t const length = static_cast<size_t>(bigEndian(d + i, 2));
        bool const frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || i + 7 > n)
                return false;
            height = bigEndian(d + i + 3, 2);
            width = bigEndian(d + i + 5, 2);
            // A height of 0 returns false, so readImageFile checks the size on the decoded image
            // instead.
            return height != 0; // 0: the height comes later in the stream
        }
        if (length < 2)
            return false;
        // The length counts its own two bytes, so this lands on the next marker.
        i += length;
    }
    return false;
}

/// The size stated by the first directory of a TIFF file.
bool tiffSize(unsigned char const* d, size_t n, unsigned long long& width, unsigned long long& height)
{
    // The caller has already matched the II or MM magic, so the first 8 bytes exist. Directory
    // entries are 12 bytes: tag, type, count and a value field where a SHORT sits in the first two
    // bytes. A truncated directory ends the scan, and both tags 256 (width) and 257 (height) must
    // have been seen.
    bool const little = d[0] == 'I';
    auto read = [&](size_t at, int bytes) { return little ? littleEndian(d + at, bytes) : bigEndian(d + at, bytes); };
    unsigned long long const directory = read(4, 4);
    if (directory + 2 > n)
        return false;
    unsigned long long const entries = read(static_cast<size_t>(directory), 2);
    bool haveWidth = false, haveHeight = false;
    for (unsigned long long e = 0; e < entries; ++e) {
        size_t const at = static_cast<size_t>(directory + 2 + 12 * e);
        if (at + 12 > n)
            break;
        unsigned long long const tag = read(at, 2);
        unsigned long long const type = read(at + 2, 2);
        if (tag != 256 && tag != 257)
            continue;
        unsigned long long value;
        if (type == 3)
            value = read(at + 8, 2); // SHORT
        else if (type == 4)
            value = read(at + 8, 4); // LONG
        else
            continue;
        if (tag == 256) {
            width = value;
            haveWidth = true;
        } else {
            height = value;
            haveHeight = true;
        }
    }
    return haveWidth && haveHeight;
}

} // namespace

EightBits toEightBits(cv::Mat const& image, cv::Mat& eight)
{
    int const depth = image.depth();
    if (depth == CV_8U) {
        eight = image;
        return EightBits::Read;
    }
    // The check comes before the depth branches, so a float image holding NaN or infinity is never
    // converted.
    if (!cv::checkRange(image)) // NaN or infinite values
        return EightBits::Unshowable;
    if (depth == CV_16U) {
        // As common image readers do: 65535 becomes 255, every value rounded.
        image.convertTo(eight, CV_MAKETYPE(CV_8U, image.channels()), 1.0 / 257.0);
        return EightBits::Read;
    }
    if (depth == CV_32F || depth == CV_64F) {
        double low = 0.0, high = 0.0;
        // reshape(1) lets minMaxIdx cover every channel of a multi-channel image at once.
        cv::minMaxIdx(image.reshape(1), &low, &high);
        if (low < 0.0 || high > 1.0)
            return EightBits::OutOfRange;
        image.convertTo(eight, CV_MAKETYPE(CV_8U, image.channels()), 255.0);
        return EightBits::Read;
    }
    // Other depths (signed integers, 32-bit integers): only values that 8 bits hold unchanged.
    cv::Mat back;
    image.convertTo(eight, CV_MAKETYPE(CV_8U, image.channels()));
    eight.convertTo(back, image.type());
    // The round trip spots values that saturate. A 16-bit signed -3 becomes 0 and back 0, so the
    // image is Unshowable; a 32-bit 200 survives unchanged and is Read.
    return cv::norm(image, back, cv::NORM_INF) == 0.0 ? EightBits::Read : EightBits::Unshowable;
}

long long maxImagePixels(std::map<std::string, std::string> const& options)
{
    auto it = options.find("max_image_pixels");
    if (it == options.end())
        return kDefaultMaxImagePixels;
    char const* text = it->second.c_str();
    char* end = nullptr;
    // errno is cleared so that ERANGE can only come from this strtoll call.
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
    // Leading whitespace is skipped by strtoll and trailing spaces or tabs are allowed. "5e6",
    // "0", an empty value or an overflow all fall back to the default.
    if (end == text || end == nullptr || *end != '\0' || errno == ERANGE || value <= 0)
        return kDefaultMaxImagePixels;
    return value;
}

bool imageSizeFromHeader(unsigned char const* d, size_t n, unsigned long long& width, unsigned long long& height)
{
    // IHDR must be the first chunk, at offset 12 after the signature and its 4-byte length, which
    // puts the width at 16 and the height at 20.
    if (n >= 24 && std::memcmp(d, pngSignature, sizeof pngSignature) == 0 && std::memcmp(d + 12, "IHDR", 4) == 0) {
        width = bigEndian(d + 16, 4);
        height = bigEndian(d + 20, 4);
        return true;
    }
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8)
        return jpegSize(d, n, width, height);
    if (n >= 8 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0)
                   || (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42)))
        return tiffSize(d, n, width, height);
    // A header size of 12 is the old core header with 16-bit sizes, and 40 or more uses signed
    // 32-bit sizes. 26 bytes cover the largest offset read, 22 + 4.
    if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
        unsigned long long const headerSize = littleEndian(d + 14, 4);
        if (headerSize == 12) {
            width = littleEndian(d + 18, 2);
            height = littleEndian(d + 20, 2);
            return true;
        }
        if (headerSize >= 40) {
            long long const w = static_cast<int32_t>(littleEndian(d + 18, 4));
            long long const h = static_cast<int32_t>(littleEndian(d + 22, 4));
            width = static_cast<unsigned long long>(w < 0 ? -w : w);
            height = static_cast<unsigned long long>(h < 0 ? -h : h); // negative: stored top-down
            return true;
        }
    }
    // Other formats return false, and their size is checked only after decoding.
    return false;
}

bool jpegIsComplete(unsigned char const* d, size_t n)
{
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i < n) {
        if (d[i] != 0xFF) {
            // A byte that is not 0xFF is skipped, unlike jpegSize, which gives up at the first
            // one.
            ++i; // stray bytes between segments: the decoder skips them too
            continue;
        }
        while (i < n && d[i] == 0xFF)
            ++i; // fill bytes
        if (i >= n)
            return false;
        unsigned char const marker = d[i++];
        if (marker == 0xD9)
            return true; // end of image
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (i + 2 > n)
            return false;
        size_t const length = (static_cast<size_t>(d[i]) << 8) | d[i + 1];
        // A length that runs past the buffer means the segment itself is cut off.
        if (length < 2 || i + length > n)
            return false;
        i += length;
        // After the scan header, the scan jumps from one 0xFF to the next. It stops at the first
        // 0xFF that starts a real marker, and the outer loop then reads that marker. When 0xFF
        // follows 0xFF, the step of one lands on the second, which memchr finds again as a fill
        // byte.
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker (0xFF 0x00 is a data byte, 0xFF 0xD0 to
            // 0xD7 are restart markers inside it).
            // 0xFF is rare in it, so the search goes from one to the next.
            while (true) {
                auto const* ff = static_cast<unsigned char const*>(std::memchr(d + i, 0xFF, n - i));
                if (ff == nullptr)
                    return false;
                i = static_cast<size_t>(ff - d);
                if (i + 1 >= n)
                    return false;
                unsigned char const next = d[i + 1];
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                    break;
                ++i;
            }
        }
    }
    return false;
}

bool pngIsComplete(unsigned char const* d, size_t n)
{
    // Chunks of length, type, data and checksum follow the signature up to the end chunk.
    size_t i = 8;
    while (i + 12 <= n) {
        unsigned long long const length = bigEndian(d + i, 4);
        // The comparison subtracts rather than adds, so a huge stated length cannot overflow. The
        // caller's isPng check guarantees n ≥ 8.
        if (length > n - i - 12)
            return false;
        if (std::memcmp(d + i + 4, "IEND", 4) == 0)
            return true;
        i += 12 + static_cast<size_t>(length);
    }
    return false;
}

cv::Mat readImageFile(std::string const& path, bool grey, long long maxPixels, int atLeast)
{
    std::vector<unsigned char> bytes = readRegularFile(path);
    if (bytes.empty())
        throw Orvex::OxError(Orvex::formatText("Image file (%s) is empty", path.c_str()));
    // A small file may state a huge image: refuse it before anything is decoded.
    auto refuseSize = [&](unsigned long long width, unsigned long long height) {
        // The division avoids overflowing width × height. With a limit of 100 and a width of 30,
        // 100 / 30 is 3, so a height of 4 is refused and a height of 3 passes. A width of 0 is
        // never refused.
        bool const tooLarge = width != 0 && height > static_cast<unsigned long long>(maxPixels) / width;
        if (tooLarge)
            throw Orvex::OxError(Orvex::formatText(
                "Image file (%s) has %llu x %llu pixels, more than the %lld allowed ([core] max_image_pixels)",
                path.c_str(), width, height, maxPixels));
    };
    unsigned long long width = 0, height = 0;
    bool const sized = imageSizeFromHeader(bytes.data(), bytes.size(), width, height);
    if (sized)
        refuseSize(width, height);
    // Only JPEG and PNG are checked for truncation; other formats go to the decoder as they are.
    if ((isJpeg(bytes) && !jpegIsComplete(bytes.data(), bytes.size())) ||
        (isPng(bytes) && !pngIsComplete(bytes.data(), bytes.size())))
        throw Orvex::OxError(Orvex::formatText("Image file (%s) is incomplete: it ends before its image does",
                                               path.c_str()));

    // Depth and channels as stored, so that nothing is converted behind our back; a JPEG (always
    // 8 bits) may be decoded straight at a fraction of its size when a smaller image will do.
    int flags = cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR;
    // The largest factor is chosen that still leaves the smaller side at least atLeast. With a
    // side of 4000 and atLeast 600, 4800 exceeds 4000 but 2400 does not, so the image decodes at
    // 1/4, 1000 pixels. The reduced flags decode straight to 8-bit grey or colour.
    if (atLeast > 0 && sized && isJpeg(bytes)) {
        unsigned long long const side = std::min(width, height);
        unsigned long long const wanted = static_cast<unsigned long long>(atLeast);
        if (side >= 8 * wanted)
            flags = grey ? cv::IMREAD_REDUCED_GRAYSCALE_8 : cv::IMREAD_REDUCED_COLOR_8;
        else if (side >= 4 * wanted)
            flags = grey ? cv::IMREAD_REDUCED_GRAYSCALE_4 : cv::IMREAD_REDUCED_COLOR_4;
        else if (side >= 2 * wanted)
            flags = grey ? cv::IMREAD_REDUCED_GRAYSCALE_2 : cv::IMREAD_REDUCED_COLOR_2;
    }
    cv::Mat image;
    try {
        image = cv::imdecode(bytes, flags);
    } catch (cv::Exception const& e) {
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read: %s", path.c_str(), e.what()));
    }
    // The encoded bytes are let go before the conversions below, so they and the decoded images
    // are not held at the same time.
    bytes.clear();
    bytes.shrink_to_fit();
    if (image.empty())
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read", path.c_str()));
    if (!sized)
        refuseSize(static_cast<unsigned long long>(image.cols), static_cast<unsigned long long>(image.rows));

    cv::Mat eight;
    switch (toEightBits(image, eight)) {
    case EightBits::Read:
        break;
    case EightBits::Unshowable:
        throw Orvex::OxError(Orvex::formatText("Image file (%s) holds values that 8 bits cannot show unchanged",
                                               path.c_str()));
    // The range is computed again here only for the message.
    case EightBits::OutOfRange: {
        double low = 0.0, high = 0.0;
        cv::minMaxIdx(image.reshape(1), &low, &high);
        throw Orvex::OxError(Orvex::formatText(
            "Image file (%s) holds floating-point values from %g to %g; only values from 0 to 1 can be read",
            path.c_str(), low, high));
    }
    }
    // Every result other than Read has thrown by this point.
    image = eight;

    int const channels = image.channels();
    // Grey with alpha keeps channel 0 and is then handled below as a one-channel image.
    if (channels == 2) {
        // Grey with alpha: the grey channel.
        cv::Mat plane;
        cv::extractChannel(image, plane, 0);
        image = plane;
    }
    cv::Mat out;
    // Grey output converts BGR and BGRA down; colour output turns grey into BGR and drops alpha
    // from BGRA. One- and three-channel images that already match are passed on as they are.
    if (grey) {
        if (image.channels() == 3)
            cv::cvtColor(image, out, cv::COLOR_BGR2GRAY);
        else if (image.channels() == 4)
            cv::cvtColor(image, out, cv::COLOR_BGRA2GRAY);
        else
            out = image;
    } else {
        if (image.channels() == 1)
            cv::cvtColor(image, out, cv::COLOR_GRAY2BGR);
        else if (image.channels() == 4)
            cv::cvtColor(image, out, cv::COLOR_BGRA2BGR);
        else
            out = image;
    }
    return out;
}

} // namespace plugins
} // namespace xal
