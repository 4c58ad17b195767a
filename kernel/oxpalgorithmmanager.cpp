// Plug-in loading and the registries of the algorithm manager. Goal resolution lives in
// oxpalgorithmmanager_goals.cpp.

#include "oxpalgorithmmanager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpconfiguration.h"
#include "oxpdatafactory.h"
#include "oxpdatawrapper.h"
#include "oxphelper.h"
#include "oxplibrarytrials.h"
#include "oxplogger.h"
#include "xalplugintypes.h"
#include "xaltransformation.h"

#ifndef XAL_SHIPPED_PLUGINS
#define XAL_SHIPPED_PLUGINS ""
#endif

namespace Orvex {
namespace Kernel {

namespace {

// The text dlerror() has to give, or an empty text when it has none.
std::string loaderErrorText()
{
    char const* text = dlerror();
    return text ? std::string(text) : std::string();
}

// Deletes an operator while another exception is already on its way out.
template <typename T>
void deleteQuietly(T* instance) noexcept
{
    try {
        delete instance;
    } catch (...) {
    }
}

// Registers one instance made by a factory and deletes it afterwards, also when registration
// throws (the exception passes on).
template <typename T, typename Register>
void registerAndDelete(T* instance, Register registerIt)
{
    try {
        registerIt(instance);
    } catch (...) {
        deleteQuietly(instance);
        throw;
    }
    delete instance;
}

// A library's file as the user finds it: absolute and without "." or doubled separators.
std::string libraryFile(std::string const& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    return absolute.lexically_normal().string();
}

// Inside a catch block: the failure in flight goes on as an OxError whose text names the library
// whose code failed and tells the user what follows and what to do.
[[noreturn]] void rethrowNamingLibrary(std::string const& file)
{
    std::string text;
    if (!currentErrorText(text))
        text = "unknown exception";
    throw OxPluginError(formatText("%s (plug-in library %s)\nThe program will close. Remove that file from the "
                                   "algorithms folder (or fix the plug-in) and start the program again.",
                                   text.c_str(), file.c_str()),
                        file);
}

// Whether `path`, as listed below `folder`, is one of the program's own libraries: a shipped
// file name lying directly in the folder.
bool isShipped(std::string const& folder, std::string const& path, std::set<std::string> const& shipped)
{
    std::string const prefix = folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string const name = path.substr(prefix.size());
    return name.find('/') == std::string::npos && shipped.count(name) != 0;
}

// Whether a file name ends as a library's does (".dll", ".dylib" or ".so").
bool hasLibrarySuffix(std::string const& path)
{
    return OxHelper::strEndsWith(path, ".dll") || OxHelper::strEndsWith(path, ".dylib")
           || OxHelper::strEndsWith(path, ".so");
}

} // namespace

template <typename Factory, typename Register>
void OxAlgorithmManager::registerFromFactory(Factory factory, Register registerIt)
{
    auto* instance = factory();
    if (!instance) {
        if (logger)
            logger->log("loader", LogLevel::LLWARNING, "Library loaded, but factory method returned NULL");
        noteProblem(loadingPath, "its factory function made nothing, so it is not used. Let the plug-in's factory "
                                 "function (newAlgorithm or newTransform) return a new instance, or remove the "
                                 "library from the algorithms folder.");
        return;
    }
    registerAndDelete(instance, registerIt);
}

OxAlgorithmManager::OxAlgorithmManager(OxLogger* logger)
    : dataFactory(nullptr), logger(logger)
{
    // The factory lives as long as the process: its prototypes' code lies in the libraries that
    // the destructor closes, so it is never deleted.
    dataFactory = new OxDataFactory(logger);

    // Both spellings name the same folder below the working directory; every library is
    // therefore opened, registered and recorded twice, and closed twice at unload.
    loadAlgorithms("./algorithms/");
    loadAlgorithms("algorithms/");
    // A start that dies from here on leaves the library it was in on the record of the trials.
    auto loadingEnded = [this] {
        if (trials)
            trials->started();
        LibraryTrials::endEarly();
    };

    // One more instance of every algorithm, prepared with the logger and then deleted in the
    // same order; nothing of it is recorded. Operator destructors may throw (they are declared
    // so), hence plain pointers and an explicit clean-up on the way out of an exception.
    std::list<OxAlgorithm*> instances;
    try {
        for (auto const& entry : algorithmFactories) {
            auto owner = algorithmOwners.find(entry.first);
            std::string file = owner != algorithmOwners.end() ? owner->second.second : std::string();
            // The line before a call into a library names it: should the call bring the process
            // down, the log on disk tells which file did.
            if (logger)
                logger->log("loader", LogLevel::LLDEBUG, "Preparing [%s] of library (%s)", entry.first.c_str(),
                            file.c_str());
            if (trials && !file.empty())
                trials->loading(file);
            try {
                OxAlgorithm* instance = entry.second();
                if (!instance)
                    continue;
                instances.push_back(instance);
                instance->setLogger(logger);
                instance->prepare();
                if (trials)
                    trials->loaded();
            } catch (...) {
                if (file.empty())
                    throw;
                rethrowNamingLibrary(file);
            }
        }
    } catch (...) {
        for (OxAlgorithm* instance : instances)
            deleteQuietly(instance);
        loadingEnded(); // told by what is thrown
        throw;
    }
    while (!instances.empty()) {
        OxAlgorithm* instance = instances.front();
        instances.pop_front();
        try {
            delete instance;
        } catch (...) {
            for (OxAlgorithm* rest : instances)
                deleteQuietly(rest);
            loadingEnded();
            throw;
        }
    }
    loadingEnded();
}

OxAlgorithmManager::~OxAlgorithmManager()
{
    unloadAlgorithms();
}

void OxAlgorithmManager::findFactories(void* handle, AlgorithmFactory& algorithmFactory,
                                       TransformFactory& transformFactory)
{
    dlerror(); // start the symbol lookups from a clean error state
    algorithmFactory = reinterpret_cast<AlgorithmFactory>(dlsym(handle, "newAlgorithm"));
    transformFactory = reinterpret_cast<TransformFactory>(dlsym(handle, "newTransform"));
    if (!algorithmFactory)
        algorithmFactory = reinterpret_cast<AlgorithmFactory>(dlsym(handle, "_newAlgorithm"));
    if (!transformFactory)
        transformFactory = reinterpret_cast<TransformFactory>(dlsym(handle, "_newTransform"));
}

void OxAlgorithmManager::loadAlgorithms(std::string const& folder)
{
    std::list<std::string> files = listLibraryFolder(folder);
    if (logger)
        logger->log("loader", LogLevel::LLDEBUG, "%d libraries to check", static_cast<int>(files.size()));
    // The program's own libraries first, so that they keep their names and data types whatever
    // the other libraries are called; each group in the order of their paths, not in the file
    // system's: which of two libraries that clash keeps the name must not depend on the disk.
    files.sort();
    std::set<std::string> const shipped = shippedLibraries();
    std::stable_partition(files.begin(), files.end(),
                          [&](std::string const& path) { return isShipped(folder, path, shipped); });

    // First what each file is (quick, in this process), then a trial load of those that pass, in
    // processes of their own (several at once, each library once until it changes): the system's
    // loader can crash on a library whose file looks whole (its end zeros), and a library's
    // start-up code can crash or hang. Then each usable library is opened here, in path order.
    std::vector<std::string> candidates;
    std::vector<std::string> fileReasons;
    for (std::string const& path : files) {
        if (!hasLibrarySuffix(path))
            continue;
        candidates.push_back(path);
        fileReasons.emplace_back();
        // What is no library of this computer (a named pipe, which would hold the start-up for
        // good, an empty or cut file, which could bring the program down, a text file, a library
        // built for another processor) is refused before the loader opens it, for what it is.
        checkLibraryFile(path, fileReasons.back());
    }
    std::vector<std::string> trialPaths;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (fileReasons[i].empty())
            trialPaths.push_back(candidates[i]);
    if (!trials)
        trials.reset(new LibraryTrials(logger));
    std::vector<std::string> const trialReasons = trials->judge(trialPaths);
    if (!trials->problem().empty() && !trialPaths.empty()) {
        if (logger)
            logger->log("loader", LogLevel::LLWARNING, "%s", trials->problem().c_str());
        noteProblem(trials->checkProgram(), trials->problem());
    }

    std::size_t tried = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::string const& path = candidates[i];
        if (logger)
            logger->log("loader", LogLevel::LLDEBUG, "Loading [%s]", path.c_str());
        std::string const& reason = fileReasons[i].empty() ? trialReasons[tried++] : fileReasons[i];
        if (!reason.empty()) {
            skipLibrary(path, "it cannot be loaded: " + reason);
            continue;
        }

        // Should the process come down in the library's code from here on, the next start knows which.
        trials->loading(path);
        void* handle = dlopen(path.c_str(), RTLD_NOW);
        if (!handle) {
            trials->loaded();
            // The loader's text begins with the path as it was opened; the report names the file.
            std::string text = loaderErrorText();
            if (text.compare(0, path.size() + 2, path + ": ") == 0)
                text.erase(0, path.size() + 2);
            if (text.empty())
                text = "the system's loader gives no reason";
            skipLibrary(path, "it cannot be loaded: " + text
                                  + ". Rebuild the plug-in for this version of the program (with the libraries it "
                                    "needs installed), or remove it from the algorithms folder.");
            continue;
        }
        AlgorithmFactory algorithmFactory = nullptr;
        TransformFactory transformFactory = nullptr;
        findFactories(handle, algorithmFactory, transformFactory);
        if (!algorithmFactory && !transformFactory) {
            dlclose(handle);
            trials->loaded();
            skipLibrary(path, "it exports no factory function (newAlgorithm or newTransform): it is no plug-in of "
                              "this program. Remove it from the algorithms folder.");
            continue;
        }
        libraryHandles.push_back(handle);
        if (isShipped(folder, path, shipped))
            shippedFiles.insert(libraryFile(path));
        registerLibrary(handle, path, algorithmFactory, transformFactory);
        // From here to the next library the code running is the program's own: a crash there is
        // not this library's.
        trials->loaded();
    }

