#pragma once
// How a page that lists the open project's data follows a run. The session's reports of a run ask
// for no reload of a page that shows the open project (any other project change does, once the
// event loop is free); the families the run is done with (familyComputed) are gathered instead
// and, at the event loop's next turn, handed to the page with their data entries as the project
// has them now. The entries are taken without waiting: while the project is busy (a save, a job
// filing its results) they are tried again a moment later. GUI thread only; owned by its page.

#include <QObject>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "oxpproject.h"

class QTimer;
class XalSession;

class RunFollower : public QObject
{
    Q_OBJECT
public:
    // Whether the page shows the open project (a reload made it for it).
    using ShowsProject = std::function<bool()>;
    // Shows the open project anew.
    using Reload = std::function<void()>;
    // What the families changed, from their entries (no exception leaves it).
    using Follow = std::function<void(const std::set<std::string>& families,
                                      const std::vector<Orvex::Kernel::OxProject::DataEntry>& entries)>;

    // `what` names the page's refresh when taking the entries fails (see runGuarded).
    RunFollower(XalSession* session, QObject* page, const char* what, ShowsProject shows, Reload reload,
                Follow follow);

    // The page shows the project anew: what the families gathered so far changed is shown.
    void clear() { familiesDone.clear(); }

private:
    void handleFamilyComputed(const QString& roadmapId, const QString& familyId);
    void followFamilies();

    XalSession* session;
    const char* what;
    ShowsProject shows;
    Follow follow;
    // The families a run is done with that are not followed yet.
    std::set<std::string> familiesDone;
    QTimer* followTimer = nullptr;
    // How long a busy project is let be before the entries are tried again.
    static constexpr int kFollowRetryMs = 20;
};
