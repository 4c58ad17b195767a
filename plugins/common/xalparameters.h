#ifndef XAL_PLUGINS_XALPARAMETERS_H
#define XAL_PLUGINS_XALPARAMETERS_H

// Reading an operator's parameters from its configuration section, with range checks. A value
// that is missing (or empty) gives the default; a value that is present but not a number, out of
// range or not one of the choices throws Orvex::OxError naming the operator and the parameter, so
// that a wrong setting stops the step instead of producing a wrong result. Every value read is
// recorded in the operator's required parameters (and so in the history of its outputs).

#include <initializer_list>
#include <string>

#include "oxpalgorithm.h"

namespace xal {
namespace plugins {

class ParameterReader {
public:
    /// Reads from `configuration`, section `section` (the operator's name), and records into
    /// `op`'s required parameters.
    ParameterReader(Orvex::XalOperator& op, Orvex::OxConfiguration const& configuration,
                    std::string const& section);

    int integer(std::string const& key, int defaultValue, int minimum, int maximum);
    double real(std::string const& key, double defaultValue, double minimum, double maximum);
    /// One of `choices` (compared without case); returns the choice as listed.
    std::string choice(std::string const& key, std::string const& defaultValue,
                       std::initializer_list<char const*> choices);

private:
    /// The stored text with surrounding white space removed; "" when missing.
    std::string text(std::string const& key) const;
    void record(std::string const& key, std::string const& value);

    Orvex::XalOperator& op_;
    Orvex::OxConfiguration const& configuration_;
    std::string section_;
};

} // namespace plugins
} // namespace xal

#endif
