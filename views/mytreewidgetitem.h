#pragma once
// A row of the parameter editor tree. Once the tree has filled it (lock), only the value column
// stays writable through setData: edits of the name column, or of what the editor column holds,
// are dropped.

#include <QTreeWidgetItem>

class MyTreeWidgetItem : public QTreeWidgetItem
{
public:
    MyTreeWidgetItem() : QTreeWidgetItem(0) {}

    void setData(int column, int role, const QVariant& value) override;

    // From now on only column 1 takes new data; never undone.
    void lock() { locked = true; }
    bool isLocked() const { return locked; }

private:
    bool locked = false;
};
