/*
 * Each call asks the subclass's entries() anew, and a null vector counts as empty, so rowCount and
 * entryAt agree on the range that data may read.
 */
#include "externalreflistmodel.h"

namespace WelcomeWidgetNS {

ExternalRefListModel::ExternalRefListModel(XalSession* session)
    : QAbstractListModel(nullptr)
    , session(session)
{
}

int ExternalRefListModel::rowCount(const QModelIndex&) const
{
    const std::vector<XalExternalRef>* list = entries();
    // A session with no vector shows zero rows.
    return list ? static_cast<int>(list->size()) : 0;
}

QVariant ExternalRefListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::UserRole))
        return QVariant();
    const std::optional<XalExternalRef> entry = entryAt(index);
    if (!entry)
        return QVariant();
    return role == Qt::DisplayRole ? entry->name : entry->location;
}

QVariant ExternalRefListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    const QString text = orientation == Qt::Horizontal ? QStringLiteral("Column %1") : QStringLiteral("Row %1");
    // A field width of 0 adds no padding, so horizontal section 2 gives "Column 2".
    return text.arg(section, 0, 10, QChar(' '));
}

std::optional<XalExternalRef> ExternalRefListModel::entryAt(const QModelIndex& index) const
{
    const std::vector<XalExternalRef>* list = entries();
    const int row = index.row();
    // Rows below zero (an invalid index has -1) or at or past the end give none, so the subscript
    // below stays in range.
    if (!list || row < 0 || static_cast<size_t>(row) >= list->size())
        return std::nullopt;
    return (*list)[static_cast<size_t>(row)];
}

} // namespace WelcomeWidgetNS
