// Worked example of an algorithm plug-in: "example_multiplier" multiplies an "examplescalar" by
// the parameter "factor" (section "example_multiplier" of the job's configuration, default 2) and
// produces an "exampleproduct".

#include <memory>

#include "example_scalar.h"
#include "oxerror.h"
#include "oxpalgorithm.h"

namespace example {

class ExampleMultiplier : public Orvex::OxAlgorithm {
public:
    /// The name is the algorithm's identity: registry key, configuration section, log component.
    ExampleMultiplier() : OxAlgorithm("example_multiplier") {}

    /// Declaration: which types are consumed and produced, with one prototype object per type.
    /// Runs on every instance before it is used.
    void prepare() override
    {
        requiredInputs["examplescalar"].reset();                      // the object comes later
        mockedInputs["examplescalar"] = std::make_shared<ExampleScalar>();
        mockedOutputs["exampleproduct"] = std::make_shared<ExampleProduct>();
    }

    /// Computation: the input is in requiredInputs, the parameters in `configuration`.
    void run() override
    {
        double factor = configuration.getParameter<double>(getName(), "factor", 2.0);
        // Errors are thrown as OxError; the kernel logs them with the algorithm's name and the
        // image, and skips the step, so the text says only what went wrong.
        if (factor <= 0)
            throw Orvex::OxError(Orvex::formatText("factor must be positive, not %g", factor));

        auto input = std::static_pointer_cast<ExampleScalar>(requiredInputs["examplescalar"]);
        // Record what the result depends on before handing it over: the history copies these.
        getRequiredParameters()["factor"] = Orvex::formatText("%g", factor);
        getGuessedParameters()["note"] = "example";
        logMsg(Orvex::LogLevel::LLDEBUG, "multiplying %g by %g", input->value(), factor);

        // A new, empty object of the output type plus its raw payload; both are given away. The
        // kernel fills in id, source id, tags and history.
        setProducedOutput(std::make_shared<ExampleProduct>(), new double(input->value() * factor));
    }
};

} // namespace example

/// The factory the kernel looks up: plain C name, a new instance on every call.
extern "C" Orvex::OxAlgorithm* newAlgorithm()
{
    return new example::ExampleMultiplier();
}
