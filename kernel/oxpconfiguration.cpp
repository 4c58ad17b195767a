/*
 * Stores settings as section to key to text in the one map sections_, turns that map into and out
 * of an XML file with pugixml, and serves typed values from it. read parses the file and passes
 * each property to setParameter, so it merges into what is already held; call clear first to
 * replace the content instead. write builds the same element shape back from the map and saves it
 * through an atomic file write. The string and bool getters are specialised here; other types go
 * through the header's stream-based templates, and all of them look values up through
 * getParameterString.
 */
#include "oxpconfiguration.h"

#include "oxerror.h"
#include "oxpfiles.h"
#include "oxphelper.h"
#include "oxplogger.h"

#include <pugixml.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Orvex {

using Kernel::OxHelper;
using Kernel::OxLogger;

namespace {

// The text goes through a "%s" format so that a percent sign in a path is printed as is and not
// read as a directive. A null logger drops the message.
void logTo(OxLogger* logger, char const* component, LogLevel const& level, std::string const& text)
{
    if (logger != nullptr)
        logger->log(component, level, "%s", text.c_str());
}

} // namespace

void OxConfiguration::logMsg(OxLogger* logger, LogLevel level, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    // The va_list is handed on whole, so va_start and va_end must bracket this call, in that
    // order.
    Kernel::vlogTo(logger, "configuration", level, format, args);
    va_end(args);
}

void OxConfiguration::clear()
{
    sections_.clear();
}

void OxConfiguration::read(std::string const& path, OxLogger* logger)
{
    pugi::xml_document doc;
    // Attribute values are kept as written: no whitespace conversion, no line-end folding.
    unsigned const options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_declaration |
                             pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
    pugi::xml_parse_result result = doc.load_file(path.c_str(), options);
    if (!result) {
        // A document that parses but holds no element (only a declaration or comments) is an
        // empty configuration; an empty, missing or malformed file is not.
        bool noElementOnly = result.status == pugi::status_no_document_element && doc.first_child();
        if (!noElementOnly)
            printAndThrow(formatText("Configuration (%s) could not be loaded.", path.c_str()));
        // A document without elements leaves the configuration as it was.
        return;
    }

    pugi::xml_node root = doc.document_element();
    if (!root)
        return;
    // A wrong root element only warns; its children are still read as sections.
    if (std::strcmp(root.name(), "configuration") != 0) {
        logTo(logger, "xml_config", LogLevel::LLWARNING,
              formatText("Configuration (%s) might be in wrong format (expected 'configuration' elemenet).",
                         path.c_str()));
    }

    for (pugi::xml_node element = root.first_child(); element; element = element.next_sibling()) {
        if (element.type() != pugi::node_element)
            continue;
        // An unknown element leaves sectionName empty, and its properties are then stored under
        // the empty section name.
        std::string sectionName;
        std::string_view name = element.name();
        if (name == "core") {
            sectionName = "core";
        } else if (name == "algorithm_manager_defaults") {
            sectionName = "algorithm_manager_defaults";
        } else if (name == "algorithm") {
            // pugixml gives an empty string for a missing attribute, so an algorithm element
            // without id also maps to the empty section. For example, <algorithm id="blur"> fills
            // section "blur".
            sectionName = element.attribute("id").value();
        } else {
            logTo(logger, "config", LogLevel::LLWARNING,
                  formatText("Unknown element (%s) in the configuration [%s]", element.name(), path.c_str()));
        }

        for (pugi::xml_node property = element.first_child(); property; property = property.next_sibling()) {
            if (property.type() != pugi::node_element)
                continue;
            if (std::strcmp(property.name(), "property") != 0) {
                logTo(logger, "xml_config", LogLevel::LLWARNING,
                      formatText("Configuration (%s) might be in wrong format (expected 'property' elemenet).",
                                 path.c_str()));
                continue;
            }
            char const* key = property.attribute("name").value();
            char const* value = property.attribute("value").value();
            // A missing attribute reads as "", so a property without a name or a value is skipped,
            // and an empty value can never come from a file.
            if (key[0] == '\0' || value[0] == '\0')
                continue;
            // Stream insertion of a C string stores the text unchanged. A repeated key overwrites
            // the earlier value, so the last one in the file wins.
            setParameter<char const*>(sectionName, key, value);
        }
    }
}

void OxConfiguration::write(std::string const& path, OxLogger* logger)
{
    logTo(logger, "xml_config", LogLevel::LLINFO, formatText("Saving configuration (%s)...", path.c_str()));
    // The folder that holds the file. A bare file name has no folder to make (the helper would
    // take the whole name for a folder and block the file).
    if (path.find('/') != std::string::npos)
        OxHelper::ensureFolderExists(path);

    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child("configuration");
    // sections_ is a sorted map, so sections come out in name order and properties in key order,
    // whatever order the file was read in.
    for (auto const& section : sections_) {
        pugi::xml_node element;
        if (section.first == "core") {
            element = root.append_child("core");
        } else {
            // Every section other than "core" is written as an algorithm element,
            // "algorithm_manager_defaults" included. read maps it back by its id to the same
            // section name, so the round trip keeps every name.
            element = root.append_child("algorithm");
            element.append_attribute("id") = section.first.c_str();
        }
        for (auto const& property : section.second) {
            pugi::xml_node p = element.append_child("property");
            p.append_attribute("name") = property.first.c_str();
            p.append_attribute("value") = property.second.c_str();
        }
    }

    std::string error;
    // The callback returns true without checking the save. Whether saved is true comes from
    // writeFileAtomically, and the error text it leaves is logged below.
    bool saved = Kernel::writeFileAtomically(path, [&doc](std::FILE* file) {
        pugi::xml_writer_file writer(file);
        // The file is written with four-space indentation in UTF-8, after the version="1.0"
        // declaration built above.
        doc.save(writer, "    ", pugi::format_indent, pugi::encoding_utf8);
        return true;
    }, error);
    if (saved) {
        logTo(logger, "xml_config", LogLevel::LLINFO, formatText("Configuration (%s) saved.", path.c_str()));
    } else {
        logTo(logger, "xml_config", LogLevel::LLERROR,
              formatText("Configuration (%s) could not be saved.", path.c_str()));
        logTo(logger, "xml_config", LogLevel::LLERROR, error);
    }
}

