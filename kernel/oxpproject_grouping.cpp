// Scope strings (which families a computation or an export covers) and the grouping of a
// project's live data by criteria.

#include "oxpproject.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "oxerror.h"
#include "oxphelper.h"

namespace Orvex {
namespace Kernel {

namespace {

// Characters that split a scope string into its key and value pieces, so "data=x" and "data@x"
// both give the pieces "data" and "x".
bool isScopeSeparator(char c)
{
    return c == '@' || c == '=' || c == ';';
}

// Characters that escapeScopeId prefixes with '\'; ',' is included because it separates the ids of
// a family list, although it is not a top-level separator.
bool isEscaped(char c)
{
    return c == '\\' || c == ',' || c == '@' || c == '=' || c == ';';
}

/// Cuts `text` at every character for which `separates` is true, keeping empty pieces; a '\' and
/// the character after it stay together (and stay escaped) in their piece.
template <typename Sep>
std::vector<std::string> splitEscaped(std::string const& text, Sep separates)
{
    // Starts with one empty piece, so empty text gives one empty piece and a leading separator
    // gives an empty first piece.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '\' that is the last character has nothing to pair with, so it falls through and is
        // kept as an ordinary character.
        if (c == '\\' && i + 1 < text.size()) {
            pieces.back() += c;
            pieces.back() += text[++i];
        } else if (separates(c)) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

} // namespace

// ---- scope strings -------------------------------------------------------------------------------

std::string OxProject::escapeScopeId(std::string const& id)
{
    // For example "a,b" becomes "a\,b", so the comma is not later taken as a list separator.
    std::string out;
    out.reserve(id.size());
    for (char c : id) {
        if (isEscaped(c))
            out += '\\';
        out += c;
    }
    return out;
}

// Drops a '\' only when an escapable character follows it, so "a\,b" gives "a,b" while "a\xb" is
// kept unchanged.
std::string OxProject::unescapeScopeId(std::string const& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && isEscaped(text[i + 1])) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string OxProject::makeScopeAll()
{
    return "query=all";
}

// An empty list gives "family=", which getFamilyIdsInScope reads back as one empty family id, not
// as no families.
std::string OxProject::makeScopeFamilies(std::list<std::string> const& familyIds)
{
    std::string scope = "family=";
    bool first = true;
    for (auto const& id : familyIds) {
        if (!first)
            scope += ',';
        first = false;
        scope += escapeScopeId(id);
    }
    return scope;
}

std::string OxProject::makeScopeData(std::string const& dataId)
{
    return "data=" + escapeScopeId(dataId);
}

std::list<std::string> OxProject::getFamilyIdsInScope(std::string const& scope)
{
    // splitEscaped always returns at least one piece, so pieces[0] exists; only pieces[1] is read,
    // and anything after a further separator is ignored.
    std::vector<std::string> pieces = splitEscaped(scope, isScopeSeparator);
    std::string const key = unescapeScopeId(pieces[0]);
    std::list<std::string> result;
    if (key == "data") {
        if (pieces.size() < 2)
            printAndThrow("scope string is invalid: data");
        std::string const id = unescapeScopeId(pieces[1]);
        std::string family;
        bool known = false;
        {
            // The lock covers only the lookup; the error for an unknown id is thrown after the
            // lock has been released.
            ProjectLock lock(*this, false);
            auto it = headers.find(id);
            // A header with no properties is treated the same as a missing one.
            if (it != headers.end() && it->second && !it->second->properties.empty()) {
                known = true;
                family = it->second->getProperty<std::string>("source_id");
            }
        }
        if (!known)
            printAndThrow(formatText("No such data %s", id.c_str()));
        result.push_back(family);
    } else if (key == "family") {
        if (pieces.size() < 2)
            printAndThrow("scope string is invalid: family");
        for (auto const& piece : splitEscaped(pieces[1], [](char c) { return c == ','; }))
            result.push_back(unescapeScopeId(piece));
    } else if (key == "query") {
        if (pieces.size() < 2)
            printAndThrow("scope string is invalid: query");
        // A query value other than "all" yields an empty list rather than an error.
        if (unescapeScopeId(pieces[1]) == "all")
            result = getSourceIds();
    } else {
        printAndThrow("scope string is invalid: something strange");
    }
    return result;
}

// ---- grouping ------------------------------------------------------------------------------------

namespace {

/// The datum's value of a grouping criterion ("none" groups nothing).
std::string criterionValue(XalDataHeader const& header, std::string const& criterion)
{
    // The special criteria are built from several properties: "metadata:ind" joins species and
    // ind_id with ':', giving "x:7", while "metadata:date" concatenates year, month and day with
    // no separator.
    if (criterion == "none")
        return std::string();
    if (criterion == "metadata:ind")
        return header.getProperty<std::string>("metadata:species") + ":"
            + header.getProperty<std::string>("metadata:ind_id");
    if (criterion == "metadata:date")
        return header.getProperty<std::string>("metadata:year")
            + header.getProperty<std::string>("metadata:month")
            + header.getProperty<std::string>("metadata:day");
    return header.getProperty<std::string>(criterion);
}

} // namespace

// An unknown or null datum yields an empty value, which is the same result as the "none"
// criterion.
std::string OxProject::getDataCriteriaValue(std::string const& id, std::string const& criterion)
{
    if (criterion == "none")
        return std::string();
    ProjectLock lock(*this, false);
    auto it = headers.find(id);
    if (it == headers.end() || !it->second)
        return std::string();
    return criterionValue(*it->second, criterion);
}

namespace {

/// The datum's property under `key`, read in place (empty when absent).
std::string const& propertyOf(XalDataHeader const& header, std::string const& key)
{
    // Static, so the reference returned for an absent key stays valid after the function returns.
    static std::string const none;
    auto it = header.properties.find(key);
    return it == header.properties.end() ? none : it->second;
}

} // namespace

// Each criterion pair is (name, filter); an empty list returns no groups at all rather than one
// group holding every datum.
XalDataGrouping OxProject::groupData(std::list<std::pair<std::string, std::string>> criteria)
{
    XalDataGrouping current;
    if (criteria.empty())
        return current;
    static std::string const dataType("data_type");
    static std::string const sourceId("source_id");
    // One hold of the lock for the whole grouping, the properties read in place.
    struct Member {
        // Points into the headers map; this is valid only because the lock is held until groupData
        // returns.
        std::string const* id;
        XalDataHeader const* header;
    };
    struct Group {
        std::string name;
        std::vector<Member> members;
    };
    ProjectLock lock(*this, false);
    // Starts from one unnamed group holding all live data, and each criterion in turn splits every
    // current group by its value.
    std::vector<Group> groups(1);
    groups[0].members.reserve(headers.size());
    for (auto const& entry : headers) {
        // As getDataIds: live, and not a preview.
        if (entry.second && !entry.second->isArchived() && propertyOf(*entry.second, dataType) != "dr_preview")
            groups[0].members.push_back(Member{&entry.first, entry.second.get()});
    }
    for (auto const& criterion : criteria) {
        std::string const& name = criterion.first;
        std::string const& filter = criterion.second;
        // Plain criteria are read in place through propertyOf; the three special names must be
        // computed by criterionValue.
        bool const plain = name != "none" && name != "metadata:ind" && name != "metadata:date";
        std::vector<Group> next;
        for (Group const& parent : groups) {
            std::map<std::string, std::vector<Member>> byValue;
            for (Member const& member : parent.members) {
                // `made` owns the computed value so that the `value` reference below stays valid
                // for non-plain criteria.
                std::string const made = plain ? std::string() : criterionValue(*member.header, name);
                std::string const& value = plain ? propertyOf(*member.header, name) : made;
                // A non-empty filter keeps only members whose value equals it; the others are
                // dropped from the result, and a parent left with no matching members produces no
                // subgroups.
                if (!filter.empty() && filter != value)
                    continue;
                byValue[value].push_back(member);
            }
            // std::map iterates in value order, so subgroups come out sorted by value, and only
            // values that have at least one member create a group.
            for (auto& entry : byValue) {
                // type_name values are left out of the name: a parent "A" with value "B" gives
                // "A:B", an unnamed parent gives "B", and an empty part keeps the parent's name.
                std::string const part = name == "type_name" ? std::string() : entry.first;
                Group group;
                group.name = part;
                if (!parent.name.empty())
                    group.name = part.empty() ? parent.name : parent.name + ":" + part;
                group.members = std::move(entry.second);
                next.push_back(std::move(group));
            }
        }
        groups.swap(next);
    }
    // Within a group: by family, then id.
    for (Group const& group : groups) {
        // Sorts pointers to the family and id strings, so the strings are not copied while
        // sorting.
        std::vector<std::pair<std::string const*, std::string const*>> ordered;
        ordered.reserve(group.members.size());
        for (Member const& member : group.members)
            ordered.emplace_back(&propertyOf(*member.header, sourceId), member.id);
        // Orders by source_id, then by id, so ("f1","d2") sorts before ("f2","d1").
        std::sort(ordered.begin(), ordered.end(), [](auto const& a, auto const& b) {
            int const byFamily = a.first->compare(*b.first);
            return byFamily != 0 ? byFamily < 0 : *a.second < *b.second;
        });
        XalDataGroup made;
        for (auto const& member : ordered)
            made.ids.push_back(*member.second);
        made.setGroupName(group.name);
        current.push_back(std::move(made));
    }
    return current;
}

namespace {

// Orders entries by type, then family, then id, each compared lexicographically.
void sortEntries(std::vector<OxProject::DataEntry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](OxProject::DataEntry const& a, OxProject::DataEntry const& b) {
        return std::tie(a.type, a.family, a.id) < std::tie(b.type, b.family, b.id);
    });
}

} // namespace

// Reads headers without locking, so every caller must already hold the project mutex; a null
// `wanted` takes every datum.
std::vector<OxProject::DataEntry> OxProject::dataEntriesLocked(std::set<std::string> const* wanted)
{
    std::vector<DataEntry> entries;
    // As getDataIds: live, and not a preview.
    auto const take = [&entries](std::string const& id, XalDataHeader const& header) {
        if (header.isArchived() || header.getProperty<std::string>("data_type") == "dr_preview")
            return;
        std::string value = header.getProperty<std::string>("value");
        // A reason is looked up only when the value is a no-value text, under the key formed from
        // kHistoryMessagesPrefix followed by kNoValueMessage.
        std::string reason = OxHelper::isNoValueText(value)
                                 ? header.getProperty<std::string>(std::string(kHistoryMessagesPrefix) + kNoValueMessage)
                                 : std::string();
        entries.push_back(DataEntry{header.getProperty<std::string>("type_name"),
                                    header.getProperty<std::string>("source_id"), id, std::move(value),
                                    header.getProperty<std::string>("metadata:tags"), std::move(reason)});
    };
    if (wanted == nullptr) {
        entries.reserve(headers.size());
        for (auto const& entry : headers)
            if (entry.second)
                take(entry.first, *entry.second);
        return entries;
    }
    // Walks the familyIds index; a requested family that has no index entry contributes nothing.
    for (auto const& family : *wanted) {
        auto members = familyIds.find(family);
        if (members == familyIds.end())
            continue;
        for (auto const& id : members->second) {
            auto it = headers.find(id);
            // A datum filed in another family than its own is that family's.
            if (it != headers.end() && it->second && it->second->getProperty<std::string>("source_id") == family)
                take(id, *it->second);
        }
    }
    return entries;
}

// Sorting runs after the lock is released, so other threads are not blocked while the entries are
// ordered.
std::vector<OxProject::DataEntry> OxProject::getDataEntries(std::set<std::string> const* families)
{
    std::vector<DataEntry> entries;
    {
        ProjectLock lock(*this, false);
        entries = dataEntriesLocked(families);
    }
    sortEntries(entries);
    return entries;
}

// Does not block: if the mutex is busy it returns false and leaves `entries` untouched.
bool OxProject::tryGetDataEntries(std::set<std::string> const& families, std::vector<DataEntry>& entries)
{
    assert(!holdsProjectMutex() && "the project mutex is not recursive");
    if (!projectMutex.try_lock())
        return false;
    // The owner id is set while the mutex is held and is cleared before every unlock, on both the
    // normal path and the exception path.
    projectMutexOwner.store(std::this_thread::get_id());
    std::vector<DataEntry> found;
    // If collecting the entries throws, the mutex is unlocked before the exception is rethrown, so
    // it is never left held.
    try {
        found = dataEntriesLocked(&families);
    } catch (...) {
        projectMutexOwner.store(std::thread::id());
        projectMutex.unlock();
        throw;
    }
    projectMutexOwner.store(std::thread::id());
    projectMutex.unlock();
    sortEntries(found);
    // `entries` is replaced only on success; its previous contents end up in `found` and are
    // discarded.
    entries.swap(found);
    return true;
}

// A null grouping gives an empty result; otherwise an id is kept when any of its property values
// contains `text`, and groups left with no ids are dropped.
XalDataGrouping OxProject::filterGrouping(XalDataGrouping* grouping, std::string const& text)
{
    XalDataGrouping result;
    if (grouping == nullptr)
        return result;
    for (auto const& group : *grouping) {
        XalDataGroup kept;
        kept.setGroupName(group.getGroupName());
        {
            // The lock is taken again for each group, so data can change between one group and the
            // next.
            ProjectLock lock(*this, false);
            for (auto const& id : group.ids) {
                auto it = headers.find(id);
                if (it == headers.end() || !it->second)
                    continue;
                for (auto const& property : it->second->properties) {
                    // find("") returns 0, so an empty text keeps every id that has at least one
                    // property.
                    if (property.second.find(text) != std::string::npos) {
                        kept.ids.push_back(id);
                        break;
                    }
                }
            }
        }
        if (!kept.ids.empty())
            result.push_back(kept);
    }
    return result;
}

} // namespace Kernel
} // namespace Orvex
