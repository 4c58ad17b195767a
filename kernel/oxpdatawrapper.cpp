/*
 * Base of every kernel data object. It holds an untyped payload pointer, the object and source
 * ids, a data role, an execution history and metadata, and copies them to and from an
 * `XalDataHeader`. `writeSerializationInfo` lets the derived type's `serialize` write the header's
 * "value", then adds the ids, type name, role, history and metadata. `readSerializationInfo` marks
 * the header for resaving if needed, calls `deserialize`, then restores the ids, role, history and
 * metadata. The payload itself is never read here; only the derived `serialize`/`deserialize`
 * touch it.
 */
#include "oxpdatawrapper.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "oxerror.h"
#include "oxphelper.h"
#include "oxplogger.h"

namespace Orvex {

using Kernel::OxHelper;

namespace {

void requireHeader(std::shared_ptr<XalDataHeader> const& header)
{
    // Every header-taking method calls this first, so a null header gives an `OxError` instead of
    // a null dereference.
    if (!header)
        throw OxError("No data header");
}

} // namespace

OxDataWrapper<void>::OxDataWrapper(void* data)
    : objectId_(OxHelper::generateObjectId("auto"))
{
    data_ = data;
}

OxDataWrapper<void>::OxDataWrapper()
    : objectId_(OxHelper::generateObjectId("auto2"))
{
}

OxDataWrapper<void>::~OxDataWrapper()
{
    if (data_ != nullptr) {
        // Untyped release: a payload that needs its destructor is released by the derived type.
        ::operator delete(data_);
        data_ = nullptr;
    }
}

std::string OxDataWrapper<void>::birthTags() { return std::string(); }

std::string OxDataWrapper<void>::supportedFileExt() { return std::string(); }

long OxDataWrapper<void>::getMemorySize() { return 272; }

void OxDataWrapper<void>::setObjectId(std::string const& id)
{
    if (id.empty())
        printAndThrow("Incorrect object id (empty)");
    objectId_ = id;
}

void OxDataWrapper<void>::setSourceId(std::string const& id)
{
    if (id.empty())
        printAndThrow("Incorrect source id (empty)");
    sourceId_ = id;
}

void OxDataWrapper<void>::setMetadata(XalObjectMetadata const& metadata)
{
    metadata_ = metadata;
    metadata_.clearTags();
}

bool OxDataWrapper<void>::isCompliant(OxDataWrapper<void>* other)
{
    return other != nullptr;
}

std::string OxDataWrapper<void>::normalizeName(std::string const& name, bool /*flag*/)
{
    // The result starts as all '_', so any byte the loop does not match stays '_'. For example,
    // "Ab c!" becomes "ab_c_".
    std::string result(name.size(), '_');
    for (std::size_t i = 0; i < name.size(); ++i) {
        char const c = name[i];
        if (c >= 'A' && c <= 'Z')
            result[i] = static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            result[i] = c;
    }
    return result;
}

std::string OxDataWrapper<void>::generateDataFileName()
{
    // The name is taken relative to the project folder: an id holding a path must not lead out.
    if (!OxHelper::isValidObjectId(objectId_))
        throw OxError(formatText("Data [%s] has an id that cannot name a data file", objectId_.c_str()));
    // For example, a source id "raw/img01.tif" with object id "auto7" gives "img01.tif_auto7".
    return OxHelper::extractFileName(sourceId_) + "_" + objectId_;
}

char* OxDataWrapper<void>::formatMsg(char const* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* buffer = Kernel::OxHelper::vformatMsg(fmt, args);
    va_end(args);
    return buffer;
}

void OxDataWrapper<void>::logMsg(LogLevel level, std::string fmt, ...)
{
    // Returns before `va_start`, so no argument list is opened when no logger is set.
    if (logger_ == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    Kernel::vlogTo(logger_, getTypeName(), level, fmt.c_str(), args);
    va_end(args);
}

void OxDataWrapper<void>::writeSerializationInfo(std::shared_ptr<XalDataHeader> header,
                                                 std::map<std::string, std::string> const& options,
                                                 bool deferOnly)
{
    requireHeader(header);
    if (deferOnly) {
        header->setNeedsResaving(true);
    } else {
        // `operator[]` creates an empty "value" entry when there is none, and `serialize` writes
        // straight into the header's stored text.
        std::string& value = header->properties["value"];
        serialize(value, options);
    }

    // These are written after `serialize`, so an exception thrown there leaves them unset in the
    // header.
    header->setProperty<std::string>("object_id", objectId_);
    header->setProperty<std::string>("source_id", sourceId_);
    header->setProperty<std::string>("type_name", getTypeName());
    header->setDataRole(role_);

    // An object whose history names no algorithm writes no "history:" key at all.
    if (!history_.algorithm_name.empty()) {
        header->setProperty<std::string>("history:type_name", history_.type_name);
        header->setProperty<std::string>("history:algorithm_name", history_.algorithm_name);
        header->setProperty<std::string>("history:algorithm_version", history_.algorithm_version);
        header->setProperty<long>("history:execution_time", history_.execution_time);
        for (auto const& p : history_.parameters)
            header->setProperty<char const*>("history:parameters:" + p.first, p.second.c_str());
        for (auto const& p : history_.messages)
            header->setProperty<char const*>(kHistoryMessagesPrefix + p.first, p.second.c_str());
        for (auto const& p : history_.inputs)
            header->setProperty<char const*>(kHistoryInputsPrefix + p.first, p.second.c_str());
    }

    for (auto const& p : metadata_)
        header->setProperty<std::string>("metadata:" + p.first, p.second);
}

void OxDataWrapper<void>::readSerializationInfo(std::shared_ptr<XalDataHeader> header,
                                                std::map<std::string, std::string> const& options)
{
    requireHeader(header);
    std::string const value = header->getProperty<std::string>("value");

    // A folder part in front of the source's file name means the data file does not sit in the
    // project folder under its own name: the payload has to be written again.
    std::string const name = OxHelper::extractFileName(header->getSourceId());
    std::size_t const n = value.find(name);
    std::size_t const s = value.find('/');
    std::size_t const b = value.find('\\');
    // `find` returns npos when nothing is found, so a missing name makes any separator count as
    // standing before it. For example, with name "img.tif", "proj/img.tif_a1" has s=4 < n=5, so
    // the header is marked for resaving. "img.tif_a1" has s and b at npos, which is not below n=0,
    // so it is not marked.
    if (s < n || b < n)
        header->setNeedsResaving(true);

    // Runs before the ids are taken: if it throws, the object keeps its previous ids and role.
    deserialize(value, options);

    // An empty id in the header throws here, after the payload has already been loaded.
    setObjectId(header->getObjectId());
    setSourceId(header->getSourceId());
    setDataRole(header->getDataRole());

    history_ = header->getExecutionHistoryRecord();

    std::string const prefix = "metadata:";
    // Entries are added or overwritten, not cleared first, so existing metadata keys that are
    // absent from the header remain.
    for (std::string const& k : header->getPropertiesPrefixed(prefix))
        metadata_[k] = header->properties[prefix + k];
}

} // namespace Orvex