    if (logger)
        logger->log("loader", LogLevel::LLREPORT, "(%d)total; known types:\n%s",
                    static_cast<int>(algorithmFactories.size()),
                    OxHelper::combineKeys(knownOutputs, ';').c_str());
}

std::list<std::string> OxAlgorithmManager::listLibraryFolder(std::string const& folder)
{
    // The folder and every folder below it, and every folder a link below it leads to (wherever
    // it lies): each searched once, known by its device and inode, so that a link back up the tree
    // (or two links to one folder) searches nothing twice. A link to a file is listed as a file:
    // the check of each library file asks where it leads.
    std::list<std::string> files;
    std::set<std::pair<unsigned long long, unsigned long long>> searched;
    auto firstTime = [&](std::string const& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return true;
        return searched.insert({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)})
            .second;
    };
    std::list<std::string> roots{folder};
    while (!roots.empty()) {
        std::string const root = roots.front();
        roots.pop_front();
        if (!firstTime(root)) {
            if (logger)
                logger->log("loader", LogLevel::LLDEBUG, "The folder [%s] is searched already", root.c_str());
            continue;
        }
        std::list<std::string> folders;
        std::list<std::string> listed = OxHelper::enumerateFiles(root, true, &folders);
        std::list<std::string> linked; // links to folders met here
        for (std::string const& path : listed) {
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0
                && S_ISDIR(st.st_mode)) {
                linked.push_back(path);
                folders.push_back(path);
            } else {
                files.push_back(path);
            }
        }
        for (std::string const& path : folders) {
            // A folder that cannot be listed hides what lies in it.
            if (DIR* listing = ::opendir(path.c_str()))
                ::closedir(listing);
            else if (errno != ENOENT)
                skipLibrary(path, formatText("it is a folder that cannot be listed (%s): the libraries in it are not "
                                             "loaded. Let the program read it, or remove it from the algorithms "
                                             "folder.",
                                             std::strerror(errno)));
            // A folder named like a library is no library; what lies in it is listed as in any other.
            if (hasLibrarySuffix(path))
                skipLibrary(path, "it is a folder, not a library file (the libraries inside it are loaded as those of "
                                  "any folder below the algorithms folder). Put the library file itself in the "
                                  "algorithms folder.");
            if (std::find(linked.begin(), linked.end(), path) == linked.end())
                firstTime(path);
        }
        roots.insert(roots.end(), linked.begin(), linked.end());
    }
    // Info files are read from the info folder alone: one put beside its library is not read.
    for (std::string const& path : files) {
        if (OxHelper::sameWithoutCase(OxHelper::extractFileExt(path), "xml"))
            skipLibrary(path, "it is not read: info files are read from the info folder (info/ beside the algorithms "
                              "folder), not from the algorithms folder. Move it into the info folder.");
    }
    return files;
}

