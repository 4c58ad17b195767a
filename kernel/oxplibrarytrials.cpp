#include "oxplibrarytrials.h"

#include <fcntl.h>
#include <poll.h>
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

char const LibraryTrials::kRecordName[] = "plugincheck.record";

namespace {

// The record's first line: its kind and version; what follows it on the line is the check
// program's identity. Records of another version are the program's, but their verdicts are not
// used (version 1: trials that only opened the library, and took what it printed for the check's
// answer; version 2: one time limit for the whole trial, and a failed fork kept as the library's).
char const kRecordKind[] = "xalmira library trials ";
char const kRecordHead[] = "xalmira library trials 3";
// Most libraries given to one check process (they go on its command line).
constexpr std::size_t kLibrariesPerCheck = 512;
// A record larger than this is none of ours.
constexpr off_t kLargestRecord = 4 << 20;
// What to do about a library whose start-up code fails.
char const kFixIt[] = "Fix the plug-in, or remove it from the algorithms folder.";


std::string signalName(int number);

// Why a library that brought the last start down (`signal`) is not used at this one.
std::string crashedText(int signal)
{
    return formatText("it brought the program down (%s) while the program loaded it at the last start, though the "
                      "library check passes it now (its code may fail only at times). It is not used at this start, "
                      "and is loaded again at the next one; should the program come down again, fix the plug-in or "
                      "remove it from the algorithms folder.",
                      signalName(signal).c_str());
}

// Why libraries are loaded without a trial: the computer gave the check no process (`why`).
std::string untriedText(std::size_t libraries, char const* why)
{
    return formatText("the program could not try %zu of the libraries of the algorithms folder in its library check "
                      "(%s: the computer runs short of processes or memory), so they are loaded without a trial at "
                      "this start, and a damaged one can bring the program down. They are tried at the next start.",
                      libraries, why);
}

// The crash signals caught while the program loads a library, and what was set for them before.
int const kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction formerActions[kCrashSignalCount];
bool catching = false;
// The record's descriptor, and the line that names the library being loaded ("crashed <key> "),
// for the handler; its length 0 while no call into a library is under way.
volatile sig_atomic_t crashRecord = -1;
char crashLine[160];
volatile sig_atomic_t crashLength = 0;

// Writes the library being loaded and the signal on the record, then gives the signal to what the
// program had set for it (its end, or a crash handler of the host's).
void noteCrash(int number)
{
    int const fd = __atomic_exchange_n(&crashRecord, -1, __ATOMIC_SEQ_CST); // once, whichever thread crashes
    int length = crashLength;
    if (fd >= 0 && length > 0 && length < static_cast<int>(sizeof crashLine) - 8) {
        char line[sizeof crashLine];
        std::memcpy(line, crashLine, static_cast<std::size_t>(length));
        char digits[8];
        int count = 0;
        for (int n = number; count == 0 || n > 0; n /= 10)
            digits[count++] = static_cast<char>('0' + n % 10);
        while (count > 0)
            line[length++] = digits[--count];
        line[length++] = '\n';
        ssize_t const written = ::write(fd, line, static_cast<std::size_t>(length));
        (void)written;
    }
    for (std::size_t i = 0; i < kCrashSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &formerActions[i], nullptr);
    // Delivered as the handler returns (the signal is blocked until then).
    ::raise(number);
}

void catchCrashes()
{
    if (catching)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = noteCrash;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < kCrashSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &action, &formerActions[i]);
    catching = true;
}

void stopCatchingCrashes()
{
    crashLength = 0;
    crashRecord = -1;
    if (!catching)
        return;
    for (std::size_t i = 0; i < kCrashSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &formerActions[i], nullptr);
    catching = false;
}

