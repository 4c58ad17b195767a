#ifndef XAL_BENCH_BENCHUTIL_H
#define XAL_BENCH_BENCHUTIL_H

// Small helpers shared by the benchmarks.

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace xalbench {

/// The names, without ".jpg", of the JPEG photographs in `folder`, sorted.
inline std::vector<std::string> jpegNames(std::string const& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0)
                names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The folder of real photographs (each with its RSML traces): the shared data set beside the
/// repository when it is there, else the repository's own sample set.
inline std::string photographFolder()
{
    std::string const shared = std::string(XAL_SHARED_DATA_DIR) + "/roots-osr";
    struct stat st;
    if (stat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return shared;
    return std::string(XAL_SOURCE_DIR) + "/runtime/samples";
}

/// Discards what is written to standard output while it lives (a logger that talks before it
/// can be silenced).
class QuietStdout {
public:
    QuietStdout() : saved_(std::cout.rdbuf(&null_)) {}
    ~QuietStdout()
    {
        std::cout.rdbuf(saved_);
        std::cout.clear();
    }
    QuietStdout(QuietStdout const&) = delete;
    QuietStdout& operator=(QuietStdout const&) = delete;

private:
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return c == traits_type::eof() ? traits_type::not_eof(c) : c; }
        std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
    };
    NullBuffer null_;
    std::streambuf* saved_;
};

} // namespace xalbench

#endif
