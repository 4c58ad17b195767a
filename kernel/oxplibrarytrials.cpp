#include "oxplibrarytrials.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "loglevel.h"
#include "oxerror.h"
#include "oxplogger.h"

extern char** environ;

namespace Orvex {
namespace Kernel {

char const LibraryTrials::kCacheName[] = "plugincheck.cache";

namespace {

// The record's first line; what follows it on the line is the check program's identity.
char const kRecordHead[] = "xalmira library trials 1";
// A record larger than this is none of ours.
constexpr off_t kLargestRecord = 4 << 20;
// What to do about a library whose start-up code fails.
char const kFixIt[] = "Fix the plug-in, or remove it from the algorithms folder.";


bool identityOfPath(std::string const& path, FileIdentity& identity)
{
    identity = fileIdentityOf(path);
    return identity.exists();
}

std::string signalName(int number)
{
    char const* text = ::strsignal(number);
    return text ? formatText("signal %d, %s", number, text) : formatText("signal %d", number);
}

} // namespace

LibraryTrials::LibraryTrials(OxLogger* logger, std::string checkProgram)
    : logger_(logger), program_(checkProgram.empty() ? defaultCheckProgram() : std::move(checkProgram))
{
    if (program_.empty() || !identityOfPath(program_, programIdentity_) || ::access(program_.c_str(), X_OK) != 0) {
        if (program_.empty())
            program_ = "xal_plugincheck"; // named by its name alone; never started
        problem_ = formatText("the program's library check (%s) is missing, so the libraries of the algorithms "
                              "folder are loaded without it, and a damaged one can bring the program down. Install "
                              "the program again.",
                              program_.c_str());
    }
}

std::string LibraryTrials::defaultCheckProgram()
{
    std::vector<char> self(4096, '\0');
    ssize_t const length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0)
        return std::string();
    std::string path(self.data(), static_cast<std::size_t>(length));
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1) + "xal_plugincheck";
}

std::string LibraryTrials::key(FileIdentity const& identity)
{
    return formatText("%llu %llu %lld %lld %lld", identity.device, identity.inode, identity.size,
                      identity.modifiedNs, identity.changedNs);
}

bool LibraryTrials::remembered(Verdict const& verdict)
{
    // A trial that was cut short (or never ran) says nothing about the library for sure.
    if (verdict.word == "signal")
        return verdict.number != SIGKILL;
    return verdict.word == "ok" || verdict.word == "unloadable" || verdict.word == "exit" || verdict.word == "silent";
}

std::string LibraryTrials::reasonFor(Verdict const& verdict)
{
    if (verdict.word == "signal")
        return formatText("it brings the program down when it is loaded (%s), as a damaged copy (one whose end is "
                          "zeros) or crashing start-up code does. Copy the library again (or fix the plug-in), or "
                          "remove it from the algorithms folder.",
                          signalName(verdict.number).c_str());
    if (verdict.word == "timeout")
        return formatText("it did not finish loading within %d seconds: its start-up code holds the program. %s",
                          kTrialSeconds, kFixIt);
    if (verdict.word == "exit")
        return formatText("its start-up code ends the program when it is loaded (exit code %d). %s", verdict.number,
                          kFixIt);
    if (verdict.word == "silent")
        return formatText("its start-up code ends the program when it is loaded. %s", kFixIt);
    return std::string();
}

void LibraryTrials::readRecord()
{
    recordRead_ = true;
    int const fd = ::open(kCacheName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // None there is fine; anything else there (a link, a file that cannot be read) is not ours.
        recordOurs_ = errno == ENOENT;
        return;
    }
    struct stat st;
    std::string content;
    bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestRecord;
    if (readable) {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < content.size()) {
            ssize_t const n = ::read(fd, &content[done], content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        readable = done == content.size();
        recordIdentity_ = fileIdentity(st);
    }
    ::close(fd);
    std::istringstream in(content);
    std::string head;
    if (!readable || !std::getline(in, head) || head.compare(0, sizeof(kRecordHead) - 1, kRecordHead) != 0) {
        recordOurs_ = false;
        if (logger_)
            logger_->log("loader", LogLevel::LLWARNING,
                         "The file %s is no record of the library check; it is left as it is, and the libraries are "
                         "tried at every start",
                         kCacheName);
        return;
    }
    // Verdicts of another check program (the program was built or installed again) are not used.
    if (head != std::string(kRecordHead) + " " + key(programIdentity_)) {
        changed_ = true;
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        FileIdentity identity;
        Verdict verdict;
        if (!(fields >> identity.device >> identity.inode >> identity.size >> identity.modifiedNs
              >> identity.changedNs >> verdict.word >> verdict.number))
            continue;
        if (remembered(verdict))
            verdicts_[key(identity)] = verdict;
    }
}

void LibraryTrials::writeRecord()
{
    if (!recordOurs_)
        return;
    std::string content = std::string(kRecordHead) + " " + key(programIdentity_) + "\n";
    // Only the libraries met now: those removed or replaced since drop out of the record.
    for (auto const& entry : verdicts_)
        if (remembered(entry.second) && met_.count(entry.first) != 0)
            content += formatText("%s %s %d\n", entry.first.c_str(), entry.second.word.c_str(), entry.second.number);
    int const folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    WholeWrite how;
    FileIdentity const judged = recordIdentity_;
    how.mayReplace = [judged](FileIdentity const& there) { return judged.exists() && there == judged; };
    std::string error;
    FileIdentity written;
    PutOutcome const outcome = writeFileWholeAt(
        folder, kCacheName, how, [&](int fd) { return writeFileData(fd, content.data(), content.size()); }, &written,
        error);
    ::close(folder);
    if (outcome == PutOutcome::Written || outcome == PutOutcome::Replaced) {
        recordIdentity_ = written;
        changed_ = false;
    } else if (logger_) {
        logger_->log("loader", LogLevel::LLWARNING,
                     "The record of the library check (%s) is not written (%s); the libraries are tried again at the "
                     "next start",
                     kCacheName, error.c_str());
    }
}

std::vector<std::string> LibraryTrials::judge(std::vector<std::string> const& paths)
{
    std::vector<std::string> reasons(paths.size());
    if (!problem_.empty())
        return reasons;
    if (!recordRead_)
        readRecord();

    std::vector<FileIdentity> identities(paths.size());
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!identityOfPath(paths[i], identities[i]))
            continue; // gone meanwhile: the loader tells
        std::string const known = key(identities[i]);
        met_.insert(known);
        auto const verdict = verdicts_.find(known);
        if (verdict != verdicts_.end())
            reasons[i] = reasonFor(verdict->second);
        else
            unknown.push_back(i);
    }
    if (unknown.empty())
        return reasons;

    std::map<std::size_t, Verdict> const found = tryAll(paths, unknown);
    for (auto const& entry : found) {
        std::size_t const i = entry.first;
        Verdict const& verdict = entry.second;
        reasons[i] = reasonFor(verdict);
        if (logger_)
            logger_->log("loader", LogLevel::LLDEBUG, "Trial load of [%s]: %s %d", paths[i].c_str(),
                         verdict.word.c_str(), verdict.number);
        // Kept for the file as it was tried (a second listing of the folder asks again); written
        // to the record when the verdict is sure.
        FileIdentity now;
        if (verdict.word != "unchecked" && identityOfPath(paths[i], now) && now == identities[i]) {
            verdicts_[key(now)] = verdict;
            changed_ = changed_ || remembered(verdict);
        }
    }
    if (changed_)
        writeRecord();
    return reasons;
}

