// Image import: every new image file becomes a family of its own, described by a header that
// names the file itself (nothing is read from the file here; the image loads when first fetched).
// A raw image also gets an empty cropping rectangle in its family.

#include "oxpproject.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpdatafactory.h"
#include "oxpdigest.h"
#include "oxphelper.h"
#include "oxplogger.h"

namespace Orvex {
namespace Kernel {

namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The file a path names, spelled one way: repeated slashes, "." components and a trailing slash
/// dropped. A folder listing and a chosen file spell the same image differently.
std::string sameFileKey(std::string const& path)
{
    std::string key;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0) {
            if (!key.empty() || path[0] == '/')
                key += '/';
            key.append(path, start, end - start);
        }
        start = end + 1;
    }
    return key;
}

/// The file a path names, whatever links and ".." led to it: its canonical path, or "" when it
/// cannot be resolved (a file that is not there).
std::string resolvedFileKey(std::string const& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return std::string();
    return std::string(resolved);
}

char const* const kFileSize = "file_size";
char const* const kFileModified = "file_modified";
char const* const kFileDigest = "file_digest";

/// A file's size and modification time as an imported datum's header records them; false when
/// the file cannot be examined (it is not there).
bool fileStamp(std::string const& path, std::string& size, std::string& modified)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    size = std::to_string(static_cast<long long>(st.st_size));
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    modified = text;
    return true;
}

/// Records on an imported datum's header the size, time and content digest of its file as it is
/// now (nothing when the file cannot be examined).
void recordFileStamp(XalDataHeader& header, std::string const& path)
{
    std::string size, modified;
    if (!fileStamp(path, size, modified))
        return;
    header.setProperty<std::string>(kFileSize, size);
    header.setProperty<std::string>(kFileModified, modified);
    std::string const digest = fileContentDigest(path);
    if (!digest.empty())
        header.setProperty<std::string>(kFileDigest, digest);
}

} // namespace

