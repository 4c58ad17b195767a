// The project file driver (see xmldatastorage.h for the file's layout and the safety rules).

#include "xmldatastorage.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "loglevel.h"
#include "oxerror.h"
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

enum class FileState { Missing, Empty, Loaded, Damaged };

/// Loads `path` into `doc`. Empty: the file has no content worth keeping (zero bytes, or only
/// white space); Damaged: it exists but does not load as a document with the root element
/// "orvex-project" (another program's XML file is not an empty project).
FileState loadFile(pugi::xml_document& doc, std::string const& path, std::string& error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? FileState::Missing : FileState::Damaged;
    }
    pugi::xml_parse_result result = doc.load_file(path.c_str(), kParseFlags);
    if (result && doc.document_element()) {
        if (std::strcmp(doc.document_element().name(), kRootName) == 0)
            return FileState::Loaded;
        error = std::string("the root element is <") + doc.document_element().name() + ">, not <" + kRootName
            + ">";
        doc.reset();
        return FileState::Damaged;
    }
    error = result.description();
    if (result.status == pugi::status_no_document_element) {
        // Keep nothing that is not an element document; an empty or blank file is nothing to lose.
        FILE* f = std::fopen(path.c_str(), "rb");
        bool blank = true;
        if (f) {
            int c;
            while ((c = std::fgetc(f)) != EOF) {
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                    blank = false;
                    break;
                }
            }
            std::fclose(f);
        } else {
            blank = false;
        }
        doc.reset();
        return blank ? FileState::Empty : FileState::Damaged;
    }
    doc.reset();
    return FileState::Damaged;
}

/// The identity of the file at `path` (device, inode, size, modification time), or "" when it
/// cannot be examined.
std::string fileIdentity(std::string const& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":"
        + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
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

/// Writes the document to a temporary file in the target's folder and renames it over the
/// target, so that the old file stays whole until the new one is complete.
bool saveAtomically(pugi::xml_document const& doc, std::string const& path, std::string& error)
{
    std::string target = path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        target = resolved; // write through a symbolic link, not over it

    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    std::string tmp = target + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    tmp = name.data();
    fchmod(fd, mode);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        error = std::strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    pugi::xml_writer_file writer(f);
    doc.save(writer, "    ", pugi::format_indent, pugi::encoding_utf8);
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (ok)
        ok = fsync(fileno(f)) == 0;
    int savedErrno = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        error = std::string("cannot write the file: ") + std::strerror(savedErrno);
        unlink(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        error = std::string("cannot replace the file: ") + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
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
    if (empty || knownFile.empty())
        return false;
    std::string const now = fileIdentity(path);
    if (now == knownFile)
        return false;
    if (now.empty())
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
    knownFile.clear();

    pugi::xml_document doc;
    std::string error;
    FileState state = loadFile(doc, path, error);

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
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f)
            std::fclose(f);
        return;
    }

    if (state == FileState::Loaded) {
        knownFile = fileIdentity(path);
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

        ok = saveAtomically(doc, path, error);
    } catch (...) {
        if (!currentErrorText(error))
            error = "unknown error";
    }

    if (ok) {
        staging.clear();
        knownFile = fileIdentity(path);
    } else {
        std::string text = formatText("(%s) was not saved properly! %s", path.c_str(), error.c_str());
        std::cout << text << std::endl;
        if (logger)
            logger->log("xml_storage", LogLevel::LLERROR, "%s", text.c_str());
    }
    flushOk = ok;
    empty = false;
}

} // namespace Storage
} // namespace Orvex
