#ifndef ORVEX_OXPLIBRARYTRIALS_H
#define ORVEX_OXPLIBRARYTRIALS_H

// Trials of plug-in libraries in processes of their own. A library can pass every look at its
// file and still bring the program down when the system's loader opens it: one whose end is zeros
// (an interrupted copy into space reserved for the whole file) has a dynamic section and
// relocation tables of zeros, on which the loader crashes; a library's start-up code (its
// constructors), its factory (the algorithm's constructor) or its prepare() may crash, end the
// process or never return. So each library is first tried by the library check: the program's
// small check program (xal_plugincheck, beside the program), or the copy of the program forked at
// its start (startEarly()). It opens the library as the program does and makes, prepares and
// deletes what its factory gives, as the program does at start-up, each library in a process of
// its own (oxplibrarytrials_check.cpp). A library that brings its trial down (a signal), holds one
// call (its loading, one call of its factory, one prepare(), ...) longer than kTrialSeconds, or
// ends it otherwise is refused, with the step where that happened. The check process starts with
// the signals as the system sets them, whatever the program was started with; a trial the
// computer gives no process is the program's failure, told and never kept as the library's.
// What a library prints counts for nothing: the check reports on a channel of its own.
//
// The check ends with the program; every trial is a process group of its own, ended as a whole
// when the trial ends (what a library forks ends with it); the check is started with no
// descriptor of the program's but its report channel.
//
// The verdicts are remembered in the file kRecordName of the working directory by what each library
// file is (device, inode, size, modification and change time) and by what the check program is: a
// library is tried again only when it is new or changed, or the program is another. The record is
// written whole (temporary file, then rename), and only over a record of its own kind that was read
// as it stands; it holds the libraries met at the last start that wrote it. A library that held a
// call longer than kTrialSeconds is remembered too: it does not hold every start again. What the
// check could not learn (the computer gave it no process, or the trial was killed from outside) is
// not remembered. Verdicts of an older kind of record are not used.
//
// While the program loads the libraries itself, the record is marked with the library it is
// loading (loading()), and at the end of the start-up with its end (started()). A mark is no
// verdict: a start may have been killed, the computer switched off, or another start may still be
// loading that library. The next start only tries a library left marked again, whatever is
// remembered of it, and loads it when its trial passes. What blames a library is what was seen: a
// trial's verdict, or a crash signal caught while the program itself loaded the library, written
// on the record before the program ends; a library that brought the program down so is not used
// at the next start (it is tried again, and loaded again at the start after when its trial passes).
// Trials of several libraries run at once.

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "oxpfiles.h"

namespace Orvex {
namespace Kernel {

class OxLogger;

class LibraryTrials {
public:
    /// The record's file name in the working directory.
    static char const kRecordName[];
    /// How long one call into a library (its loading, its factory, prepare(), ...) may take in its
    /// trial before the library is refused.
    static constexpr int kTrialSeconds = 5;
    /// How many calls into a library a trial makes at most (the loading, and the factory, prepare(),
    /// the questions and the destructor for each instance the program makes at start-up).
    static constexpr int kTrialCalls = 12;

    /// `checkProgram`: the check program's path; empty for the one beside the running program.
    explicit LibraryTrials(OxLogger* logger, std::string checkProgram = std::string());
    ~LibraryTrials();
    LibraryTrials(LibraryTrials const&) = delete;
    LibraryTrials& operator=(LibraryTrials const&) = delete;

    /// For each of `paths` (files that passed the look at their file), why it is refused, or an
    /// empty text when it may be loaded. Remembered verdicts are used as they are; the others are
    /// tried (several at once) and the record is written when anything new was learnt.
    std::vector<std::string> judge(std::vector<std::string> const& paths);

    /// Marks the record with the library at `path` (which passed judge()), before the program
    /// loads it or makes and prepares what its factory gives: a crash signal from here to loaded()
    /// is written on the record as that library's before the program ends.
    void loading(std::string const& path);
    /// The program's call into the library marked last has returned.
    void loaded();
    /// Marks the record with the end of the start-up: every library was loaded and prepared.
    void started();