std::list<std::pair<std::string, std::string>> OxProject::takeOutOwnFiles(std::list<std::string>& files)
{
    std::list<std::pair<std::string, std::string>> taken;
    if (files.empty())
        return taken;
    std::set<std::string> types;
    std::string folder;
    {
        ProjectLock lock(*this, false);
        for (auto const& entry : headers) {
            if (entry.second)
                types.insert(entry.second->getProperty<std::string>("type_name"));
        }
        folder = OxHelper::extractPath(location);
    }
    if (dataFactory != nullptr) {
        std::set<std::string> const registered = dataFactory->getTypeNames();
        types.insert(registered.begin(), registered.end());
    }
    std::string const projectFolder = resolvedFileKey(folder);
    // The folders met, resolved once each: a tree holds many files per folder.
    std::map<std::string, bool> inProjectFolder;
    for (auto it = files.begin(); it != files.end();) {
        std::string const path = sameFileKey(*it);
        std::string const name = OxHelper::extractFileName(path);
        bool const output = !ownFileId(name, [&types](std::string const& type) { return types.count(type) != 0; }).empty();
        bool inProject = false;
        std::string const record = OwnFiles::kListName;
        if (output || name == "project.xml" || name.compare(0, record.size(), record) == 0) {
            std::string const parent = OxHelper::extractPath(path);
            auto known = inProjectFolder.find(parent);
            if (known == inProjectFolder.end()) {
                std::string const resolved = resolvedFileKey(parent);
                known = inProjectFolder.emplace(parent, !resolved.empty() && resolved == projectFolder).first;
            }
            inProject = known->second;
        }
        if (inProject || output) {
            taken.emplace_back(path, inProject ? kOwnProjectFile : kOwnOutputFile);
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::string OxProject::newUnusedObjectId(std::string const& prefix)
{
    // The counter digits repeat after 46656 ids in the same second; never reuse a filed id.
    std::string id = OxHelper::generateObjectId(prefix);
    while (getHeader(id, false))
        id = OxHelper::generateObjectId(prefix);
    return id;
}

void OxProject::uploadImages(std::list<std::string> const& paths, OxConfiguration /*configuration*/, int n)
{
    // Paths are stored as families and data values, and data files are read from the project
    // folder: a relative path is made absolute against the working directory now.
    std::list<std::string> files;
    for (std::string const& path : paths)
        files.push_back(OxHelper::absolutePath(path));
    // One path is a folder to walk; a single file path lists nothing and is used as it is.
    if (files.size() == 1) {
        std::list<std::string> listed = OxHelper::enumerateFiles(files.front(), true);
        if (!listed.empty())
            files.swap(listed);
    }

    for (auto const& own : takeOutOwnFiles(files))
        logTo(logger, "project", LogLevel::LLWARNING, "(%s) is not imported: it is %s", own.first.c_str(),
              own.second.c_str());

    // A file is known when its family is, whatever spelling named it; a new family is stored
    // under the path spelled cleanly (a folder listing doubles the slashes below its first level,
    // and tables joined by path need one spelling). Families that project files stored with
    // doubled slashes keep theirs and still match.
    // Spellings are compared first; a file reached through a linked folder or "..", under
    // another spelling, is found by where it resolves to.
    std::lock_guard<std::mutex> importing(importMutex);
    std::set<std::string> known;
    std::set<std::string> knownFiles;
    for (std::string const& family : getSourceIds()) {
        known.insert(sameFileKey(family));
        auto resolved = resolvedFamilies.find(family);
        if (resolved == resolvedFamilies.end()) {
            std::string const file = resolvedFileKey(family);
            if (file.empty())
                continue; // not there now: asked again at the next import
            resolved = resolvedFamilies.emplace(family, file).first;
        }
        knownFiles.insert(resolved->second);
    }
    bool metKnown = false;
    bool imported = false;
    for (std::string const& listed : files) {
        std::string const path = sameFileKey(listed);
        std::string const file = resolvedFileKey(path);
        if (known.count(path) || (!file.empty() && knownFiles.count(file))) {
            metKnown = true;
            continue;
        }
        std::string type;
        if (dataFactory != nullptr)
            type = dataFactory->getAssociatedTypeName(OxHelper::extractFileExt(lowerCase(path)));
        if (type.empty())
            continue;
        if (OxHelper::isSpecialFile(path)) {
            // A named pipe or a device would block or never end when the image is read. (A file
            // that is not there yet is recorded as before; reading it reports it.)
            logTo(logger, "project", LogLevel::LLWARNING, "(%s) is not a regular file; it is not imported",
                  path.c_str());
            continue;
        }

        std::shared_ptr<OxDataWrapper<void>> prototype = dataFactory->createDataObject(type);
        if (!prototype)
            throw OxError(formatText("Unknown type {%s}", type.c_str()));
        std::string tags = prototype->birthTags();
        prototype.reset();
        auto header = std::make_shared<XalDataHeader>();
        header->setObjectId(newUnusedObjectId(type));
        header->setSourceId(path);
        header->setTypeName(type);
        header->setProperty<std::string>("value", path);
        header->setProperty<std::string>("metadata:tags", tags);
        header->setProperty<std::string>("metadata:sequence", OxHelper::extractSubPath(path, n));
        recordFileStamp(*header, path);
        addHeader(header, false);

        if (type == "rawimage") {
            auto crop = std::make_shared<XalDataHeader>();
            crop->setObjectId(newUnusedObjectId("croppingrect"));
            crop->setSourceId(path);
            crop->setTypeName("croppingrect");
            crop->setProperty<std::string>("value", "0 0 0 0");
            crop->setProperty<std::string>("base_type", "CvRect");
            crop->setProperty<std::string>("metadata:tags", "input");
            addHeader(crop, false);
        }

        {
            // Importing a removed test image again brings its family back, to run again.
            ProjectLock lock(*this, false);
            families.insert(path);
        }

        logTo(logger, "project", LogLevel::LLWARNING, "Uploaded [%s] @ {%s}", path.c_str(), type.c_str());
        imported = true;
        // The same file twice in one list makes one family, not two.
        known.insert(path);
        if (!file.empty()) {
            knownFiles.insert(file);
            resolvedFamilies.emplace(path, file);
        }
    }

    if (!files.empty() && !imported && metKnown)
        logTo(logger, "project", LogLevel::LLWARNING, "No new data found");
    noticeChangedFiles();
}

void OxProject::uploadDir(std::string const& folder, OxConfiguration configuration, int n)
{
    std::list<std::string> files = OxHelper::enumerateFiles(folder, true);
    if (files.empty()) {
        logTo(logger, "project", LogLevel::LLWARNING, "No images found in the [%s] folder", folder.c_str());
        return;
    }
    uploadImages(files, configuration, n);
}


std::list<std::string> OxProject::noticeChangedFiles()
{
    // An imported datum names its own file: its value is its family's path.
    struct Imported {
        std::string id, file, size, modified, digest;
        bool there = false;
    };
    std::vector<Imported> imported;
    {
        ProjectLock lock(*this, false);
        for (auto const& entry : headers) {
            std::shared_ptr<XalDataHeader> const& header = entry.second;
            if (!header || header->isArchived())
                continue;
            std::string const file = header->getProperty<std::string>("value");
            if (file.empty() || file != header->getProperty<std::string>("source_id"))
                continue;
            imported.push_back(Imported{entry.first, file, header->getProperty<std::string>(kFileSize),
                                        header->getProperty<std::string>(kFileModified),
                                        header->getProperty<std::string>(kFileDigest)});
        }
    }
    // The disk is read without the lock: a file whose time moved is read whole to compare its
    // content, and so is one whose digest was never recorded (a project saved before digests were).
    fileCheckTotal = imported.size();
    fileCheckDone = 0;
    std::vector<Imported> now = imported;
    for (size_t i = 0; i < now.size(); ++i) {
        if (fileCheckStopped) {
            fileCheckTotal = 0;
            return std::list<std::string>();
        }
        Imported& is = now[i];
        Imported const& was = imported[i];
        is.there = fileStamp(is.file, is.size, is.modified);
        bool const stampSame = is.size == was.size && is.modified == was.modified;
        if (is.there && (!stampSame || was.digest.empty()))
            is.digest = fileContentDigest(is.file);
        ++fileCheckDone;
    }
    fileCheckTotal = 0;

    std::list<std::string> changed;
    ProjectLock lock(*this, false);
    missingFiles.clear();
    for (size_t i = 0; i < now.size(); ++i) {
        Imported const& was = imported[i];
        Imported const& is = now[i];
        if (!is.there) {
            missingFiles.push_back(is.file); // its tile tells it cannot be read
            continue;
        }
        bool const stampSame = is.size == was.size && is.modified == was.modified;
        if (stampSame && (!was.digest.empty() || is.digest.empty()))
            continue; // unchanged, with its digest recorded (or unreadable now: asked again next time)
        auto it = headers.find(is.id);
        if (it == headers.end() || !it->second || it->second->isArchived())
            continue;
        XalDataHeader& header = *it->second;
        if (header.getProperty<std::string>(kFileSize) != was.size
            || header.getProperty<std::string>(kFileModified) != was.modified
            || header.getProperty<std::string>(kFileDigest) != was.digest)
            continue; // recorded by another call meanwhile
        // The same bytes under a new time (a copy, a restore from an archive, touch) are the same
        // photograph. Without a recorded digest nothing proves that: a file whose time moved is
        // taken as changed.
        bool const sameContent =
            stampSame || (is.size == was.size && !was.digest.empty() && is.digest == was.digest);
        header.setProperty<std::string>(kFileSize, is.size);
        header.setProperty<std::string>(kFileModified, is.modified);
        if (!is.digest.empty())
            header.setProperty<std::string>(kFileDigest, is.digest);
        else
            header.properties.erase(kFileDigest);
        header.setModified(true);
        unsaved = true;
        if (sameContent) {
            if (!stampSame)
                logTo(logger, "project", LogLevel::LLINFO,
                      "(%s) has a new modification time but the content it had: what was computed from it stays",
                      is.file.c_str());
            continue;
        }
        if (was.size.empty() && was.modified.empty())
            continue; // recorded for the first time (a project saved before files were)
        logTo(logger, "project", LogLevel::LLWARNING,
              "(%s) changed on disk since it was imported: what was computed from it is dropped", is.file.c_str());
        auto cached = cache.find(is.id);
        if (cached != cache.end()) {
            if (cached->second)
                memoryUsed -= cached->second->getMemorySize();
            cache.erase(cached);
        }
        dropResultsOfLocked(is.id);
        std::string const family = header.getProperty<std::string>("source_id");
        changed.push_back(family);
        changedFiles.push_back(family);
    }
    return changed;
}

void OxProject::getFileCheckProgress(size_t& done, size_t& total) const
{
    total = fileCheckTotal;
    done = fileCheckDone;
}

std::list<std::string> OxProject::getMissingFiles()
{
    ProjectLock lock(*this, false);
    return missingFiles;
}

std::list<std::string> OxProject::takeChangedFiles()
{
    ProjectLock lock(*this, false);
    std::list<std::string> taken;
    taken.swap(changedFiles);
    return taken;
}

void OxProject::dropResultsOfLocked(std::string const& id)
{
    auto it = headers.find(id);
    if (it == headers.end() || !it->second)
        return;
    auto members = familyIds.find(it->second->getProperty<std::string>("source_id"));
    if (members == familyIds.end())
        return;
    auto const dependents = dependentsLocked(members->second);
    // Everything reached from the datum, through what the user set on it too (a crop rectangle
    // made on the photograph leads to the cropped image).
    std::set<std::string> reached{id};
    std::vector<std::string> pending{id};
    while (!pending.empty()) {
        std::string const current = pending.back();
        pending.pop_back();
        auto follow = dependents.find(current);
        if (follow == dependents.end())
            continue;
        for (auto const& d : follow->second) {
            if (reached.insert(d).second)
                pending.push_back(d);
        }
    }
    reached.erase(id);
    for (auto const& d : reached) {
        std::shared_ptr<XalDataHeader> const& header = headers[d];
        XalObjectMetadata metadata = header->getMetadata();
        if (metadata.containsTag("input") && !metadata.containsTag("scaled"))
            continue; // set by the user: stays
        header->setArchived(true);
        header->setModified(true);
        members->second.erase(d);
    }
}

} // namespace Kernel
} // namespace Orvex