void OxAlgorithmManager::skipLibrary(std::string const& path, std::string const& reason)
{
    // Said where the default log level shows it: the user put the file there on purpose.
    if (logger)
        logger->log("loader", LogLevel::LLWARNING, "Library (%s) is skipped: %s", libraryFile(path).c_str(),
                    reason.c_str());
    noteProblem(libraryFile(path), reason);
}

void OxAlgorithmManager::registerLibrary(void* handle, std::string const& path, AlgorithmFactory algorithmFactory,
                                         TransformFactory transformFactory)
{
    loadingHandle = handle;
    loadingPath = libraryFile(path);
    try {
        // A library exporting both factories counts as an algorithm library.
        if (algorithmFactory) {
            registerFromFactory(algorithmFactory, [&](OxAlgorithm* prototype) {
                registerAlgorithm(prototype, algorithmFactory);
            });
        } else {
            registerFromFactory(transformFactory, [&](XalTransform* prototype) {
                registerTransform(prototype, transformFactory);
            });
        }
    } catch (...) {
        std::string file = loadingPath;
        loadingHandle = nullptr;
        loadingPath.clear();
        rethrowNamingLibrary(file);
    }
    loadingHandle = nullptr;
    loadingPath.clear();
}

bool OxAlgorithmManager::refuseClash(char const* kind, std::string const& name,
                                     std::map<std::string, std::pair<void*, std::string>> const& owners)
{
    auto owner = owners.find(name);
    // The loader opens every library twice (two spellings of one folder); the same file opened
    // again gives the same handle and is no clash.
    if (owner == owners.end() || owner->second.first == loadingHandle)
        return false;
    if (logger)
        logger->log("loader", LogLevel::LLWARNING,
                    "%s [%s] of library (%s) is not registered: library (%s) already registered that name",
                    kind, name.c_str(), loadingPath.c_str(), owner->second.second.c_str());
    std::string const holder = shippedFiles.count(owner->second.second) != 0
                                   ? "the program's own library " + owner->second.second
                                   : "library " + owner->second.second;
    noteProblem(loadingPath, formatText("its %s [%s] is not used: %s has that name",
                                        std::string(kind) == "Transform" ? "transform" : "algorithm", name.c_str(),
                                        holder.c_str()));
    return true;
}

