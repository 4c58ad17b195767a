// The trials of plug-in libraries themselves (see oxplibrarytrials.h): the check process runs each
// library's trial in a child of its own. For each library the child opens it (the dynamic loader
// binds it whole, its start-up code runs), looks up its factory functions, and then makes,
// prepares, describes and deletes what the factory gives as the algorithm manager does at
// start-up (two registrations, one prepared instance). What the library prints goes to /dev/null
// and counts for nothing: each child reports on a pipe of its own, and the check process reports
// to the program on descriptor 3, one line per library in the order the trials end:
// "<index> <word> <number> <step>\n", <index> counting the libraries from 0, <word> one of
//   ok          the library did all the program does with it (or has no factory function, or its
//               code threw: the program's own loading tells what then)
//   unloadable  the loader refused it (the program asks the loader itself for the reason)
//   signal      the trial was brought down by signal <number>
//   exit        the trial ended with exit code <number>
//   silent      the trial ended with code 0 before its end
//   timeout     one call into the library (its loading, the factory, prepare(), ...) did not
//               return within <number> seconds, the time each call has
//   unchecked   no trial could be made (the computer gave no process); <number>: the system's error
// and <step> what the trial was doing: load, make, prepare, describe or delete.
//
// The check process ends with the program (the parent's death ends it, and it ends its trials)
// and within a time of its own (every trial had its time by then); every trial is a process group
// of its own, ended as a whole when the trial ends, so whatever a library starts ends with its
// trial. No descriptor of the program's reaches a library.
//
// The check process is either the program xal_plugincheck, which loads the libraries the plug-ins
// build on once before it forks the trials, or a copy of the program forked at its very start
// (startEarly()), which has them loaded already.

#include "oxplibrarytrials.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpdatawrapper.h"
#include "oxplogger.h"
#include "xaltransformation.h"

namespace Orvex {
namespace Kernel {

namespace {

constexpr int kReport = 3; // the channel to the program (and, in a trial, to this process)

// Trials running now, by process id (0: a free place): read by the signal handler.
constexpr int kMostAtOnce = 64;
volatile pid_t running[kMostAtOnce];

// Ends every running trial's process group and this process: the program is gone or asks it.
void endAll(int)
{
    for (int i = 0; i < kMostAtOnce; ++i)
        if (running[i] > 0)
            ::kill(-running[i], SIGKILL);
    _exit(1);
}

// Closes every descriptor from `first` on.
void closeFrom(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0)
        return;
#endif
    long const most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (most > 0 ? most : 1024); ++fd)
        ::close(fd);
}

// In a trial: the step it begins now (or its end), to this process.
void say(char const* word)
{
    char line[32];
    int const length = std::snprintf(line, sizeof line, "%s\n", word);
    if (!writeFileData(kReport, line, static_cast<std::size_t>(length)))
        _exit(120); // the report channel is gone: nothing can be told
}

// What the values an algorithm describes itself with are handed to (the program's data factory
// keeps them): kept to the end, never deleted here.
std::list<std::shared_ptr<Orvex::OxDataWrapper<void>>> kept;

// The trial of one library, in a process of its own; never returns.
[[noreturn]] void runTrial(char const* library)
{
    say("load");
    void* handle = ::dlopen(library, RTLD_NOW);
    if (!handle) {
        say("unloadable");
        _exit(0);
    }
    Orvex::Kernel::OxAlgorithmManager::AlgorithmFactory algorithmFactory = nullptr;
    Orvex::Kernel::OxAlgorithmManager::TransformFactory transformFactory = nullptr;
    Orvex::Kernel::OxAlgorithmManager::findFactories(handle, algorithmFactory, transformFactory);
    // As the program's start-up: every library is registered twice (the folder is listed under two
    // spellings), an algorithm prepared each time, and one more algorithm made and prepared.
    Orvex::Kernel::OxLogger logger(false);
    logger.setStream(nullptr);
    try {
        if (algorithmFactory) {
            for (int pass = 0; pass < 3; ++pass) {
                say("make");
                Orvex::OxAlgorithm* algorithm = algorithmFactory();
                if (!algorithm)
                    break; // the program tells it
                say("prepare");
                algorithm->setLogger(&logger);
                algorithm->prepare();
                if (pass < 2) {
                    say("describe");
                    (void)algorithm->getName();
                    (void)algorithm->getRequiredInputKeys();
                    (void)algorithm->getProducedOutputKeys();
                    auto wrappers = algorithm->getMockedWrappers();
                    kept.insert(kept.end(), wrappers.begin(), wrappers.end());
                }
                say("delete");
                delete algorithm;
            }
        } else if (transformFactory) {
            for (int pass = 0; pass < 2; ++pass) {
                say("make");
                Orvex::XalTransform* transform = transformFactory();
                if (!transform)
                    break;
                say("describe");
                transform->setLogger(&logger);
                (void)transform->getName();
                if (auto sample = transform->getSampleResult()) {
                    (void)sample->getTypeName();
                    kept.push_back(sample);
                }
                say("delete");
                delete transform;
            }
        }
    } catch (...) {
        // What a plug-in throws is the program's to tell, with its text, when it loads the library.
    }
    say("ok");
    // No clean-up: the library's other destructors are not what is checked.
    _exit(0);
}

struct Trial {
    int index = -1;
    pid_t pid = -1;
    int out = -1; ///< the trial's report pipe
    std::string said;
    struct timespec since {}; ///< when it began its step (each call into the library has its own time)
};

double secondsSince(struct timespec const& then)
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - then.tv_sec) + static_cast<double>(now.tv_nsec - then.tv_nsec) * 1e-9;
}

