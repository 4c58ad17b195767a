// The run report: the warnings and the activities the run page shows before a run.

#include "executionroadmap.h"
#include "oxpproject.h"
#include "xalalgorithmtreenode.h"
#include "xalsession.h"
#include "xalstrings.h"

// Maps each roadmap step, in the plan's order, to its algorithm node; entries can be null, which
// getInfoAboutRun skips.
QList<XalAlgorithmTreeNode*> XalSession::getRoadmapAlgorithmsInfo(Orvex::Kernel::OxExecutionRoadMap& plan)
{
    QList<XalAlgorithmTreeNode*> result;
    for (const Orvex::Kernel::ExecutionStep& step : plan.getSteps())
        result.append(getAlgorithmTreeNode(step.getOperatorId()));
    return result;
}

// Fills both outputs with HTML for the run page; without a project only the activities text says
// so and the warnings are emptied.
void XalSession::getInfoAboutRun(QString& activities, QString& warnings)
{
    Orvex::Kernel::OxProject* project = getProject();
    if (!project) {
        activities = QStringLiteral("No opened project");
        warnings = QString();
        return;
    }
    QStringList warningItems;
    QStringList unchanged;
    QStringList activityItems;

    // Kept for the image count in the activities text as well.
    const std::list<std::string> families = project->getSourceIds();
    for (const std::string& family : families) {
        // A single family without a production scale parameter is enough, so the warning is added
        // once and the loop stops.
        if (project->getProperDataFromFamily(family, "metricscaleparameter", Orvex::dr_prod).empty()) {
            warningItems.append(QStringLiteral("Not all input data has scale assigned!"));
            break;
        }
    }

    // getRoadmap makes an empty roadmap when none exists, so a missing plan yields "No activities"
    // rather than a null dereference.
    for (XalAlgorithmTreeNode* node : getRoadmapAlgorithmsInfo(*getRoadmap())) {
        if (!node)
            continue; // a step without a node was logged by the look-up
        bool changed = false;
        for (const XalAlgorithmParameterInfo* parameter : node->parameters)
            changed = changed || (parameter && parameter->value != parameter->defaultValue);
        // Null parameters never count as changed, and an algorithm with no parameters has nothing
        // to configure, so it is not listed as unchanged.
        if (!changed && !node->parameters.isEmpty())
            unchanged.append(node->screenName);
        activityItems.append(node->screenName);
    }

    QString w = QStringLiteral("<font color='red'><h2>Warnings</h2></font><ul>");
    for (const QString& item : warningItems)
        w += "<li>" + item + "</li>";
    // "No warnings" appears only when both the scale warning and the unchanged list are absent.
    if (!unchanged.isEmpty()) {
        w += QStringLiteral("<li>Default configuration not changed for:</li><ul>");
        for (const QString& name : unchanged)
            w += "<li>" + name + "</li>";
        w += QStringLiteral("</ul>");
    } else if (warningItems.isEmpty()) {
        w += QStringLiteral("<li>No warnings</li>");
    }
    w += QStringLiteral("</ul>");
    warnings = w;

    QString a = QStringLiteral("<h2>Activities</h2><ul>");
    // For example, 3 families with 1 held image read "3 images of which 1 is a test image to be
    // processed by:".
    const std::size_t held = project->trackedData().size();
    a += QStringLiteral("<p>%1 of which %2 to be processed by:</p>")
             .arg(families.size() == 1 ? QStringLiteral("1 image")
                                       : QStringLiteral("%1 images").arg(static_cast<qulonglong>(families.size())))
             .arg(held == 1 ? QStringLiteral("1 is a test image")
                            : QStringLiteral("%1 are test images").arg(static_cast<qulonglong>(held)));
    for (const QString& item : activityItems)
        a += "<li>" + item + "</li>";
    if (activityItems.isEmpty())
        a += QStringLiteral("<li>No activities</li>");
    a += QStringLiteral("</ul>");
    activities = a;
}
