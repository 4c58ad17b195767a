/*
 * Holds one feature tree node: an id, label and feature flag fixed at construction, plus a check
 * state, algorithm choices, producers, child pointers and the tree items showing it. Getters
 * return copies, so changing what they return changes nothing here.
 */
#include "xalfeaturetreenode.h"

#include <utility>

XalFeatureTreeNode::XalFeatureTreeNode(std::string id, QString label, bool isFeature)
    : screenName(std::move(label)), id(std::move(id)), isFeature(isFeature)
{
}

std::string XalFeatureTreeNode::getNodeId() const
{
    return id;
}

bool XalFeatureTreeNode::getIsFeature() const
{
    return isFeature;
}

Qt::CheckState XalFeatureTreeNode::getChecked() const
{
    return checked;
}

void XalFeatureTreeNode::setChecked(Qt::CheckState state)
{
    checked = state;
}

std::string XalFeatureTreeNode::getUserPreferredAlgorithm() const
{
    return userPreferredAlgorithm;
}

void XalFeatureTreeNode::setUserPreferredAlgorithm(std::string algorithmId)
{
    userPreferredAlgorithm = std::move(algorithmId);
}

std::string XalFeatureTreeNode::getConfigSpecifiedAlgorithm() const
{
    return configSpecifiedAlgorithm;
}

std::list<std::string> XalFeatureTreeNode::getProducers() const
{
    return producers;
}

void XalFeatureTreeNode::setProducers(std::list<std::string> list)
{
    producers = std::move(list);
}

std::vector<XalFeatureTreeNode*> XalFeatureTreeNode::getChildren() const
{
    return children;
}

void XalFeatureTreeNode::addChild(XalFeatureTreeNode* child)
{
    children.push_back(child);
}

// Representatives form a std::set: entering an item twice keeps one entry, and unregistering an
// absent item leaves the set unchanged.
void XalFeatureTreeNode::registerGuiRepresentation(QTreeWidgetItem* item)
{
    representatives.insert(item);
}

void XalFeatureTreeNode::unregisterGuiRepresentation(QTreeWidgetItem* item)
{
    representatives.erase(item);
}

std::set<QTreeWidgetItem*> XalFeatureTreeNode::getRepresentatives() const
{
    return representatives;
}

// Example: with no user choice, an empty configured algorithm and producers {"a", "b"}, the result
// is "a"; any non-empty user choice wins over both.
std::string XalFeatureTreeNode::getProducingAlgorithm() const
{
    if (!userPreferredAlgorithm.empty())
        return userPreferredAlgorithm;
    if (!configSpecifiedAlgorithm.empty())
        return configSpecifiedAlgorithm;
    if (!producers.empty())
        return producers.front();
    return std::string();
}
