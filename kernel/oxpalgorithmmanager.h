#ifndef ORVEX_OXPALGORITHMMANAGER_H
#define ORVEX_OXPALGORITHMMANAGER_H

// The algorithm manager: opens the plug-in libraries of the algorithms folder, registers the
// algorithms and transforms they make, answers which types each algorithm needs and produces,
// creates fresh operator instances and resolves goal types into an ordered list of algorithms.
//
// The registries only grow while the manager is constructed; afterwards they are read from
// several threads at once (job threads create operators while the interface thread queries), so
// no operation after construction may change them: every lookup uses find, never operator[].

#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>

#include "oxerror.h"

namespace Orvex {

class OxAlgorithm;
class XalTransform;
class OxConfiguration;
template <typename T>
class OxDataWrapper;

namespace Kernel {

class OxLogger;
class OxDataFactory;
class LibraryTrials;

/// A plug-in library that the loader did not use, or used only in part, and why; told to the user
/// once at start-up.
struct OxLibraryProblem {
    std::string library; ///< the library's file (absolute path)
    std::string reason;  ///< what happened, in a sentence
};

/// A failure of a plug-in library's code while the manager is built (its factory, its prepare(),
/// the prototypes it hands over): the text names the library's file, which library() gives.
class OxPluginError : public OxError {
public:
    OxPluginError(std::string const& text, std::string library) : OxError(text), library_(std::move(library)) {}
    std::string const& library() const { return library_; }

private:
    std::string library_;
};

class OxAlgorithmManager {
public:
    /// Factory function a plug-in exports as "newAlgorithm" or "_newAlgorithm".
    typedef Orvex::OxAlgorithm* (*AlgorithmFactory)();
    /// Factory function a plug-in exports as "newTransform" or "_newTransform".
    typedef Orvex::XalTransform* (*TransformFactory)();
    /// The factory functions the library open at `handle` exports (null where it has none), looked
    /// up as the loader and a library's trial both look them up.
    static void findFactories(void* handle, AlgorithmFactory& algorithmFactory, TransformFactory& transformFactory);

    /// Creates the data factory, loads "./algorithms/" and then "algorithms/" (the same folder
    /// twice), then makes, prepares and deletes one instance of every registered algorithm.
    /// A failure of a plug-in's code (or of the data factory while it takes a plug-in's
    /// prototypes) ends the construction with an OxError whose text names the library's file.
    explicit OxAlgorithmManager(OxLogger* logger);
    /// Unloads the libraries and releases the registries. The data factory is kept alive on
    /// purpose: its prototypes' code lies in the closed libraries.
    virtual ~OxAlgorithmManager();

    /// Opens and registers every plug-in library below `folder` (recursively): first the
    /// program's own libraries (shippedLibraries(), lying directly in the folder), then all
    /// others, each group in the order of their paths. An algorithm or transform name that
    /// another library registered before is refused with a warning; the first library keeps it.
    /// Links to folders are followed (each folder searched once). A file named like a library
    /// that cannot be used (see checkLibraryFile, then a trial in the check program, which also
    /// makes and prepares what its factory gives, see LibraryTrials, then the system's loader,
    /// then its factory functions), a folder named like one, a folder that cannot be listed and an
    /// info file (*.xml) put there are skipped with one reason each, logged and kept for the
    /// start-up report. The record of the trials is marked with each library before it is loaded.
    virtual void loadAlgorithms(std::string const& folder);
    /// Closes every recorded library handle, in recording order, and forgets the handles.
    virtual void unloadAlgorithms();
    /// Goal resolution: algorithm names, each once, in an order in which they can run.
    /// Throws OxError when a default names no registered algorithm or when the walk recurses.
    virtual std::list<std::string> getExecutionRoadmap(std::list<std::string> const& goals,
                                                       std::list<std::string> const& inputs,
                                                       std::map<std::string, std::string> defaults);
    /// Records an algorithm: logger, prepare, name, factory, input/output sets, known outputs,
    /// prototypes handed to the data factory. The prototype stays owned by the caller.
    virtual void registerAlgorithm(Orvex::OxAlgorithm* prototype, AlgorithmFactory factory);
    /// Records a transform (not prepared). The prototype stays owned by the caller.
    virtual void registerTransform(Orvex::XalTransform* prototype, TransformFactory factory);

    /// A new instance from the registered factory, owned by the caller, without logger and not
    /// prepared; null for an unknown name.
    Orvex::OxAlgorithm* getAlgorithm(std::string const& name) const;
    /// The same for transforms.
    Orvex::XalTransform* getTransform(std::string const& name) const;

    /// The file of the library that registered the algorithm or transform `name`; empty for a
    /// name no library registered (one registered directly, say).
    std::string getLibraryFile(std::string const& name) const;