void OxAlgorithmManager::noteProblem(std::string const& library, std::string const& reason)
{
    for (OxLibraryProblem const& problem : problems)
        if (problem.library == library && problem.reason == reason)
            return;
    problems.push_back(OxLibraryProblem{library, reason});
}

void OxAlgorithmManager::checkUnitTags(std::list<std::string> const& types)
{
    for (std::string const& type : types) {
        std::string tags;
        try {
            tags = dataFactory->createDataObject(type)->birthTags();
        } catch (...) {
            std::string ignored; // a type that makes no object fails where it is used, with its own text
            currentErrorText(ignored);
            continue;
        }
        std::list<std::string> const words = OxHelper::splitKeys(tags.c_str(), ';');
        if (std::find(words.begin(), words.end(), "scalable") == words.end())
            continue;
        if (std::any_of(words.begin(), words.end(), [](std::string const& word) { return isUnitTag(word); }))
            continue;
        std::string unknown;
        for (std::string const& word : words) {
            if (word.empty() || word == "scalable")
                continue;
            unknown += (unknown.empty() ? "" : ", ") + word;
        }
        std::string const reason =
            unknown.empty()
                ? formatText("its data type [%s] is tagged scalable without a unit tag (linear, planar, volumetric "
                             "or invplanar): its values are never converted",
                             type.c_str())
                : formatText("its data type [%s] is tagged scalable, but its unit tag [%s] is none the program "
                             "knows (linear, planar, volumetric, invplanar): its values are never converted",
                             type.c_str(), unknown.c_str());
        if (logger)
            logger->log("loader", LogLevel::LLWARNING, "Library (%s): %s", loadingPath.c_str(), reason.c_str());
        noteProblem(loadingPath, reason);
    }
}

