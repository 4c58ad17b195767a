#pragma once
// The session's help topics; a chosen row becomes helpTopicChosen.

#include "externalreflistmodel.h"

namespace WelcomeWidgetNS {

class HelpTopicsModel : public ExternalRefListModel
{
    Q_OBJECT
public:
    explicit HelpTopicsModel(XalSession* session);

signals:
    void helpTopicChosen(XalExternalRef item);

public slots:
    // Emits helpTopicChosen with a copy of the entry at the index's row; nothing when out of range.
    void handleActivated(const QModelIndex& index);

protected:
    const std::vector<XalExternalRef>* entries() const override;
};

} // namespace WelcomeWidgetNS