    /// Names of all registered transforms, ascending.
    std::list<std::string> getAllTransforms() const;
    /// Names of the algorithms whose outputs contain `type`, ascending.
    std::list<std::string> getProducers(std::string const& type) const;
    /// The algorithm that computes `type` when nothing else is chosen: the first of its producers
    /// (in name order) that one of the program's own libraries registered, else the first of all
    /// its producers; empty when nothing produces it. The other producers are alternatives that
    /// only a choice (a default given to goal resolution) makes run for the type.
    std::string getDefaultProducer(std::string const& type) const;
    /// True when the algorithm `name` comes from one of the program's own libraries.
    bool isOwnAlgorithm(std::string const& name) const;
    /// Every type produced by some algorithm, ascending, without duplicates.
    std::list<std::string> getOutputs() const;
    /// An algorithm's input types, ascending; empty for an unregistered name.
    std::list<std::string> getAlgorithmInputs(std::string const& name) const;
    /// An algorithm's output types, ascending; empty for an unregistered name.
    std::list<std::string> getAlgorithmOutputs(std::string const& name) const;
    /// The data factory (owned by the manager, never deleted).
    OxDataFactory* getDataFactory() const;
    /// A copy of the section "algorithm_manager_defaults" (created empty when missing).
    std::map<std::string, std::string> loadAlgorithmPreferences(Orvex::OxConfiguration* configuration);

    /// The libraries that were skipped (no regular file, not a library of this computer, brought
    /// its trial down or held it, its loading ended the last start, refused by the system's
    /// loader, no factory function, the factory made nothing), folders that cannot be listed, info
    /// files put in the algorithms folder, and the library check itself when its program is
    /// missing or cannot be run, or libraries used only in
    /// part (a name another library holds, a data type whose unit tag the program does not know),
    /// each problem once, in the order met.
    std::list<OxLibraryProblem> getLibraryProblems() const;
    /// The file names of the libraries the program ships (its reference plug-ins, as built with
    /// it). They register before any other library of the algorithms folder.
    static std::set<std::string> shippedLibraries();

    /// Whether the file at `path` may be handed to the dynamic loader, asked without waiting on
    /// it (a named pipe would hold open() or read() for good). It must be a regular file (or a
    /// link to one) and an ELF shared library of this computer's kind, with its program headers,
    /// section headers and every segment and section they describe within the file: one cut short
    /// (an interrupted copy) maps all the same and brings the process down (SIGBUS) when the
    /// loader touches its missing part. Otherwise false, with `reason` saying what the file is
    /// (a folder, a named pipe, empty, too short, no ELF shared library, a program, built for
    /// another processor, incomplete) and what to do about it.
    static bool checkLibraryFile(std::string const& path, std::string& reason);

    OxAlgorithmManager(OxAlgorithmManager const&) = delete;
    OxAlgorithmManager& operator=(OxAlgorithmManager const&) = delete;

protected:
    std::list<void*> libraryHandles;
    std::map<std::string, AlgorithmFactory> algorithmFactories;
    std::map<std::string, TransformFactory> transformFactories;
    std::map<std::string, std::set<std::string>> algorithmInputs;
    std::map<std::string, std::set<std::string>> algorithmOutputs;
    std::list<std::string> knownOutputs;
    OxDataFactory* dataFactory;
    OxLogger* logger;

private:
    /// Registers what one opened library makes; a failure of the library's code leaves as an
    /// OxError that names the library's file.
    void registerLibrary(void* handle, std::string const& path, AlgorithmFactory algorithmFactory,
                         TransformFactory transformFactory);
    /// True when `name` is already held by another library than the one being registered (the
    /// refusal is logged and kept as a problem); the same library registered again is no clash.
    bool refuseClash(char const* kind, std::string const& name,
                     std::map<std::string, std::pair<void*, std::string>> const& owners);
    /// The files below `folder` (links to folders followed, each folder searched once), in listing
    /// order; folders named like a library and info files put there are skipped with their reason.
    std::list<std::string> listLibraryFolder(std::string const& folder);
    /// Logs that the file at `path` is not used, and why, and keeps that for the start-up report.
    void skipLibrary(std::string const& path, std::string const& reason);
    /// Keeps a problem of `library` for the start-up report (once, however often it is met).
    void noteProblem(std::string const& library, std::string const& reason);
    /// Checks the unit tags of the data types that the library being registered brought in.
    void checkUnitTags(std::list<std::string> const& types);
    /// Refuses the declared outputs of `algorithm` whose type is registered in another class (a
    /// stand-in, Orvex::XalTypeStandIn, is no class of its own): they are taken out of `outputs`
    /// and `wrappers`, logged and kept as a problem of the library being registered.
    void refuseForeignOutputs(std::string const& algorithm, std::list<std::string>& outputs,
                              std::list<std::shared_ptr<OxDataWrapper<void>>>& wrappers);

    /// Makes an instance with a library's factory and registers it, then deletes it (also when
    /// registering throws). A factory that returns null is logged and skipped.
    template <typename Factory, typename Register>
    void registerFromFactory(Factory factory, Register registerIt);

    /// The library (handle and file) whose factory is being registered; null outside loading.
    void* loadingHandle = nullptr;
    std::string loadingPath;
    /// Which library (handle and file) holds each registered algorithm and transform name.
    std::map<std::string, std::pair<void*, std::string>> algorithmOwners;
    std::map<std::string, std::pair<void*, std::string>> transformOwners;
    /// The program's own library files among those loaded (absolute paths).
    std::set<std::string> shippedFiles;
    /// The library (file) whose prototype stands for each data type.
    std::map<std::string, std::string> typeLibraries;
    std::list<OxLibraryProblem> problems;
    /// The trial loads of the libraries (oxplibrarytrials.h), made at the first load.
    std::unique_ptr<LibraryTrials> trials;
};

} // namespace Kernel
} // namespace Orvex

#endif
