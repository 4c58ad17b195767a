/*
 * Builds a selectable, non-editable table cell for one algorithm id and looks up the id's session
 * node only when asked.
 */
#include "algorithmtreeitem.h"

#include "xalalgorithmtreenode.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace PageParametersNS {

AlgorithmTreeItem::AlgorithmTreeItem(XalSession* session, std::string algorithmId)
    : QTableWidgetItem(QTableWidgetItem::Type), algorithmId(std::move(algorithmId)), session(session)
{
    // Without a node the cell has no display text.
    if (XalAlgorithmTreeNode* node = getNode())
        setData(Qt::DisplayRole, node->screenName);
    // The id is stored whether or not a node exists.
    setData(Qt::UserRole, fromKernel(this->algorithmId));
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

XalAlgorithmTreeNode* AlgorithmTreeItem::getNode() const
{
    return session->getAlgorithmTreeNode(algorithmId);
}

} // namespace PageParametersNS
