/*
 * Recent-project list: entries() reads the session's recent projects, and handleActivated turns an
 * in-range row into projectChosen.
 */
#include "projectsmodel.h"

#include "xalsession.h"

namespace WelcomeWidgetNS {

ProjectsModel::ProjectsModel(XalSession* session)
    : ExternalRefListModel(session)
{
}

void ProjectsModel::handleActivated(const QModelIndex& index)
{
    if (const std::optional<XalExternalRef> entry = entryAt(index))
        emit projectChosen(*entry);
}

const std::vector<XalExternalRef>* ProjectsModel::entries() const
{
    // Without a session the vector is null and the list has no rows.
    return session ? session->getRecentProjects() : nullptr;
}

} // namespace WelcomeWidgetNS