    /// Why libraries could not be tried (the check program is missing or cannot be run, or the
    /// computer gave the check no process); empty while trials work.
    std::string const& problem() const { return problem_; }
    /// The check program's path (its name alone when the running program's folder is not known).
    std::string const& checkProgram() const { return program_; }
    /// How many trial processes ran so far.
    int trialsRun() const { return trialsRun_; }

    /// The path of the check program beside the running program.
    static std::string defaultCheckProgram();

    /// Holds the descriptors 0, 1 and 2, on /dev/null where they are closed: what the program opens
    /// later never takes their numbers (its output would land in it).
    static void holdStandardDescriptors();
    /// Forks the check process from the program now, at its very start (while it runs one thread
    /// only): it has the program's libraries loaded already, so the first trials of a start-up
    /// need no check program started. The first judge() that tries libraries takes it; the
    /// start-up ends it when none did (endEarly()).
    static void startEarly();
    /// Ends the check process forked at the start when no trial took it.
    static void endEarly();
    /// The check process's work (xal_plugincheck, or the one forked at the start): tries every
    /// library, at most `atOnce` at a time, each call within `seconds`, and reports on descriptor 3.
    /// `parent`: the program, with whose end it ends.
    static int serveTrials(pid_t parent, int atOnce, int seconds, std::vector<std::string> const& libraries);
    /// How many trials run at once.
    static int trialsAtOnce();
    /// How long a check of `libraries` takes at most when every trial uses its `seconds`, `atOnce`
    /// at a time (the program waits a little longer than the check process lives).
    static std::size_t checkSeconds(std::size_t libraries, int atOnce, int seconds);

private:
    /// What a trial found: "ok", "unloadable", "signal N", "exit N", "silent" or "timeout N", or
    /// "unchecked N" when it could not be made (N: the system's error), and the step of the trial:
    /// "load", "make", "prepare", "describe" or "delete".
    struct Verdict {
        std::string word;
        int number = 0;
        std::string step = "load";
    };
    static std::string reasonFor(Verdict const& verdict);
    /// Whether the verdict is sure, and so kept in the record (and taken from it).
    static bool remembered(Verdict const& verdict);
    static std::string key(FileIdentity const& identity);

    /// Hands `libraries` to the check process forked at the start, when there is one: its id and
    /// its report channel; false when there is none (or it cannot take them).
    static bool takeEarly(std::vector<std::string> const& libraries, pid_t& pid, int& report);
    /// Starts the check program on `libraries`: 0 with its id and report channel, or the error
    /// (`failure` telling why it cannot be run, when that is the reason).
    int startCheck(std::vector<std::string> const& libraries, int atOnce, pid_t& pid, int& report,
                   std::string& failure);

    void readRecord();
    void writeRecord();
    /// Appends `line` to the record, when the file there is still the record as read or written.
    void mark(std::string const& line);
    /// Runs the check program on every path of `which` (indices into `paths`), at most a few at once.
    std::map<std::size_t, Verdict> tryAll(std::vector<std::string> const& paths, std::vector<std::size_t> const& which);

    OxLogger* logger_;
    std::string program_;
    FileIdentity programIdentity_;
    std::string problem_;
    bool recordRead_ = false;
    bool recordOurs_ = true;        ///< the file at kRecordName is a record of ours (or there is none)
    FileIdentity recordIdentity_;   ///< what the record file was when it was read (none: no file)
    std::map<std::string, Verdict> verdicts_; ///< by key(identity)
    std::set<std::string> met_;               ///< keys of the libraries judged so far
    std::map<std::string, int> crashed_;      ///< keys of libraries that brought a start down: the signal
    off_t verdictBytes_ = -1;                 ///< where the record's marks begin; -1: no record to mark
    int markFd_ = -1;                         ///< the record, open for marks
    bool marking_ = true;                     ///< whether marks can be written
    bool changed_ = false;
    int trialsRun_ = 0;
};

/// Waits for the child process `pid` to end, through interrupted waits; its wait status (0 when it
/// cannot be waited for).
int reapChild(pid_t pid);

} // namespace Kernel
} // namespace Orvex

#endif
