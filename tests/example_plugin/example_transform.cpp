// Worked example of a transform plug-in: "example_negate" turns an "examplescalar" into a new
// "examplescalar" holding the negated value, tagged "negated".

#include <memory>
#include <set>
#include <string>

#include "example_scalar.h"
#include "oxerror.h"
#include "xaltransformation.h"

namespace example {

class ExampleNegate : public Orvex::XalTransform {
public:
    ExampleNegate() : XalTransform("example_negate") {}

    /// Returns the raw result; transform() wraps it in a new object of the input's type and
    /// gives it id, provenance, tags ("scalar", then those added here, then "input") and history.
    void* compute(Orvex::OxDataWrapper<void>* input, std::set<std::string>& tags) override
    {
        if (input == nullptr || input->getData() == nullptr)
            throw Orvex::OxError("example_negate needs an input with a value");
        getRequiredParameters()["sign"] = "-1";
        tags.insert("negated");
        return new double(-*static_cast<double*>(input->getData()));
    }

    /// The prototype of the output type, registered with the data factory.
    std::shared_ptr<Orvex::OxDataWrapper<void>> getSampleResult() override
    {
        return std::make_shared<ExampleScalar>();
    }
};

} // namespace example

/// The factory the kernel looks up: plain C name, a new instance on every call.
extern "C" Orvex::XalTransform* newTransform()
{
    return new example::ExampleNegate();
}
