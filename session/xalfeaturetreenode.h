#pragma once
// One node of the feature tree that the algorithms page shows with check boxes: the root "top",
// a group node (a category) or a feature, i.e. an output type that the loaded plug-ins can
// compute. The session owns every node (XalSession's feature table); a node does not own its
// children, nor the tree items that show it. GUI thread only.

#include <list>
#include <set>
#include <string>
#include <vector>

#include <QString>
#include <Qt>

class QTreeWidgetItem;

class XalFeatureTreeNode
{
public:
    XalFeatureTreeNode(std::string id, QString label, bool isFeature);

    std::string getNodeId() const;
    bool getIsFeature() const;

    Qt::CheckState getChecked() const;
    void setChecked(Qt::CheckState state);

    std::string getUserPreferredAlgorithm() const;
    void setUserPreferredAlgorithm(std::string algorithmId);
    std::string getConfigSpecifiedAlgorithm() const;

    std::list<std::string> getProducers() const;
    void setProducers(std::list<std::string> producers);

    std::vector<XalFeatureTreeNode*> getChildren() const;
    // Appends a child (no check for duplicates; the child keeps any parent it already has).
    void addChild(XalFeatureTreeNode* child);

    // The tree items that show this node; an item is entered once and never removed.
    void registerGuiRepresentation(QTreeWidgetItem* item);
    std::set<QTreeWidgetItem*> getRepresentatives() const;
    // Takes an item out of the representatives (a tree item that is being destroyed).
    void unregisterGuiRepresentation(QTreeWidgetItem* item);

    // The algorithm that is to produce this feature: the user's choice, else the one the
    // configuration names, else the first producer, else "".
    std::string getProducingAlgorithm() const;

    // Texts from the metadata files, read and written directly.
    QString screenName;
    QString url;
    QString description;
    QString category; // id of the group node the feature is filed under
    // Kept by the algorithms page: true while the node is an input of the roadmap's algorithms.
    bool impliedByRoadmap = false;

private:
    std::string id;
    bool isFeature;
    std::vector<XalFeatureTreeNode*> children; // not owned
    std::list<std::string> producers;
    std::set<QTreeWidgetItem*> representatives; // not owned
    Qt::CheckState checked = Qt::Unchecked;
    std::string userPreferredAlgorithm;
    std::string configSpecifiedAlgorithm;
};