// The section and the key are looked up separately, so each missing case gets its own message. A
// silent miss returns "", which callers cannot tell apart from a stored empty value.
std::string OxConfiguration::getParameterString(std::string const& section, std::string const& key,
                                                bool silent) const
{
    auto s = sections_.find(section);
    if (s == sections_.end()) {
        if (silent)
            return std::string();
        printAndThrow(formatText("Configuration Exception: configuration section for algorithm [%s] not found!",
                                 section.c_str()));
    }
    auto k = s->second.find(key);
    if (k == s->second.end()) {
        if (silent)
            return std::string();
        printAndThrow(formatText("Configuration Exception: configuration parameter [%s] for algorithm [%s] not found!",
                                 key.c_str(), section.c_str()));
    }
    // The caller gets a copy, so later changes to the map do not reach it.
    return k->second;
}

template <>
std::string OxConfiguration::getParameter<std::string>(std::string const& section,
                                                       std::string const& key) const
{
    return getParameterString(section, key, false);
}

template <>
std::string OxConfiguration::getParameter<std::string>(std::string const& section, std::string const& key,
                                                       std::string const& defaultValue) const
{
    std::string value = getParameterString(section, key, true);
    // A missing entry and a stored empty value both give the default. For example, a value of ""
    // with default "x" returns "x".
    return value.empty() ? defaultValue : value;
}

template <>
bool OxConfiguration::getParameter<bool>(std::string const& section, std::string const& key) const
{
    std::string value = getParameterString(section, key, false);
    // The match is exact and case-sensitive: "True", "1" or "yes" fall through to the throw below.
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    // The message names the bad value but not the section or key it came from.
    printAndThrow(formatText("Bool parameter value [%s] is incorrect (should be 'true' or 'false')", value.c_str()));
}

template <>
bool OxConfiguration::getParameter<bool>(std::string const& section, std::string const& key,
                                         bool const& defaultValue) const
{
    std::string value = getParameterString(section, key, true);
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    // Any text other than exactly "true" or "false", missing included, gives the default. For
    // example, "yes" returns defaultValue.
    return defaultValue;
}

template <>
void OxConfiguration::setParameter<bool>(std::string const& section, std::string const& key, bool const& value)
{
    // The texts match the two the bool getters accept, so a stored flag always reads back.
    sections_[section][key] = value ? "true" : "false";
}

bool OxConfiguration::hasParameter(std::string const& section, std::string const& key) const
{
    auto s = sections_.find(section);
    // find is used instead of operator[], so the check stays const and inserts nothing.
    return s != sections_.end() && s->second.count(key) != 0;
}

void OxConfiguration::removeParameter(std::string const& section, std::string const& key)
{
    auto s = sections_.find(section);
    if (s != sections_.end())
        s->second.erase(key);
}

OxConfiguration::Section& OxConfiguration::getSection(std::string const& section)
{
    // operator[] inserts a missing section. A mistyped name therefore leaves an empty section,
    // which write then saves as an algorithm element without properties.
    return sections_[section];
}

void OxConfiguration::addSection(std::string const& section, Section const& content)
{
    // The whole content is replaced; keys of the old section that are not in content are dropped.
    sections_[section] = content;
}

void OxConfiguration::removeSection(std::string const& section)
{
    sections_.erase(section);
}

std::list<std::string> OxConfiguration::getPropertiesPrefixed(std::string const& section,
                                                              std::string const& prefix)
{
    std::list<std::string> keys;
    // operator[] here creates the section when it is missing, as the header states.
    Section& s = sections_[section];
    // In a sorted map, all keys that begin with prefix sit together, starting at
    // lower_bound(prefix), so the loop stops at the first key that does not match. For example,
    // with keys a, in1, in2, out and prefix "in", it collects in1 and in2 and stops at out. An
    // empty prefix returns every key.
    for (auto it = s.lower_bound(prefix); it != s.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        keys.push_back(it->first);
    }
    return keys;
}

bool OxConfiguration::empty() const
{
    return sections_.empty();
}

std::size_t OxConfiguration::size() const
{
    // This counts sections, not keys.
    return sections_.size();
}

void OxConfiguration::logAll(OxLogger* logger)
{
    if (logger == nullptr)
        return;
    for (auto const& section : sections_) {
        logger->log("", LogLevel::LLREPORT, "Begin of {%s}", section.first.c_str());
        for (auto const& property : section.second)
            logger->log("", LogLevel::LLREPORT, "[%s] = {%s}", property.first.c_str(), property.second.c_str());
        logger->log("", LogLevel::LLREPORT, "End of {%s}", section.first.c_str());
    }
}

} // namespace Orvex
