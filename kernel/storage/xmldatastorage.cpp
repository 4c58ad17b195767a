// The project file driver (see xmldatastorage.h for the file's layout and the safety rules).

#include "xmldatastorage.h"

#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <pugixml.hpp>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpfiles.h"
#include "oxphelper.h"
#include "oxplogger.h"

namespace Orvex {
namespace Storage {

using Orvex::Kernel::OxHelper;

namespace {

// Values must come back exactly as written: no whitespace or line-end conversion, whitespace-only
// texts kept, everything else that the file holds preserved for the rewrite.
const unsigned int kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single
    | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

/// The root element of a project file.
char const* const kRootName = "orvex-project";

/// The text of an element: its text and CDATA children joined.
std::string elementText(pugi::xml_node element)
{
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    return text;
}

enum class FileState { Missing, Empty, Loaded, Unreadable, Damaged };

/// Whether no element lies deeper than a project file's own: the root, a datum under it, a
/// property under that, and only text inside a property. Anything deeper is not this format, and
/// saving it back (indented by depth) could grow without bound.
bool hasProjectShape(pugi::xml_document const& doc)
{
    pugi::xml_node root = doc.document_element();
    for (pugi::xml_node datum = root.first_child(); datum; datum = datum.next_sibling()) {
        for (pugi::xml_node property = datum.first_child(); property; property = property.next_sibling()) {
            for (pugi::xml_node inner = property.first_child(); inner; inner = inner.next_sibling()) {
                if (inner.type() == pugi::node_element)
                    return false;
            }
        }
    }
    return true;
}

/// Reads the whole file behind `fd` into `content`; false with errno set when reading failed.
bool readAll(int fd, std::string& content)
{
    char block[65536];
    while (true) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.append(block, static_cast<size_t>(n));
    }
}

/// Loads `path` into `doc`. Empty: the file has no content worth keeping (zero bytes, or only
/// white space); Unreadable: it exists but may not be read, is no regular file (a named pipe, a
/// device), or reading it failed (that is not damage: such a file is neither moved aside nor
/// replaced); Damaged: it was read but does not load as a document with the root element
/// "orvex-project" (another program's XML file is not an empty project) in the project file's
/// shape.
FileState loadFile(pugi::xml_document& doc, std::string const& path, std::string& error)
{
    // Opening a named pipe for reading would wait for a writer: open without waiting, and take
    // nothing but a regular file (also through symbolic links).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int const e = errno;
        error = std::strerror(e);
        return e == ENOENT ? FileState::Missing : FileState::Unreadable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return FileState::Unreadable;
    }
    std::string content;
    bool const read = readAll(fd, content);
    int const readErrno = errno;
    ::close(fd);
    if (!read) {
        error = std::strerror(readErrno);
        return FileState::Unreadable;
    }
    pugi::xml_parse_result result = doc.load_buffer(content.data(), content.size(), kParseFlags);
    if (result && doc.document_element()) {
        if (std::strcmp(doc.document_element().name(), kRootName) != 0)
            error = std::string("the root element is <") + doc.document_element().name() + ">, not <" + kRootName
                + ">";
        else if (!hasProjectShape(doc))
            error = "elements are nested deeper than in a project file";
        else
            return FileState::Loaded;
        doc.reset();
        return FileState::Damaged;
    }
    error = result.description();
    doc.reset();
    // Keep nothing that is not an element document; an empty or blank file is nothing to lose.
    if (result.status == pugi::status_no_document_element
        && content.find_first_not_of(" \t\r\n") == std::string::npos)
        return FileState::Empty;
    return FileState::Damaged;
}

/// The text that reports a file that exists but cannot be read.
std::string unreadableText(std::string const& path, std::string const& error)
{
    return formatText("(%s) cannot be read: %s", path.c_str(), error.c_str());
}

/// Moves a file that must not be overwritten out of the way: "<path>.<tag>-<time>" (with a
/// counter when that name is taken). Returns false when it could not be moved.
bool moveAside(std::string const& path, char const* tag, std::string& moved, std::string& error)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    for (int i = 0; i < 1000; ++i) {
        std::string candidate = path + "." + tag + "-" + stamp;
        if (i > 0)
            candidate += "-" + std::to_string(i);
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0)
            continue;
        if (std::rename(path.c_str(), candidate.c_str()) == 0) {
            moved = candidate;
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    error = "no free name to move the file aside";
    return false;
}

} // namespace

