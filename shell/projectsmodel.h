#pragma once
// The session's recent projects, most recent first; a chosen row becomes projectChosen.

#include "externalreflistmodel.h"

namespace WelcomeWidgetNS {

class ProjectsModel : public ExternalRefListModel
{
    Q_OBJECT
public:
    explicit ProjectsModel(XalSession* session);

signals:
    void projectChosen(XalExternalRef item);

public slots:
    // Emits projectChosen with a copy of the entry at the index's row; nothing when out of range.
    void handleActivated(const QModelIndex& index);

protected:
    const std::vector<XalExternalRef>* entries() const override;
};

} // namespace WelcomeWidgetNS
