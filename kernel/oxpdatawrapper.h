#ifndef ORVEX_OXPDATAWRAPPER_H
#define ORVEX_OXPDATAWRAPPER_H

// OxDataWrapper<void>: the base of every data object that the kernel and the algorithm plug-ins
// exchange (imported images, derived images, measurements, scalars).
//
// Writing a data type in a plug-in
// --------------------------------
// Derive one class per data type from Orvex::OxDataWrapper<void> and implement the four pure
// virtual operations: getTypeName, newInstance, serialize and deserialize. Override birthTags,
// supportedFileExt and getMemorySize where the defaults do not fit. The kernel handles every
// object through this base, shares it through std::shared_ptr<OxDataWrapper<void>> and deletes it
// through the virtual destructor.
//
// The payload. The base holds one untyped pointer (getData/setData). setData only replaces the
// pointer: it never releases the previous payload. When the object is destroyed and the pointer
// is still non-null, the base releases the block with the untyped global `operator delete`: no
// destructor of the payload type runs. Only a payload that is trivially destructible and was
// allocated with scalar `new` (not `new[]`, not `malloc`) may be left to the base. Any other
// payload (a cv::Mat, a structure owning further memory, an array) must be released by the data
// type's own destructor, which then sets the pointer to null with setData(nullptr); the derived
// destructor runs before the base destructor. Example for an image type:
//
//     ~MyImage() override { delete static_cast<cv::Mat*>(getData()); setData(nullptr); }
//
// Objects are not copyable (a copy would release the same payload twice): make a new one with
// newInstance and fill it.
//
// Identity. Every object gets a fresh id at construction (prefix "auto" when built with a payload,
// "auto2" when built empty); the kernel replaces it where it matters. The source id names the
// object it derives from; for an image family that is the path of the raw image.

#include <map>
#include <memory>
#include <string>

#include "loglevel.h"
#include "oxpserializationinfo.h"

namespace Orvex {

namespace Kernel {
class OxLogger;
}

template <typename T>
class OxDataWrapper;

/// The one instance of the data object template.
template <>
class OxDataWrapper<void> {
public:
    /// Wraps `data` (owned, see the payload rules above). Object id with the prefix "auto".
    explicit OxDataWrapper(void* data);
    /// No payload. Object id with the prefix "auto2".
    OxDataWrapper();

    OxDataWrapper(OxDataWrapper const&) = delete;
    OxDataWrapper& operator=(OxDataWrapper const&) = delete;

    // ---- Virtual operations (this order is part of the plug-in interface) ----

    /// Releases a remaining payload with the untyped global operator delete (see above).
    virtual ~OxDataWrapper();

    /// Tag text that every object produced as this type receives (several tags separated by
    /// ';'). Image import stores it as the new object's tags. Default: the empty text.
    virtual std::string birthTags();

    /// ';'-separated list of file extensions (without the dot, e.g. "jpg;png") that import as
    /// this type. Default: the empty text (the type imports nothing).
    virtual std::string supportedFileExt();

    /// The data type name, e.g. "rawimage". It is the header's "type_name", the data factory's
    /// registry key and the component name of logMsg. Must be constant for a type.
    virtual std::string getTypeName() = 0;

    /// A new, empty object of the same concrete type, allocated with new; the caller owns it.
    virtual OxDataWrapper<void>* newInstance() = 0;

    /// Writes the payload and stores in `value` what deserialize needs to load it again: a data
    /// file name (generateDataFileName gives a unique one; a bare name is relative to the working
    /// directory, which the kernel makes the project folder before it calls this), or the value
    /// itself as text for scalar types. `value` is the header's "value" property itself: it holds
    /// the previously stored text on entry and whatever the operation leaves in it is stored.
    /// `options` is the "core" configuration section (e.g. "serialize_image_format",
    /// "serialize_to"). Exceptions pass to the caller.
    virtual void serialize(std::string& value, std::map<std::string, std::string> const& options) = 0;

    /// Loads the payload from what serialize stored in `value`; `options` as for serialize.
    /// Exceptions pass to the caller (the object is then not loaded).
    virtual void deserialize(std::string const& value,
                             std::map<std::string, std::string> const& options) = 0;

