#include "imagefile.h"

#include <cerrno>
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
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read: %s", path.c_str(),
                                               std::strerror(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Orvex::OxError(Orvex::formatText("Image file (%s) is not a regular file", path.c_str()));
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    unsigned char block[65536];
    while (true) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int const e = errno;
            ::close(fd);
            throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read: %s", path.c_str(),
                                                   std::strerror(e)));
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    ::close(fd);
    return bytes;
}

bool isJpeg(std::vector<unsigned char> const& bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

/// Whether converting to 8 bits keeps every value: integers from 0 to 255 only.
bool fitsEightBits(cv::Mat const& image)
{
    if (image.depth() == CV_8U)
        return true;
    if (!cv::checkRange(image)) // NaN or infinite values
        return false;
    cv::Mat eight, back;
    image.convertTo(eight, CV_8U);
    eight.convertTo(back, image.depth());
    return cv::norm(image, back, cv::NORM_INF) == 0.0;
}

} // namespace

bool jpegIsComplete(unsigned char const* d, size_t n)
{
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i < n) {
        if (d[i] != 0xFF) {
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
        if (length < 2 || i + length > n)
            return false;
        i += length;
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker (0xFF 0x00 is a data byte, 0xFF 0xD0 to
            // 0xD7 are restart markers inside it).
            while (i + 1 < n
                   && !(d[i] == 0xFF && d[i + 1] != 0x00 && d[i + 1] != 0xFF
                        && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)))
                ++i;
            if (i + 1 >= n)
                return false;
        }
    }
    return false;
}

cv::Mat readImageFile(std::string const& path, bool grey)
{
    std::vector<unsigned char> bytes = readRegularFile(path);
    if (isJpeg(bytes) && !jpegIsComplete(bytes.data(), bytes.size()))
        throw Orvex::OxError(Orvex::formatText("Image file (%s) is incomplete: it ends before its image does",
                                               path.c_str()));

    cv::Mat image;
    try {
        // Depth and channels as stored, so that nothing is converted behind our back.
        image = cv::imdecode(bytes, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    } catch (cv::Exception const& e) {
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read: %s", path.c_str(), e.what()));
    }
    bytes.clear();
    bytes.shrink_to_fit();
    if (image.empty())
        throw Orvex::OxError(Orvex::formatText("Image file (%s) could not be read", path.c_str()));

    if (!fitsEightBits(image))
        throw Orvex::OxError(Orvex::formatText("Image file (%s) holds values that 8 bits cannot show unchanged",
                                               path.c_str()));
    if (image.depth() != CV_8U)
        image.convertTo(image, CV_8U);

    int const channels = image.channels();
    if (channels == 2) {
        // Grey with alpha: the grey channel.
        cv::Mat plane;
        cv::extractChannel(image, plane, 0);
        image = plane;
    }
    cv::Mat out;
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
