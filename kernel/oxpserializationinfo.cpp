/*
 * Implements the tag operations of the metadata map and the accessors of the data header. Tags
 * live as one ';'-joined text under the "tags" entry: each tag operation parses that text into a
 * set, edits the set and joins it again, so stored tags end up sorted with duplicates collapsed.
 * The header keeps everything in one ordered property map. Fixed keys go through operator[], which
 * creates an absent key with the empty text. The metadata and history records are rebuilt from
 * prefixed keys through getPropertiesPrefixed.
 */
#include "oxpserializationinfo.h"

#include <cstdio>

#include "oxphelper.h"

namespace Orvex {

using Kernel::OxHelper;

namespace {

// Key of the metadata entry that holds the joined tags.
char const kTagsKey[] = "tags";
// Header keys beginning with this text make up the metadata map; getMetadata strips it from each
// key.
char const kMetadataPrefix[] = "metadata:";

} // namespace

// ---------------------------------------------------------------------------------------------
// XalObjectMetadata

std::set<std::string> XalObjectMetadata::tags()
{
    // operator[] creates an empty "tags" entry when it is absent, so even containsTag can add that
    // entry to the map.
    std::string const& text = (*this)[kTagsKey];
    return OxHelper::listToSet(OxHelper::splitKeys(text.c_str(), ';'));
}

void XalObjectMetadata::addTag(std::string const& tag)
{
    // Going through the set collapses a duplicate: adding "b" to "a;b" stores "a;b" again.
    std::set<std::string> s = tags();
    s.insert(tag);
    (*this)[kTagsKey] = OxHelper::combineKeys(s, ';');
}

void XalObjectMetadata::removeTag(std::string const& tag)
{
    std::set<std::string> s = tags();
    s.erase(tag);
    (*this)[kTagsKey] = OxHelper::combineKeys(s, ';');
}

bool XalObjectMetadata::containsTag(std::string const& tag)
{
    return tags().count(tag) > 0;
}

void XalObjectMetadata::clearTags()
{
    (*this)[kTagsKey] = std::string();
}

// ---------------------------------------------------------------------------------------------
// XalDataHeader

XalDataHeader::~XalDataHeader() = default;

void XalDataHeader::setNeedsResaving(bool x)
{
    // Modified is set whatever x is, so isModified reports true even after
    // setNeedsResaving(false).
    needsResaving_ = x;
    modified_ = true;
}

// These return references into the map, so a write through them changes the stored property.
std::string& XalDataHeader::getObjectId() { return properties["object_id"]; }
std::string& XalDataHeader::getSourceId() { return properties["source_id"]; }
std::string& XalDataHeader::getTypeName() { return properties["type_name"]; }

void XalDataHeader::setObjectId(std::string const& id) { properties["object_id"] = id; }
void XalDataHeader::setSourceId(std::string const& id) { properties["source_id"] = id; }
void XalDataHeader::setTypeName(std::string const& name) { properties["type_name"] = name; }

DataRole XalDataHeader::getDataRole()
{
    // An absent key is created empty here; an empty or unrecognised text, like "dr_unknown"
    // itself, gives dr_unknown.
    std::string const& text = properties["data_type"];
    if (text == "dr_prod")
        return dr_prod;
    if (text == "dr_preview")
        return dr_preview;
    return dr_unknown;
}

void XalDataHeader::setDataRole(DataRole role)
{
    // Switching on the int lets an out-of-range role reach default and leave the property as it
    // was; static_cast<DataRole>(7) writes nothing.
    switch (static_cast<int>(role)) {
    case dr_prod:
        properties["data_type"] = "dr_prod";
        break;
    case dr_preview:
        properties["data_type"] = "dr_preview";
        break;
    case dr_unknown:
        properties["data_type"] = "dr_unknown";
        break;
    default:
        break;
    }
}

bool XalDataHeader::hasProperty(std::string const& key) const
{
    return properties.find(key) != properties.end();
}

std::list<std::string> XalDataHeader::getPropertiesPrefixed(std::string const& prefix) const
{
    std::list<std::string> result;
    // Keys with the prefix form one contiguous run in the ordered map, starting at lower_bound.
    for (auto it = properties.lower_bound(prefix); it != properties.end(); ++it) {
        // For example, with keys "history:a", "metadata:tags" and "value" and prefix "metadata:",
        // lower_bound lands on "metadata:tags", which yields "tags", and "value" ends the loop.
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        result.push_back(it->first.substr(prefix.size()));
    }
    return result;
}

XalObjectMetadata XalDataHeader::getMetadata() const
{
    XalObjectMetadata metadata;
    std::string const prefix = kMetadataPrefix;
    for (std::string const& k : getPropertiesPrefixed(prefix))
        metadata[k] = properties.at(prefix + k);
    return metadata;
}

OxpExecutionHistoryRecord XalDataHeader::getExecutionHistoryRecord() const
{
    OxpExecutionHistoryRecord record;
    record.type_name = getProperty<std::string>("history:type_name");
    record.algorithm_name = getProperty<std::string>("history:algorithm_name");
    record.algorithm_version = getProperty<std::string>("history:algorithm_version");
    record.execution_time = getProperty<long>("history:execution_time");
    std::string const parameters = "history:parameters:";
    for (std::string const& k : getPropertiesPrefixed(parameters))
        record.parameters[k] = properties.at(parameters + k);
    std::string const messages = kHistoryMessagesPrefix;
    for (std::string const& k : getPropertiesPrefixed(messages))
        record.messages[k] = properties.at(messages + k);
    return record;
}

void XalDataHeader::printDebug() const
{
    for (auto const& p : properties)
        std::printf("%s|%s]\n", p.first.c_str(), p.second.c_str());
}

} // namespace Orvex
