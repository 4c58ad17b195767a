/*
 * Once locked, writes of any role to columns other than 1 are silently dropped.
 */
#include "mytreewidgetitem.h"

void MyTreeWidgetItem::setData(int column, int role, const QVariant& value)
{
    if (locked && column != 1)
        return;
    QTreeWidgetItem::setData(column, role, value);
}
