#ifndef ORVEX_OXPCONFIGURATION_H
#define ORVEX_OXPCONFIGURATION_H

#include "loglevel.h"
#include "oxphelper.h"

#include <cstddef>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

namespace Orvex {

namespace Kernel {
class OxLogger;
}

/// The kernel's settings container: section -> key -> text value, with typed getters and
/// setters, an XML file form and logging of its content. A value type: copying copies all.
class OxConfiguration {
public:
    typedef std::map<std::string, std::string> Section;
    typedef std::map<std::string, Section> SectionMap;

    OxConfiguration() = default;
    OxConfiguration(OxConfiguration const&) = default;
    OxConfiguration& operator=(OxConfiguration const&) = default;

    /// Logs the filled format under component "configuration" (nothing when logger is null).
    virtual void logMsg(Kernel::OxLogger* logger, LogLevel level, char const* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual ~OxConfiguration() = default;
    /// Removes every section.
    virtual void clear();
    /// Merges the XML file at `path` into this configuration. Throws OxError
    /// "Configuration (%s) could not be loaded." (printed first) when it cannot be loaded.
    virtual void read(std::string const& path, Kernel::OxLogger* logger);
    /// Writes the whole configuration as an XML file at `path` (through a temporary file in the
    /// same folder renamed over it). A failure is logged at LLERROR, never thrown.
    virtual void write(std::string const& path, Kernel::OxLogger* logger);

    /// The stored value. A missing section or key gives "" when `silent`, otherwise prints and
    /// throws OxError with the Configuration Exception text. Never creates anything.
    std::string getParameterString(std::string const& section, std::string const& key,
                                   bool silent = false) const;

    /// Typed value; a missing section or key throws (see getParameterString).
    template <typename T>
    T getParameter(std::string const& section, std::string const& key) const;
    /// Typed value, or `defaultValue` when missing (or unusable: see the getters for strings and booleans below).
    template <typename T>
    T getParameter(std::string const& section, std::string const& key, T const& defaultValue) const;
    /// Stores the value as text (stream insertion; bool as "true"/"false"; a double or float with
    /// as many digits as it takes to read back as the same number, OxHelper::numberText), creating
    /// the section and key when missing.
    template <typename T>
    void setParameter(std::string const& section, std::string const& key, T const& value);

    /// True when the section exists and holds the key; creates nothing.
    bool hasParameter(std::string const& section, std::string const& key) const;
    /// Erases the key when present; the section stays, even when empty.
    void removeParameter(std::string const& section, std::string const& key);
    /// The section's table; created empty when missing.
    Section& getSection(std::string const& section);
    /// The section's content becomes a copy of `content` (created when missing).
    void addSection(std::string const& section, Section const& content);
    /// Erases the section; a missing section is no error.
    void removeSection(std::string const& section);
    /// The keys of the section that begin with `prefix`, whole, in key order; creates the
    /// section when missing.
    std::list<std::string> getPropertiesPrefixed(std::string const& section, std::string const& prefix);
    /// True when there is no section.
    bool empty() const;
    /// The number of sections.
    std::size_t size() const;
    /// Logs every section and key at LLREPORT under the empty component name.
    void logAll(Kernel::OxLogger* logger);

    /// Read-only view of every section.
    SectionMap const& getSections() const { return sections_; }

private:
    /// The infinity a floating-point T's text stands for (setParameter writes one as "inf" or
    /// "-inf", which a stream does not read); `otherwise` for any other text or type.
    template <typename T>
    static T readInfinity(std::string const& text, T const& otherwise)
    {
        if constexpr (std::is_floating_point_v<T>) {
            double infinity = 0;
            if (Kernel::OxHelper::readInfinity(text, infinity))
                return static_cast<T>(infinity);
        }
        return otherwise;
    }

    SectionMap sections_;
};

// ---- typed access ----------------------------------------------------------------------------

template <typename T>
T OxConfiguration::getParameter(std::string const& section, std::string const& key) const
{
    std::string const text = getParameterString(section, key, false);
    std::istringstream in(text);
    T value{};
    if (!(in >> value))
        return readInfinity(text, T{});
    return value;
}

template <typename T>
T OxConfiguration::getParameter(std::string const& section, std::string const& key,
                                T const& defaultValue) const
{
    std::string text = getParameterString(section, key, true);
    if (text.empty())
        return defaultValue;
    std::istringstream in(text);
    T value{};
    if (!(in >> value))
        return readInfinity(text, defaultValue);
    return value;
}

template <typename T>
void OxConfiguration::setParameter(std::string const& section, std::string const& key, T const& value)
{
    // A number reads back as the same number (a stream's six digits would round it).
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        sections_[section][key] = Kernel::OxHelper::numberText(value);
    } else {
        std::ostringstream out;
        out << value;
        sections_[section][key] = out.str();
    }
}

// std::string: the whole value (the form with a default gives the default for an empty value).
template <>
std::string OxConfiguration::getParameter<std::string>(std::string const& section,
                                                       std::string const& key) const;
template <>
std::string OxConfiguration::getParameter<std::string>(std::string const& section, std::string const& key,
                                                       std::string const& defaultValue) const;
// bool: exactly "true" or "false"; other text throws (printed first) or gives the default.
template <>
bool OxConfiguration::getParameter<bool>(std::string const& section, std::string const& key) const;
template <>
bool OxConfiguration::getParameter<bool>(std::string const& section, std::string const& key,
                                         bool const& defaultValue) const;
template <>
void OxConfiguration::setParameter<bool>(std::string const& section, std::string const& key,
                                         bool const& value);

} // namespace Orvex

#endif
