#include "xalruntime.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "csvdatastorage.h"
#include "oxerror.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfigurationmanager.h"
#include "oxpdatafactory.h"
#include "oxpfiles.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"
#include "xmldatastorage.h"

namespace Orvex {

using Kernel::OxHelper;
using Kernel::OxLogger;

std::atomic<XalRuntime*> XalRuntime::instance{nullptr};

namespace {

char const* const kNoProject = "No active project";

/// True when `value`, a path stored relative to the project folder, stays inside any folder it
/// is appended to: not absolute and without a ".." component.
bool staysInside(std::string const& value)
{
    if (value.empty() || value[0] == '/' || value[0] == '\\')
        return false;
    std::string path = OxHelper::formatPath(value);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

XalRuntime::XalRuntime()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The parts stay owned here until the kernel is complete: when building it fails (a faulty
    // plug-in, say), unwinding frees them, the logger's file keeps the reason, and the instance
    // is never set.
    std::unique_ptr<OxLogger> ownLogger(new OxLogger());
    ownLogger->setVerboseLevel(LogLevel::LLCONFIG);
    std::unique_ptr<Kernel::OxConfigurationManager> ownManager(new Kernel::OxConfigurationManager(ownLogger.get()));
    currentConfiguration.setParameter<std::string>("core", "serialize_image_format", "jpg");
    currentConfiguration.setParameter<int>("core", "thread_pool_size", 2);
    ownManager->addConfiguration("default", currentConfiguration);
    try {
        core = new Kernel::OxProcessingCore(ownLogger.get(), ownManager.get());
    } catch (Kernel::OxPluginError const& error) {
        // A plug-in's failure goes on as such: the caller tells the user whose problem it is.
        ownLogger->log("runtime", LogLevel::LLFATAL, "The kernel could not be started: %s", error.what());
        throw;
    } catch (...) {
        std::string text;
        if (!currentErrorText(text)) {
            ownLogger->log("runtime", LogLevel::LLFATAL, "%s", "The kernel could not be started: unknown error");
            throw;
        }
        ownLogger->log("runtime", LogLevel::LLFATAL, "The kernel could not be started: %s", text.c_str());
        // A message text thrown as char* was released above: it goes on as an OxError.
        throw OxError(text);
    }
    logger = ownLogger.release();
    configurationManager = ownManager.release();
    setLastError("");
    instance.store(this);
}

XalRuntime::~XalRuntime()
{
    // No job may touch the project while it is saved and released: stop the queue and wait for
    // the running jobs first. Everything made by plug-in code (cached data objects) goes before
    // the core, whose algorithm manager closes the plug-in libraries.
    if (core)
        core->shutdown();
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    if (project) {
        try {
            project->clearCaches();
            if (storage)
                project->fillStorage(storage, false, false);
        } catch (...) {
            std::string text = "General core error";
            currentErrorText(text);
            logger->log("runtime", LogLevel::LLERROR, "The project could not be saved: %s", text.c_str());
        }
    }
    delete project;
    project = nullptr;
    delete storage;
    storage = nullptr;
    delete core;
    core = nullptr;
    delete configurationManager;
    configurationManager = nullptr;
    delete logger;
    logger = nullptr;
    XalRuntime* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

void XalRuntime::logMsg(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    Kernel::vlogTo(logger, "runtime", LogLevel::LLINFO, format, args);
    va_end(args);
}

std::string XalRuntime::getLastError()
{
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    return lastError;
}

void XalRuntime::setLastError(std::string const& text)
{
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    lastError = text;
}

void XalRuntime::recordCurrentError()
{
    std::string text;
    if (!currentErrorText(text))
        text = "General core error";
    setLastError(text);
}

OxConfiguration XalRuntime::copyConfiguration()
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    return currentConfiguration;
}

bool XalRuntime::saveProject(bool dataFilesToo)
{
    project->fillStorage(storage, false, false);
    if (!storage->lastFlushSucceeded()) {
        // The cause goes with it: the user reads this text.
        std::string const cause = storage->lastFlushError();
        std::string text = formatText("(%s) was not saved properly!", storage->getConnectionString().c_str());
        if (!cause.empty()) {
            std::string sentence = cause;
            if (sentence[0] >= 'a' && sentence[0] <= 'z')
                sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
            if (sentence.back() != '.')
                sentence += '.';
            text += " " + sentence;
        }
        setLastError(text);
        return false;
    }
    // Data whose files could not be written stay out of project.xml: the save is not complete.
    std::string const unwritten = dataFilesToo ? project->unwrittenData() : std::string();
    if (!unwritten.empty()) {
        setLastError(unwritten);
        return false;
    }
    return true;
}

bool XalRuntime::closeProject(bool verbose)
{
    if (!project)
        return true;
    if (verbose)
        logMsg("Trying to delete project");
    // Jobs of a run use the project: the queued ones are dropped and the running ones finish
    // before it is saved and released.
    core->waitForJobs();
    project->clearCaches();
    if (!saveProject())
        return false;
    delete project;
    project = nullptr;
    if (verbose)
        logMsg("Deleted project");
    return true;
}

XalReadProject::~XalReadProject()
{
    delete project;
    delete storage;
}

std::unique_ptr<XalReadProject> XalRuntime::makeProject(std::string const& folder, bool create)
{
    std::unique_ptr<XalReadProject> made(new XalReadProject);
    std::string const& p = made->folder = OxHelper::absolutePath(folder.empty() ? std::string(".") : folder) + "/";
    if (create) {
        // A failure shows when the project file cannot be written.
        std::error_code ignored;
        std::filesystem::create_directories(p, ignored);
    }
    std::string file = p + "project.xml";
    struct stat st;
    if (!create && ::stat(file.c_str(), &st) != 0) {
        // Opening a project that is not there is a failure, not an empty project.
        throw OxError(formatText("(%s) can't be loaded or does not exist.", file.c_str()));
    }
    made->project = new Kernel::OxProject(file, logger, core->getAlgorithmManager()->getDataFactory());
    auto* xml = new Storage::XmlDataStorage(logger, configurationManager);
    made->storage = xml;
    // Archived data are never read back: the project file keeps no record of them.
    xml->keepArchivedRecords(false);
    // Its saves' temporary files go on the project folder's record of the program's files.
    xml->setFileRecord(made->project->sharedOwnFiles());
    made->storage->connect(file, false, !create);
    // What each type is made from, producer by producer (the type's default first), by which
    // values stored by an older version are checked. The plug-ins do not change after start-up.
    {
        Kernel::OxAlgorithmManager* algorithms = core->getAlgorithmManager();
        std::map<std::string, std::vector<std::set<std::string>>> madeFrom;
        for (std::string const& type : algorithms->getOutputs()) {
            std::list<std::string> producers = algorithms->getProducers(type);
            std::string const byDefault = algorithms->getDefaultProducer(type);
            producers.remove(byDefault);
            producers.push_front(byDefault);
            for (std::string const& producer : producers) {
                std::list<std::string> const inputs = algorithms->getAlgorithmInputs(producer);
                madeFrom[type].emplace_back(inputs.begin(), inputs.end());
            }
        }
        made->project->setProducerInputs(std::move(madeFrom));
    }
    if (!create)
        made->project->absorbStorage(made->storage);
    return made;
}

void XalRuntime::putInPlace(std::unique_ptr<XalReadProject> made, bool create)
{
    delete storage;
    storage = made->storage;
    project = made->project;
    made->storage = nullptr;
    made->project = nullptr;
    // The project folder becomes the data files' folder, in both configurations and the project.
    {
        std::lock_guard<std::mutex> lock(configurationMutex);
        currentConfiguration.setParameter<std::string>("core", "serialize_to", made->folder);
        rememberedConfiguration.setParameter<std::string>("core", "serialize_to", made->folder);
    }
    project->setConfig(copyConfiguration());
    if (create) {
        project->absorbStorage(storage);
        if (!saveProject())
            throw OxError(getLastError());
    }
}

bool XalRuntime::createProject(std::string const& folder)
{
    return switchProject(folder, true);
}

bool XalRuntime::loadProject(std::string const& folder)
{
    return switchProject(folder, false);
}

bool XalRuntime::closeProject()
{
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    try {
        return closeProject(true);
    } catch (...) {
        recordCurrentError();
        return false;
    }
}

std::unique_ptr<XalReadProject> XalRuntime::readProject(std::string const& folder, std::string& error)
{
    error.clear();
    try {
        return makeProject(folder, false);
    } catch (...) {
        if (!currentErrorText(error))
            error = "General core error";
        return nullptr;
    }
}

bool XalRuntime::openReadProject(std::unique_ptr<XalReadProject> read)
{
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    if (!read || !read->project) {
        setLastError(kNoProject);
        return false;
    }
    if (project) {
        setLastError("Another project is open");
        return false;
    }
    try {
        putInPlace(std::move(read), false);
        return true;
    } catch (...) {
        recordCurrentError();
        dropHalfMadeProject();
        return false;
    }
}

bool XalRuntime::switchProject(std::string const& folder, bool create)
{
    // A failure while saving the open project leaves it open; loading logs the closing, creating
    // closes silently.
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    try {
        if (!closeProject(!create))
            return false;
    } catch (...) {
        recordCurrentError();
        return false;
    }
    try {
        putInPlace(makeProject(folder, create), create);
        return true;
    } catch (...) {
        recordCurrentError();
        dropHalfMadeProject();
        return false;
    }
}

void XalRuntime::dropHalfMadeProject()
{
    // On failure no project is open: a half-made one would save an empty project file.
    delete project;
    project = nullptr;
    delete storage;
    storage = nullptr;
}

bool XalRuntime::saveChanges()
{
    if (!project || !storage) {
        setLastError(kNoProject);
        return false;
    }
    try {
        // Results still held in memory get their files first, so that the save records them.
        project->writeWaitingData();
        return saveProject();
    } catch (...) {
        recordCurrentError();
        return false;
    }
}

bool XalRuntime::uploadImages(std::list<std::string> const& paths)
{
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    if (!project) {
        setLastError(kNoProject);
        return false;
    }
    try {
        // Import reads no configuration. It runs on the interface's upload thread while the
        // parameter editors change the current configuration in place, so it is not copied here.
        project->uploadImages(paths, OxConfiguration(), 0);
        if (paths.size() >= 2)
            return saveProject(false); // the import's own save: project.xml only
        return true;
    } catch (...) {
        recordCurrentError();
        return false;
    }
}

bool XalRuntime::importImages(std::list<std::string> const& paths, XalImportReport& report)
{
    report = XalImportReport();
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    if (!project) {
        setLastError(kNoProject);
        return false;
    }
    try {
        Kernel::OxDataFactory* factory = core->getAlgorithmManager()->getDataFactory();
        std::list<std::string> files;
        auto skip = [&](std::string const& file, char const* why) {
            report.skipped.emplace_back(file, why);
            logger->log("runtime", LogLevel::LLWARNING, "(%s) is not imported: it is %s", file.c_str(), why);
        };
        auto isImage = [&](std::string const& file) {
            std::string extension = Kernel::OxHelper::extractFileExt(file);
            for (char& c : extension)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return factory != nullptr && !factory->getAssociatedTypeName(extension).empty();
        };
        // stat only: a named pipe is never opened here.
        auto consider = [&](std::string const& file, bool chosen) {
            struct stat st;
            if (::stat(file.c_str(), &st) != 0) {
                skip(file, "missing");
                return;
            }
            if (!isImage(file)) {
                if (chosen)
                    skip(file, "not an image");
                return;
            }
            if (!S_ISREG(st.st_mode))
                skip(file, "not a regular file");
            else if (st.st_size == 0)
                skip(file, "empty");
            else
                files.push_back(file);
        };
        // Every chosen file, and the images of the chosen folders (their other files are passed over).
        std::list<std::string> candidates;
        std::set<std::string> chosen;
        for (std::string const& path : paths) {
            std::string const absolute = Kernel::OxHelper::absolutePath(path);
            struct stat st;
            if (::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                for (std::string const& file : Kernel::OxHelper::enumerateFiles(absolute, true)) {
                    if (isImage(file))
                        candidates.push_back(file);
                }
            } else {
                candidates.push_back(absolute);
                chosen.insert(absolute);
            }
        }
        // Files the program wrote itself (the project's own, an export inside the tree) are no
        // photographs, whole or not.
        for (auto const& own : project->takeOutOwnFiles(candidates))
            skip(own.first, own.second.c_str());
        for (std::string const& file : candidates)
            consider(file, chosen.count(file) > 0);
        size_t const before = project->getSourceIds().size();
        if (!files.empty())
            project->uploadImages(files, OxConfiguration(), 0);
        size_t const after = project->getSourceIds().size();
        report.taken = after > before ? static_cast<int>(after - before) : 0;
        // The project passes over only the images it holds already (under any spelling).
        report.already = std::max(0, static_cast<int>(files.size()) - report.taken);
        return true;
    } catch (...) {
        recordCurrentError();
        return false;
    }
}

bool XalRuntime::checkImportedFiles()
{
    std::lock_guard<std::mutex> inUse(projectUseMutex);
    if (!project) {
        setLastError(kNoProject);
        return false;
    }
    try {
        project->noticeChangedFiles();
        return true;
    } catch (...) {
        recordCurrentError();
        return false;
    }
}

std::string XalRuntime::getDataImageFilename(std::string const& id)
{
    if (!project)
        return std::string();
    std::shared_ptr<XalDataHeader> header = project->getHeader(id, false);
    if (!header)
        return std::string();
    std::string value = header->getProperty<std::string>("value");
    if (!value.empty() && value[0] == '/')
        return OxHelper::formatPath(value);
    return OxHelper::formatPath(OxHelper::extractPath(project->getConnectionString()) + "/" + value);
}

std::set<std::string> XalRuntime::getDataRoles(std::list<std::string> const& ids)
{
    std::set<std::string> roles;
    if (!project)
        return roles;
    for (auto const& id : ids)
        roles.insert(project->getTypeName(id));
    return roles;
}

Kernel::OxExecutionRoadMap* XalRuntime::createRoadmap()
{
    auto* roadmap = new Kernel::OxExecutionRoadMap();
    roadmap->setAlgorithmManager(core->getAlgorithmManager());
    roadmap->setProject(project);
    if (!project)
        setLastError(kNoProject);
    return roadmap;
}

std::string XalRuntime::registerRoadmap(Kernel::OxExecutionRoadMap* roadmap)
{
    return core->registerRoadmap(roadmap);
}

bool XalRuntime::computeOutput(Kernel::OxExecutionRoadMap roadmap)
{
    if (!project) {
        setLastError(kNoProject);
        return false;
    }
    try {
        std::string name = OxHelper::generateObjectId("production_config");
        configurationManager->addConfiguration(name, copyConfiguration());
        core->computeOutput(project, roadmap, &XalRuntime::jobFinalization, name, storage, 0);
        return true;
    } catch (...) {
        recordCurrentError();
        return false;
    }
}

void XalRuntime::jobFinalization(Kernel::OxProcessingCoreJob* job)
{
    XalRuntime* self = instance.load();
    if (!self || !job)
        return;
    if (job->roadmap.getDataRole() == dr_preview)
        return;
    if (job->roadmap.dontSave())
        return;
    if (self->getCoreJobsRunning() != 0)
        return;
    Kernel::OxProject* project = job->project ? job->project : self->project;
    if (!project || !self->storage)
        return;
    try {
        project->clearCaches();
        project->fillStorage(self->storage, false, false);
    } catch (...) {
        std::string text = "General core error";
        currentErrorText(text);
        self->logger->log("runtime", LogLevel::LLERROR, "Saving after the run failed: %s", text.c_str());
    }
}

void XalRuntime::getResults(std::string const& ticket, std::string const& familyId, std::list<std::string>& list)
{
    core->getResults(ticket, familyId, list);
}

void XalRuntime::getCompletedFamilyIds(std::list<std::pair<std::string, std::string>>& pairs)
{
    core->getCompletedFamilyIds(pairs);
}

std::list<Kernel::OxStepFailure> XalRuntime::getRunFailures(std::string const& ticket)
{
    if (!core)
        return std::list<Kernel::OxStepFailure>();
    return core->getFailures(ticket);
}

Kernel::OxTransformOutcome XalRuntime::getTransformOutcome(std::string const& ticket)
{
    if (!core)
        return Kernel::OxTransformOutcome();
    return core->getTransformOutcome(ticket);
}

int XalRuntime::getCoreJobsRunning()
{
    return core->getNumberOfOutstandingJobs();
}

bool XalRuntime::computePreviewImage(std::string, std::string, Kernel::OxExecutionRoadMap, OxConfiguration,
                                     std::string&)
{
    return true;
}

void XalRuntime::rememberConfiguration()
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    rememberedConfiguration = currentConfiguration;
}

void XalRuntime::restoreConfiguration()
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    currentConfiguration = rememberedConfiguration;
}

bool XalRuntime::exportResults(std::string const& path, std::list<std::string> const& /*types*/,
                               std::string const& /*scope*/, std::map<std::string, std::string> const& options,
                               Storage::CsvTableSummary* summary)
{
    if (!project) {
        setLastError(kNoProject);
        return false;
    }
    try {
        project->clearCaches();
        Storage::CsvDataStorage exporter(logger, configurationManager, options);
        // The table holds the live production results only. A store connected as new would be
        // handed every header, archived and preview ones included; connecting empties the file
        // either way.
        exporter.connect(path, false, false);
        // Forced: every image gets its row, also one whose values are not all there.
        project->fillStorage(&exporter, true, true);
        if (exporter.hasFailed()) {
            setLastError(exporter.getFailure());
            return false;
        }
        if (summary)
            *summary = exporter.getSummary();
        return true;
    } catch (...) {
        std::string text;
        if (!currentErrorText(text))
            throw;
        setLastError(text);
        return false;
    }
}

std::list<XalRuntime::ImageExportItem> XalRuntime::imageExportItems(std::list<std::string> const& types,
                                                                      std::string const& scope)
{
    std::list<ImageExportItem> items;
    std::set<std::string> wanted = OxHelper::listToSet(types);
    std::list<std::string> families = project->getFamilyIdsInScope(scope);
    // The images' labels name the sub-folders of their copies; a "." or ".." among the folders
    // names no folder there, so that every copy stays inside the destination.
    std::map<std::string, std::string> const labels = OxHelper::imageLabels(project->getSourceIds());
    auto sequenceFolder = [&labels](std::string const& family) {
        auto label = labels.find(family);
        std::vector<std::string> names;
        if (label != labels.end())
            OxHelper::tokenize(label->second, names, "/", true);
        std::string folder;
        for (size_t i = 0; i + 1 < names.size(); ++i)
            folder += (names[i] == "." || names[i] == ".." ? std::string("_") + names[i] : names[i]) + "/";
        return folder;
    };
    for (auto const& family : families) {
        std::string const sequence = sequenceFolder(family);
        for (auto const& id : project->getSourceDataIds(family, dr_prod)) {
            std::shared_ptr<XalDataHeader> header = project->getHeader(id, false);
            if (!header)
                continue;
            // A file is copied only for an image type: one whose name holds "image" (every
            // other type is a value of the CSV table) and whose object is tagged "image".
            if (header->getTypeName().find("image") == std::string::npos
                || !header->getMetadata().containsTag("image"))
                continue;
            if (!wanted.empty() && wanted.count(header->getTypeName()) == 0)
                continue;
            std::string value = header->getProperty<std::string>("value");
            // The copy's path as its names, so that one path is written one way only.
            std::string relative = sequence + value;
            std::vector<std::string> names;
            if (Kernel::splitPathBelow(relative, names)) {
                relative.clear();
                for (std::string const& name : names)
                    relative += (relative.empty() ? "" : "/") + name;
            }
            items.push_back({id, value, relative});
        }
    }
    return items;
}

std::list<std::string> XalRuntime::imageExportTargets(std::list<std::string> const& types, std::string const& scope)
{
    std::list<std::string> targets;
    if (!project)
        return targets;
    project->clearCaches();
    for (ImageExportItem const& item : imageExportItems(types, scope)) {
        if (staysInside(item.value))
            targets.push_back(item.relative);
    }
    return targets;
}

bool XalRuntime::exportResultsImg(std::string const& destination, std::list<std::string> const& types,
                                  std::string const& scope, int* copiedFiles, std::list<std::string>* writtenFiles)
{
    XalImageExport outcome;
    bool const done = exportResultsImg(destination, types, scope, {}, outcome);
    if (copiedFiles)
        *copiedFiles = static_cast<int>(outcome.copies.size());
    if (writtenFiles) {
        writtenFiles->clear();
        for (XalImageExport::Copy const& copy : outcome.copies)
            writtenFiles->push_back(copy.relative);
    }
    return done;
}

bool XalRuntime::exportResultsImg(std::string const& destination, std::list<std::string> const& types,
                                  std::string const& scope,
                                  std::map<std::string, Kernel::FileIdentity> const& replaceable,
                                  XalImageExport& outcome, Kernel::PutJournal const* journal,
                                  std::function<void(int done, int total)> const& progress)
{
    outcome = XalImageExport();
    if (!project) {
        setLastError(kNoProject);
        return false;
    }
    if (destination.empty()) {
        // The copies would land beside their own sources (the working directory is the project
        // folder).
        setLastError("No export destination");
        return false;
    }
    project->clearCaches();
    // The destination is a folder, whether or not it was given with its separator.
    std::string const into = destination.back() == '/' ? destination : destination + "/";
    // The destination itself, as the user named it; below it, every folder is made and entered
    // one by one, none through a link.
    OxHelper::ensureFolderExists(into);
    Kernel::FolderHandle const root = Kernel::FolderHandle::open(into);
    std::string folder = OxHelper::extractPath(project->getConnectionString()) + "/";
    // Where the project folder really is: a data file reached through a link that leads out of it
    // is not copied.
    std::string projectRoot = folder;
    {
        char resolved[PATH_MAX];
        if (realpath(folder.c_str(), resolved) != nullptr)
            projectRoot = std::string(resolved) + "/";
    }
    // Every item that is not copied is logged (with the reason, when there is more to say); the
    // last of them becomes the last error.
    std::string failure;
    auto fail = [&](LogLevel const& level, std::string const& text, std::string const& reason = std::string()) {
        logger->log("runtime", level, "%s%s%s", text.c_str(), reason.empty() ? "" : ": ", reason.c_str());
        failure = text;
    };
    // A journal that syncs nothing by itself has the files the copies replaced left for the end, and
    // removed side by side there.
    bool const batch = journal != nullptr && !journal->sync;
    std::vector<std::pair<std::string, std::string>> replaced;
    Kernel::PutJournal batched;
    if (batch) {
        batched = *journal;
        batched.replaced = [&replaced](std::string const& relative, std::string const& suffix) {
            replaced.emplace_back(relative, suffix);
        };
        journal = &batched;
    }
    std::list<ImageExportItem> const items = imageExportItems(types, scope);
    int const total = static_cast<int>(items.size());
    int done = 0;
    for (ImageExportItem const& item : items) {
        if (progress)
            progress(done, total);
        ++done;
        char const* const id = item.id.c_str();
        std::string const refused = formatText(
            "Export of [%s] refused: its file (%s) is not inside the project folder", id, item.value.c_str());
        if (!staysInside(item.value)) {
            fail(LogLevel::LLWARNING, refused);
            continue;
        }
        std::string const source = folder + item.value;
        char resolved[PATH_MAX];
        if (realpath(source.c_str(), resolved) == nullptr) {
            fail(LogLevel::LLERROR, formatText("Export of [%s] skipped: its file (%s) cannot be read (%s)", id,
                                               source.c_str(), std::strerror(errno)));
            continue;
        }
        std::string const real = resolved;
        if (real.compare(0, projectRoot.size(), projectRoot) != 0) {
            fail(LogLevel::LLWARNING, refused);
            continue;
        }
        std::string const target = into + item.relative;
        if (!root.isOpen()) {
            fail(LogLevel::LLERROR, formatText("Export target (%s) can't be created, skipped", target.c_str()));
            continue;
        }
        // Only a regular file is read (a named pipe would block); the real path is opened, so
        // that no link is followed after the check.
        int inFd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (inFd < 0 || ::fstat(inFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::string const reason = inFd < 0 ? std::strerror(errno) : "not a regular file";
            if (inFd >= 0)
                ::close(inFd);
            fail(LogLevel::LLERROR, formatText("Export of [%s] skipped: its file (%s) cannot be read (%s)", id,
                                               source.c_str(), reason.c_str()));
            continue;
        }
        Kernel::FileIdentity const there = Kernel::fileIdentityBelow(root, item.relative);
        if (there.exists() && there.device == static_cast<unsigned long long>(st.st_dev)
            && there.inode == static_cast<unsigned long long>(st.st_ino)) {
            ::close(inFd);
            fail(LogLevel::LLERROR, formatText("Export target (%s) is its own source, skipped", target.c_str()));
            continue;
        }
        auto allowed = replaceable.find(item.relative);
        XalImageExport::Copy copy;
        copy.relative = item.relative;
        std::string error;
        Kernel::PutOutcome const put =
            Kernel::putFileBelow(root, item.relative, inFd, allowed == replaceable.end() ? nullptr : &allowed->second,
                                 copy.identity, error, journal);
        ::close(inFd);
        switch (put) {
        case Kernel::PutOutcome::Written:
        case Kernel::PutOutcome::Replaced:
            copy.replaced = put == Kernel::PutOutcome::Replaced;
            outcome.copies.push_back(copy);
            break;
        case Kernel::PutOutcome::Kept:
            logger->log("runtime", LogLevel::LLWARNING,
                        "Export target (%s) left as it is: what stands there is not a file this export may replace",
                        target.c_str());
            outcome.kept.push_back(item.relative);
            break;
        case Kernel::PutOutcome::NotCreated:
            fail(LogLevel::LLERROR, formatText("Export target (%s) can't be created, skipped", target.c_str()), error);
            break;
        case Kernel::PutOutcome::NotWritten:
            fail(LogLevel::LLERROR, formatText("Export target (%s) was not written completely", target.c_str()), error);
            break;
        }
    }
    if (progress)
        progress(total, total);
    // The copies were not synced one by one: all of them reach the disk here, before the export
    // counts them as made, and before the files they replaced go (a crash in between leaves the
    // old files, never empty new ones in their place).
    std::vector<std::string> written;
    if (batch) {
        for (XalImageExport::Copy const& copy : outcome.copies)
            written.push_back(copy.relative);
    }
    if (!written.empty() && !Kernel::syncFilesBelow(root, written)) {
        fail(LogLevel::LLERROR, formatText("The copies in %s can't be written to the disk", into.c_str()),
             std::strerror(errno));
    } else {
        Kernel::removeLeftoversBelow(root, replaced); // only once the new copies are safe
    }
    if (!failure.empty()) {
        setLastError(failure);
        return false;
    }
    return true;
}

} // namespace Orvex