void drain(Trial& trial)
{
    char buffer[256];
    for (;;) {
        ssize_t const n = ::read(trial.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Only the last words count; a library writing to the pipe itself does not grow it.
        trial.said.append(buffer, static_cast<std::size_t>(n));
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)))
            ::clock_gettime(CLOCK_MONOTONIC, &trial.since); // a step begins
        if (trial.said.size() > 4096)
            trial.said.erase(0, trial.said.size() - 256);
    }
}

// The last complete word the trial said, or "" when none.
std::string lastWord(std::string const& said)
{
    std::size_t const end = said.rfind('\n');
    if (end == std::string::npos)
        return std::string();
    std::size_t const begin = said.rfind('\n', end == 0 ? 0 : end - 1);
    std::size_t const from = begin == std::string::npos || end == 0 ? 0 : begin + 1;
    return said.substr(from, end - from);
}

void report(Trial const& trial, char const* word, int number, std::string step)
{
    if (step.empty() || step == "ok" || step == "unloadable")
        step = "load";
    char line[96];
    int const length = std::snprintf(line, sizeof line, "%d %s %d %s\n", trial.index, word, number, step.c_str());
    if (!writeFileData(kReport, line, static_cast<std::size_t>(length)))
        endAll(0); // the program is gone
}

// Starts the trial of `library`: 0, or the system's error when no process could be made.
int start(Trial& trial, char const* library, int slot)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return errno;
    pid_t const server = ::getpid();
    pid_t const pid = ::fork();
    if (pid < 0) {
        int const error = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        return error;
    }
    if (pid == 0) {
        // The trial: a process group of its own, ended with this process; its report pipe on the
        // report's number and nothing else of ours open; the signals as the system has them.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != server)
            _exit(121);
        // A crash ends the trial by its signal, also where the host caught it (a crash handler,
        // a sanitizer's report that ends the process with an exit code instead).
        for (int number : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            ::signal(number, SIG_DFL);
        if (::dup2(pipe[1], kReport) != kReport)
            _exit(122);
        closeFrom(kReport + 1);
        runTrial(library);
    }
    ::setpgid(pid, pid); // also here: a kill of its group must find it at once
    ::close(pipe[1]);
    ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
    trial.pid = pid;
    trial.out = pipe[0];
    trial.said.clear();
    ::clock_gettime(CLOCK_MONOTONIC, &trial.since);
    running[slot] = pid;
    return 0;
}

// Ends the trial's process group (its leader, a zombie or killed now, keeps the group's number
// from being reused), reaps it, and reports what it came to.
void finish(Trial& trial, bool timedOut, int seconds)
{
    ::kill(-trial.pid, SIGKILL);
    int const status = reapChild(trial.pid);
    drain(trial);
    ::close(trial.out);
    std::string const word = lastWord(trial.said);
    if (timedOut)
        report(trial, "timeout", seconds, word);
    else if (WIFSIGNALED(status))
        report(trial, "signal", WTERMSIG(status), word);
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        report(trial, "exit", WEXITSTATUS(status), word);
    else if (word == "ok")
        report(trial, "ok", 0, word);
    else if (word == "unloadable")
        report(trial, "unloadable", 0, word);
    else
        report(trial, "silent", 0, word);
    trial.pid = -1;
    trial.out = -1;
}

} // namespace

