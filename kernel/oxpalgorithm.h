#ifndef ORVEX_OXPALGORITHM_H
#define ORVEX_OXPALGORITHM_H

// Base classes of everything a plug-in contributes as an operation.
//
// Writing an algorithm plug-in
// ============================
// An algorithm plug-in is a shared library (file name ending in ".so") placed in the program's
// "algorithms/" folder or any folder below it. It is built as a MODULE library that does NOT
// link the kernel: it includes the kernel headers (this one, oxpdatawrapper.h, oxpconfiguration.h,
// oxplogger.h, oxphelper.h, oxerror.h) and resolves every kernel symbol from the program when the
// kernel opens it with dlopen(RTLD_NOW). Keep the default symbol visibility (no
// -fvisibility=hidden on classes that cross the boundary), so that exception types and class type
// information are shared with the program.
//
// The library exports one factory function under a plain, unmangled name:
//
//     extern "C" Orvex::OxAlgorithm* newAlgorithm();
//
// Every call returns a NEW, independent instance allocated with `new`; the kernel owns it and
// deletes it through the virtual destructor. (A library exporting `newTransform` instead provides
// a transform, see xaltransformation.h; a library exporting both is used as an algorithm library.)
// The factory is called once per library opening to make the instance that is registered, once
// more at the end of start-up, and once per job step that runs the algorithm.
//
// The algorithm class derives from Orvex::OxAlgorithm, passes its stable, unique name to the
// constructor and implements prepare() and run():
//
//   prepare()  the declaration phase. It must fill, on every call and on every instance:
//              - requiredInputs:  one key per accepted input data type, mapped to an empty pointer
//                                 (the kernel supplies the objects later with setRequiredInput);
//              - mockedInputs:    one prototype object per input data type;
//              - mockedOutputs:   one prototype object per output data type. Its keys ARE the
//                                 algorithm's declared outputs.
//              Prototypes are ordinary, empty objects of the plug-in's data types (classes derived
//              from Orvex::OxDataWrapper<void>, see oxpdatawrapper.h); the kernel's data factory
//              keeps one per type name and creates every later object of that type from it. A
//              prototype must never be null. Keys are data type names (getTypeName()).
//              It may also fill the parameter maps (getRequiredParameters(), getGuessedParameters()).
//
//   run()      the computation. The inputs are in requiredInputs, the job's parameter values in
//              `configuration` (section = the algorithm's name, e.g.
//              configuration.getParameter<int>(getName(), "threshold", 10)). For every declared
//              output it makes a new, empty object of the output type (`std::make_shared<MyType>()`)
//              and hands it over together with its raw payload: setProducedOutput(object, rawData). Before that it enters the parameters it ran
//              with into getRequiredParameters() (and any further name/text pairs into
//              getGuessedParameters()): both are copied into the history of every produced object.
//
// What the kernel does with an algorithm, in this order:
//   Registration (once per library opening, on an instance from the factory):
//     setLogger(kernel logger); prepare(); getName(), getRequiredInputKeys(),
//     getProducedOutputKeys(); then the data factory takes getMockedWrappers(); the instance is
//     deleted.
//   Computation (for every algorithm step of a job, on a fresh instance, one thread at a time):
//     setLogger(kernel logger); setConfig(copy of the job's configuration); prepare();
//     setRequiredInput(object) once per name of getRequiredInputKeys(); run();
//     getProducedOutput(type) once per name of getProducedOutputKeys() -- every declared output
//     must have been produced; the instance is deleted.
//
// Ownership: the maps hold shared references (std::shared_ptr); the raw data given to
// setProducedOutput belongs to the output object from then on (or is freed at once when the
// output is refused). The logger is the kernel's and is never deleted by an operator.
//
// Errors: throw Orvex::OxError (oxerror.h) with the message text, for example
//     throw Orvex::OxError(Orvex::formatText("Bad threshold %d", t));
// The kernel catches anything that leaves run() (it logs "Algorithm crashed" and the step yields
// no outputs) and also accepts a char* made by formatMsg() (freed with delete[]). Log with
// logMsg(LogLevel::LLINFO, "format %d", value): the component is the algorithm's name.
//
// A minimal algorithm (see also the worked example under tests/example_plugin/):
//
//     class Doubler : public Orvex::OxAlgorithm {
//     public:
//         Doubler() : OxAlgorithm("doubler") {}
//         void prepare() override {
//             requiredInputs["number"].reset();
//             mockedInputs["number"] = std::make_shared<NumberData>();
//             mockedOutputs["doubled"] = std::make_shared<DoubledData>();
//         }
//         void run() override {
//             double v = *static_cast<double*>(requiredInputs["number"]->getData());
//             getRequiredParameters()["factor"] = "2";
//             setProducedOutput(std::make_shared<DoubledData>(), new double(2 * v));
//         }
//     };
//     extern "C" Orvex::OxAlgorithm* newAlgorithm() { return new Doubler(); }

#include <list>
#include <map>
#include <memory>
#include <string>

#include "loglevel.h"
#include "oxpconfiguration.h"
#include "oxpdatawrapper.h"
#include "oxplogger.h"

namespace Orvex {

/// Common base of algorithms and transforms: name, logger, configuration copy and the two
/// parameter maps that go into the history of every object the operator produces.
class XalOperator {
public:
    /// Both parameter maps empty, no logger, empty configuration.
    explicit XalOperator(std::string name);

