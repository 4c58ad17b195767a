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

bool currentErrorText(std::string& text) noexcept
{
    try {
        throw;
    } catch (OxError const& e) {
        text = e.what();
        return true;
    } catch (char* p) {
        text = p ? p : "";
        delete[] p;
        return true;
    } catch (char const* p) {
        text = p ? p : "";
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Orvex
