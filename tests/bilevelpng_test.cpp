// One-bit PNG files of masks and skeletons: what is written reads back, through OpenCV's own
// decoder, as exactly the pixels that were set.

#include "common/bilevelpng.h"
#include "filefaults.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

using xal::plugins::encodeBilevelPng;
using xal::plugins::writeBilevelPng;

namespace {

/// 255 where `m` is not zero.
cv::Mat expectedBits(cv::Mat const& m)
{
    cv::Mat e;
    cv::compare(m, 0, e, cv::CMP_NE);
    return e;
}

} // namespace

TEST(BilevelPng, ReadsBackAsTheSetPixels)
{
    cv::Mat noise(61, 203, CV_8UC1);
    cv::theRNG().state = 7;
    cv::randu(noise, 0, 4); // mostly small values: 1 to 3 are set as well
    cv::Mat big(300, 517, CV_8UC1, cv::Scalar(0));
    big(cv::Rect(100, 20, 300, 250)).setTo(255);
    struct Case {
        char const* name;
        cv::Mat image;
    } const cases[] = {
        {"one pixel, set", cv::Mat(1, 1, CV_8UC1, cv::Scalar(9))},
        {"one pixel, clear", cv::Mat(1, 1, CV_8UC1, cv::Scalar(0))},
        {"width below a byte", noise(cv::Rect(0, 0, 7, 5)).clone()},
        {"width one past a byte", noise(cv::Rect(0, 0, 9, 4)).clone()},
        {"whole words", noise(cv::Rect(0, 0, 64, 3)).clone()},
        {"every value", noise},
        {"view with its own step", noise(cv::Rect(3, 5, 131, 40))},
        {"all set", cv::Mat(17, 33, CV_8UC1, cv::Scalar(255))},
        {"long runs", big},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = encodeBilevelPng(c.image);
        ASSERT_GT(bytes.size(), 33u);
        EXPECT_EQ(bytes[24], 1); // bit depth
        EXPECT_EQ(bytes[25], 0); // greyscale
        cv::Mat read = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(read.empty());
        ASSERT_EQ(read.type(), CV_8UC1);
        ASSERT_EQ(read.size(), c.image.size());
        EXPECT_EQ(cv::norm(read, expectedBits(c.image), cv::NORM_INF), 0.0);
    }
    EXPECT_THROW(encodeBilevelPng(cv::Mat(4, 4, CV_8UC3)), std::invalid_argument);
    EXPECT_THROW(encodeBilevelPng(cv::Mat(4, 4, CV_16UC1)), std::invalid_argument);
}

TEST(BilevelPng, WritesTheFileOrLeavesNothing)
{
    char folder[] = "/tmp/bilevelpng-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string const file = std::string(folder) + "/mask.png";
    cv::Mat mask(40, 50, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(5, 5, 20, 30)).setTo(255);
    ASSERT_TRUE(writeBilevelPng(file, mask, Orvex::Kernel::Replacing::Nothing));
    cv::Mat read = cv::imread(file, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(read, mask, cv::NORM_INF), 0.0);

    // A folder that does not exist: false with the reason, and no file.
    std::string const missing = std::string(folder) + "/no/such/folder/mask.png";
    errno = 0;
    EXPECT_FALSE(writeBilevelPng(missing, mask, Orvex::Kernel::Replacing::Nothing));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);

    // A disk that fills while the file is written: false, and the file written before is left
    // whole in its place, with no partial file beside it.
    cv::Mat noise(200, 300, CV_8UC1);
    cv::randu(noise, 0, 2);
    std::vector<unsigned char> const bigger = encodeBilevelPng(noise * 255);
    {
        xaltest::FileSizeLimit full(bigger.size() - 100);
        errno = 0;
        EXPECT_FALSE(writeBilevelPng(file, noise, Orvex::Kernel::Replacing::Any));
        EXPECT_EQ(errno, EFBIG);
    }
    read = cv::imread(file, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(read, mask, cv::NORM_INF), 0.0);
    EXPECT_EQ(system((std::string("test $(ls -A ") + folder + " | wc -l) -eq 1").c_str()), 0); // no temporary
    std::remove(file.c_str());
    ::rmdir(folder);
}
