#ifndef XAL_TESTS_TESTLOG_H
#define XAL_TESTS_TESTLOG_H

// Log capture for the tests: a subscriber that keeps the lines a logger hands out, and a logger
// that keeps every call made to it instead of writing it out. Both may be fed from several
// threads at once.

#include "loglevel.h"
#include "oxerror.h"
#include "oxplogger.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace xaltest {

// ---- subscriber --------------------------------------------------------------------------------

inline std::mutex collectedLogMutex;
inline std::vector<std::string> collectedLogLines;

/// The text of a line without its markup (a subscription delivers lines as HTML).
inline std::string withoutMarkup(std::string const& line)
{
    std::string plain;
    bool inTag = false;
    for (char c : line) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            plain += c;
    }
    return plain;
}

/// A logger subscriber: keeps each line it is handed as plain text.
inline void collectLog(std::string line)
{
    std::string plain = withoutMarkup(line);
    std::lock_guard<std::mutex> lock(collectedLogMutex);
    collectedLogLines.push_back(std::move(plain));
}

/// Forgets the lines collected so far.
inline void clearLog()
{
    std::lock_guard<std::mutex> lock(collectedLogMutex);
    collectedLogLines.clear();
}

/// How many collected lines contain `a` (and also `b`, when it is not empty).
inline int countLog(std::string const& a, std::string const& b = "")
{
    std::lock_guard<std::mutex> lock(collectedLogMutex);
    int n = 0;
    for (auto const& l : collectedLogLines)
        if (l.find(a) != std::string::npos && (b.empty() || l.find(b) != std::string::npos))
            ++n;
    return n;
}

// ---- capturing logger --------------------------------------------------------------------------

/// One call made to a CapturingLogger.
struct LogEntry {
    std::string component;
    int level;           // the level's number
    std::string label;   // the level's label ("ERR", "INF", ...)
    std::string format;  // the printf format as it was handed over
    std::string text;    // the formatted message
};

/// A logger that keeps every call (formatted) instead of writing it out. `count`, `has` and
/// `mentions` look at each entry as one line, "component|text" or, for a logger made with
/// `WithLevel`, "component|label|text".
class CapturingLogger : public Orvex::Kernel::OxLogger {
public:
    enum LineForm { ComponentText, WithLevel };

    explicit CapturingLogger(LineForm form = ComponentText) : form_(form) {}

    void log(std::string component, Orvex::LogLevel level, std::string format, ...) override
    {
        va_list args;
        va_start(args, format);
        std::string text = Orvex::vformatText(format.c_str(), args);
        va_end(args);
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back({component, level.getLevel(), level.getLabel(), format, text});
    }

    /// A copy of the entries so far, oldest first.
    std::vector<LogEntry> entries() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_;
    }

    /// The entries so far as lines (see the class comment), oldest first.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> out;
        for (auto const& e : entries_)
            out.push_back(lineOf(e));
        return out;
    }

    bool empty() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_.empty();
    }

    /// How many entries are exactly `line`.
    int count(std::string const& line) const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        int n = 0;
        for (auto const& e : entries_)
            n += lineOf(e) == line;
        return n;
    }

    /// Whether some entry is exactly `line`.
    bool has(std::string const& line) const { return count(line) > 0; }

    /// Whether some entry contains `part`.
    bool mentions(std::string const& part) const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto const& e : entries_)
            if (lineOf(e).find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::string lineOf(LogEntry const& e) const
    {
        if (form_ == WithLevel)
            return e.component + "|" + e.label + "|" + e.text;
        return e.component + "|" + e.text;
    }

    LineForm const form_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

} // namespace xaltest

#endif