XmlDataStorage::XmlDataStorage(Orvex::Kernel::OxLogger* logger,
                               Orvex::Kernel::OxConfigurationManager* configurationManager)
    : IDataStorage(logger, configurationManager), empty(true)
{
}

XmlDataStorage::~XmlDataStorage()
{
    std::lock_guard<std::mutex> lock(mutex);
    staging.clear();
}

bool XmlDataStorage::isEmpty()
{
    std::lock_guard<std::mutex> lock(mutex);
    return empty;
}

bool XmlDataStorage::lostSavedHeaders()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (empty || !knownFile.exists())
        return false;
    Orvex::Kernel::FileIdentity const now = Orvex::Kernel::fileIdentityOf(path);
    if (now == knownFile)
        return false;
    if (!now.exists())
        return true;
    pugi::xml_document doc;
    std::string error;
    if (loadFile(doc, path, error) != FileState::Loaded)
        return true;
    knownFile = now;
    return false;
}

bool XmlDataStorage::lastFlushSucceeded()
{
    std::lock_guard<std::mutex> lock(mutex);
    return flushOk;
}

std::string XmlDataStorage::lastFlushError()
{
    std::lock_guard<std::mutex> lock(mutex);
    return flushError;
}

void XmlDataStorage::keepArchivedRecords(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex);
    keepArchived = keep;
}

void XmlDataStorage::setFileRecord(std::shared_ptr<Orvex::Kernel::OwnFiles> record)
{
    std::lock_guard<std::mutex> lock(mutex);
    fileRecord = std::move(record);
}

std::list<std::string> XmlDataStorage::getDataIds()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::list<std::string> ids;
    for (auto const& entry : staging)
        ids.push_back(entry.first);
    return ids;
}

void XmlDataStorage::write(std::shared_ptr<XalDataHeader> header)
{
    if (!header)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    std::string id = header->getProperty<std::string>("object_id");
    staging[id] = *header;
}

std::shared_ptr<XalDataHeader> XmlDataStorage::read(std::string const& id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = staging.find(id);
    if (it == staging.end())
        return std::make_shared<XalDataHeader>();
    auto header = std::make_shared<XalDataHeader>(it->second);
    staging.erase(it);
    return header;
}

bool XmlDataStorage::isValidElementName(std::string const& name)
{
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'
            || c >= 0x80;
        bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(letter || (i > 0 && other)))
            return false;
    }
    return true;
}

