#include "runfollower.h"

#include <QTimer>

#include "xalguard.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::Kernel::OxProject;

RunFollower::RunFollower(XalSession* session, QObject* page, const char* what, ShowsProject shows, Reload reload,
                         Follow follow)
    : QObject(page), session(session), what(what), shows(std::move(shows)), follow(std::move(follow))
{
    // A reload waits for the event loop. A run's reports ask for none: the page follows the
    // families the run is done with, a turn of the event loop's worth at a time.
    connect(session, &XalSession::projectLoaded, this, [this, page, reload = std::move(reload)](bool) {
        if (!this->session->isReportingRun() || !this->shows())
            QMetaObject::invokeMethod(page, reload, Qt::QueuedConnection);
    });
    followTimer = new QTimer(this);
    followTimer->setSingleShot(true);
    connect(followTimer, &QTimer::timeout, this, &RunFollower::followFamilies);
    connect(session, &XalSession::familyComputed, this, &RunFollower::handleFamilyComputed);
}

void RunFollower::handleFamilyComputed(const QString&, const QString& familyId)
{
    // Before the first reload, or for a project the page has not shown yet, the reload to come
    // shows it all.
    if (!shows())
        return;
    familiesDone.insert(toKernel(familyId));
    if (!followTimer->isActive())
        followTimer->start(0);
}

void RunFollower::followFamilies()
{
    std::set<std::string> families;
    families.swap(familiesDone);
    OxProject* project = session->getProject();
    if (families.empty() || !project || !shows())
        return;
    std::vector<OxProject::DataEntry> entries;
    bool taken = true;
    if (!runGuarded(session, what, [&] { taken = project->tryGetDataEntries(families, entries); }))
        return;
    if (!taken) {
        // The project is busy (a save, a job filing its results): a moment later, not waiting.
        familiesDone.insert(families.begin(), families.end());
        followTimer->start(kFollowRetryMs);
        return;
    }
    follow(families, entries);
}
