#pragma once
// Stepping from one item to the next within its group, as the data and outputs pages do.

#include <string>

#include "oxpproject.h"

namespace PageDatasNS {

// The item of `typeName` (production role) of the family next to the family of `dataId` within
// the first group holding that family: step -1 is the left neighbour, +1 the right one. Empty at
// either end of the group (stepping never wraps or leaves the group), without a project, or when
// no group holds the family.
std::string neighbourInGrouping(Orvex::Kernel::OxProject* project, const Orvex::Kernel::XalDataGrouping& grouping,
                                const std::string& dataId, int step, const std::string& typeName);

} // namespace PageDatasNS
