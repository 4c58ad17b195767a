// The content digest against known SHA-256 digests: the standard test messages, lengths on both
// sides of the 64-byte block and of the 56-byte room the length needs in the last block, and files
// larger than one read of the file digest. The expected digests are those of `sha256sum`.

#include "oxpdigest.h"
#include "testutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Orvex::Kernel;

namespace {

// n bytes of every value (0x80 and above included): byte i is (37 i + 11) mod 256.
std::string pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 37 + 11) % 256);
    return bytes;
}

struct Vector
{
    std::string message;
    const char* digest;
};

} // namespace

TEST(ContentDigest, StandardMessages)
{
    const std::vector<Vector> table = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstno"
         "pqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : table)
        EXPECT_EQ(contentDigest(v.message.data(), v.message.size()), v.digest) << v.message.size() << " bytes";
}

TEST(ContentDigest, LengthsAroundTheBlockBoundary)
{
    const std::vector<std::pair<size_t, const char*>> table = {
        {1, "e7cf46a078fed4fafd0b5e3aff144802b853f8ae459a4f0c14add3314b7cc3a6"},
        {55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
        {56, "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"},
        {63, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"},
        {64, "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e"},
        {65, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"},
        {119, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae"},
        {120, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6"},
    };
    for (const auto& [size, digest] : table) {
        const std::string bytes = pattern(size);
        EXPECT_EQ(contentDigest(bytes.data(), bytes.size()), digest) << size << " bytes";
    }
}

// A file is read in pieces: sizes just under, at and over one piece, and several pieces with a
// part of a block left over, give the digest of their whole content.
class FileContentDigest : public xaltest::TempDirTest
{
};

TEST_F(FileContentDigest, FilesReadInPiecesGiveTheDigestOfTheirContent)
{
    const std::vector<std::pair<size_t, const char*>> table = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
        {65535, "11cad04d25d7e2ae2bde1131397c1ee623dcf0731e3e123f278fa192a9d72976"},
        {65536, "6fc179cfd193754e6109ad043f56d146c7e7d7c3623ffceae318266286f58388"},
        {65537, "3123afca912e156e19bcd2055eb92e944cf6e6fdb0eef16d65464342ad1f5a1a"},
        {1000000, "047207f05c235c6490b408242a86a6f1d4c03d0e754902bd13efeb29f7f08a66"},
    };
    for (const auto& [size, digest] : table) {
        const std::string name = "bytes" + std::to_string(size);
        const std::string bytes = pattern(size);
        std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(fileContentDigest(name), digest) << size << " bytes";
        EXPECT_EQ(contentDigest(bytes.data(), bytes.size()), digest) << size << " bytes";
    }
    EXPECT_EQ(fileContentDigest("missing"), "");
}

// A file is known by a digest of either kind, read in pieces as above: the quick digest a cache file
// is recorded with and the SHA-256 digest of every other file. One byte changed, or one more or less,
// and neither matches; text of neither form matches nothing.
TEST_F(FileContentDigest, AFileHasTheDigestOfEitherKindOfItsWholeContentOnly)
{
    for (size_t size : {size_t(0), size_t(55), size_t(65535), size_t(65537), size_t(200000)}) {
        const std::string bytes = pattern(size);
        const std::string name = "either" + std::to_string(size);
        std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string quick = quickContentDigest(bytes.data(), bytes.size());
        const std::string full = contentDigest(bytes.data(), bytes.size());
        EXPECT_TRUE(isContentDigest(quick) && isContentDigest(full)) << quick << " " << full;
        EXPECT_EQ(quick.size(), 33u);
        std::string changed = bytes.empty() ? std::string("x") : bytes;
        if (!bytes.empty())
            changed[size / 2] = static_cast<char>(changed[size / 2] ^ 1);
        const std::string other = name + ".other";
        std::ofstream(other, std::ios::binary).write(changed.data(), static_cast<std::streamsize>(changed.size()));
        const std::string longer = name + ".longer";
        std::ofstream(longer, std::ios::binary) << bytes << '\0';
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        const int otherFd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
        const int longerFd = ::open(longer.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(fd >= 0 && otherFd >= 0 && longerFd >= 0);
        for (const std::string& digest : {quick, full}) {
            EXPECT_TRUE(openFileHasDigest(fd, digest)) << size << " bytes, " << digest;
            EXPECT_FALSE(openFileHasDigest(otherFd, digest)) << size << " bytes, " << digest;
            EXPECT_FALSE(openFileHasDigest(longerFd, digest)) << size << " bytes, " << digest;
        }
        for (const std::string& bad : {std::string(), std::string("-"), "X" + quick.substr(1), quick.substr(1),
                                       full.substr(0, 63), "x" + full}) {
            EXPECT_FALSE(isContentDigest(bad)) << bad;
            EXPECT_FALSE(openFileHasDigest(fd, bad)) << bad;
        }
        ::close(fd);
        ::close(otherFd);
        ::close(longerFd);
    }
}