// Why no library is tried: the check program `program` is there but cannot be run (`why`).
std::string cannotRunText(std::string const& program, char const* why)
{
    return formatText("the program's library check (%s) cannot be run (%s), so the libraries of the algorithms "
                      "folder are loaded without it, and a damaged one can bring the program down. Install the "
                      "program again.",
                      program.c_str(), why);
}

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
    // The check's channels must not take the numbers of the standard descriptors.
    holdStandardDescriptors();
    auto cannotRun = [&](char const* why) { problem_ = cannotRunText(program_, why); };
    struct stat st;
    if (program_.empty() || ::stat(program_.c_str(), &st) != 0) {
        int const error = errno;
        if (program_.empty())
            program_ = "xal_plugincheck"; // named by its name alone; never started
        if (program_ != "xal_plugincheck" && error != ENOENT && error != ENOTDIR) {
            cannotRun(std::strerror(error));
            return;
        }
        problem_ = formatText("the program's library check (%s) is missing, so the libraries of the algorithms "
                              "folder are loaded without it, and a damaged one can bring the program down. Install "
                              "the program again.",
                              program_.c_str());
        return;
    }
    if (S_ISDIR(st.st_mode))
        cannotRun("it is a folder");
    else if (!S_ISREG(st.st_mode))
        cannotRun("it is not a regular file");
    else if (::access(program_.c_str(), X_OK) != 0)
        cannotRun(std::strerror(errno));
    else
        programIdentity_ = fileIdentity(st);
}

LibraryTrials::~LibraryTrials()
{
    stopCatchingCrashes();
    if (markFd_ >= 0)
        ::close(markFd_);
}

int LibraryTrials::trialsAtOnce()
{
    unsigned const cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min<unsigned>(8, std::max<unsigned>(2, cores)));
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
    // A trial that was killed from outside (or never ran) says nothing about the library for sure.
    if (verdict.word == "signal")
        return verdict.number != SIGKILL;
    return verdict.word == "ok" || verdict.word == "unloadable" || verdict.word == "exit" || verdict.word == "silent"
           || verdict.word == "timeout";
}

std::string LibraryTrials::reasonFor(Verdict const& verdict)
{
    if (verdict.word != "signal" && verdict.word != "timeout" && verdict.word != "exit" && verdict.word != "silent")
        return std::string();
    // The code of the plug-in that ran when it happened.
    char const* code = "its start-up code";
    if (verdict.step == "make")
        code = "its factory function (the algorithm's constructor)";
    else if (verdict.step == "prepare")
        code = "its algorithm's prepare()";
    else if (verdict.step == "describe")
        code = "its algorithm, when asked for its name, inputs and outputs,";
    else if (verdict.step == "delete")
        code = "its algorithm's destructor";
    bool const loading = verdict.step == "load";
    if (verdict.word == "signal") {
        if (loading)
            return formatText("it brings the program down when it is loaded (%s), as a damaged copy (one whose end "
                              "is zeros) or crashing start-up code does. Copy the library again (or fix the plug-in), "
                              "or remove it from the algorithms folder.",
                              signalName(verdict.number).c_str());
        return formatText("%s brings the program down (%s). %s", code, signalName(verdict.number).c_str(), kFixIt);
    }
    if (verdict.word == "timeout") {
        if (loading)
            return formatText("it did not finish loading within %d seconds: its start-up code holds the program. %s",
                              verdict.number, kFixIt);
        return formatText("%s did not return within %d seconds: it holds the program. %s", code, verdict.number,
                          kFixIt);
    }
    if (verdict.word == "exit") {
        if (loading)
            return formatText("its start-up code ends the program when it is loaded (exit code %d). %s",
                              verdict.number, kFixIt);
        return formatText("%s ends the program (exit code %d). %s", code, verdict.number, kFixIt);
    }
    if (loading)
        return formatText("its start-up code ends the program when it is loaded. %s", kFixIt);
    return formatText("%s ends the program. %s", code, kFixIt);
}

