#ifndef XAL_TESTS_TESTOPERATORS_H
#define XAL_TESTS_TESTOPERATORS_H

// Stand-ins for the tests that only need an algorithm manager to know which operators exist: a
// data type that is nothing but its name, an algorithm that only declares what it needs and
// makes, and factories for prototypes that are never instantiated.

#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "xaltransformation.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace xaltest {

/// A data type whose name is given at construction.
class TypeData : public Orvex::OxDataWrapper<void> {
public:
    explicit TypeData(std::string type) : type_(std::move(type)) {}
    std::string getTypeName() override { return type_; }
    Orvex::OxDataWrapper<void>* newInstance() override { return new TypeData(type_); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override { value.clear(); }
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}

private:
    std::string type_;
};

/// An operator that only declares the types it needs and makes.
class DeclaringAlgorithm : public Orvex::OxAlgorithm {
public:
    DeclaringAlgorithm(std::string const& name, std::list<std::string> inputs, std::list<std::string> outputs)
        : OxAlgorithm(name), inputs_(std::move(inputs)), outputs_(std::move(outputs))
    {
    }
    void prepare() override
    {
        for (auto const& in : inputs_) {
            requiredInputs[in].reset();
            mockedInputs[in] = std::make_shared<TypeData>(in);
        }
        for (auto const& out : outputs_)
            mockedOutputs[out] = std::make_shared<TypeData>(out);
    }
    void run() override {}

private:
    std::list<std::string> inputs_;
    std::list<std::string> outputs_;
};

/// Factories for prototypes that are registered but never made.
inline Orvex::OxAlgorithm* noAlgorithm() { return nullptr; }
inline Orvex::XalTransform* noTransform() { return nullptr; }

/// Runs one algorithm of `manager` as a job step does (logger, configuration, prepare, inputs,
/// run) and returns its outputs by type; empty when the manager has no algorithm of that name.
inline std::map<std::string, std::shared_ptr<Orvex::OxDataWrapper<void>>> runAlgorithm(
    Orvex::Kernel::OxAlgorithmManager& manager, Orvex::Kernel::OxLogger* logger, std::string const& name,
    std::list<std::shared_ptr<Orvex::OxDataWrapper<void>>> const& inputs,
    Orvex::OxConfiguration const& configuration = Orvex::OxConfiguration())
{
    std::map<std::string, std::shared_ptr<Orvex::OxDataWrapper<void>>> outputs;
    std::unique_ptr<Orvex::OxAlgorithm> algorithm(manager.getAlgorithm(name));
    if (!algorithm)
        return outputs;
    algorithm->setLogger(logger);
    algorithm->setConfig(configuration);
    algorithm->prepare();
    for (auto const& input : inputs)
        algorithm->setRequiredInput(input);
    algorithm->run();
    for (std::string const& type : algorithm->getProducedOutputKeys())
        outputs[type] = algorithm->getProducedOutput(type);
    return outputs;
}

} // namespace xaltest

#endif