void XmlDataStorage::connect(std::string const& givenPath, bool createNew, bool mustExist)
{
    std::string const target = OxHelper::absolutePath(givenPath);
    if (logger)
        logger->log("xml_storage", LogLevel::LLDEBUG, "Connecting to (%s)...", target.c_str());

    std::unique_lock<std::mutex> lock(mutex);
    connectionString = target;
    path = target;
    empty = createNew;
    staging.clear();
    knownFile = Orvex::Kernel::FileIdentity();

    // Saves that were interrupted (a killed process) leave their temporary files behind; those
    // the project folder's record names go when the project opens.
    int const leftovers = fileRecord == nullptr ? Orvex::Kernel::removeStaleTemporaryFiles(path) : 0;
    if (leftovers > 0 && logger)
        logger->log("xml_storage", LogLevel::LLINFO, "%d unfinished save(s) of (%s) removed", leftovers,
                    path.c_str());

    pugi::xml_document doc;
    std::string error;
    FileState state = loadFile(doc, path, error);

    if (state == FileState::Unreadable) {
        // Not damage: the file is left as it is, and no save goes over it while it cannot be read.
        std::string text = unreadableText(path, error);
        if (logger)
            logger->log("xml_storage", LogLevel::LLERROR, "%s", text.c_str());
        if (mustExist && !createNew) {
            lock.unlock();
            printAndThrow(text);
        }
        return;
    }

    if (createNew) {
        // Start an empty store. What the file held is kept beside it, never thrown away.
        if (state == FileState::Loaded || state == FileState::Damaged) {
            std::string moved, moveError;
            char const* tag = state == FileState::Loaded ? "replaced" : "damaged";
            if (!moveAside(path, tag, moved, moveError)) {
                if (logger)
                    logger->log("xml_storage", LogLevel::LLERROR,
                                "(%s) could not be moved aside (%s); it is left as it is",
                                path.c_str(), moveError.c_str());
                return;
            }
            if (logger)
                logger->log("xml_storage", LogLevel::LLWARNING, "(%s) was moved to (%s)",
                            path.c_str(), moved.c_str());
        }
        // Made here, never through a link that stands in its place (one leading nowhere stays).
        int const made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                0666);
        if (made >= 0)
            ::close(made);
        return;
    }

    if (state == FileState::Loaded) {
        knownFile = Orvex::Kernel::fileIdentityOf(path);
        try {
            pugi::xml_node root = doc.document_element();
            for (pugi::xml_node element = root.first_child(); element;
                 element = element.next_sibling()) {
                if (element.type() != pugi::node_element || std::strcmp(element.name(), "data") != 0)
                    continue;
                pugi::xml_attribute idAttribute = element.attribute("id");
                if (!idAttribute)
                    continue; // an element without id cannot be written back; leave it alone
                XalDataHeader header;
                header.setObjectId(idAttribute.value());
                for (pugi::xml_node child = element.first_child(); child;
                     child = child.next_sibling()) {
                    if (child.type() == pugi::node_element)
                        header.properties[child.name()] = elementText(child);
                }
                std::string id = header.getProperty<std::string>("object_id");
                if (!OxHelper::isValidObjectId(id)) {
                    // Data file names are built from ids; the element stays in the file as it is.
                    if (logger)
                        logger->log("xml_storage", LogLevel::LLERROR,
                                    "Data [%s] in (%s) does not have a valid id; it is not loaded", id.c_str(),
                                    path.c_str());
                    continue;
                }
                if (staging.count(id) && logger)
                    logger->log("xml_storage", LogLevel::LLWARNING,
                                "Data [%s] appears more than once in (%s); the last one is used", id.c_str(),
                                path.c_str());
                staging[id] = header;
            }
        } catch (...) {
            // What was staged so far stays staged.
        }
        return;
    }

    if (state == FileState::Damaged) {
        std::string text = formatText("(%s) can't be loaded or is damaged", path.c_str());
        if (logger)
            logger->log("xml_storage", LogLevel::LLERROR, "%s (%s)", text.c_str(), error.c_str());
        if (mustExist) {
            lock.unlock();
            printAndThrow(text);
        }
        if (logger)
            logger->log("xml_storage", LogLevel::LLWARNING,
                        "(%s) will be moved aside before it is written. Creating new", path.c_str());
        return;
    }

    // Missing, or empty of content.
    if (mustExist) {
        std::cout << formatText("(%s) can't be loaded or does not exist.", path.c_str()) << std::endl;
    } else if (logger) {
        logger->log("xml_storage", LogLevel::LLWARNING,
                    "(%s) can't be loaded or does not exist. Creating new", path.c_str());
    }
}

