/*
 * Holds the pages' shared helpers: a printf-style log line under "gui", a layout stripped of
 * spacing, and a breadth-first walk of the session's feature tree.
 */
#include "pagehelpers.h"

#include <QBoxLayout>
#include <QQueue>
#include <cstdarg>
#include <set>
#include <string>

#include "oxplogger.h"
#include "xalfeaturetreenode.h"
#include "xalsession.h"

namespace PagesNS {

void logGui(XalSession* session, const Orvex::LogLevel& level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Without a session the kernel is handed a null logger.
    Orvex::Kernel::vlogTo(session ? session->getLogger() : nullptr, "gui", level, format, args);
    va_end(args);
}

QBoxLayout* tight(QBoxLayout* layout, int left, int top, int right, int bottom)
{
    layout->setSpacing(0);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

void forEachFeatureNode(XalSession* session, const std::function<void(XalFeatureTreeNode*)>& visit)
{
    XalFeatureTreeNode* root = session->getFeaturesTreeRootNode();
    if (!root)
        return;
    QQueue<XalFeatureTreeNode*> queue;
    // Ids already queued are skipped, so a node listed under two parents, or reached through a
    // cycle, is visited only once.
    std::set<std::string> visited;
    queue.enqueue(root);
    visited.insert(root->getNodeId());
    while (!queue.isEmpty()) {
        XalFeatureTreeNode* node = queue.dequeue();
        visit(node);
        for (XalFeatureTreeNode* child : node->getChildren()) {
            // Null children are never queued.
            if (child && visited.insert(child->getNodeId()).second)
                queue.enqueue(child);
        }
    }
}

} // namespace PagesNS
