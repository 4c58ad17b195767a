#ifndef ORVEX_OXPLIBRARYTRIALS_H
#define ORVEX_OXPLIBRARYTRIALS_H

// Trial loads of plug-in libraries in a process of their own. A library can pass every look at its
// file and still bring the program down when the system's loader opens it: one whose end is zeros
// (an interrupted copy into space reserved for the whole file) has a dynamic section and
// relocation tables of zeros, on which the loader crashes; a library's start-up code (its
// constructors) may crash or never return. So each library is first opened by the program's small
// check program (xal_plugincheck, beside the program): it opens the library as the program does and
// looks up its factory functions, without making or running anything. A library that brings that
// process down (a signal), holds it longer than kTrialSeconds, or ends it otherwise is refused.
//
// The verdicts are remembered in the file kCacheName of the working directory by what each library
// file is (device, inode, size, modification and change time) and by what the check program is: a
// library is tried again only when it is new or changed, or the program is another. The record is
// written whole (temporary file, then rename), and only over a record of its own kind that was read
// as it stands; it holds the libraries met at the last start that wrote it. A library that timed
// out is not remembered (a busy computer may be slow once).
// Trials of several libraries run at once.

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
    static char const kCacheName[];
    /// How long a trial load may take before the library is refused.
    static constexpr int kTrialSeconds = 5;

    /// `checkProgram`: the check program's path; empty for the one beside the running program.
    explicit LibraryTrials(OxLogger* logger, std::string checkProgram = std::string());

    /// For each of `paths` (files that passed the look at their file), why it is refused, or an
    /// empty text when it may be loaded. Remembered verdicts are used as they are; the others are
    /// tried (several at once) and the record is written when anything new was learnt.
    std::vector<std::string> judge(std::vector<std::string> const& paths);

    /// Why no library could be tried (the check program is missing); empty while trials work.
    std::string const& problem() const { return problem_; }
    /// The check program's path (its name alone when the running program's folder is not known).
    std::string const& checkProgram() const { return program_; }
    /// How many trial processes ran so far.
    int trialsRun() const { return trialsRun_; }

    /// The path of the check program beside the running program.
    static std::string defaultCheckProgram();

private:
    /// What a trial found: "ok", "unloadable", "signal N", "exit N", "silent" or "timeout".
    struct Verdict {
        std::string word;
        int number = 0;
    };
    static std::string reasonFor(Verdict const& verdict);
    /// Whether the verdict is sure, and so kept in the record (and taken from it).
    static bool remembered(Verdict const& verdict);
    static std::string key(FileIdentity const& identity);

    void readRecord();
    void writeRecord();
    /// Runs the check program on every path of `which` (indices into `paths`), at most a few at once.
    std::map<std::size_t, Verdict> tryAll(std::vector<std::string> const& paths, std::vector<std::size_t> const& which);

    OxLogger* logger_;
    std::string program_;
    FileIdentity programIdentity_;
    std::string problem_;
    bool recordRead_ = false;
    bool recordOurs_ = true;        ///< the file at kCacheName is a record of ours (or there is none)
    FileIdentity recordIdentity_;   ///< what the record file was when it was read (none: no file)
    std::map<std::string, Verdict> verdicts_; ///< by key(identity)
    std::set<std::string> met_;               ///< keys of the libraries judged so far
    bool changed_ = false;
    int trialsRun_ = 0;
};

} // namespace Kernel
} // namespace Orvex

#endif