std::list<OxLibraryProblem> OxAlgorithmManager::getLibraryProblems() const
{
    return problems;
}

std::set<std::string> OxAlgorithmManager::shippedLibraries()
{
    std::set<std::string> names;
    for (std::string const& name : OxHelper::splitKeys(XAL_SHIPPED_PLUGINS, ','))
        if (!name.empty())
            names.insert(name);
    return names;
}

std::string OxAlgorithmManager::getLibraryFile(std::string const& name) const
{
    auto owner = algorithmOwners.find(name);
    if (owner != algorithmOwners.end())
        return owner->second.second;
    owner = transformOwners.find(name);
    return owner != transformOwners.end() ? owner->second.second : std::string();
}

void OxAlgorithmManager::unloadAlgorithms()
{
    for (void* handle : libraryHandles) {
        if (dlclose(handle) != 0 && logger)
            logger->log("unloader", LogLevel::LLWARNING, "Library unloading error [%s]!",
                        loaderErrorText().c_str());
    }
    // Forget what was closed: a second call must not close stale handles.
    libraryHandles.clear();
    if (logger)
        logger->log("unloader", LogLevel::LLREPORT, "Algorithm libraries unloaded successfully.");
}

void OxAlgorithmManager::registerAlgorithm(OxAlgorithm* prototype, AlgorithmFactory factory)
{
    if (!prototype)
        return;
    prototype->setLogger(logger);
    prototype->prepare();
    std::string name = prototype->getName();
    if (refuseClash("Algorithm", name, algorithmOwners))
        return;
    algorithmOwners.emplace(name, std::make_pair(loadingHandle, loadingPath));
    algorithmFactories[name] = factory;

    std::list<std::string> inputs = prototype->getRequiredInputKeys();
    std::list<std::string> outputs = prototype->getProducedOutputKeys();
    // The data factory takes the prototype objects away from the algorithm; the outputs declared
    // in a class other than their type's are refused first.
    std::list<std::shared_ptr<OxDataWrapper<void>>> wrappers = prototype->getMockedWrappers();
    refuseForeignOutputs(name, outputs, wrappers);
    std::set<std::string>& inputSet = algorithmInputs[name];
    inputSet.insert(inputs.begin(), inputs.end());
    std::set<std::string>& outputSet = algorithmOutputs[name];
    outputSet.insert(outputs.begin(), outputs.end());

    knownOutputs.insert(knownOutputs.end(), outputs.begin(), outputs.end());
    knownOutputs.sort();
    knownOutputs.unique();

    // "}; {" between the keys only, so that every output stands in braces of its own.
    std::string joined;
    bool first = true;
    for (std::string const& key : outputs) {
        if (!first)
            joined += "}; {";
        joined += key;
        first = false;
    }

    std::list<std::string> const newTypes = dataFactory->registerPrototypes(name, wrappers);
    for (std::string const& type : newTypes)
        typeLibraries[type] = loadingPath;
    checkUnitTags(newTypes);

    if (logger)
        logger->log("core", LogLevel::LLWARNING, "[%s] <--> {%s}", name.c_str(), joined.c_str());
}

void OxAlgorithmManager::registerTransform(XalTransform* prototype, TransformFactory factory)
{
    if (!prototype)
        return;
    prototype->setLogger(logger);
    std::string name = prototype->getName();
    if (refuseClash("Transform", name, transformOwners))
        return;
    transformOwners.emplace(name, std::make_pair(loadingHandle, loadingPath));
    transformFactories[name] = factory;
    dataFactory->registerTransform(prototype);
    if (logger)
        logger->log("core", LogLevel::LLWARNING, "Transform [%s]", name.c_str());
}

