/*
 * Runs the subclass's compute() and turns what it returns into a result object. feed() and
 * transform() each start compute with a fresh, empty tag set; feed() throws away what comes back,
 * while transform() builds a data object and fills in its id, provenance, tags and history. The
 * object stored through setResult() is used only by a transform() whose compute returned null.
 * Moving it out leaves the member empty, so each stored object is handed out once.
 */
#include "xaltransformation.h"

#include <iostream>
#include <new>
#include <utility>

#include "oxphelper.h"

namespace Orvex {

XalTransform::XalTransform(std::string const& name)
    : XalOperator(name)
{
}

XalTransform::~XalTransform() noexcept(false)
{
    // Drops this instance's share of a stored result that no transform() has taken.
    result.reset();
}

void XalTransform::feed(std::shared_ptr<OxDataWrapper<void>> input)
{
    std::set<std::string> tags;
    void* data = compute(input.get(), tags);
    // Data returned here has no object to go to; it was given away, so it is freed as untyped
    // memory (the same rule a data object applies to its payload).
    ::operator delete(data);
}

std::shared_ptr<OxDataWrapper<void>> XalTransform::getSampleResult()
{
    return std::shared_ptr<OxDataWrapper<void>>();
}

bool XalTransform::needsInput()
{
    return true;
}

void XalTransform::setResult(std::shared_ptr<OxDataWrapper<void>> result)
{
    this->result = std::move(result);
}

std::shared_ptr<OxDataWrapper<void>> XalTransform::transform(std::shared_ptr<OxDataWrapper<void>> input)
{
    std::set<std::string> tags;
    void* data = compute(input.get(), tags);

    std::shared_ptr<OxDataWrapper<void>> output;
    // When compute returns null and nothing is stored, the else branch still makes an input-typed
    // object, and that object holds null data.
    if (data == nullptr && result) {
        output = std::move(result);
    } else {
        // With no input there is no type to instantiate, so raw data returned here can only be
        // freed.
        OxDataWrapper<void>* made = input ? input->newInstance() : nullptr;
        if (made == nullptr) {
            std::cout << "transform is malfunctioning" << std::endl;
            ::operator delete(data); // nothing can hold it
            return std::shared_ptr<OxDataWrapper<void>>();
        }
        output.reset(made);
        output->setData(data);
    }

    output->setLogger(logger);
    // The id is built from the output's own type name, so a stored result of another type gets an
    // id of that type.
    output->setObjectId(Kernel::OxHelper::generateObjectId(output->getTypeName()));
    if (input) {
        if (!input->getSourceId().empty())
            output->setSourceId(input->getSourceId());
        // The assignment overwrites any metadata a stored result object carried, so its tags are
        // lost and the input's tags come first.
        output->getMetadata() = input->getMetadata(); // tags included
    }

    XalObjectMetadata& metadata = output->getMetadata();
    metadata.addTag(output->birthTags());
    for (auto const& tag : tags)
        metadata.addTag(tag);
    metadata.addTag("input");

    OxpExecutionHistoryRecord record;
    record.type_name = output->getTypeName();
    record.algorithm_name = name;
    record.algorithm_version = "";
    record.parameters = requiredParameters;
    record.messages = guessedParameters;
    if (input)
        record.inputs[input->getTypeName()] = input->getObjectId();
    output->setHistory(record);
    return output;
}

} // namespace Orvex
