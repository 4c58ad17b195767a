// xal_plugincheck: opens one plug-in library as the program would (the dynamic loader binds it
// whole, its start-up code runs) and looks up its factory functions, without making or running
// anything of it. The program starts it for every library of the algorithms folder it has not
// seen before: a library that brings this process down (a damaged file the loader crashes on, a
// constructor that crashes) or holds it (a constructor that never returns) is refused there,
// instead of taking the program down with it.
//
// Usage: xal_plugincheck <library>
// Writes one word to standard output and exits with 0: "loaded" (opened, the factory functions
// looked up) or "unloadable" (the loader refused it; the program asks the loader itself for the
// reason). Anything else (a signal, another exit code, no word) is the library's doing.
//
// Like the program, it exports the kernel's symbols, which the plug-ins leave to their host.

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace {

void say(char const* word)
{
    std::size_t const size = std::strlen(word);
    std::size_t done = 0;
    while (done < size) {
        ssize_t const n = ::write(STDOUT_FILENO, word + done, size - done);
        if (n <= 0)
            _exit(3);
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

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
extern "C" char const* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // A library that brings this process down leaves no core file in the program's folder.
    struct rlimit const noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    void* handle = ::dlopen(argv[1], RTLD_NOW);
    if (!handle) {
        say("unloadable\n");
        _exit(0);
    }
    (void)::dlsym(handle, "newAlgorithm");
    (void)::dlsym(handle, "newTransform");
    (void)::dlsym(handle, "_newAlgorithm");
    (void)::dlsym(handle, "_newTransform");
    say("loaded\n");
    // No clean-up: the library's destructors are not what is checked, and the process ends here.
    _exit(0);
}