OxAlgorithm* OxAlgorithmManager::getAlgorithm(std::string const& name) const
{
    auto it = algorithmFactories.find(name);
    if (it == algorithmFactories.end() || !it->second)
        return nullptr;
    return it->second();
}

XalTransform* OxAlgorithmManager::getTransform(std::string const& name) const
{
    auto it = transformFactories.find(name);
    if (it == transformFactories.end() || !it->second)
        return nullptr;
    return it->second();
}

std::list<std::string> OxAlgorithmManager::getAllTransforms() const
{
    std::list<std::string> names;
    for (auto const& entry : transformFactories)
        names.push_back(entry.first);
    return names;
}

std::list<std::string> OxAlgorithmManager::getProducers(std::string const& type) const
{
    std::list<std::string> names;
    for (auto const& entry : algorithmOutputs)
        if (entry.second.count(type))
            names.push_back(entry.first);
    return names;
}

std::string OxAlgorithmManager::getDefaultProducer(std::string const& type) const
{
    std::string first;
    for (auto const& entry : algorithmOutputs) {
        if (!entry.second.count(type))
            continue;
        if (isOwnAlgorithm(entry.first))
            return entry.first;
        if (first.empty())
            first = entry.first;
    }
    return first;
}

bool OxAlgorithmManager::isOwnAlgorithm(std::string const& name) const
{
    auto owner = algorithmOwners.find(name);
    return owner != algorithmOwners.end() && shippedFiles.count(owner->second.second) != 0;
}

void OxAlgorithmManager::refuseForeignOutputs(std::string const& algorithm, std::list<std::string>& outputs,
                                              std::list<std::shared_ptr<OxDataWrapper<void>>>& wrappers)
{
    // The prototypes of the declared outputs come first, one per output, in the outputs' order.
    std::size_t const declared = outputs.size();
    std::size_t index = 0;
    for (auto it = wrappers.begin(); it != wrappers.end() && index < declared; ++index) {
        std::shared_ptr<OxDataWrapper<void>> const object = *it;
        if (!object || !dataFactory->isOfAnotherClass(*object)) {
            ++it;
            continue;
        }
        std::string const type = object->getTypeName();
        auto definer = typeLibraries.find(type);
        std::string const library = definer == typeLibraries.end() ? std::string()
                                    : shippedFiles.count(definer->second) != 0
                                        ? "the program's own library " + definer->second
                                        : "library " + definer->second;
        std::string const reason = formatText(
            "its algorithm [%s] is not used for [%s]: it declares that data type in a class of its own (%s), "
            "but [%s] is of class %s%s%s; declare it with Orvex::XalTypeStandIn and hand over the value in "
            "that type's form",
            algorithm.c_str(), type.c_str(), OxDataFactory::className(*object).c_str(), type.c_str(),
            dataFactory->registeredClassName(type).c_str(), library.empty() ? "" : ", defined by ",
            library.c_str());
        if (logger)
            logger->log("loader", LogLevel::LLWARNING, "Library (%s): %s", loadingPath.c_str(), reason.c_str());
        noteProblem(loadingPath, reason);
        outputs.remove(type);
        it = wrappers.erase(it);
    }
}

std::list<std::string> OxAlgorithmManager::getOutputs() const
{
    return knownOutputs;
}

std::list<std::string> OxAlgorithmManager::getAlgorithmInputs(std::string const& name) const
{
    auto it = algorithmInputs.find(name);
    if (it == algorithmInputs.end())
        return std::list<std::string>();
    return OxHelper::setToList(it->second);
}

std::list<std::string> OxAlgorithmManager::getAlgorithmOutputs(std::string const& name) const
{
    auto it = algorithmOutputs.find(name);
    if (it == algorithmOutputs.end())
        return std::list<std::string>();
    return OxHelper::setToList(it->second);
}

OxDataFactory* OxAlgorithmManager::getDataFactory() const
{
    return dataFactory;
}

std::map<std::string, std::string> OxAlgorithmManager::loadAlgorithmPreferences(OxConfiguration* configuration)
{
    if (!configuration)
        return std::map<std::string, std::string>();
    return configuration->getSection("algorithm_manager_defaults");
}

} // namespace Kernel
} // namespace Orvex
