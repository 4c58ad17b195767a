/*
 * Reads one configuration section's parameters for an operator, each as an integer, real or
 * choice. A value is trimmed, checked against its type and range, and then recorded in the
 * operator's required parameters. The default is used and recorded when a key is empty, so the
 * record always holds the value the operator actually runs with. Invalid text throws
 * Orvex::OxError naming the key and the text.
 */
#include "xalparameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "oxerror.h"
#include "oxphelper.h"
#include "xaldatatypes.h"

namespace xal {
namespace plugins {

ParameterReader::ParameterReader(Orvex::XalOperator& op, Orvex::OxConfiguration const& configuration,
                                 std::string const& section)
    : op_(op), configuration_(configuration), section_(section)
{
}

std::string ParameterReader::text(std::string const& key) const
{
    return Orvex::Kernel::OxHelper::trimmed(configuration_.getParameterString(section_, key, true));
}

void ParameterReader::record(std::string const& key, std::string const& value)
{
    // A later read of the same key overwrites the recorded value.
    op_.getRequiredParameters()[key] = value;
}

int ParameterReader::integer(std::string const& key, int defaultValue, int minimum, int maximum)
{
    std::string t = text(key);
    long value = defaultValue;
    if (!t.empty()) {
        // Integers may come as "12" or, from a float editor, as "12.0".
        char* end = nullptr;
        errno = 0;
        double parsed = std::strtod(t.c_str(), &end);
        // "12.0" passes as 12, while "12.5" or "12abc" throws.
        if (end == nullptr || *end != '\0' || errno == ERANGE || parsed != std::floor(parsed))
            throw Orvex::OxError(Orvex::formatText("parameter %s (%s) is not an integer",
                                                   key.c_str(), t.c_str()));
        // The range is checked on the double before the cast to long, so a huge value throws
        // instead of overflowing.
        if (parsed < minimum || parsed > maximum)
            throw Orvex::OxError(Orvex::formatText("parameter %s (%s) is outside [%d, %d]", key.c_str(), t.c_str(), minimum, maximum));
        value = static_cast<long>(parsed);
    }
    // A default is recorded as given and is not checked against minimum and maximum.
    record(key, std::to_string(value));
    return static_cast<int>(value);
}

double ParameterReader::real(std::string const& key, double defaultValue, double minimum, double maximum)
{
    std::string t = text(key);
    double value = defaultValue;
    if (!t.empty()) {
        // readNumber decides the accepted number syntax; the range check applies only to a value
        // found in the configuration.
        if (!Orvex::Kernel::OxHelper::readNumber(t, value))
            throw Orvex::OxError(Orvex::formatText("parameter %s (%s) is not a number", key.c_str(), t.c_str()));
        if (value < minimum || value > maximum)
            throw Orvex::OxError(Orvex::formatText("parameter %s (%s) is outside [%g, %g]", key.c_str(), t.c_str(), minimum, maximum));
    }
    // Ten digits as the table shows numbers, more where ten would not read back as the value.
    record(key, Orvex::Kernel::OxHelper::numberText(value, 10));
    return value;
}

std::string ParameterReader::choice(std::string const& key, std::string const& defaultValue,
                                    std::initializer_list<char const*> choices)
{
    std::string t = text(key);
    std::string value = defaultValue;
    if (!t.empty()) {
        bool found = false;
        for (char const* c : choices) {
            // Matching ignores case, and the choice's own spelling is what gets returned and
            // recorded: "FAST" given for the choice "fast" yields "fast".
            if (Orvex::Kernel::OxHelper::sameWithoutCase(t, c)) {
                value = c;
                found = true;
                break;
            }
        }
        // An empty text never reaches this check, so the default need not be among the choices.
        if (!found)
            throw Orvex::OxError(Orvex::formatText("parameter %s (%s) is not one of the choices",
                                                   key.c_str(), t.c_str()));
    }
    record(key, value);
    return value;
}

} // namespace plugins
} // namespace xal
