/*
 * Finds a neighbour by scanning the groups in order for the first member whose family matches the
 * item's family. It then steps by index within that group and resolves the member it lands on to
 * the requested type's item.
 */
#include "groupingneighbours.h"

#include <vector>

namespace PageDatasNS {

std::string neighbourInGrouping(Orvex::Kernel::OxProject* project, const Orvex::Kernel::XalDataGrouping& grouping,
                                const std::string& dataId, int step, const std::string& typeName)
{
    if (!project)
        return std::string();
    const std::string family = project->getDataFamilyId(dataId);
    for (const auto& group : grouping) {
        const std::vector<std::string> members(group.ids.begin(), group.ids.end());
        for (size_t i = 0; i < members.size(); ++i) {
            // Matching on family finds the item even when the group lists another item of its
            // family in its place.
            if (project->getDataFamilyId(members[i]) != family)
                continue;
            // Widened to signed long, so index 0 stepping -1 gives -1 rather than a wrapped
            // size_t.
            const long next = static_cast<long>(i) + step;
            if (next < 0 || next >= static_cast<long>(members.size()))
                return std::string();
            return project->getProperDataFromFamily(project->getDataFamilyId(members[static_cast<size_t>(next)]),
                                                    typeName, Orvex::dr_prod);
        }
    }
    return std::string();
}

} // namespace PageDatasNS
