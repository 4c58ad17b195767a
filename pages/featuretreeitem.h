#pragma once
// One entry of the algorithms page's feature tree: a place of a feature node (or a group node) of
// the session's feature tree, with a check box that selects or deselects the feature in the
// session. It keeps the node's id, not the node, and looks the node up at every use.
//
// The check rule (setData): a new check state that differs from the node's selects or deselects
// the node, refreshes every item that shows the node, and pushes a Checked or Unchecked state down
// to the children; then a parent that shows another state becomes PartiallyChecked. Check states
// are compared as integers. GUI thread only.

#include <QPointer>
#include <QTreeWidgetItem>
#include <string>

class XalSession;
class XalFeatureTreeNode;

namespace PageAlgorithmsNS {

class FeatureTreeItem : public QTreeWidgetItem
{
public:
    // Builds the item and, recursively, one child item per child of the node; a feature item
    // registers itself with its node as one of its representatives.
    FeatureTreeItem(XalSession* session, std::string nodeId);
    // Leaves its node's representatives, so that a page made later never reaches a dead item.
    ~FeatureTreeItem() override;

    // The node, looked up by id; null when the session has none.
    XalFeatureTreeNode* getNode() const;
    std::string getNodeId() const { return nodeId; }

    void setData(int column, int role, const QVariant& value) override;

    // Gives every item that shows the node the node's check state.
    void handleCheckedStateChanged();

private:
    std::string nodeId;
    // The session may be gone when a page outlives it at shutdown.
    QPointer<XalSession> session;
};

} // namespace PageAlgorithmsNS