    /// Releases the members; the logger is not deleted. Declared noexcept(false) so that a plug-in
    /// destructor that throws reaches the job engine (which logs it) instead of ending the
    /// program; derived destructors inherit this.
    virtual ~XalOperator() noexcept(false);

    /// The kernel's logger, set by the kernel before prepare(); not owned.
    void setLogger(Kernel::OxLogger* logger);
    Kernel::OxLogger* getLogger();

    /// The operator's identity: registry key, log component, algorithm name in produced histories.
    std::string getName();

    /// Parameter name -> value text the operator ran with; copied into every produced history as
    /// its parameters. The reference is the map itself: fill it directly.
    std::map<std::string, std::string>& getRequiredParameters();
    /// Further name -> text pairs; copied into every produced history as its messages.
    std::map<std::string, std::string>& getGuessedParameters();

    /// Replaces the operator's configuration with a copy of the argument (done by the kernel
    /// before every computation).
    void setConfig(OxConfiguration configuration);

    /// printf-style formatting into a new char[4096] (cut at 4095 characters). The caller owns the
    /// array and frees it with delete[]; a plug-in may throw it as a char*.
    char* formatMsg(char const* format, ...) __attribute__((format(printf, 2, 3)));

    /// Formats like printf (cut at 4095 characters) and logs the text at `level` under the
    /// operator's name. The logger must have been set.
    void logMsg(LogLevel level, std::string format, ...);

protected:
    std::map<std::string, std::string> requiredParameters;
    std::map<std::string, std::string> guessedParameters;
    std::string name;
    Kernel::OxLogger* logger;
    /// The job's configuration; plug-ins read their parameter values from it.
    OxConfiguration configuration;
};

/// Base of every algorithm. See the top of this file for the contract.
class OxAlgorithm : public XalOperator {
public:
    /// Data type name -> object, ordered byte-wise by type name.
    typedef std::map<std::string, std::shared_ptr<OxDataWrapper<void>>> DataMap;

    explicit OxAlgorithm(std::string const& name);

    /// Empties mockedOutputs, mockedInputs and the cached key lists, then releases
    /// producedOutputs, requiredInputs and the operator's members (shared references only).
    ~OxAlgorithm() noexcept(false) override;

    /// Declaration phase: fill requiredInputs (keys), mockedInputs and mockedOutputs (prototypes).
    /// Called on every instance before it is used, possibly more than once per program run.
    virtual void prepare() = 0;

    /// Computation: read requiredInputs and `configuration`, hand each result to
    /// setProducedOutput. Exceptions leaving run() are caught by the kernel.
    virtual void run() = 0;

    /// Empties `keys`, then appends the keys of `map` in map order.
    void populateKeys(DataMap const& map, std::list<std::string>& keys);

    /// Keys of requiredInputs. Cached at the first non-empty use: later changes to the map do not
    /// show on the same instance.
    std::list<std::string> getRequiredInputKeys();
    /// Keys of mockedOutputs (the declared outputs, produced or not); cached like the inputs.
    std::list<std::string> getProducedOutputKeys();

    /// The prototypes of mockedOutputs, then those of mockedInputs, each in type-name order;
    /// afterwards both maps are empty (the prototypes are handed over once).
    std::list<std::shared_ptr<OxDataWrapper<void>>> getMockedWrappers();

    /// Supplies the object of one declared input (called by the kernel). A null input or a type
    /// that is not a key of requiredInputs throws OxError; a second input of the same type
    /// replaces the first.
    void setRequiredInput(std::shared_ptr<OxDataWrapper<void>> input);

    /// Hands over one result (called by the plug-in from run()). `output` is a new object of the
    /// output's type, `data` its raw payload, which is given away in every case. For a declared
    /// output type the object receives `data`, the logger, a new id "<type>_...", the source id
    /// and metadata entries of the first input (in type-name order), as its only tags the birth
    /// tags of its type (never the input's tags), and a history
    /// naming this algorithm, its parameters and the ids of its inputs; the first object produced
    /// for a type is kept. An undeclared type (or a null output) is logged as a warning and
    /// `data` is freed at once with the global operator delete.
    void setProducedOutput(std::shared_ptr<OxDataWrapper<void>> output, void* data);

    /// The object produced for `type`; throws OxError when there is none.
    std::shared_ptr<OxDataWrapper<void>> getProducedOutput(std::string const& type);

    /// The history record of this computation: algorithm name, required parameters as parameters,
    /// guessed parameters as messages, input type -> input object id (an empty id for an input
    /// that was never supplied); type_name empty, execution_time 0.
    OxpExecutionHistoryRecord getExecutionHistoryRecord();

protected:
    /// Input type name -> supplied object. prepare() enters one key per accepted input type.
    DataMap requiredInputs;
    /// Output type name -> object produced in this computation (filled by setProducedOutput).
    DataMap producedOutputs;
    /// Input type name -> prototype object, entered by prepare().
    DataMap mockedInputs;
    /// Output type name -> prototype object, entered by prepare(); the declared outputs.
    DataMap mockedOutputs;

private:
    std::list<std::string> requiredInputKeys;
    std::list<std::string> producedOutputKeys;
};

/// Signature of the factory an algorithm library exports as extern "C" `newAlgorithm`.
typedef OxAlgorithm* (*OxAlgorithmFactoryFunction)();

} // namespace Orvex

#endif
