#ifndef ORVEX_OXPLOGGER_H
#define ORVEX_OXPLOGGER_H

#include "loglevel.h"

#include <cstdarg>
#include <cstdio>

#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace Orvex {
namespace Kernel {

/// The forms of a rendered log line. The underlying type is fixed, so that any number handed to
/// setOutputMode(int) is a value of the type (numbers other than 0 and 2 render plain).
enum OxLoggerOutputMode : int {
    OLOM_ANSI = 0,  // terminal colour codes
    OLOM_PLAIN = 1, // plain text
    OLOM_HTML = 2   // HTML markup
};

/// The kernel's logger. Every line goes to "xal.log" (opened for appending in the working directory
/// at construction, closed on exec so that no program it starts holds it; flushed after every line), is echoed to a stream when its severity reaches the verbose level, and is
/// handed as HTML to every subscriber whose level it reaches. Safe to call from any thread: one
/// mutex covers a whole `log` call and the setters; subscribers are called after it is released,
/// so a subscriber may log itself.
class OxLogger {
public:
    typedef void (*Subscriber)(std::string);

    OxLogger();
    /// With `withLogFile` false, no file is opened or written (a logger for code run elsewhere).
    explicit OxLogger(bool withLogFile);
    virtual ~OxLogger();

    /// Why the log file could not be opened for writing (the system's text); empty while it is
    /// written, or when none was asked for.
    std::string const& logFileProblem() const { return logFileProblem_; }

    /// Logs one line; `format` is the printf format of the arguments that follow. Never throws.
    /// Pass ready-made text as log(component, level, "%s", text.c_str()).
    virtual void log(std::string component, LogLevel level, std::string format, ...);

    /// One finished line in the given form (ends with a line feed). Line feeds and carriage
    /// returns in `message` become blanks.
    std::string formatMsg(OxLoggerOutputMode mode, std::string component, LogLevel level,
                          int elapsed, char const* message) const;

    /// Inserts `text` into `buffer` in front of the character at `position` (a position equal to
    /// the buffer's length appends; positions outside the buffer are clamped).
    void insertColor(std::string& buffer, std::string const& text, int position) const;

    /// Enters `callback` with a copy of `level`; a callback already subscribed keeps its level.
    void subscribe(Subscriber callback, LogLevel const& level);
    /// Removes the callback; nothing happens when it is not subscribed.
    void unsubscribe(Subscriber callback);

    void setOutputMode(OxLoggerOutputMode mode);
    /// The same with the mode's number (0 ANSI, 1 plain, 2 HTML; any other value renders plain).
    void setOutputMode(int mode) { setOutputMode(static_cast<OxLoggerOutputMode>(mode)); }
    void setVerboseLevel(LogLevel const& level);
    LogLevel getVerboseLevel() const;
    /// The echo target (not owned); null disables the echo.
    void setStream(std::ostream* stream);

private:
    OxLogger(OxLogger const&) = delete;
    OxLogger& operator=(OxLogger const&) = delete;

    void logText(std::string const& component, LogLevel const& level, std::string const& message);

    LogLevel verboseLevel_;
    std::ostream* stream_;
    OxLoggerOutputMode outputMode_;
    std::FILE* logFile_ = nullptr;
    std::string logFileProblem_;
    std::string startupLine_;
    std::map<Subscriber, LogLevel> subscribers_;
    std::clock_t startClock_;
    mutable std::mutex mutex_;
};

/// Logs printf-formatted text through `logger` when there is one. The text is formatted here
/// (cut at 4095 characters) and handed to `log` as "%s", so it is never read as a format again.
/// The message helpers of the kernel's classes all go through these.
void logTo(OxLogger* logger, std::string const& component, LogLevel const& level, char const* format, ...)
    __attribute__((format(printf, 4, 5)));
void vlogTo(OxLogger* logger, std::string const& component, LogLevel const& level, char const* format,
            va_list args);

} // namespace Kernel
} // namespace Orvex

#endif
