#ifndef ORVEX_OXPPROCESSINGSTATE_H
#define ORVEX_OXPPROCESSINGSTATE_H

// DataSetWrapper: the data set of one image family as a job sees it: which object stands for each
// data type. The project makes one per family; a job reads and extends its own copy.

#include <map>
#include <string>

namespace Orvex {

class DataSetWrapper {
public:
    DataSetWrapper() = default;
    DataSetWrapper(DataSetWrapper const&) = default;
    DataSetWrapper& operator=(DataSetWrapper const&) = default;
    virtual ~DataSetWrapper();

    /// Data type name -> object id (at most one id per type).
    std::map<std::string, std::string> idsByType;

    std::string const& getSourceId() const { return sourceId_; }
    void setSourceId(std::string const& id) { sourceId_ = id; }

private:
    std::string sourceId_;
};

namespace Kernel {
using Orvex::DataSetWrapper;
}

} // namespace Orvex

#endif