void XmlDataStorage::flush(bool rewrite, bool)
{
    if (logger) {
        std::string target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = path;
        }
        logger->log("xml_storage", LogLevel::LLINFO, "Writing (%s)", target.c_str());
    }

    std::lock_guard<std::mutex> lock(mutex);
    std::string error;
    bool ok = false;
    try {
        OxHelper::ensureFolderExists(OxHelper::extractPath(path) + "/");

        pugi::xml_document doc;
        FileState state = loadFile(doc, path, error);
        if (state == FileState::Unreadable)
            throw OxError(unreadableText(path, error));
        if (state == FileState::Damaged) {
            std::string moved, moveError;
            if (!moveAside(path, "damaged", moved, moveError))
                throw OxError("the unreadable file could not be moved aside: " + moveError);
            if (logger)
                logger->log("xml_storage", LogLevel::LLWARNING,
                            "(%s) can't be loaded or is damaged; it was moved to (%s)", path.c_str(),
                            moved.c_str());
        }
        if (rewrite || state != FileState::Loaded) {
            doc.reset();
            pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
            declaration.append_attribute("version") = "1.0";
            doc.append_child(kRootName);
        }
        error.clear();

        pugi::xml_node root = doc.document_element();
        std::unordered_map<std::string, pugi::xml_node> index;
        index.reserve(staging.size() * 2 + 16);
        for (pugi::xml_node element = root.first_child(); element;) {
            pugi::xml_node next = element.next_sibling();
            if (element.type() == pugi::node_element && !keepArchived && std::strcmp(element.name(), "old") == 0)
                root.remove_child(element);
            element = next;
        }
        for (pugi::xml_node element = root.first_child(); element; element = element.next_sibling()) {
            if (element.type() != pugi::node_element || std::strcmp(element.name(), "data") != 0)
                continue;
            pugi::xml_attribute idAttribute = element.attribute("id");
            if (idAttribute)
                index[idAttribute.value()] = element; // the last one of an id is indexed
        }

        for (auto& entry : staging) {
            std::string const& id = entry.first;
            XalDataHeader& header = entry.second;
            pugi::xml_node element;
            auto known = index.find(id);
            if (header.isArchived() && !keepArchived) {
                if (known != index.end())
                    root.remove_child(known->second);
                continue;
            }
            if (known != index.end()) {
                element = known->second;
                element.remove_children();
            } else {
                element = root.append_child("data");
            }
            pugi::xml_attribute idAttribute = element.attribute("id");
            if (!idAttribute)
                idAttribute = element.append_attribute("id");
            idAttribute.set_value(id.c_str());
            if (header.isArchived())
                element.set_name("old");
            for (auto const& property : header.properties) {
                if (!isValidElementName(property.first)) {
                    if (logger)
                        logger->log("xml_storage", LogLevel::LLERROR,
                                    "Property [%s] of data [%s] is not a valid element name; it is not "
                                    "saved",
                                    property.first.c_str(), id.c_str());
                    continue;
                }
                pugi::xml_node child = element.append_child(property.first.c_str());
                if (!property.second.empty())
                    child.append_child(pugi::node_pcdata).set_value(property.second.c_str());
            }
        }

        std::optional<Orvex::Kernel::OwnFiles::Scope> recorded;
        if (fileRecord != nullptr)
            recorded.emplace(*fileRecord, std::string(), false);
        ok = Orvex::Kernel::writeFileAtomically(path, [&doc](std::FILE* file) {
            pugi::xml_writer_file writer(file);
            doc.save(writer, "    ", pugi::format_indent, pugi::encoding_utf8);
            return true;
        }, error);
    } catch (...) {
        if (!currentErrorText(error))
            error = "unknown error";
    }

    if (ok) {
        staging.clear();
        knownFile = Orvex::Kernel::fileIdentityOf(path);
    } else {
        std::string text = formatText("(%s) was not saved properly! %s", path.c_str(), error.c_str());
        std::cout << text << std::endl;
        if (logger)
            logger->log("xml_storage", LogLevel::LLERROR, "%s", text.c_str());
    }
    flushOk = ok;
    flushError = ok ? std::string() : error;
    empty = false;
}

} // namespace Storage
} // namespace Orvex