std::map<std::size_t, LibraryTrials::Verdict> LibraryTrials::tryAll(std::vector<std::string> const& paths,
                                                                     std::vector<std::size_t> const& which)
{
    struct Trial {
        std::size_t index;
        pid_t pid;
        int out;
        std::chrono::steady_clock::time_point started;
        std::string said;
    };
    std::map<std::size_t, Verdict> verdicts;
    unsigned const cores = std::thread::hardware_concurrency();
    std::size_t const atOnce = std::min<std::size_t>(8, std::max<unsigned>(2, cores));
    std::vector<Trial> running;
    std::size_t next = 0;

    auto drain = [](Trial& trial) {
        char buffer[64];
        for (;;) {
            ssize_t const n = ::read(trial.out, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            if (trial.said.size() < 64)
                trial.said.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 64)));
        }
    };
    auto start = [&](std::size_t index) {
        std::string const& path = paths[index];
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            verdicts[index] = Verdict{"unchecked", errno};
            return;
        }
        ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own (whatever the library starts is ended with it), default signal
        // actions and nothing blocked, whatever the program set for itself.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char> program(program_.begin(), program_.end());
        program.push_back('\0');
        std::vector<char> library(path.begin(), path.end());
        library.push_back('\0');
        char* argv[] = {program.data(), library.data(), nullptr};
        pid_t pid = -1;
        int const failed = ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (failed != 0) {
            ::close(pipe[0]);
            verdicts[index] = Verdict{"unchecked", failed};
            return;
        }
        ++trialsRun_;
        running.push_back(Trial{index, pid, pipe[0], std::chrono::steady_clock::now(), std::string()});
    };
    auto finish = [&](Trial& trial, int status, bool timedOut) {
        drain(trial);
        ::close(trial.out);
        Verdict verdict;
        if (timedOut)
            verdict = Verdict{"timeout", kTrialSeconds};
        else if (WIFSIGNALED(status))
            verdict = Verdict{"signal", WTERMSIG(status)};
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            verdict = Verdict{"exit", WEXITSTATUS(status)};
        else if (trial.said == "loaded\n")
            verdict = Verdict{"ok", 0};
        else if (trial.said == "unloadable\n")
            verdict = Verdict{"unloadable", 0};
        else
            verdict = Verdict{"silent", 0};
        verdicts[trial.index] = verdict;
    };

    while (next < which.size() || !running.empty()) {
        while (running.size() < atOnce && next < which.size())
            start(which[next++]);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto const now = std::chrono::steady_clock::now();
        for (auto it = running.begin(); it != running.end();) {
            drain(*it);
            int status = 0;
            pid_t reaped = ::waitpid(it->pid, &status, WNOHANG);
            while (reaped < 0 && errno == EINTR)
                reaped = ::waitpid(it->pid, &status, WNOHANG);
            if (reaped == it->pid || reaped < 0) {
                if (reaped < 0) // reaped by someone else: what it said is all there is
                    status = 0;
                finish(*it, status, false);
                it = running.erase(it);
            } else if (now - it->started > std::chrono::seconds(kTrialSeconds)) {
                ::kill(-it->pid, SIGKILL);
                while (::waitpid(it->pid, &status, 0) < 0 && errno == EINTR) {
                }
                finish(*it, status, true);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Trials that could not be started: the library is loaded as it is, and the log says so.
    for (auto& entry : verdicts) {
        if (entry.second.word != "unchecked")
            continue;
        if (logger_)
            logger_->log("loader", LogLevel::LLWARNING, "The library (%s) is loaded without a trial: %s",
                         paths[entry.first].c_str(), std::strerror(entry.second.number));
    }
    return verdicts;
}

} // namespace Kernel
} // namespace Orvex
