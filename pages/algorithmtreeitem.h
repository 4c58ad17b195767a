#pragma once
// One row of the parameters page's step table: an algorithm of the current roadmap, shown by its
// screen name, with its id under Qt::UserRole. It keeps the id and looks the node up at every use.

#include <QTableWidgetItem>
#include <string>

class XalSession;
struct XalAlgorithmTreeNode;

namespace PageParametersNS {

class AlgorithmTreeItem : public QTableWidgetItem
{
public:
    AlgorithmTreeItem(XalSession* session, std::string algorithmId);

    // The algorithm node; null when the session has none for the id.
    XalAlgorithmTreeNode* getNode() const;
    std::string getAlgorithmId() const { return algorithmId; }

private:
    std::string algorithmId;
    XalSession* session;
};

} // namespace PageParametersNS
