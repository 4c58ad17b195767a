// Test plug-ins for the session's tree and query tests, one per library: the macro given at build
// time selects the algorithm or transform this library holds. They are declared, never run.

#include <memory>
#include <set>
#include <string>

#include "enginetypes.h"
#include "oxpalgorithm.h"
#include "xaltransformation.h"

using enginetest::EngineScalar;
using Orvex::OxAlgorithm;
using Orvex::OxDataWrapper;
using Orvex::XalTransform;

namespace {

// Declares inputs and outputs without computing anything. prepare registers each input as required
// and gives it a mocked scalar named after it. It gives each output a mocked scalar too. run does
// nothing.
class Declared : public OxAlgorithm {
public:
    Declared(std::string const& name, std::set<std::string> inputs, std::set<std::string> outputs)
        : OxAlgorithm(name), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
    void prepare() override
    {
        for (std::string const& in : inputs_) {
            // operator[] creates the input's required entry, and reset() leaves it empty.
            requiredInputs[in].reset();
            mockedInputs[in] = std::make_shared<EngineScalar>(in);
        }
        for (std::string const& out : outputs_)
            mockedOutputs[out] = std::make_shared<EngineScalar>(out);
    }
    void run() override {}

private:
    std::set<std::string> inputs_;
    std::set<std::string> outputs_;
};

// A transform that ignores its arguments and returns nullptr from compute.
class Passing : public XalTransform {
public:
    explicit Passing(std::string const& name) : XalTransform(name) {}
    void* compute(OxDataWrapper<void>*, std::set<std::string>&) override { return nullptr; }
};

} // namespace

#if defined(SESSION_ALPHA)
// Only one factory is compiled, chosen by the SESSION_* macro; with none defined, nothing is
// exported. Alpha and beta declare the same ports under different names, and gamma outputs only
// outa. Delta takes outa as input, so it needs another algorithm's output, and adds outc and
// outlier.
extern "C" OxAlgorithm* newAlgorithm() { return new Declared("sess_alpha", {"rawimage"}, {"outa", "outb"}); }
#elif defined(SESSION_BETA)
extern "C" OxAlgorithm* newAlgorithm() { return new Declared("sess_beta", {"rawimage"}, {"outa", "outb"}); }
#elif defined(SESSION_GAMMA)
extern "C" OxAlgorithm* newAlgorithm() { return new Declared("sess_gamma", {"rawimage"}, {"outa"}); }
#elif defined(SESSION_DELTA)
extern "C" OxAlgorithm* newAlgorithm() { return new Declared("sess_delta", {"outa"}, {"outc", "outlier"}); }
#elif defined(SESSION_FLIP)
extern "C" XalTransform* newTransform() { return new Passing("sess_flip"); }
#elif defined(SESSION_TURN)
extern "C" XalTransform* newTransform() { return new Passing("sess_turn"); }
#endif
