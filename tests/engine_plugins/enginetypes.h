/*
 * Wraps one heap-allocated double as a data object whose type name and birth tags are set at
 * construction, so one class can stand for many types in tests. serialize writes the value as text
 * and deserialize reads it back, and an empty text means no payload both ways.
 */
#ifndef XAL_TESTS_ENGINETYPES_H
#define XAL_TESTS_ENGINETYPES_H

// A scalar data type for the job engine's tests: a double payload under any type name, with
// optional birth tags. Used by the test plug-ins and by the tests themselves.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "oxpdatawrapper.h"

namespace enginetest {

class EngineScalar : public Orvex::OxDataWrapper<void> {
public:
    // Has no payload until deserialize supplies one, so value() returns NaN.
    explicit EngineScalar(std::string type, std::string tags = "")
        : type_(std::move(type)), tags_(std::move(tags)) {}
    EngineScalar(std::string type, double value, std::string tags = "")
        : Orvex::OxDataWrapper<void>(new double(value)), type_(std::move(type)), tags_(std::move(tags)) {}

    std::string getTypeName() override { return type_; }
    std::string birthTags() override { return tags_; }
    // Keeps the type name and tags but not the value.
    Orvex::OxDataWrapper<void>* newInstance() override { return new EngineScalar(type_, tags_); }

    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        if (getData() == nullptr) {
            value.clear();
            return;
        }
        char buf[64];
        // Seventeen significant digits let strtod recover the same double: 0.1 prints as
        // 0.10000000000000001 and reads back as 0.1.
        std::snprintf(buf, sizeof buf, "%.17g", *static_cast<double*>(getData()));
        value = buf;
    }

    void deserialize(std::string const& value, std::map<std::string, std::string> const&) override
    {
        // Empty text, which serialize writes for a missing payload, keeps the current payload
        // rather than storing 0.
        if (value.empty())
            return;
        ::operator delete(getData());
        setData(new double(std::strtod(value.c_str(), nullptr)));
    }

    double value() const { return getData() ? *static_cast<double*>(getData()) : NAN; }

private:
    std::string type_;
    std::string tags_;
};

inline double valueOf(Orvex::OxDataWrapper<void>* object)
{
    // Same rule as value(), for any wrapper; a null object also gives NaN.
    return object && object->getData() ? *static_cast<double*>(object->getData()) : NAN;
}

} // namespace enginetest

#endif
