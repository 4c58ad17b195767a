#ifndef ORVEX_XALTRANSFORMATION_H
#define ORVEX_XALTRANSFORMATION_H

// Base class of every transform a plug-in provides.
//
// Writing a transform plug-in
// ===========================
// A transform turns one data object (or none) into one new data object: an image operation whose
// result has the type of its input, an accumulator that is fed many objects and then yields one
// result, or a maker of data of a fixed type from nothing. The library is built and loaded like an
// algorithm library (see oxpalgorithm.h: MODULE library, kernel symbols resolved from the program,
// default visibility) and exports under a plain, unmangled name:
//
//     extern "C" Orvex::XalTransform* newTransform();
//
// Every call returns a NEW instance allocated with `new`; the kernel owns it and deletes it
// through the virtual destructor. The kernel makes a separate instance for each use (a roadmap
// step, an aggregate build, a rescaling), so an instance is used by one thread at a time.
//
// The transform class derives from Orvex::XalTransform, passes its stable name to the constructor
// and implements compute(); it may override feed(), getSampleResult() and needsInput().
//
//   compute(input, tags)  input is the object to transform (null when there is none); `tags` is
//       an empty set that compute may fill with tags for the result. Two ways to deliver:
//       - return the raw result data (allocated with new, or any block the result's data type
//         frees itself): transform() wraps it in a new object of the INPUT's type (newInstance());
//       - call setResult(object) with a ready object and return null: transform() hands that
//         object out. This is the only way for a transform without input or whose output has
//         another type than its input.
//   feed(input)       default: calls compute(input, empty tags) and ignores the tags; a data
//       pointer that compute returns has no object to go to and is freed at once with the global
//       operator delete (return null from compute while being fed, or a block that may be freed
//       so). An accumulating transform collects its inputs here and delivers the accumulated
//       object through setResult when transform() is called with an empty input.
//   getSampleResult() a prototype object of the output type (registered with the data factory so
//       that objects of that type can be created by name); default: an empty pointer.
//   needsInput()      whether the transform takes an input object; default true.
//
// Parameters are read from `configuration` (set with setConfig by the kernel before use); the
// entries of getRequiredParameters() and getGuessedParameters() go into the result's history.
//
// transform(input) builds the result the same way for every transform: a new id
// "<type name>_...", the logger, the input's source id and metadata (when there is an input),
// then the tags: the result type's birth tags, the tags compute put into the set (ascending), and
// "input"; and a history naming the transform, its parameters and {input type -> input id}.
// When compute delivers nothing usable without an input ("transform is malfunctioning" is printed)
// the result is an empty pointer. Exceptions thrown by compute pass through transform() to the
// kernel; throw Orvex::OxError (oxerror.h) with the message text.
//
// Ownership: the raw pointer compute returns is owned by the result object (setData) and freed by
// it; the transform never frees it. The result object is owned by the returned shared pointer.
//
// See tests/example_plugin/ for a complete worked example.

#include <memory>
#include <set>
#include <string>

#include "oxpalgorithm.h"
#include "oxpdatawrapper.h"

namespace Orvex {

class XalTransform : public XalOperator {
public:
    /// The operator part is built with the name; no stored result.
    explicit XalTransform(std::string const& name);

    /// Releases the stored result, then the operator part.
    ~XalTransform() noexcept(false) override;

    /// The transformation: see the top of this file. Returns raw result data or null.
    virtual void* compute(OxDataWrapper<void>* input, std::set<std::string>& tags) = 0;

    /// Feeds one object to an accumulating transform; default: compute with empty tags, a
    /// returned data pointer freed at once (global operator delete).
    virtual void feed(std::shared_ptr<OxDataWrapper<void>> input);

    /// A prototype of the output type; default: an empty pointer.
    virtual std::shared_ptr<OxDataWrapper<void>> getSampleResult();

    /// Whether the transform takes an input object; default: true.
    virtual bool needsInput();

    /// Stores a ready result object (replacing an earlier one) for the next transform() whose
    /// compute returns null.
    void setResult(std::shared_ptr<OxDataWrapper<void>> result);

    /// Runs compute and builds the result object with id, provenance, tags and history.
    std::shared_ptr<OxDataWrapper<void>> transform(std::shared_ptr<OxDataWrapper<void>> input);

private:
    std::shared_ptr<OxDataWrapper<void>> result;
};

/// Signature of the factory a transform library exports as extern "C" `newTransform`.
typedef XalTransform* (*XalTransformFactoryFunction)();

} // namespace Orvex

#endif