int LibraryTrials::serveTrials(pid_t parent, int atOnce, int seconds, std::vector<std::string> const& libraries)
{
    // Ends with the program: its death (or a kill of this process) ends every trial and this.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = endAll;
    sigfillset(&action.sa_mask);
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGALRM})
        ::sigaction(number, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // And within its own time: every trial had its time by then.
    ::alarm(static_cast<unsigned>(checkSeconds(libraries.size(), atOnce, seconds) + 5));
    if (::getppid() != parent)
        return 1; // the program is gone already
    // What a library forks and leaves behind comes to this process, which reaps it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    closeFrom(kReport + 1);
    // A library that brings its trial down leaves no core file in the program's folder.
    struct rlimit const noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    atOnce = atOnce < 1 ? 1 : atOnce > kMostAtOnce ? kMostAtOnce : atOnce;
    std::vector<Trial> trials(static_cast<std::size_t>(atOnce));
    std::size_t next = 0;
    int active = 0;
    while (next < libraries.size() || active > 0) {
        for (int slot = 0; slot < atOnce && next < libraries.size(); ++slot) {
            if (trials[static_cast<std::size_t>(slot)].pid > 0)
                continue;
            Trial& trial = trials[static_cast<std::size_t>(slot)];
            trial.index = static_cast<int>(next);
            if (int const error = start(trial, libraries[next].c_str(), slot))
                report(trial, "unchecked", error, "load"); // the computer gave it no process: not the library's
            else
                ++active;
            ++next;
        }
        std::vector<struct pollfd> fds;
        for (Trial const& trial : trials)
            if (trial.pid > 0)
                fds.push_back(pollfd{trial.out, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 5);
        for (Trial& trial : trials)
            if (trial.pid > 0)
                drain(trial);
        // Ended trials, and what libraries left behind (reaped at once).
        for (;;) {
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
                break;
            bool ours = false;
            for (int slot = 0; slot < atOnce; ++slot) {
                Trial& trial = trials[static_cast<std::size_t>(slot)];
                if (trial.pid != info.si_pid)
                    continue;
                ours = true;
                finish(trial, false, seconds);
                running[slot] = 0;
                --active;
            }
            if (!ours)
                ::waitpid(info.si_pid, nullptr, 0);
        }
        for (int slot = 0; slot < atOnce; ++slot) {
            Trial& trial = trials[static_cast<std::size_t>(slot)];
            if (trial.pid > 0 && secondsSince(trial.since) > seconds) {
                finish(trial, true, seconds);
                running[slot] = 0;
                --active;
            }
        }
    }
    return 0;
}

namespace {

// The check process forked at the program's start, until a trial takes it or the start-up ends it.
struct EarlyCheck {
    pid_t pid = -1;
    int request = -1; ///< the libraries to try, NUL after each; closed when all are sent
    int report = -1;  ///< its verdicts
};
std::mutex earlyMutex;
EarlyCheck early;

} // namespace

int reapChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return status;
}

void LibraryTrials::holdStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are held.
        int const nothing = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nothing >= 0 && nothing != fd) {
            ::dup2(nothing, fd);
            ::close(nothing);
        }
    }
}

void LibraryTrials::startEarly()
{
    // Before anything is opened: a closed standard descriptor would be taken by the check's channel.
    holdStandardDescriptors();
    std::lock_guard<std::mutex> hold(earlyMutex);
    if (early.pid > 0)
        return;
    int request[2];
    int report[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0)
        return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(request[0]);
        ::close(request[1]);
        return;
    }
    pid_t const program = ::getpid();
    pid_t const pid = ::fork();
    if (pid == 0) {
        // The check process: a session of its own, the signals as the system has them (whatever
        // the program was started with: a parent that ignores SIGCHLD would hide every trial's
        // end), nothing of the program's open but its two channels, the libraries' output to
        // /dev/null. It waits for the libraries to try.
        ::setsid();
        struct sigaction initial;
        std::memset(&initial, 0, sizeof initial);
        initial.sa_handler = SIG_DFL;
        sigemptyset(&initial.sa_mask);
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &initial, nullptr); // refused for those that cannot be set
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(request[1], 0) != 0 || ::dup2(report[1], kReport) != kReport)
            _exit(1);
        int const nothing = ::open("/dev/null", O_WRONLY);
        if (nothing < 0 || ::dup2(nothing, 1) != 1 || ::dup2(nothing, 2) != 2)
            _exit(1);
        closeFrom(kReport + 1);
        std::vector<std::string> libraries;
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t const n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        int const devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0 && devNull != 0) {
            ::dup2(devNull, 0);
            ::close(devNull);
        }
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
            libraries.push_back(text.substr(at, end - at));
        // Nothing sent: the start-up needed no trial.
        _exit(libraries.empty() ? 0 : serveTrials(program, trialsAtOnce(), kTrialSeconds, libraries));
    }
    ::close(request[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(request[0]);
        ::close(report[0]);
        return;
    }
    early.pid = pid;
    early.request = request[0];
    early.report = report[0];
}

bool LibraryTrials::takeEarly(std::vector<std::string> const& libraries, pid_t& pid, int& report)
{
    std::lock_guard<std::mutex> hold(earlyMutex);
    if (early.pid <= 0)
        return false;
    std::string text;
    for (std::string const& library : libraries)
        text += library + std::string(1, '\0');
    bool sent = true;
    for (std::size_t done = 0; sent && done < text.size();) {
        ssize_t const n = ::send(early.request, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        sent = n > 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(early.request);
    pid = early.pid;
    report = early.report;
    early = EarlyCheck();
    if (!sent) {
        ::kill(pid, SIGKILL);
        reapChild(pid);
        ::close(report);
        return false;
    }
    return true;
}

void LibraryTrials::endEarly()
{
    std::lock_guard<std::mutex> hold(earlyMutex);
    if (early.pid <= 0)
        return;
    // No trial wanted it: it ends on the closed request, before it tried anything.
    ::close(early.request);
    ::close(early.report);
    ::kill(early.pid, SIGKILL);
    reapChild(early.pid);
    early = EarlyCheck();
}

} // namespace Kernel
} // namespace Orvex
