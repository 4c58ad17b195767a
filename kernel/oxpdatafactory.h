#ifndef ORVEX_OXPDATAFACTORY_H
#define ORVEX_OXPDATAFACTORY_H

// The kernel's registry of data types. The kernel defines no data type of its own: every type is a
// plug-in's subclass of OxDataWrapper<void>. While the plug-ins are loaded, the algorithm manager
// hands every algorithm and transform to the factory, which keeps one prototype object per type
// name (the first one registered stays) and records which file extensions import as which type.
// Afterwards the kernel creates data objects only through the factory, by type name.
//
// Registration happens on one thread before any job starts; afterwards the tables are only read,
// from any thread, so no lock is taken. The prototypes' code lies in the plug-in libraries: the
// factory must not be destroyed after those are closed (the algorithm manager never deletes it).

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "oxpdatawrapper.h"
#include "oxplogger.h"

namespace Orvex {
class OxAlgorithm;
class XalTransform;
} // namespace Orvex

namespace Orvex {
namespace Kernel {

class OxDataFactory {
public:
    /// Both tables empty; the logger (not owned) is given to every object the factory creates.
    explicit OxDataFactory(OxLogger* logger);
    /// Releases both tables.
    virtual ~OxDataFactory();

    /// Registers the algorithm's prototypes (getMockedWrappers: outputs, then inputs) and the file
    /// extensions they declare. A type already registered keeps its prototype and its extensions:
    /// a later declaration of it (a plug-in's stand-in for another plug-in's type) changes
    /// nothing. Returns the names of the types this call registered. A null prototype prints and
    /// throws "VERY WRONG behavior! Algo [<name>] messed up!" (OxError); earlier ones stay
    /// registered.
    std::list<std::string> registerAlgorithm(Orvex::OxAlgorithm* algorithm);
    /// The same for prototypes already taken from the algorithm `algorithmName` (outputs, then
    /// inputs). A type whose prototype so far is a stand-in (Orvex::XalTypeStandIn, which only
    /// names a type another plug-in defines) takes the first real class declared for it, with
    /// its extensions.
    std::list<std::string> registerPrototypes(std::string const& algorithmName,
                                              std::list<std::shared_ptr<OxDataWrapper<void>>> const& wrappers);

    /// True when `object`'s type is registered in a class of its own (not a stand-in) and
    /// `object` is of another class, neither that one nor a stand-in.
    bool isOfAnotherClass(OxDataWrapper<void>& object);
    /// The class registered for `typeName` when it is a real class (not a stand-in); empty text
    /// when the type is unknown or only stood in for. For messages.
    std::string registeredClassName(std::string const& typeName);
    /// The class of `object`, readable (demangled). For messages.
    static std::string className(OxDataWrapper<void>& object);

    /// `object` as an object of the class registered for its type: `object` itself when it is of
    /// that class, when its type is unknown or when only a stand-in stands for the type;
    /// otherwise a new object of the registered class that takes over the payload (which the
    /// plug-in gave in the form the type's class defines), the ids, the role, the history and the
    /// metadata entries, and as its tags the birth tags of its class (its unit and scaling).
    std::shared_ptr<OxDataWrapper<void>> asRegisteredClass(std::shared_ptr<OxDataWrapper<void>> object);

    /// Registers the transform's sample result as a prototype (nothing when it has none).
    void registerTransform(Orvex::XalTransform* transform);

    /// A new empty object of the named type, with the factory's logger. An unknown name prints and
    /// throws "Unknown type {<name>}. Check if all needed plugins are loaded." (OxError).
    virtual std::shared_ptr<OxDataWrapper<void>> createDataObject(std::string const& typeName);

    /// A new empty object of the given object's type (a null object throws the unknown-type text
    /// with an empty name).
    std::shared_ptr<OxDataWrapper<void>> createDataObject(std::shared_ptr<OxDataWrapper<void>> object);

    /// Whether data of type a may be read as type b: true for any two registered types; an
    /// unregistered one throws the unknown-type error.
    bool areTypesCompatible(std::string const& a, std::string const& b);

    /// The type a file with this extension imports as (exact match, no case folding): the name
    /// that sorts first among the types that declared it, or an empty string.
    std::string getAssociatedTypeName(std::string extension);
    /// Every extension that imports as some type (lower case as the types declare them), sorted.
    std::list<std::string> getImportExtensions() const;

    /// The names of every registered type.
    std::set<std::string> getTypeNames() const;

    /// Whether a prototype is registered under the name.
    virtual bool knowsType(std::string const& typeName) const;

private:
    std::map<std::string, std::shared_ptr<OxDataWrapper<void>>> prototypes;
    std::map<std::string, std::set<std::string>> extensionTypes;
    OxLogger* logger;
};

} // namespace Kernel
} // namespace Orvex

#endif
