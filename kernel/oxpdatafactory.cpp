#include "oxpdatafactory.h"

#include <list>
#include <utility>

#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxphelper.h"
#include "xaltransformation.h"

namespace Orvex {
namespace Kernel {

namespace {

[[noreturn]] void throwUnknownType(std::string const& typeName)
{
    printAndThrow(formatText("Unknown type {%s}. Check if all needed plugins are loaded.", typeName.c_str()));
}

} // namespace

OxDataFactory::OxDataFactory(OxLogger* logger)
    : logger(logger)
{
}

OxDataFactory::~OxDataFactory()
{
}

std::list<std::string> OxDataFactory::registerAlgorithm(Orvex::OxAlgorithm* algorithm)
{
    std::list<std::string> registered;
    std::list<std::shared_ptr<OxDataWrapper<void>>> wrappers = algorithm->getMockedWrappers();
    for (auto const& object : wrappers) {
        if (!object)
            printAndThrow(formatText("VERY WRONG behavior! Algo [%s] messed up!", algorithm->getName().c_str()));
        std::string typeName = object->getTypeName();
        object->setLogger(logger);
        // The first prototype of a name stays, with the extensions it declared: a later object of
        // that name (another plug-in's stand-in) must not make other files import as the type.
        if (!prototypes.insert(std::make_pair(typeName, object)).second)
            continue;
        registered.push_back(typeName);

        std::string extensions = object->supportedFileExt();
        for (auto const& ext : OxHelper::splitKeys(extensions.c_str(), ';')) {
            if (!ext.empty())
                extensionTypes[ext].insert(typeName);
        }
    }
    return registered;
}

void OxDataFactory::registerTransform(Orvex::XalTransform* transform)
{
    std::shared_ptr<OxDataWrapper<void>> sample = transform->getSampleResult();
    if (!sample)
        return;
    prototypes.insert(std::make_pair(sample->getTypeName(), sample));
}

std::shared_ptr<OxDataWrapper<void>> OxDataFactory::createDataObject(std::string const& typeName)
{
    auto it = prototypes.find(typeName);
    if (it == prototypes.end() || !it->second)
        throwUnknownType(typeName);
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
    return *it->second.begin();
}

bool OxDataFactory::knowsType(std::string const& typeName) const
{
    auto it = prototypes.find(typeName);
    return it != prototypes.end() && it->second;
}

} // namespace Kernel
} // namespace Orvex
