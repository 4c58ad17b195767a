#pragma once
// Files named like plug-in libraries that are none, as a user, a plug-in author or an interrupted
// copy leaves them in the algorithms folder, each with the reason the loader gives for it (what
// follows "<file>: " in the start-up box, and "is skipped: " in the log). Shared by the loader's
// tests and the start-up box's.

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace xaltest {

struct OddLibrary {
    std::string name;   ///< file name in the algorithms folder
    std::string reason; ///< the reason given, whole or (ending in "(") its beginning
};

/// Whether `reason` is what `odd` expects: the whole text, or its beginning when the expected
/// text ends in "(" (what follows names a path or a processor).
inline bool givesReason(OddLibrary const& odd, std::string const& reason)
{
    if (!odd.reason.empty() && odd.reason.back() == '(')
        return reason.compare(0, odd.reason.size(), odd.reason) == 0;
    return reason == odd.reason;
}

/// The processor (ELF machine) that a library built for another computer names: one this
/// computer is not.
inline unsigned short otherMachine()
{
#if defined(__aarch64__)
    return EM_X86_64;
#else
    return EM_AARCH64;
#endif
}

/// Lays the odd files out in `folder` (which exists): copies of the working library `library`
/// (whole bytes, cut or patched), a text file, a named pipe, a folder, links to a named pipe and
/// to nothing; and, from the loader test plug-ins beside `library`, a library of some size whose
/// end is zeros from byte 4,096 or 65,536 on (an interrupted copy into reserved space: the file
/// looks whole, and the system's loader crashes on it), one of zeros only (a copy whose content never
/// reached the disk), and libraries whose start-up code crashes
/// or never returns. `pipe` (outside the folder) is made as the named pipe that a link leads to.
/// Returns the files with their reasons.
inline std::vector<OddLibrary> makeOddLibraries(std::string const& folder, std::string const& library,
                                                std::string const& pipe)
{
    std::ifstream in(library, std::ios::binary);
    std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](std::string const& name, std::string const& content) {
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << content;
    };
    std::string const remove = "Remove it from the algorithms folder.";
    std::string const copyAgain = "Copy the library again, or remove it from the algorithms folder.";

    ::mkfifo((folder + "/liblab_fifo.so").c_str(), 0600);
    ::mkfifo(pipe.c_str(), 0600);
    ::symlink(pipe.c_str(), (folder + "/liblab_fifolink.so").c_str());
    ::symlink((folder + "/gone.so").c_str(), (folder + "/liblab_dangling.so").c_str());
    ::mkdir((folder + "/liblab_folder.so").c_str(), 0700);
    write("liblab_empty.so", "");
    write("liblab_ten.so", bytes.substr(0, 10));
    write("liblab_text.so", "This plug-in needs OpenCV 4.\n");
    write("liblab_windows.dll", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0'));
    std::string arm = bytes;
    unsigned short const machine = otherMachine();
    std::memcpy(&arm[offsetof(ElfW(Ehdr), e_machine)], &machine, sizeof(machine));
    write("liblab_otherprocessor.so", arm);
    std::string const plugins = library.substr(0, library.rfind('/') + 1);
    auto read = [](std::string const& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    std::string const large = read(plugins + "liblp_large.so");
    for (std::size_t from : {std::size_t(4096), std::size_t(65536)}) {
        std::string zeroed = large;
        if (zeroed.size() > from)
            std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(from), zeroed.end(), '\0');
        write("liblab_zeros" + std::to_string(from) + ".so", zeroed);
    }
    write("liblab_allzeros.so", std::string(large.size(), '\0'));
    write("liblab_startcrash.so", read(plugins + "liblp_startcrash.so"));
    write("liblab_starthang.so", read(plugins + "liblp_starthang.so"));

    return {
        {"liblab_fifo.so", "it cannot be loaded: it is a named pipe, not a library file. " + remove},
        {"liblab_fifolink.so", "it cannot be loaded: it is a link to a named pipe (" + pipe
                                   + "), not to a library file. Remove the link from the algorithms folder."},
        {"liblab_dangling.so", "it cannot be loaded: it is a link to " + folder + "/gone.so, which cannot be reached "
                                   "(No such file or directory). Mend or remove the link in the algorithms folder."},
        {"liblab_folder.so", "it is a folder, not a library file (the libraries inside it are loaded as those of any "
                             "folder below the algorithms folder). Put the library file itself in the algorithms "
                             "folder."},
        {"liblab_empty.so", "it cannot be loaded: it is empty (0 bytes), as an interrupted copy leaves a file. "
                                + copyAgain},
        {"liblab_ten.so", "it cannot be loaded: it is too short to be a library (10 bytes), as an interrupted copy "
                          "leaves a file. " + copyAgain},
        {"liblab_text.so", "it cannot be loaded: it is no library (not an ELF shared library, as plug-ins are on "
                           "this computer). " + remove},
        {"liblab_windows.dll", "it cannot be loaded: it is a Windows library (DLL), which this computer cannot load. "
                               "Install the plug-in built for this computer, or remove it from the algorithms "
                               "folder."},
        {"liblab_otherprocessor.so", "it cannot be loaded: it is a library for another processor ("},
        {"liblab_zeros4096.so", "it cannot be loaded: it brings the program down when it is loaded ("},
        {"liblab_zeros65536.so", "it cannot be loaded: it brings the program down when it is loaded ("},
        {"liblab_allzeros.so", "it cannot be loaded: it begins with zeros instead of a library's header ("
                                   + std::to_string(large.size()) + " bytes in all), as an interrupted copy leaves a "
                                   "file. " + copyAgain},
        {"liblab_startcrash.so", "it cannot be loaded: it brings the program down when it is loaded (signal 11, "
                                 "Segmentation fault), as a damaged copy (one whose end is zeros) or crashing start-up "
                                 "code does. Copy the library again (or fix the plug-in), or remove it from the "
                                 "algorithms folder."},
        {"liblab_starthang.so", "it cannot be loaded: it did not finish loading within 5 seconds: its start-up code "
                                "holds the program. Fix the plug-in, or remove it from the algorithms folder."},
    };
}

/// While it lives, and once `patience` has passed, opens the named pipes for writing whenever
/// something waits to read them, so that a reader stuck in open() goes on (and finds them empty).
/// released() tells whether that was ever needed: a start-up that waited on a named pipe.
class PipeRelease {
public:
    PipeRelease(std::vector<std::string> pipes, std::chrono::milliseconds patience)
        : pipes_(std::move(pipes)), thread_([this, patience] { watch(patience); })
    {
    }
    ~PipeRelease()
    {
        stop_ = true;
        thread_.join();
    }
    PipeRelease(PipeRelease const&) = delete;
    PipeRelease& operator=(PipeRelease const&) = delete;

    bool released() const { return released_; }

private:
    void watch(std::chrono::milliseconds patience)
    {
        auto const deadline = std::chrono::steady_clock::now() + patience;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            for (std::string const& pipe : pipes_) {
                int const fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) { // a reader is waiting on it
                    ::close(fd);
                    released_ = true;
                }
            }
        }
    }

    std::vector<std::string> pipes_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

} // namespace xaltest
