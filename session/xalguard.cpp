/*
 * Runs a unit of work so that any exception is caught, logged with its text under "gui" and turned
 * into a false return.
 */
#include "xalguard.h"

#include <string>

#include "oxerror.h"
#include "oxplogger.h"
#include "xalsession.h"

bool runGuarded(XalSession* session, const char* what, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (...) {
        std::string text = "unknown error";
        Orvex::currentErrorText(text);
        Orvex::Kernel::logTo(session ? session->getLogger() : nullptr, "gui", Orvex::LogLevel::LLERROR, "%s failed: %s",
                             what, text.c_str());
        return false;
    }
}
