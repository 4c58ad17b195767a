// Projects of the session: creation, opening, the recent-project list, removal of the held test
// images and image import through the upload thread.

#include "xalsession.h"

#include <cstdlib>

#include "oxerror.h"
#include "oxpproject.h"
#include "sessionthreads.h"
#include "xaldialogs.h"
#include "xalruntime.h"
#include "xalstrings.h"

namespace {

const char* const kRecentProjects = "recent_projects";

// A fresh key for the recent-project list: a random number that names no entry yet.
QString newRecentProjectKey(XalSession& session)
{
    const QStringList keys = session.getAppSettings(QString::fromLatin1(kRecentProjects));
    for (;;) {
        const QString key = QString::number(std::rand());
        if (!keys.contains(key) && session.getAppSetting(key).isEmpty())
            return key;
    }
}

} // namespace

bool XalSession::refuseProjectSwitch()
{
    const bool importing = uploadThread != nullptr && uploadThread->isImporting();
    const bool jobs = runtime != nullptr && runtime->getCoreJobsRunning() > 0;
    if (!isBusy() && !importing && !jobs)
        return false;
    dialogs().warning(this, QStringLiteral("Xalmira is still busy"),
                      QStringLiteral("Please wait until previously assigned task is being executed..."),
                      QMessageBox::Ok);
    return true;
}

void XalSession::drainWorkers()
{
    waitForProjectSaves(); // a save in the background still writes the project that may close
    if (uploadThread != nullptr)
        uploadThread->drain();
    if (thumbnailThread != nullptr)
        thumbnailThread->drain();
}

bool XalSession::switchProject(const QString& folder, bool create)
{
    drainWorkers(); // thumbnails still queued belong to the project that is closing
    bool switched = false;
    try {
        switched = create ? runtime->createProject(toKernel(folder)) : runtime->loadProject(toKernel(folder));
    } catch (...) {
        // Saving the project that closes failed: the kernel lets that through.
        std::string text;
        Orvex::currentErrorText(text);
        logSession(Orvex::LogLevel::LLERROR, "Project not switched: %s", text.c_str());
    }
    ++projectLoads;
    if (!switched)
        showInternalError(fromKernel(runtime->getLastError()));
    return switched;
}

void XalSession::handleCreateProject()
{
    if (runtime == nullptr || refuseProjectSwitch())
        return;
    const QString path = dialogs().getSaveFileName(nullptr, QStringLiteral("Choose the project location"),
                                                   QString(), QString());
    if (path.isNull() || path.trimmed().isEmpty())
        return;
    if (!switchProject(path, true))
        return;
    setAppSetting(QString::fromLatin1(kRecentProjects), newRecentProjectKey(*this), path);
    emit projectLoaded(true);
}

void XalSession::handleLoadExistingProject()
{
    if (runtime == nullptr || refuseProjectSwitch())
        return;
    const QString dir = dialogs().getExistingDirectory(this, QStringLiteral("Specify the project directory"), QString());
    if (dir.isNull() || dir.trimmed().isEmpty())
        return;
    // handleLoadProject checks again: progress reports delivered while the dialog was open may
    // have made the session busy.
    handleLoadProject(XalExternalRef{dir, dir});
}

void XalSession::handleLoadProject(XalExternalRef item)
{
    if (runtime == nullptr || refuseProjectSwitch() || !switchProject(item.location, false))
        return;
    bool seen = false;
    for (const QString& key : getAppSettings(QString::fromLatin1(kRecentProjects)))
        if (getAppSetting(key) == item.location)
            seen = true;
    if (!seen)
        setAppSetting(QString::fromLatin1(kRecentProjects), newRecentProjectKey(*this), item.location);
    emit projectLoaded(true);
}

void XalSession::handleRemoveSelected()
{
    Orvex::Kernel::OxProject* project = getProject();
    if (project == nullptr || refuseWhileBusy())
        return;
    try {
        const int count = static_cast<int>(project->trackedData().size());
        if (count == 0) {
            dialogs().information(nullptr, QStringLiteral("Remove test images"),
                                  QStringLiteral("No image is held as a test image: there is nothing to remove."),
                                  QMessageBox::Ok);
            return;
        }
        // Cancel by default: the removal cannot be undone.
        const QMessageBox::StandardButton answer = dialogs().question(
            nullptr, QStringLiteral("Confirm Removal"),
            QStringLiteral("Do you really want to remove %1 images? You can not undo this action later.").arg(count),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
        project = getProject(); // the question ran an event loop
        if (project == nullptr)
            return;
        project->removeTracked();
        runtime->saveChanges();
    } catch (...) {
        std::string text;
        Orvex::currentErrorText(text);
        logSession(Orvex::LogLevel::LLERROR, "Removal of the held images failed: %s", text.c_str());
    }
    emit trackedDataChanged();
    emit projectLoaded(false);
}

void XalSession::handleUploadImages()
{
    if (uploadThread == nullptr || refuseWhileBusy())
        return;
    for (const QString& path : dialogs().getOpenPaths(nullptr, QStringLiteral("Specify raw images to import"), true))
        uploadThread->uploadImages(path);
}

void XalSession::handleUploadFolders()
{
    if (uploadThread == nullptr || refuseWhileBusy())
        return;
    const QStringList paths =
        dialogs().getOpenPaths(nullptr, QStringLiteral("Specify folder structure with images to import"), false);
    for (const QString& path : paths)
        uploadThread->uploadImages(path);
}

void XalSession::doReloadProject()
{
    emit projectLoaded(false);
}
