// xal_plugincheck: the program's library check (kernel/oxplibrarytrials_check.cpp). It tries plug-in
// libraries as the program would use them at start-up, each in a process of its own, so that a
// library that brings a process down or holds it does so here instead of in the program. It loads
// the libraries the plug-ins build on (OpenCV and the others the program links) once, and forks a
// trial for each library from there.
//
// Usage: xal_plugincheck --serve <parent pid> <trials at once> <seconds per trial> <library>...
// Started by the program with standard input, output and error on /dev/null and its report
// channel on descriptor 3 (see LibraryTrials::serveTrials for what it says there).
//
// Like the program, it exports the kernel's symbols, which the plug-ins leave to their host.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oxplibrarytrials.h"

// In a build with sanitizers, their handlers would turn the library's crash into an ordinary exit
// with a report: the crash is what the program must see, so the signals keep their own handling.
extern "C" char const* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
}
extern "C" char const* __ubsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
// The trials are forked from this process, and may start threads of their own (OpenCV's).
extern "C" char const* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:die_after_fork=0";
}

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[1], "--serve") != 0)
        return 2;
    pid_t const parent = static_cast<pid_t>(std::atol(argv[2]));
    int const atOnce = std::atoi(argv[3]);
    int const seconds = std::atoi(argv[4]);
    std::vector<std::string> libraries(argv + 5, argv + argc);
    if (parent <= 0 || seconds <= 0)
        return 2;
    // Ended at once: nothing of the libraries this process loaded needs ending, and the program
    // waits for it.
    _exit(Orvex::Kernel::LibraryTrials::serveTrials(parent, atOnce, seconds, libraries));
}
