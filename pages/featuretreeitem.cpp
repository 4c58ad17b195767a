#include "featuretreeitem.h"

#include "xalfeaturetreenode.h"
#include "xalsession.h"

namespace PageAlgorithmsNS {

FeatureTreeItem::FeatureTreeItem(XalSession* session, std::string nodeId)
    : QTreeWidgetItem(QTreeWidgetItem::Type), nodeId(std::move(nodeId)), session(session)
{
    XalFeatureTreeNode* node = getNode();
    if (!node)
        return;
    setData(0, Qt::DisplayRole, node->screenName);
    for (XalFeatureTreeNode* child : node->getChildren()) {
        // A child is attached only once it is complete, so that nothing propagates while it is built.
        auto* item = new FeatureTreeItem(session, child->getNodeId());
        addChild(item);
    }
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    // No parent yet: the item starts with exactly its node's state.
    setData(0, Qt::CheckStateRole, int(node->getChecked()));
    if (node->getIsFeature())
        node->registerGuiRepresentation(this);
}

FeatureTreeItem::~FeatureTreeItem()
{
    if (!session)
        return;
    if (XalFeatureTreeNode* node = session->getFeatureTreeNode(nodeId))
        node->unregisterGuiRepresentation(this);
}

XalFeatureTreeNode* FeatureTreeItem::getNode() const
{
    return session ? session->getFeatureTreeNode(nodeId) : nullptr;
}

void FeatureTreeItem::setData(int column, int role, const QVariant& value)
{
    QTreeWidgetItem::setData(column, role, value);
    if (role != Qt::CheckStateRole)
        return;
    XalFeatureTreeNode* node = getNode();
    if (!node)
        return;
    // Qt 6 does not find a QVariant of Qt::CheckState equal to one of int: compare the integers.
    const int state = value.toInt();
    if (state != int(node->getChecked())) {
        if (state == Qt::Checked || state == Qt::PartiallyChecked)
            session->selectFeature(nodeId);
        else
            session->deselectFeature(nodeId);
        handleCheckedStateChanged();
        if (state == Qt::Checked || state == Qt::Unchecked) {
            for (int i = 0; i < childCount(); ++i)
                child(i)->setData(column, Qt::CheckStateRole, state);
        }
    }
    QTreeWidgetItem* above = parent();
    if (above && int(above->checkState(column)) != state)
        above->setData(column, Qt::CheckStateRole, int(Qt::PartiallyChecked));
}

void FeatureTreeItem::handleCheckedStateChanged()
{
    XalFeatureTreeNode* node = getNode();
    if (!node)
        return;
    for (QTreeWidgetItem* item : node->getRepresentatives())
        item->setData(0, Qt::CheckStateRole, int(node->getChecked()));
}

} // namespace PageAlgorithmsNS
