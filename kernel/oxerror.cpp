/*
 * Formats kernel message texts printf-style into one 4096-byte buffer, prints them and throws them
 * as OxError, and recovers a text from whatever exception a catch (...) handler holds.
 */
#include "oxerror.h"

#include <cstdio>
#include <exception>
#include <iostream>

namespace Orvex {

std::string vformatText(char const* format, va_list args)
{
    char buffer[4096];
    int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (n < 0)
        return std::string();
    // vsnprintf returns the full length it wanted, so a 5000-character result keeps only the 4095
    // characters that fit before the terminator.
    return std::string(buffer, n < static_cast<int>(sizeof buffer) ? n : sizeof buffer - 1);
}

std::string formatText(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatText(format, args);
    va_end(args);
    return text;
}

void printAndThrow(std::string const& text)
{
    std::cout << text << std::endl;
    throw OxError(text);
}

bool currentErrorText(std::string& text, bool* isMessage) noexcept
{
    if (isMessage)
        *isMessage = false;
    try {
        try {
            // Rethrowing the in-flight exception lets the inner handlers take message types first;
            // everything else falls to the outer handlers, which leave isMessage false.
            throw;
        } catch (OxError const& e) {
            text = e.what();
        } catch (char* p) {
            text = p ? p : "";
            delete[] p;
        } catch (char const* p) {
            text = p ? p : "";
        }
        if (isMessage)
            *isMessage = true;
        return true;
    } catch (std::exception const& e) {
        try {
            text = e.what();
        } catch (...) {
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Orvex
