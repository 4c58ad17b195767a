/*
 * Loads the node's parameter values from the configuration section named by the node's id.
 */
#include "xalalgorithmtreenode.h"

#include "oxpconfiguration.h"
#include "xalstrings.h"

void XalAlgorithmTreeNode::readConfig(Orvex::OxConfiguration& configuration)
{
    for (XalAlgorithmParameterInfo* parameter : parameters) {
        // A missing parameter keeps its current value.
        if (!parameter || !configuration.hasParameter(id, parameter->id))
            continue;
        parameter->handleValueChanged(fromKernel(configuration.getParameter<std::string>(id, parameter->id)), false);
    }
}
