// The feature tree and the algorithm table: attaching nodes, look-ups, alternatives, transforms,
// feature selection and the default algorithm of every feature.

#include "oxplogger.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::LogLevel;

namespace {
// Keeps the session's feature tree in featureNodes, a map from node id to node, and answers
// queries over algorithmNodes, a map from algorithm id to algorithm node. Nodes are attached under
// a registered parent or under the root, which is created on first use. Later look-ups, selection
// and algorithm choices all go through the same map. Checking or unchecking a feature, or choosing
// an algorithm for one, ends by calling updateRoadmap, while unknown ids are only logged.
const char* const kRootId = "top";
}

XalFeatureTreeNode* XalSession::getFeaturesTreeRootNode()
{
    const auto it = featureNodes.find(kRootId);
    return it == featureNodes.end() ? nullptr : it->second;
}

XalFeatureTreeNode* XalSession::getFeatureTreeNode(const std::string& id)
{
    // The id is converted to lower case before the search, so only nodes registered under an
    // all-lower-case id can be found here.
    const auto it = featureNodes.find(toKernel(fromKernel(id).toLower()));
    return it == featureNodes.end() ? nullptr : it->second;
}

void XalSession::addFeatureTreeNodeChild(std::string parentId, XalFeatureTreeNode* node)
{
    if (!node)
        return;
    const std::string nodeId = node->getNodeId();
    // A parent must already be registered or be the root id; an empty parent id only records the
    // node without attaching it, and any other unknown parent is refused.
    if (featureNodes.count(parentId) == 0 && parentId != kRootId) {
        if (parentId.empty()) {
            featureNodes[nodeId] = node; // registered without a parent
            return;
        }
        logSession(LogLevel::LLERROR, "Algorithm tree is messed up at [%s]!", nodeId.c_str());
        return;
    }
    // Re-adding the same node passes this check, but an id already bound to a different node is
    // refused, so the map keeps one node per id.
    const auto existing = featureNodes.find(nodeId);
    if (existing != featureNodes.end() && existing->second != node) {
        logSession(LogLevel::LLERROR, "Algorithm tree is messed up at [%s]!", nodeId.c_str());
        return;
    }
    // The root is created only when a child is first attached to it, so getFeaturesTreeRootNode
    // returns null until then.
    if (parentId == kRootId && featureNodes.count(kRootId) == 0)
        featureNodes[kRootId] = new XalFeatureTreeNode(kRootId, QStringLiteral("top"), false);
    featureNodes[nodeId] = node;
    // The parent entry exists here: either it was found by the check above or it is the root just
    // created.
    featureNodes[parentId]->addChild(node);
}

XalAlgorithmTreeNode* XalSession::getAlgorithmTreeNode(const std::string& id)
{
    const auto it = algorithmNodes.find(id);
    if (it != algorithmNodes.end())
        return it->second;
    logSession(LogLevel::LLERROR, "Algorithm id [%s] not found", id.c_str());
    return nullptr;
}

void XalSession::getAnalogousAlgorithms(const std::string& id, std::list<std::string>& result)
{
    result.clear();
    const auto it = algorithmNodes.find(id);
    if (it == algorithmNodes.end() || !it->second)
        return;
    // Matches are algorithms whose output lists equal this one element by element and in the same
    // order; the queried id matches its own list, so it is always in the result.
    const std::list<std::string> outputs = it->second->outputs;
    for (const auto& entry : algorithmNodes)
        if (entry.second && entry.second->outputs == outputs)
            result.push_back(entry.first);
}

QList<XalAlgorithmTreeNode*> XalSession::getAllTransforms(const std::string& type)
{
    QList<XalAlgorithmTreeNode*> result;
    for (const auto& entry : algorithmNodes) {
        XalAlgorithmTreeNode* node = entry.second;
        if (!node || !node->isTransform)
            continue;
        // An empty type accepts every transform; otherwise a transform qualifies if any input
        // equals type, e.g. inputs {"a","b"} with type "b".
        bool applicable = type.empty();
        for (const std::string& input : node->inputs)
            applicable = applicable || input == type;
        if (applicable)
            result.append(node);
    }
    return result;
}

// Checks or unchecks a node; a feature's change rebuilds the roadmap. An unknown id changes
// nothing.
static bool setFeatureState(XalSession& session, XalFeatureTreeNode* node, Qt::CheckState state)
{
    if (!node)
        return false;
    node->setChecked(state);
    // Only feature nodes trigger a rebuild; other nodes just change their check state.
    if (node->getIsFeature())
        session.updateRoadmap(false);
    return true;
}

void XalSession::selectFeature(std::string id)
{
    if (!setFeatureState(*this, getFeatureTreeNode(id), Qt::Checked))
        logSession(LogLevel::LLERROR, "Cannot select unknown feature [%s]", id.c_str());
}

void XalSession::deselectFeature(std::string id)
{
    if (!setFeatureState(*this, getFeatureTreeNode(id), Qt::Unchecked))
        logSession(LogLevel::LLERROR, "Cannot deselect unknown feature [%s]", id.c_str());
}

void XalSession::handleAlgorithmSelected(std::string featureId, std::string algorithmId)
{
    XalFeatureTreeNode* node = getFeatureTreeNode(featureId);
    if (!node) {
        logSession(LogLevel::LLERROR, "Cannot choose algorithm [%s] for unknown feature [%s]",
                   algorithmId.c_str(), featureId.c_str());
        return;
    }
    node->setUserPreferredAlgorithm(algorithmId);
    updateRoadmap(true);
}

std::map<std::string, std::string> XalSession::getDefaultAlgorithms()
{
    std::map<std::string, std::string> result;
    // Only non-null feature nodes are listed, keyed by their map id, each with the algorithm it
    // currently reports as producing it.
    for (const auto& entry : featureNodes)
        if (entry.second && entry.second->getIsFeature())
            result[entry.first] = entry.second->getProducingAlgorithm();
    return result;
}
