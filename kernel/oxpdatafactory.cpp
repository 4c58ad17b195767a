#include "oxpdatafactory.h"

#include <list>
#include <set>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>
#include <cstdlib>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxphelper.h"
#include "xalplugintypes.h"
#include "xaltransformation.h"

namespace Orvex {
namespace Kernel {

namespace {

[[noreturn]] void throwUnknownType(std::string const& typeName)
{
    printAndThrow(formatText("Unknown type {%s}. Check if all needed plugins are loaded.", typeName.c_str()));
}

bool isStandIn(OxDataWrapper<void>& object)
{
    return dynamic_cast<Orvex::XalTypeStandIn*>(&object) != nullptr;
}

// Classes compare by their type information, which compares by name across libraries: one
// class compiled into two libraries is one class.
bool sameClass(OxDataWrapper<void>& a, OxDataWrapper<void>& b)
{
    return typeid(a) == typeid(b);
}

} // namespace

std::string OxDataFactory::className(OxDataWrapper<void>& object)
{
    char const* mangled = typeid(object).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, or null with a nonzero status on failure. In that
    // case the mangled name is kept, and std::free of a null pointer does nothing.
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && plain ? plain : mangled;
    std::free(plain);
    return name;
}

OxDataFactory::OxDataFactory(OxLogger* logger)
    : logger(logger)
{
}

OxDataFactory::~OxDataFactory()
{
}

std::list<std::string> OxDataFactory::registerAlgorithm(Orvex::OxAlgorithm* algorithm)
{
    return registerPrototypes(algorithm->getName(), algorithm->getMockedWrappers());
}

std::list<std::string> OxDataFactory::registerPrototypes(std::string const& algorithmName,
                                                         std::list<std::shared_ptr<OxDataWrapper<void>>> const& wrappers)
{
    std::list<std::string> registered;
    for (auto const& object : wrappers) {
        if (!object)
            printAndThrow(formatText("VERY WRONG behavior! Algo [%s] messed up!", algorithmName.c_str()));
        std::string typeName = object->getTypeName();
        // Every prototype gets the logger, including the ones skipped below.
        object->setLogger(logger);
        // The first prototype of a name stays, with the extensions it declared: a later object of
        // that name (another plug-in's stand-in) must not make other files import as the type.
        // Only a stand-in gives way, to the first class that defines the type.
        auto known = prototypes.find(typeName);
        if (known != prototypes.end()) {
            if (!known->second || !isStandIn(*known->second) || isStandIn(*object))
                continue;
            known->second = object;
        } else {
            prototypes.insert(std::make_pair(typeName, object));
        }
        // Only new or replacing prototypes reach this point, so the returned list names just the
        // types this call changed.
        registered.push_back(typeName);

        std::string extensions = object->supportedFileExt();
        // "png;jpg" maps both extensions to typeName; empty pieces are skipped.
        for (auto const& ext : OxHelper::splitKeys(extensions.c_str(), ';')) {
            if (!ext.empty())
                extensionTypes[ext].insert(typeName);
        }
    }
    return registered;
}

bool OxDataFactory::isOfAnotherClass(OxDataWrapper<void>& object)
{
    auto it = prototypes.find(object.getTypeName());
    // The result is true only when both classes are real and they differ.
    if (it == prototypes.end() || !it->second || isStandIn(*it->second) || isStandIn(object))
        return false;
    return !sameClass(*it->second, object);
}

std::string OxDataFactory::registeredClassName(std::string const& typeName)
{
    auto it = prototypes.find(typeName);
    if (it == prototypes.end() || !it->second || isStandIn(*it->second))
        return std::string();
    return className(*it->second);
}

std::shared_ptr<OxDataWrapper<void>> OxDataFactory::asRegisteredClass(std::shared_ptr<OxDataWrapper<void>> object)
{
    if (!object)
        return object;
    auto it = prototypes.find(object->getTypeName());
    if (it == prototypes.end() || !it->second || isStandIn(*it->second) || sameClass(*it->second, *object))
        return object;
    // The new object is made from the registered prototype, so it has the registered class.
    std::shared_ptr<OxDataWrapper<void>> made = createDataObject(object->getTypeName());
    made->setData(object->getData());
    object->setData(nullptr); // the payload belongs to the new object from here on
    made->setObjectId(object->getObjectId());
    if (!object->getSourceId().empty())
        made->setSourceId(object->getSourceId());
    made->setDataRole(object->getDataRole());
    made->setHistory(object->getHistory());
    made->setMetadata(object->getMetadata()); // every entry but the tags
    std::set<std::string> tags;
    // A std::set sorts the birth tags and drops duplicates, so "unit;scaled;unit" is stored as
    // "scaled;unit".
    for (std::string const& tag : OxHelper::splitKeys(made->birthTags().c_str(), ';'))
        if (!tag.empty())
            tags.insert(tag);
    made->getMetadata()["tags"] = OxHelper::combineKeys(tags, ';');
    return made;
}

void OxDataFactory::registerTransform(Orvex::XalTransform* transform)
{
    std::shared_ptr<OxDataWrapper<void>> sample = transform->getSampleResult();
    if (!sample)
        return;
    // std::map::insert leaves an existing entry in place. A name already known keeps its
    // prototype, and a transform's sample records no extensions.
    prototypes.insert(std::make_pair(sample->getTypeName(), sample));
}

std::shared_ptr<OxDataWrapper<void>> OxDataFactory::createDataObject(std::string const& typeName)
{
    auto it = prototypes.find(typeName);
    if (it == prototypes.end() || !it->second)
        throwUnknownType(typeName);
    // The shared_ptr takes ownership of what newInstance returns.
    std::shared_ptr<OxDataWrapper<void>> object(it->second->newInstance());
    if (!object) // a prototype that makes nothing cannot stand for its type
        throwUnknownType(typeName);
    object->setLogger(logger);
    return object;
}

std::shared_ptr<OxDataWrapper<void>> OxDataFactory::createDataObject(std::shared_ptr<OxDataWrapper<void>> object)
{
    if (!object)
        throwUnknownType(std::string());
    return createDataObject(object->getTypeName());
}

bool OxDataFactory::areTypesCompatible(std::string const& a, std::string const& b)
{
    std::shared_ptr<OxDataWrapper<void>> first = createDataObject(a);
    std::shared_ptr<OxDataWrapper<void>> second = createDataObject(b);
    return first->isCompliant(second.get());
}

std::string OxDataFactory::getAssociatedTypeName(std::string extension)
{
    auto it = extensionTypes.find(extension);
    if (it == extensionTypes.end() || it->second.empty())
        return std::string();
    // The set is sorted, so when "Image" and "Aux" both declare an extension, "Aux" is returned.
    return *it->second.begin();
}

std::set<std::string> OxDataFactory::getTypeNames() const
{
    std::set<std::string> names;
    for (auto const& entry : prototypes)
        names.insert(entry.first);
    return names;
}

std::list<std::string> OxDataFactory::getImportExtensions() const
{
    std::list<std::string> extensions;
    for (auto const& entry : extensionTypes)
        if (!entry.second.empty())
            extensions.push_back(entry.first);
    return extensions;
}

bool OxDataFactory::knowsType(std::string const& typeName) const
{
    auto it = prototypes.find(typeName);
    // A name mapped to a null prototype counts as unknown, matching createDataObject.
    return it != prototypes.end() && it->second;
}

} // namespace Kernel
} // namespace Orvex