    /// Memory footprint in bytes as the project cache counts it. Default 272 (the bare object).
    /// Types with a payload of any size override it to include the payload: objects larger than
    /// 10000 bytes are written to disk only when the cache evicts them.
    virtual long getMemorySize();

    // ---- Non-virtual operations ----

    void* getData() const { return data_; }
    /// Replaces the payload pointer; the previous payload is NOT released.
    void setData(void* data) { data_ = data; }

    std::string& getObjectId() { return objectId_; }
    /// Stores the id. An empty id prints and throws OxError "Incorrect object id (empty)"; the
    /// previous id remains.
    void setObjectId(std::string const& id);

    std::string& getSourceId() { return sourceId_; }
    /// Stores the id. An empty id prints and throws OxError "Incorrect source id (empty)".
    void setSourceId(std::string const& id);

    DataRole getDataRole() const { return role_; }
    void setDataRole(DataRole role) { role_ = role; }

    /// The logger used by logMsg (not owned). The kernel sets it before a plug-in sees the object.
    void setLogger(Kernel::OxLogger* logger) { logger_ = logger; }

    OxpExecutionHistoryRecord& getHistory() { return history_; }
    void setHistory(OxpExecutionHistoryRecord history) { history_ = std::move(history); }
    void setExecutionTime(long milliseconds) { history_.execution_time = milliseconds; }

    XalObjectMetadata& getMetadata() { return metadata_; }
    /// Copies every entry of `metadata` except its tags: the object's "tags" entry ends empty.
    void setMetadata(XalObjectMetadata const& metadata);

    /// True when `other` is non-null. The data factory asks whether two types are compatible
    /// through it.
    bool isCompliant(OxDataWrapper<void>* other);

    /// Same length as `name`: 'A'-'Z' lowered, 'a'-'z', '0'-'9' and '-' kept, every other byte
    /// (multi-byte characters byte by byte) becomes '_'. The flag has no effect.
    static std::string normalizeName(std::string const& name, bool flag = false);

    /// File name of the source id, then "_", then the object id: a unique data file name. Throws
    /// OxError when the object id cannot be part of a file name (OxHelper::isValidObjectId).
    std::string generateDataFileName();

    /// printf-style formatting into a new char[4096] (cut at 4095 characters); the caller owns
    /// it and releases it with delete[].
    char* formatMsg(char const* fmt, ...) __attribute__((format(printf, 2, 3)));

    /// printf-style message to the logger, under the component getTypeName(). Cut at 4095
    /// characters. Does nothing while no logger is set.
    void logMsg(LogLevel level, std::string fmt, ...);

    /// Fills the header from the object: with deferOnly the header is only marked for resaving
    /// (serialize is not called, no "value" is created); otherwise serialize writes the "value"
    /// property. Then "object_id", "source_id", "type_name", "data_type"; the "history:" keys
    /// when the history names an algorithm; and "metadata:"+key for every metadata entry. No
    /// property is ever removed. Exceptions of serialize pass (the header keeps what was written
    /// before).
    void writeSerializationInfo(std::shared_ptr<XalDataHeader> header,
                                std::map<std::string, std::string> const& options, bool deferOnly);

    /// Fills the object from the header: marks the header for resaving when a folder separator
    /// in "value" stands before the source's file name (or "value" holds a separator but not the
    /// name), calls deserialize with "value", then takes the ids and role, the history (without
    /// inputs) and the "metadata:" entries. Exceptions pass: those of deserialize, and OxError
    /// "Incorrect object id (empty)" / "Incorrect source id (empty)" when the header lacks an id.
    void readSerializationInfo(std::shared_ptr<XalDataHeader> header,
                               std::map<std::string, std::string> const& options);

private:
    void* data_ = nullptr;
    Kernel::OxLogger* logger_ = nullptr;
    std::string sourceId_;
    std::string objectId_;
    OxpExecutionHistoryRecord history_;
    XalObjectMetadata metadata_;
    DataRole role_ = dr_unknown;
};

} // namespace Orvex

#endif
