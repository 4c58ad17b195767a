#ifndef XAL_EXAMPLE_SCALAR_H
#define XAL_EXAMPLE_SCALAR_H

// Example data types for plug-ins: a number ("examplescalar") and a product of numbers
// ("exampleproduct"). A data type derives from Orvex::OxDataWrapper<void> and implements four
// operations: getTypeName, newInstance, serialize and deserialize.
//
// The payload here is a `double` allocated with scalar `new`: trivially destructible, so the base
// class may release it when the object dies. A payload that needs its own release (a cv::Mat, an
// array, a structure owning memory) is deleted in the type's destructor, followed by
// setData(nullptr).

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "oxpdatawrapper.h"

namespace example {

class ExampleScalar : public Orvex::OxDataWrapper<void> {
public:
    ExampleScalar() = default;
    explicit ExampleScalar(double value) : OxDataWrapper<void>(new double(value)) {}

    /// The registry key of the type. Must never change: it is stored in project files.
    std::string getTypeName() override { return "examplescalar"; }

    /// A new, empty object of this very type; the kernel owns it.
    Orvex::OxDataWrapper<void>* newInstance() override { return new ExampleScalar(); }

    /// Files ending in ".num" import as this type (extensions without the dot, ';'-separated).
    std::string supportedFileExt() override { return "num"; }

    /// Every object produced as this type gets this tag.
    std::string birthTags() override { return "scalar"; }

    /// A scalar stores its value itself as the header's "value" text (bigger payloads write a
    /// data file named generateDataFileName() and store that name instead).
    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        std::ostringstream out;
        out.precision(17);
        if (getData() != nullptr)
            out << *static_cast<double*>(getData());
        value = out.str();
    }

    void deserialize(std::string const& value, std::map<std::string, std::string> const&) override
    {
        ::operator delete(getData()); // setData never releases the previous payload itself
        setData(new double(std::strtod(value.c_str(), nullptr)));
    }

    long getMemorySize() override { return 272 + sizeof(double); }

    /// Convenience for the algorithm and the transform: the value, 0 when there is none.
    double value() const { return getData() ? *static_cast<double*>(getData()) : 0.0; }
};

/// A second type sharing the payload and storage of the first.
class ExampleProduct : public ExampleScalar {
public:
    std::string getTypeName() override { return "exampleproduct"; }
    Orvex::OxDataWrapper<void>* newInstance() override { return new ExampleProduct(); }
    std::string supportedFileExt() override { return ""; } // products are never imported
    std::string birthTags() override { return "product"; }
};

} // namespace example

#endif
