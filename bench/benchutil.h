#ifndef XAL_BENCH_BENCHUTIL_H
#define XAL_BENCH_BENCHUTIL_H

// Small helpers shared by the benchmarks.

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>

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

} // namespace xalbench

#endif
