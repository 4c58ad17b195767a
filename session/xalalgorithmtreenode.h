#pragma once
// One algorithm or transform as the interface knows it: texts from the metadata files, input and
// output types and the parameter descriptions. The session keeps every node in its algorithm
// table and deletes the nodes, with their parameters, when it is destroyed. GUI thread only.

#include <list>
#include <string>

#include <QList>
#include <QString>

#include "xalalgorithmparameterinfo.h"

namespace Orvex {
class OxConfiguration;
}

struct XalAlgorithmTreeNode
{
    std::string id; // also the configuration section of its parameters
    QString screenName;
    QString description;
    QString url;
    QList<XalAlgorithmParameterInfo*> parameters; // owned by the node's owner (the session)
    bool isTransform = false;
    std::list<std::string> inputs;  // filled for transforms only (from the metadata files)
    std::list<std::string> outputs;

    // Every parameter present in the configuration (section id, key parameter id) takes that
    // value through handleValueChanged, so that changed values are reported.
    void readConfig(Orvex::OxConfiguration& configuration);
};
