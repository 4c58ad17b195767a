#ifndef ORVEX_OXPSERIALIZATIONINFO_H
#define ORVEX_OXPSERIALIZATIONINFO_H

// The persisted description of one data object (XalDataHeader), the data roles, and the two plain
// records a data object carries and its header stores: the execution history of the run that made
// the object (OxpExecutionHistoryRecord) and its string metadata with tags (XalObjectMetadata).
//
// This header belongs to the interface that plug-ins compile against.

#include <limits>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "oxphelper.h"

namespace Orvex {

/// What a data object is for. Stored in a header's "data_type" property under the names
/// "dr_prod", "dr_preview" and "dr_unknown". The underlying type is fixed so that any integer
/// can be passed through (setters ignore values outside 0 to 2).
enum DataRole : int {
    dr_prod = 0,    ///< production data: results of a computation run on the project
    dr_preview = 1, ///< preview data: never written to disk when evicted from the cache
    dr_unknown = 2  ///< undetermined
};

/// The record of the algorithm run that produced a data object. Plain value type.
struct OxpExecutionHistoryRecord {
    std::string type_name;         ///< type name recorded for the produced object
    std::string algorithm_name;    ///< producing algorithm; empty for imported data
    std::string algorithm_version; ///< version text of that algorithm
    long execution_time = 0;       ///< processor time of the producing step, milliseconds
    std::map<std::string, std::string> parameters; ///< parameter name -> value the run used
    std::map<std::string, std::string> messages;   ///< further name -> text pairs of the run
    std::map<std::string, std::string> inputs;     ///< input data type -> id of the input object
};

/// Free string metadata of a data object: an ordinary ordered string map plus tag operations.
/// The entry "tags" holds the tags in ascending byte order joined with ';'. The entry is parsed
/// with empty pieces kept, so on an empty entry the first addTag("x") stores ";x" (the empty tag
/// sorts first); that leading ';' is part of the stored form. Every tag operation creates the
/// "tags" entry (empty) when it is absent.
class XalObjectMetadata : public std::map<std::string, std::string> {
public:
    /// The tags of the "tags" entry, split at every ';' with empty pieces kept: an empty entry
    /// gives a set holding only the empty string.
    std::set<std::string> tags();
    /// Adds one tag and stores the sorted set joined with ';'.
    void addTag(std::string const& tag);
    /// Removes one tag (nothing when absent) and stores the rest joined with ';'.
    void removeTag(std::string const& tag);
    /// True when tags() holds the tag (the empty tag included).
    bool containsTag(std::string const& tag);
    /// Sets the "tags" entry to the empty text.
    void clearTags();
};

/// Prefix of the header properties that name what an object was made from, one per input type:
/// "history:inputs:<type>" holds the input's object id.
inline constexpr char kHistoryInputsPrefix[] = "history:inputs:";
/// Prefix of the header properties that hold the messages of an object's history, one per key.
inline constexpr char kHistoryMessagesPrefix[] = "history:messages:";

/// A value that does not exist for its image (a ratio over nothing, such as the solidity of an
/// empty root mask) is stored as the text "nan" (OxHelper::isNoValueText), and its history's
/// message of this key tells why; the table and the export show an empty cell, with the reason.
inline constexpr char kNoValueMessage[] = "no_value";
/// The message of a result made from an image in which no root was found (its root mask is
/// empty), with the text to tell the user.
inline constexpr char kNoRootMessage[] = "no_root";

/// The persisted description of one data object: a flat property map and three change flags.
/// Fixed keys: "object_id", "source_id", "type_name", "data_type" (the role's name), "value"
/// (what the data type's serialize operation stored); prefixed keys "metadata:" and "history:".
/// No property write changes the flags; only setNeedsResaving does (it also sets modified).
class XalDataHeader {
public:
    /// Property key -> text. Storage drivers read and fill it directly.
    std::map<std::string, std::string> properties;

    XalDataHeader() = default;
    virtual ~XalDataHeader();

    bool isModified() const { return modified_; }
    void setModified(bool x) { modified_ = x; }
    bool isArchived() const { return archived_; }
    void setArchived(bool x) { archived_ = x; }
    bool needsResaving() const { return needsResaving_; }
    /// needs-resaving = x, and the header is marked modified whatever x is.
    void setNeedsResaving(bool x);

    /// References to the texts of "object_id", "source_id", "type_name"; the property is created
    /// with the empty text when absent.
    std::string& getObjectId();
    std::string& getSourceId();
    std::string& getTypeName();
    void setObjectId(std::string const& id);
    void setSourceId(std::string const& id);
    void setTypeName(std::string const& name);

    /// "dr_prod" -> dr_prod, "dr_preview" -> dr_preview, anything else -> dr_unknown. An absent
    /// "data_type" property is created with the empty text.
    DataRole getDataRole();
    /// Stores the role's name under "data_type"; values outside 0 to 2 change nothing.
    void setDataRole(DataRole role);

    /// True when the key exists (creates nothing).
    bool hasProperty(std::string const& key) const;

    /// The property read as T. An absent key gives T() (the empty text, 0). std::string gives the
    /// whole text; other types are read with an input string stream (leading blanks skipped, the
    /// longest prefix forming a T taken). A text that does not begin with a T gives T(). A
    /// floating-point value that does not exist (stored as "nan") reads as NaN, an infinite one
    /// (stored as "inf" or "-inf") as that infinity.
    template <typename T>
    T getProperty(std::string const& key) const
    {
        auto it = properties.find(key);
        if (it == properties.end())
            return T();
        if constexpr (std::is_floating_point_v<T>) {
            if (Kernel::OxHelper::isNoValueText(it->second))
                return std::numeric_limits<T>::quiet_NaN();
            double infinity = 0;
            if (Kernel::OxHelper::readInfinity(it->second, infinity))
                return static_cast<T>(infinity);
        }
        std::istringstream in(it->second);
        T value{};
        if (!(in >> value))
            return T();
        return value;
    }

    /// Stores the text of `value` under `key`, replacing any previous text. Texts and integers
    /// appear unchanged; a floating-point number is written with ten significant digits where
    /// they read back as that very number, with as many more as it takes otherwise
    /// (OxHelper::numberText): 1e12 gives "1e+12", 2.0 gives "2", 1000.0 / 3 gives
    /// "333.3333333333333".
    template <typename T>
    void setProperty(std::string const& key, T const& value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            using Number = std::conditional_t<std::is_same_v<T, float>, float, double>;
            properties[key] = Kernel::OxHelper::numberText(static_cast<Number>(value), 10);
        } else {
            std::ostringstream out;
            out << value;
            properties[key] = out.str();
        }
    }

    /// The keys that begin with `prefix`, in ascending order, with the prefix removed.
    std::list<std::string> getPropertiesPrefixed(std::string const& prefix) const;

    /// The "metadata:" properties as a metadata map (prefix removed).
    XalObjectMetadata getMetadata() const;

    /// The "history:" properties as a record. "history:inputs:" properties are not read: the
    /// record's inputs map is empty.
    OxpExecutionHistoryRecord getExecutionHistoryRecord() const;

    /// One line per property on standard output, in key order: key|text]
    void printDebug() const;

private:
    bool modified_ = false;
    bool archived_ = false;
    bool needsResaving_ = false;
};

template <>
inline std::string XalDataHeader::getProperty<std::string>(std::string const& key) const
{
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

} // namespace Orvex

#endif
