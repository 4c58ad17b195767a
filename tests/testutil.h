#ifndef XAL_TESTS_TESTUTIL_H
#define XAL_TESTS_TESTUTIL_H

// Shared helpers for the tests. Every test that touches files works in a temporary folder of its
// own and puts the working directory back afterwards (the kernel changes it).

#include "oxerror.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace xaltest {

/// Waits (five minutes at most) until the runtime's job engine runs no job; false on time-out.
template <typename Runtime>
bool waitForJobs(Runtime& runtime)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (runtime.getCoreJobsRunning() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// A fresh temporary folder that is the working directory for the fixture's lifetime.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        char pattern[] = "/tmp/xaltest-XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }

    void TearDown() override
    {
        if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0)
            ADD_FAILURE() << "could not restore the working directory";
        if (!dir_.empty()) {
            std::string cmd = "rm -rf '" + dir_ + "'";
            if (std::system(cmd.c_str()) != 0)
                ADD_FAILURE() << "could not remove " << dir_;
        }
    }

    /// Absolute path of the temporary folder (no trailing slash).
    std::string const& dir() const { return dir_; }
    std::string path(std::string const& rel) const { return dir_ + "/" + rel; }

private:
    std::string savedCwd_;
    std::string dir_;
};

inline std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

/// The message of the OxError that `action` throws, or "<nothing thrown>". Any other exception
/// passes through (and fails the test).
inline std::string thrownText(std::function<void()> const& action)
{
    try {
        action();
    } catch (Orvex::OxError const& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

/// Whether `path` is a symbolic link (not followed).
inline bool isLink(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/// The names in `folder`, sorted, without "." and "..".
inline std::set<std::string> namesIn(std::string const& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

/// Copies the plain files of `folder` into the new folder `copy` with their modification times
/// kept to the whole second (cut, or `rounded` to the nearest), as an archive that keeps no more
/// does (GNU tar's default format, zip): every file a new inode and change time. Returns `copy`.
inline std::string copyToWholeSeconds(std::string const& folder, std::string const& copy, bool rounded)
{
    EXPECT_EQ(::mkdir(copy.c_str(), 0700), 0) << copy;
    for (auto const& name : namesIn(folder)) {
        struct stat st;
        EXPECT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0) << name;
        if (!S_ISREG(st.st_mode))
            continue;
        writeFile(copy + "/" + name, readFile(folder + "/" + name));
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        for (struct timespec& t : times) {
            if (rounded && t.tv_nsec >= 500000000)
                ++t.tv_sec;
            t.tv_nsec = 0;
        }
        EXPECT_EQ(::utimensat(AT_FDCWD, (copy + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    return copy;
}

} // namespace xaltest

#endif
