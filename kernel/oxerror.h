#ifndef ORVEX_OXERROR_H
#define ORVEX_OXERROR_H

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace Orvex {

/// The one exception type the kernel throws. It carries the message text that callers show or
/// log (the same text the kernel prints to standard output before throwing, where it does).
class OxError : public std::runtime_error {
public:
    explicit OxError(std::string const& text) : std::runtime_error(text) {}
};

/// printf-style formatting into a std::string, cut at 4095 characters like every kernel message.
std::string formatText(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatText(char const* format, va_list args);

/// Prints `text` and a line end to standard output, then throws it as an OxError.
[[noreturn]] void printAndThrow(std::string const& text);

/// For use inside a catch (...) handler. When the exception in flight carries a message text
/// (an OxError, or a char* / const char* thrown by a plug-in), stores it in `text` and returns
/// true; a char* made by OxHelper::formatMsg is released here (array delete). Any other
/// std::exception (cv::Exception, std::bad_alloc, ...) stores its what() and returns true as well.
/// Anything else returns false and leaves `text` alone. `isMessage`, when given, tells a thrown
/// message (true) from a std::exception or anything else (false): catch sites that handle a
/// plug-in's message and a crash differently use it. Never throws.
bool currentErrorText(std::string& text, bool* isMessage = nullptr) noexcept;

} // namespace Orvex

#endif
