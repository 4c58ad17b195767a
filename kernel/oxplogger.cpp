/*
 * Renders each log line in up to three forms and sends them to three places. The plain form goes
 * to the log file, the form chosen by setOutputMode goes to the echo stream, and the HTML form
 * goes to subscribers. `log` formats the arguments and hands the text to `logText`. `logText`
 * holds `mutex_` while it writes the file and stream and picks the subscribers, then calls them
 * after releasing it. `formatMsg` builds each form, using `insertColor` to place the colour
 * markup. Construction logs a startup line, and destruction logs a closing line before the file is
 * closed.
 */
#include "oxplogger.h"
#include "oxerror.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <cxxabi.h>
#include <iostream>
#include <utility>
#include <vector>

namespace Orvex {
namespace Kernel {

// Delegates with `true`, so a default logger appends to the log file.
OxLogger::OxLogger() : OxLogger(true) {}

OxLogger::OxLogger(bool withLogFile)
    : verboseLevel_(LogLevel::LLREPORT), stream_(&std::cout), outputMode_(OLOM_PLAIN),
      startClock_(0)
{
    if (withLogFile) {
        // Closed on exec ("e"): a program started from here (the library check) holds nothing of ours.
        logFile_ = std::fopen("xal.log", "ae");
        if (!logFile_)
            logFileProblem_ = std::strerror(errno);
    }
    // Taken after the file is opened; every elapsed time in `logText` is counted from this point.
    startClock_ = std::clock();

    std::time_t now = std::time(nullptr);
    char timeText[64] = "";
    // ctime_r's text ends with a line feed; formatMsg turns it into a blank, so the startup line
    // stays one line.
    char const* ct = ctime_r(&now, timeText);
    char line[4096];
    std::snprintf(line, sizeof line, "Startup time (%s), using {%s} OS", ct ? ct : "", "LINUX");
    startupLine_ = line;
    log("core", LogLevel::LLREPORT, "%s", startupLine_.c_str());
}

OxLogger::~OxLogger()
{
    // Logged before the lock is taken: `logText` locks `mutex_` itself, and locking the same
    // std::mutex twice on one thread would deadlock.
    log("core", LogLevel::LLREPORT, "C'est fini\n---%s", startupLine_.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    if (logFile_)
        std::fclose(logFile_);
    logFile_ = nullptr;
}

void OxLogger::log(std::string component, LogLevel level, std::string format, ...)
{
    // Logging never fails its caller: nothing thrown while a line is written or handed to the
    // subscribers leaves this function.
    std::string message;
    va_list args;
    va_start(args, format);
    try {
        // When formatting throws, `message` stays empty and an empty line is still logged.
        message = vformatText(format.c_str(), args);
    } catch (...) {
    }
    va_end(args);
    try {
        logText(component, level, message);
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must go on unwinding
    } catch (...) {
    }
}

void vlogTo(OxLogger* logger, std::string const& component, LogLevel const& level, char const* format,
            va_list args)
{
    if (logger == nullptr)
        return;
    std::string text = vformatText(format, args);
    // The formatted text is passed as an argument to "%s", so a '%' inside it is printed as it
    // stands.
    logger->log(component, level, "%s", text.c_str());
}

void logTo(OxLogger* logger, std::string const& component, LogLevel const& level, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogTo(logger, component, level, format, args);
    va_end(args);
}

void OxLogger::logText(std::string const& component, LogLevel const& level, std::string const& message)
{
    std::vector<Subscriber> callbacks;
    std::string html;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Processor time used by the process since construction, in tenths of a second.
        int elapsed = static_cast<int>((std::clock() - startClock_) / 100000);

        if (logFile_) {
            // Every line goes to the disk at once (the log is small): whatever the process says
            // last before it dies, a crashing plug-in say, is in the file.
            std::string const line = formatMsg(OLOM_PLAIN, component, level, elapsed, message.c_str());
            std::fwrite(line.data(), 1, line.size(), logFile_);
            std::fflush(logFile_);
        }
        // The file always gets the plain form; the stream gets the form set by setOutputMode.
        if (stream_ != nullptr && level.encompasses(verboseLevel_))
            *stream_ << formatMsg(outputMode_, component, level, elapsed, message.c_str());

        html = formatMsg(OLOM_HTML, component, level, elapsed, message.c_str());
        for (auto const& entry : subscribers_) {
            if (level.encompasses(entry.second))
                callbacks.push_back(entry.first);
        }
    }
    // Outside the lock: a subscriber may log. One that throws does not keep the line from the
    // others.
    for (Subscriber callback : callbacks) {
        try {
            callback(html);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    }
}

void OxLogger::insertColor(std::string& buffer, std::string const& text, int position) const
{
    // Clamping example: on a five-character buffer, -3 inserts at 0 and 10 appends at 5.
    if (position < 0)
        position = 0;
    std::size_t pos = static_cast<std::size_t>(position);
    if (pos > buffer.size())
        pos = buffer.size();
    buffer.insert(pos, text);
}

std::string OxLogger::formatMsg(OxLoggerOutputMode mode, std::string component, LogLevel level,
                                int elapsed, char const* message) const
{
    std::string text = message ? message : "";
    // The cut comes before any markup is added, so HTML and ANSI lines can be longer than 4095
    // characters.
    if (text.size() > 4095)
        text.resize(4095);
    for (char& c : text) {
        // Each call therefore yields exactly one line in the file and on the stream.
        if (c == '\n' || c == '\r')
            c = ' ';
    }

    char const* lineFormat;
    if (mode == OLOM_HTML) {
        // Backwards, so that inserted markup lands behind the scan and is never scanned again.
        for (int i = static_cast<int>(text.size()) - 1; i >= 0; --i) {
            switch (text[i]) {
            // Example: "a[b]" becomes a<font color="blue">[b]</font>. The ']' at index 3 gets its
            // closing tag at 4 first, then the '[' gets its opening tag at 1; the brackets
            // themselves stay.
            case '[': insertColor(text, "<font color=\"blue\">", i); break;
            case ']': insertColor(text, "</font>", i + 1); break;
            case '{': insertColor(text, "<font color=\"red\">", i); break;
            case '}': insertColor(text, "</font>", i + 1); break;
            case '(': insertColor(text, "<font color=\"green\">", i); break;
            case ')': insertColor(text, "</font>", i + 1); break;
            // The '<' is overwritten with '&' and "lt;" is inserted after it, which gives "&lt;".
            // Because the scan runs backwards, the new characters are never scanned.
            case '<': text[i] = '&'; insertColor(text, "lt;", i + 1); break;
            case '>': text[i] = '&'; insertColor(text, "gt;", i + 1); break;
            default: break;
            }
        }
        lineFormat = "0+%06d#<b><font color=\"red\">%s</font>@%s</b>::%s<br>\n";
    } else if (mode == OLOM_ANSI) {
        for (int i = static_cast<int>(text.size()) - 1; i >= 0; --i) {
            switch (text[i]) {
            case '[': insertColor(text, "\33[33m", i); break;
            case ']': insertColor(text, "\33[0m", i + 1); break;
            case '{': insertColor(text, "\33[36m", i); break;
            case '}': insertColor(text, "\33[0m", i + 1); break;
            case '(': insertColor(text, "\33[37m", i); break;
            case ')': insertColor(text, "\33[0m", i + 1); break;
            default: break;
            }
        }
        // The trailing reset keeps a colour opened inside the message from leaking into the next
        // terminal line.
        lineFormat = "0+%06d#\33[1m%s\33[0m@\33[35m%s\33[0m::%s\33[0m\n";
    } else {
        lineFormat = "0+%06d#%s@%s::%s\n";
    }

    std::string label = level.getLabel();
    // A null buffer only measures the line. `n` excludes the terminator, hence the vector of n +
    // 1.
    int n = std::snprintf(nullptr, 0, lineFormat, elapsed, label.c_str(), component.c_str(), text.c_str());
    if (n < 0)
        return std::string();
    std::vector<char> line(static_cast<std::size_t>(n) + 1);
    std::snprintf(line.data(), line.size(), lineFormat, elapsed, label.c_str(), component.c_str(),
                  text.c_str());
    return std::string(line.data(), static_cast<std::size_t>(n));
}

void OxLogger::subscribe(Subscriber callback, LogLevel const& level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.insert(std::make_pair(callback, level));
}

void OxLogger::unsubscribe(Subscriber callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(callback);
}

void OxLogger::setOutputMode(OxLoggerOutputMode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the lock, so a change never lands halfway through a line being written.
    outputMode_ = mode;
}

void OxLogger::setVerboseLevel(LogLevel const& level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    verboseLevel_ = level;
}

LogLevel OxLogger::getVerboseLevel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, never a reference a concurrent setter could change.
    return verboseLevel_;
}

void OxLogger::setStream(std::ostream* stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The logger does not own the stream; the caller must keep it alive until it is replaced or
    // set to null.
    stream_ = stream;
}

} // namespace Kernel
} // namespace Orvex