void LibraryTrials::readRecord()
{
    recordRead_ = true;
    int const fd = ::open(kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    std::size_t const headEnd = content.find('\n');
    std::string const head = content.substr(0, headEnd);
    if (!readable || headEnd == std::string::npos || head.compare(0, sizeof(kRecordKind) - 1, kRecordKind) != 0) {
        recordOurs_ = false;
        if (logger_)
            logger_->log("loader", LogLevel::LLWARNING,
                         "The file %s is no record of the library check; it is left as it is, and the libraries are "
                         "tried at every start",
                         kRecordName);
        return;
    }
    // Verdicts of another check program (the program was built or installed again), or of another
    // version of the record, are not used.
    if (head != std::string(kRecordHead) + " " + key(programIdentity_)) {
        changed_ = true;
        return;
    }
    // The verdicts, then the marks of the last starts: "loading <key>" before a start loaded a
    // library, "crashed <key> <signal>" when that library's code brought it down, "started" when
    // it had loaded them all. A line cut short (the record's end lost) counts for nothing.
    verdictBytes_ = static_cast<off_t>(content.size());
    std::string pending;
    std::size_t at = headEnd + 1;
    while (at < content.size()) {
        std::size_t const end = content.find('\n', at);
        if (end == std::string::npos)
            break;
        std::istringstream fields(content.substr(at, end - at));
        std::size_t const lineStart = at;
        at = end + 1;
        std::string first;
        if (!(fields >> first))
            continue;
        FileIdentity identity;
        if (first == "loading" || first == "crashed" || first == "started") {
            verdictBytes_ = std::min<off_t>(verdictBytes_, static_cast<off_t>(lineStart));
            int signal = 0;
            if (first == "started")
                pending.clear();
            else if (!(fields >> identity.device >> identity.inode >> identity.size >> identity.modifiedNs
                       >> identity.changedNs))
                continue;
            else if (first == "loading")
                pending = key(identity);
            else if (fields >> signal && signal > 0)
                crashed_[key(identity)] = signal;
            continue;
        }
        Verdict verdict;
        fields.clear();
        fields.seekg(0);
        if (!(fields >> identity.device >> identity.inode >> identity.size >> identity.modifiedNs >> identity.changedNs
              >> verdict.word >> verdict.number >> verdict.step))
            continue;
        if (remembered(verdict))
            verdicts_[key(identity)] = verdict;
    }
    // A library left marked is only tried again; one that brought a start down is also not used
    // at this start (see judge()).
    std::set<std::string> retried;
    if (!pending.empty())
        retried.insert(pending);
    for (auto const& entry : crashed_)
        retried.insert(entry.first);
    for (std::string const& which : retried) {
        verdicts_.erase(which);
        if (logger_)
            logger_->log("loader", LogLevel::LLWARNING,
                         crashed_.count(which) != 0
                             ? "The last start was brought down while loading the library of identity [%s]: it is "
                               "tried again"
                             : "A start was loading the library of identity [%s] when it ended or this one began: it "
                               "is tried again",
                         which.c_str());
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
            content += formatText("%s %s %d %s\n", entry.first.c_str(), entry.second.word.c_str(),
                                  entry.second.number, entry.second.step.c_str());
    int const folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    WholeWrite how;
    FileIdentity const judged = recordIdentity_;
    how.mayReplace = [judged](FileIdentity const& there) { return judged.exists() && there == judged; };
    std::string error;
    FileIdentity written;
    PutOutcome const outcome = writeFileWholeAt(
        folder, kRecordName, how, [&](int fd) { return writeFileData(fd, content.data(), content.size()); }, &written,
        error);
    ::close(folder);
    if (outcome == PutOutcome::Written || outcome == PutOutcome::Replaced) {
        recordIdentity_ = written;
        changed_ = false;
        // The marks go on the new file, after its verdicts.
        verdictBytes_ = static_cast<off_t>(content.size());
        stopCatchingCrashes();
        if (markFd_ >= 0)
            ::close(markFd_);
        markFd_ = -1;
    } else if (logger_) {
        logger_->log("loader", LogLevel::LLWARNING,
                     "The record of the library check (%s) is not written (%s); the libraries are tried again at the "
                     "next start",
                     kRecordName, error.c_str());
    }
}

void LibraryTrials::mark(std::string const& line)
{
    if (!marking_ || !recordOurs_ || !recordRead_)
        return;
    struct stat st;
    if (markFd_ < 0) {
        // Only on the record as it was read or written here; the last start's marks, whose word is
        // taken already, go.
        marking_ = false;
        if (!recordIdentity_.exists() || verdictBytes_ < 0)
            return; // no record of this kind, as read or written here
        int const fd = ::open(kRecordName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fileIdentity(st) != recordIdentity_
            || ::ftruncate(fd, verdictBytes_) != 0) {
            ::close(fd);
            return;
        }
        markFd_ = fd;
        marking_ = true;
    }
    // Without waiting for the disk: the mark is for a process that dies, not for the computer.
    if (!writeFileData(markFd_, line.data(), line.size()) || ::fstat(markFd_, &st) != 0) {
        stopCatchingCrashes();
        ::close(markFd_);
        markFd_ = -1;
        marking_ = false;
        return;
    }
    recordIdentity_ = fileIdentity(st);
}

void LibraryTrials::loading(std::string const& path)
{
    crashLength = 0;
    FileIdentity identity;
    if (!marking_ || !identityOfPath(path, identity))
        return;
    std::string const name = key(identity);
    mark("loading " + name + "\n");
    if (markFd_ < 0)
        return;
    // The line for a crash of this library, ready for the handler.
    std::string const line = "crashed " + name + " ";
    if (line.size() + 16 > sizeof crashLine)
        return;
    std::memcpy(crashLine, line.data(), line.size());
    crashRecord = markFd_;
    catchCrashes();
    crashLength = static_cast<sig_atomic_t>(line.size());
}

void LibraryTrials::loaded()
{
    crashLength = 0;
}

void LibraryTrials::started()
{
    stopCatchingCrashes();
    mark("started\n");
    if (markFd_ >= 0)
        ::close(markFd_);
    markFd_ = -1;
    marking_ = false;
}

std::vector<std::string> LibraryTrials::judge(std::vector<std::string> const& paths)
{
    std::vector<std::string> reasons(paths.size());
    if (!programIdentity_.exists()) // the check program cannot be run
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
    if (!unknown.empty()) {
        std::map<std::size_t, Verdict> const found = tryAll(paths, unknown);
        for (auto const& entry : found) {
            std::size_t const i = entry.first;
            Verdict const& verdict = entry.second;
            reasons[i] = reasonFor(verdict);
            if (logger_)
                logger_->log("loader", LogLevel::LLDEBUG, "Trial load of [%s]: %s %d", paths[i].c_str(),
                             verdict.word.c_str(), verdict.number);
            // Kept for the file as it was tried (a second listing of the folder asks again);
            // written to the record when the verdict is sure.
            FileIdentity now;
            if (verdict.word != "unchecked" && identityOfPath(paths[i], now) && now == identities[i]) {
                verdicts_[key(now)] = verdict;
                changed_ = changed_ || remembered(verdict);
            }
        }
        if (changed_)
            writeRecord();
    }
    // A library that brought the last start down: not used at this one, whatever its trial.
    for (std::size_t i = 0; i < paths.size() && !crashed_.empty(); ++i) {
        auto const crash = identities[i].exists() ? crashed_.find(key(identities[i])) : crashed_.end();
        if (reasons[i].empty() && crash != crashed_.end())
            reasons[i] = crashedText(crash->second);
    }
    return reasons;
}

std::size_t LibraryTrials::checkSeconds(std::size_t libraries, int atOnce, int seconds)
{
    return (libraries / static_cast<std::size_t>(atOnce < 1 ? 1 : atOnce) + 1)
           * static_cast<std::size_t>(kTrialCalls * seconds + 1);
}

int LibraryTrials::startCheck(std::vector<std::string> const& libraries, int atOnce, pid_t& pid, int& report,
                              std::string& failure)
{
    // The check program: it reports on a pipe of its own (descriptor 3), and has nothing
    // else of the program's; what the libraries print goes to /dev/null.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return errno; // the libraries are told untried
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own (no terminal of the program's), default signal actions and
    // nothing blocked, whatever the program set for itself.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words{program_, "--serve", formatText("%d", static_cast<int>(::getpid())),
                                   formatText("%d", atOnce), formatText("%d", kTrialSeconds)};
    words.insert(words.end(), libraries.begin(), libraries.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int const failed = ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (failed != 0) {
        ::close(pipe[0]);
        // Short of processes or memory, the check program is fine: the libraries are told untried.
        if (failed != EAGAIN && failed != ENOMEM)
            failure = cannotRunText(program_, std::strerror(failed));
        return failed;
    }
    report = pipe[0];
    return 0;
}

std::map<std::size_t, LibraryTrials::Verdict> LibraryTrials::tryAll(std::vector<std::string> const& paths,
                                                                     std::vector<std::size_t> const& which)
{
    std::map<std::size_t, Verdict> verdicts;
    int const atOnce = trialsAtOnce();
    bool stopped = false; // no check can be started
    for (std::size_t first = 0; first < which.size(); first += kLibrariesPerCheck) {
        std::size_t const count = std::min(kLibrariesPerCheck, which.size() - first);
        for (std::size_t k = 0; k < count; ++k)
            verdicts[which[first + k]] = Verdict{"unchecked", 0, "load"};
        if (stopped)
            continue;

        std::vector<std::string> batch;
        for (std::size_t k = 0; k < count; ++k)
            batch.push_back(paths[which[first + k]]);
        pid_t pid = -1;
        int report = -1;
        if (!takeEarly(batch, pid, report)) {
            std::string failure;
            int const failed = startCheck(batch, atOnce, pid, report, failure);
            if (failed != 0) {
                stopped = true;
                if (!failure.empty() && problem_.empty())
                    problem_ = failure;
                for (std::size_t k = 0; k < count; ++k)
                    verdicts[which[first + k]].number = failed;
                continue;
            }
        }
        ::fcntl(report, F_SETFL, O_NONBLOCK);
        trialsRun_ += static_cast<int>(count);

        // Its lines until it ends; should it never end, it is ended when every trial had its time.
        auto const deadline = std::chrono::steady_clock::now()
                              + std::chrono::seconds(checkSeconds(count, atOnce, kTrialSeconds) + 10);
        std::string said;
        std::size_t told = 0;
        auto take = [&] {
            char buffer[512];
            for (;;) {
                ssize_t const n = ::read(report, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return n == 0;
                said.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = said.find('\n')) != std::string::npos) {
                    std::istringstream fields(said.substr(0, end));
                    said.erase(0, end + 1);
                    std::size_t index = 0;
                    Verdict verdict;
                    if ((fields >> index >> verdict.word >> verdict.number >> verdict.step) && index < count) {
                        told += verdicts[which[first + index]].word == "unchecked";
                        verdicts[which[first + index]] = verdict;
                    }
                }
            }
        };
        for (;;) {
            struct pollfd wait = {report, POLLIN, 0};
            ::poll(&wait, 1, 20);
            bool const ended = take();
            if (told == count) { // every verdict is in: it ends now
                reapChild(pid);
                break;
            }
            pid_t const reaped = ::waitpid(pid, nullptr, WNOHANG);
            if (reaped == pid || (reaped < 0 && errno != EINTR)) {
                take();
                break;
            }
            if (ended) { // the channel closed: it ends now
                reapChild(pid);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // Its trials end with it.
                ::kill(pid, SIGKILL);
                reapChild(pid);
                take();
                break;
            }
        }
        ::close(report);
    }
    // Libraries that could not be tried: loaded as they are, and the log says so; when the computer
    // gave the check no process, the start-up tells it too.
    std::size_t untried = 0;
    int error = 0;
    for (auto& entry : verdicts) {
        if (entry.second.word != "unchecked")
            continue;
        ++untried;
        error = error != 0 ? error : entry.second.number;
        if (logger_)
            logger_->log("loader", LogLevel::LLWARNING, "The library (%s) is loaded without a trial%s%s",
                         paths[entry.first].c_str(), entry.second.number != 0 ? ": " : "",
                         entry.second.number != 0 ? std::strerror(entry.second.number) : "");
    }
    if (untried != 0 && error != 0 && problem_.empty())
        problem_ = untriedText(untried, std::strerror(error));
    return verdicts;
}

} // namespace Kernel
} // namespace Orvex
