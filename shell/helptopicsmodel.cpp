/*
 * Help-topic list: entries() reads the session's help topics, and handleActivated turns an
 * in-range row into helpTopicChosen.
 */
#include "helptopicsmodel.h"

#include "xalsession.h"

namespace WelcomeWidgetNS {

HelpTopicsModel::HelpTopicsModel(XalSession* session)
    : ExternalRefListModel(session)
{
}

void HelpTopicsModel::handleActivated(const QModelIndex& index)
{
    if (const std::optional<XalExternalRef> entry = entryAt(index))
        emit helpTopicChosen(*entry);
}

const std::vector<XalExternalRef>* HelpTopicsModel::entries() const
{
    // With no session the vector is null, which the base treats as empty.
    return session ? session->getHelpTopics() : nullptr;
}

} // namespace WelcomeWidgetNS
