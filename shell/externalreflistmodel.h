#pragma once
// A read-only list over one of the session's vectors of external references (recent projects or
// help topics). It keeps no copy: every call reads the session's vector anew, and it never emits
// change notifications. Shared base of the welcome dialog's two list models.

#include <QAbstractListModel>

#include <optional>
#include <vector>

#include "xalexternalref.h"

class XalSession;

namespace WelcomeWidgetNS {

class ExternalRefListModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the name; Qt::UserRole: the location; anything else: an invalid variant.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    explicit ExternalRefListModel(XalSession* session);
    // The session's vector this model shows (may be null).
    virtual const std::vector<XalExternalRef>* entries() const = 0;
    // The entry at the index's row, none when the row is out of range.
    std::optional<XalExternalRef> entryAt(const QModelIndex& index) const;

    XalSession* session;
};

} // namespace WelcomeWidgetNS
