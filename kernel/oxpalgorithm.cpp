/*
 * Implements the operator base shared by plug-in algorithms and transforms, and the algorithm base
 * the kernel drives. prepare() fills the declaration maps, the key getters cache their keys, and
 * getMockedWrappers hands the prototypes over once. In a computation the kernel supplies inputs
 * through setRequiredInput; run() passes results to setProducedOutput, which stamps id,
 * provenance, metadata, tags and history; the kernel then collects them with getProducedOutput.
 */
#include "oxpalgorithm.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <set>
#include <utility>

#include "oxerror.h"
#include "oxphelper.h"

namespace Orvex {

// ---------------------------------------------------------------------------------------------
// XalOperator

XalOperator::XalOperator(std::string name)
    : name(std::move(name)), logger(nullptr)
{
}

XalOperator::~XalOperator() noexcept(false)
{
}

void XalOperator::setLogger(Kernel::OxLogger* logger)
{
    this->logger = logger;
}

Kernel::OxLogger* XalOperator::getLogger()
{
    return logger;
}

std::string XalOperator::getName()
{
    return name;
}

std::map<std::string, std::string>& XalOperator::getRequiredParameters()
{
    return requiredParameters;
}

std::map<std::string, std::string>& XalOperator::getGuessedParameters()
{
    return guessedParameters;
}

void XalOperator::setConfig(OxConfiguration configuration)
{
    this->configuration = configuration;
}

char* XalOperator::formatMsg(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    // The helper allocates the array and it is returned unfreed, so ownership passes to the
    // caller.
    char* buffer = Kernel::OxHelper::vformatMsg(format, args);
    va_end(args);
    return buffer;
}

void XalOperator::logMsg(LogLevel level, std::string format, ...)
{
    va_list args;
    va_start(args, format);
    Kernel::vlogTo(logger, name, level, format.c_str(), args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------------
// OxAlgorithm

OxAlgorithm::OxAlgorithm(std::string const& name)
    : XalOperator(name)
{
}

OxAlgorithm::~OxAlgorithm() noexcept(false)
{
    // Clearing drops only this instance's shared references; objects the kernel still holds, such
    // as collected outputs, stay alive.
    mockedOutputs.clear();
    mockedInputs.clear();
    requiredInputKeys.clear();
    producedOutputKeys.clear();
    producedOutputs.clear();
    requiredInputs.clear();
}

void OxAlgorithm::populateKeys(DataMap const& map, std::list<std::string>& keys)
{
    keys.clear();
    for (auto const& entry : map)
        keys.push_back(entry.first);
}

std::list<std::string> OxAlgorithm::getRequiredInputKeys()
{
    // An empty cache triggers the fill, so an algorithm without inputs rereads the map each call;
    // once filled, later map changes go unseen.
    if (requiredInputKeys.empty())
        populateKeys(requiredInputs, requiredInputKeys);
    return requiredInputKeys;
}

std::list<std::string> OxAlgorithm::getProducedOutputKeys()
{
    // Read from mockedOutputs, not producedOutputs. Cached before getMockedWrappers empties that
    // map, the list survives; a first call afterwards finds no keys.
    if (producedOutputKeys.empty())
        populateKeys(mockedOutputs, producedOutputKeys);
    return producedOutputKeys;
}

std::list<std::shared_ptr<OxDataWrapper<void>>> OxAlgorithm::getMockedWrappers()
{
    std::list<std::shared_ptr<OxDataWrapper<void>>> wrappers;
    for (auto const& entry : mockedOutputs)
        wrappers.push_back(entry.second);
    for (auto const& entry : mockedInputs)
        wrappers.push_back(entry.second);
    // Emptying both maps hands each prototype over once; another call returns nothing until
    // prepare() refills them.
    mockedOutputs.clear();
    mockedInputs.clear();
    return wrappers;
}

void OxAlgorithm::setRequiredInput(std::shared_ptr<OxDataWrapper<void>> input)
{
    if (!input)
        printAndThrow("Null data supplied as an input");
    std::string type = input->getTypeName();
    // Lookup is by the object's own type name, so an input of type "number" is accepted only if
    // prepare() entered requiredInputs["number"].
    auto it = requiredInputs.find(type);
    if (it == requiredInputs.end())
        printAndThrow(formatText("No input of type {%s} is accepted", type.c_str()));
    it->second = std::move(input);
}

void OxAlgorithm::setProducedOutput(std::shared_ptr<OxDataWrapper<void>> output, void* data)
{
    std::string type = output ? output->getTypeName() : std::string();
    if (!output || mockedOutputs.find(type) == mockedOutputs.end()) {
        logMsg(LogLevel::LLWARNING,
               "Provided produced output {%s} was not registered during initialization. See documentation",
               type.c_str());
        // The plug-in gave the data away: free it as untyped memory, like a data object does.
        ::operator delete(data);
        return;
    }

    output->setData(data);
    output->setLogger(logger);
    output->setObjectId(Kernel::OxHelper::generateObjectId(type));

    // The first input (in type-name order) passes on its provenance, when it was supplied.
    std::shared_ptr<OxDataWrapper<void>> first;
    // std::map orders keys byte-wise: with inputs "image" and "mask", the "image" object passes on
    // its source id and metadata.
    if (!requiredInputs.empty())
        first = requiredInputs.begin()->second;
    if (first && !first->getSourceId().empty())
        output->setSourceId(first->getSourceId());

    OxpExecutionHistoryRecord record = getExecutionHistoryRecord();
    record.type_name = type;
    output->setHistory(record);

    // The first input passes on its metadata entries (the sequence, ...), not its tags: tags say
    // what kind of data an object is ("image", "input") and which unit it has ("planar",
    // "scalable"), and an output is of its own kind. It carries its type's birth tags only.
    if (first)
        output->getMetadata() = first->getMetadata();
    // Empty pieces of the birth-tag string are skipped and the set removes duplicates and sorts,
    // so "planar;;image;planar" becomes image and planar once each.
    std::set<std::string> tags;
    for (std::string const& tag : Kernel::OxHelper::splitKeys(output->birthTags().c_str(), ';'))
        if (!tag.empty())
            tags.insert(tag);
    // Written after the metadata copy, this replaces any tags inherited from the first input.
    output->getMetadata()["tags"] = Kernel::OxHelper::combineKeys(tags, ';');

    // insert keeps an existing entry, so a second object of the same type is dropped along with
    // the data it now owns.
    producedOutputs.insert(std::make_pair(type, output));
}

std::shared_ptr<OxDataWrapper<void>> OxAlgorithm::getProducedOutput(std::string const& type)
{
    auto it = producedOutputs.find(type);
    if (it == producedOutputs.end())
        printAndThrow(formatText("Requested produced output {%s} was not actually produced or registered "
                                 "during initialization. See documentation",
                                 type.c_str()));
    return it->second;
}

OxpExecutionHistoryRecord OxAlgorithm::getExecutionHistoryRecord()
{
    OxpExecutionHistoryRecord record;
    record.type_name = "";
    record.algorithm_name = name;
    record.algorithm_version = "";
    // Copied when called, so parameters entered after a setProducedOutput call are missing from
    // that output's history.
    record.parameters = requiredParameters;
    record.messages = guessedParameters;
    for (auto const& entry : requiredInputs)
        record.inputs[entry.first] = entry.second ? entry.second->getObjectId() : std::string();
    return record;
}

} // namespace Orvex
