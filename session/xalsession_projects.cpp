// Projects of the session: creation, opening, the recent-project list, removal of the held test
// images and image import through the upload thread.

#include "xalsession.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>

#include "oxerror.h"
#include "oxpalgorithmmanager.h"
#include "oxpdatafactory.h"
#include "oxphelper.h"
#include "oxpproject.h"
#include "sessionthreads.h"
#include "thumbnailcomputationthread.h"
#include "xaldialogs.h"
#include "xalguard.h"
#include "xalprojectlock.h"
#include "xalruntime.h"
#include "xalstrings.h"

namespace {

const char* const kRecentProjects = "recent_projects";
// How many recent projects are kept (the newest ones).
const int kRecentProjectsKept = 20;
// The folder the last import was chosen in.
const char* const kImportFolderSetting = "import_folder";

// Two spellings of one project folder compare equal.
QString folderKey(const QString& folder)
{
    return QDir::cleanPath(folder);
}

// The kind of the path ('d' folder, 'f' regular file, 'o' other), or 0 when nothing is there.
char pathKind(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return 'd';
    return S_ISREG(st.st_mode) ? 'f' : 'o';
}

// What the user reads when the project file `file` is a link (to `linkedTo`).
QString projectFileLinkText(const QString& file, const QString& linkedTo)
{
    return QStringLiteral("The project file %1 is a symbolic link to %2. Xalmira does not write through a link, so "
                          "changes to this project will not be saved. To work on the project, replace the link with "
                          "a copy of the file it leads to, then open the project again.")
        .arg(file, linkedTo);
}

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

bool XalSession::isLink(const QString& path, QString& to)
{
    // readlink says both: it fails on anything but a link (EINVAL), and on nothing there.
    QByteArray text(4096, '\0');
    const ssize_t got = ::readlink(QFile::encodeName(path).constData(), text.data(), static_cast<size_t>(text.size()));
    if (got < 0)
        return false;
    to = got > 0 && got < text.size() ? QFile::decodeName(text.left(got)) : QString();
    return true;
}

bool XalSession::refuseProjectSwitch()
{
    const bool importing = uploadThread != nullptr && uploadThread->isImporting();
    const bool jobs = runtime != nullptr && runtime->getCoreJobsRunning() > 0;
    if (!isBusy() && !importing && !jobs && !isOpeningProject())
        return false;
    dialogs().warning(this, QStringLiteral("Xalmira is still busy"),
                      QStringLiteral("Please wait until previously assigned task is being executed..."),
                      QMessageBox::Ok);
    return true;
}

void XalSession::drainWorkers()
{
    waitForProjectSaves(); // a save in the background still writes the project that may close
    // A check of the photographs of the project that may close is given up: the next opening
    // makes it again.
    Orvex::Kernel::OxProject* project = getProject();
    if (project != nullptr)
        project->stopFileCheck(true);
    if (uploadThread != nullptr)
        uploadThread->drain();
    if (project != nullptr)
        project->stopFileCheck(false);
    if (thumbnailThread != nullptr)
        thumbnailThread->drain();
}

QString XalSession::projectTargetProblem(const QString& folder, bool create)
{
    const QString file = QDir(folder).filePath(QStringLiteral("project.xml"));
    if (create) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("The folder %1 cannot be made there.").arg(folder);
        if (pathKind(folder) != 'd')
            return QStringLiteral("%1 is not a folder.").arg(folder);
        const char kind = pathKind(file);
        QString to;
        if (isLink(file, to))
            return QStringLiteral("%1 is in the way: it is a link, not a project file.").arg(file);
        if (kind != 0 && kind != 'f')
            return QStringLiteral("%1 is in the way: it is not a project file.").arg(file);
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".xalmira-XXXXXX")));
        if (!probe.open())
            return QStringLiteral("Nothing can be written in the folder %1.").arg(folder);
        return QString();
    }
    switch (pathKind(folder)) {
    case 0:
        return QStringLiteral("The project folder %1 is not there any more. It may have been moved, renamed or "
                              "deleted, or its disk is not connected.").arg(folder);
    case 'd':
        break;
    default:
        return QStringLiteral("%1 is not a folder.").arg(folder);
    }
    QString to;
    switch (pathKind(file)) {
    case 0:
        if (isLink(file, to))
            return QStringLiteral("The project file %1 is a link to %2, which is not there.").arg(file, to);
        return QStringLiteral("The folder %1 holds no project: there is no project.xml in it.").arg(folder);
    case 'f':
        break;
    default:
        return QStringLiteral("%1 is not a project file.").arg(file);
    }
    QFile probe(file);
    if (!probe.open(QIODevice::ReadOnly))
        return QStringLiteral("The project file %1 cannot be read: %2").arg(file, probe.errorString());
    return QString();
}

QString XalSession::projectSaveAdvice()
{
    QString linkedTo;
    const QString file = getProject() != nullptr ? fromKernel(getProject()->getConnectionString()) : QString();
    if (!file.isEmpty() && isLink(file, linkedTo))
        return QStringLiteral("replace the link %1 with a copy of the file it leads to (%2), then open the project "
                              "again.")
            .arg(file, linkedTo);
    return QStringLiteral("make room on the disk or make the project folder writable.");
}

std::unique_ptr<QLockFile> XalSession::lockProjectFolder(const QString& folder, QString& refusal,
                                                         QString& unlocked)
{
    XalProjectLock taken = takeProjectLock(folder);
    if (!taken.takenOver.isEmpty())
        logSession(Orvex::LogLevel::LLINFO, "%s", toKernel(taken.takenOver).c_str());
    if (!taken.unlocked.isEmpty())
        logSession(Orvex::LogLevel::LLWARNING, "%s", toKernel(taken.unlocked).c_str());
    refusal = taken.refusal;
    unlocked = taken.unlocked;
    return std::move(taken.lock);
}

bool XalSession::switchProject(const QString& folder, bool create)
{
    // What cannot work is told before the kernel closes the open project.
    const QString problem = projectTargetProblem(folder, create);
    const QString title = create ? QStringLiteral("Project not created") : QStringLiteral("Project not opened");
    if (!problem.isEmpty()) {
        logSession(Orvex::LogLevel::LLERROR, "Project not %s: %s", create ? "created" : "opened",
                   toKernel(problem).c_str());
        dialogs().warning(this, title, problem, QMessageBox::Ok);
        return false;
    }
    // One program per project: a project that another program holds is not touched. The open
    // project's own folder is locked already.
    SwitchTarget target;
    target.folder = folder;
    target.create = create;
    target.lockFolder = QFileInfo(folder).canonicalFilePath();
    target.relocking = projectLock != nullptr && !target.lockFolder.isEmpty() && target.lockFolder == projectLockFolder;
    if (!target.relocking) {
        QString refusal;
        target.lock = lockProjectFolder(folder, refusal, target.unlocked);
        if (!refusal.isEmpty()) {
            logSession(Orvex::LogLevel::LLERROR, "Project not %s: %s", create ? "created" : "opened",
                       toKernel(refusal).c_str());
            dialogs().warning(this, title, refusal, QMessageBox::Ok);
            return false;
        }
    }
    drainWorkers(); // thumbnails still queued belong to the project that is closing
    target.hadProject = getProject() != nullptr;
    if (create) {
        bool switched = false;
        try {
            switched = runtime->createProject(toKernel(folder));
        } catch (...) {
            // Saving the project that closes failed: the kernel lets that through.
            std::string text;
            Orvex::currentErrorText(text);
            logSession(Orvex::LogLevel::LLERROR, "Project not switched: %s", text.c_str());
        }
        settleSwitch(target, switched, switched ? QString() : fromKernel(runtime->getLastError()));
        return switched;
    }
    // An opening: the open project is saved and closed here (a failed save keeps it open), and the
    // new one is read on a worker thread while the window goes on; finishOpening takes it up.
    if (!runtime->closeProject()) {
        settleSwitch(target, false, fromKernel(runtime->getLastError()));
        return false;
    }
    ++projectLoads;
    if (!target.relocking) {
        // The closed project's folder is free; the new one's lock waits with the opening.
        projectLock.reset();
        projectLockFolder.clear();
    }
    projectUnsaved = false;
    saveFailureTold = false;
    importNote.clear();
    opening = std::make_unique<Opening>();
    opening->serial = ++openings;
    opening->target = std::move(target);
    openingNote = QStringLiteral("Opening the project %1...").arg(folder);
    updateStatusNote();
    emit projectOpeningChanged(true);
    if (opening->target.hadProject) {
        opening->target.closeTold = true;
        emit projectLoaded(false); // the pages let the closed project go
    }
    Opening* in = opening.get();
    Orvex::XalRuntime* kernel = runtime;
    const std::string where = toKernel(folder);
    const quint64 serial = in->serial;
    try {
        in->reader = std::thread([this, in, kernel, where, serial] {
            in->read = kernel->readProject(where, in->error);
            // The opening ends from a timer of the window's thread, as a user's action would, not
            // among the queued calls it delivers: the reloads it asks of the pages then come
            // before the thumbnails their tiles ask for, and the pages have settled their tiles
            // (a tile set while its scene is still placing the new ones costs far more).
            QMetaObject::invokeMethod(
                this, [this, serial] { QTimer::singleShot(0, this, [this, serial] { finishOpening(serial); }); },
                Qt::QueuedConnection);
        });
    } catch (...) {
        // No thread to read it: the opening ends as failed, told as any other failure.
        Orvex::currentErrorText(in->error);
        QMetaObject::invokeMethod(this, [this, serial] { finishOpening(serial); }, Qt::QueuedConnection);
    }
    return true;
}

void XalSession::waitForProjectOpening()
{
    if (opening)
        finishOpening(opening->serial);
}

void XalSession::finishOpening(quint64 serial)
{
    if (!opening || opening->serial != serial)
        return;
    std::unique_ptr<Opening> done = std::move(opening);
    if (done->reader.joinable())
        done->reader.join();
    // What the workers were asked while no project was open goes, before the project they read
    // through the runtime changes.
    drainWorkers();
    QString failure;
    bool switched = false;
    if (!done->read) {
        failure = fromKernel(done->error);
    } else {
        switched = runtime->openReadProject(std::move(done->read));
        if (!switched)
            failure = fromKernel(runtime->getLastError());
    }
    openingNote.clear();
    settleSwitch(done->target, switched, failure);
    if (switched) {
        recordRecentProject(done->target.folder);
        emit projectLoaded(true);
        // Photographs replaced since the project was last open lose what was computed from them.
        // The check reads every photograph whose time moved: the upload thread does it, and the
        // pages follow when it is done (handleFilesChecked).
        if (uploadThread != nullptr) {
            uploadThread->checkFiles();
            followFileCheck();
        }
    }
    emit projectOpeningChanged(false);
}

void XalSession::settleSwitch(SwitchTarget& target, bool switched, const QString& failure)
{
    ++projectLoads;
    // The lock goes with the project: the new one's is kept (the previous project's is released),
    // and with no project open none is held.
    if (switched && !target.relocking) {
        projectLock = std::move(target.lock);
        projectLockFolder = projectLock ? target.lockFolder : QString();
    } else if (!switched && getProject() == nullptr) {
        projectLock.reset();
        projectLockFolder.clear();
    }
    if (switched || getProject() == nullptr) {
        // A new project, or none: what was said about the previous one's saves and imports is over.
        projectUnsaved = false;
        saveFailureTold = false;
        importNote.clear();
    }
    updateStatusNote();
    if (switched && !target.unlocked.isEmpty())
        dialogs().warning(this,
                          target.create ? QStringLiteral("Project created without a lock")
                                        : QStringLiteral("Project opened without a lock"),
                          target.unlocked, QMessageBox::Ok);
    // The project file is the program's own: it is never written through a link, and a project
    // whose file is one is told at once that its changes will not be saved (the saves that fail
    // then show on the status line, without a box of their own).
    const QString projectFile = QDir(target.folder).filePath(QStringLiteral("project.xml"));
    QString linkedTo;
    if (switched && isLink(projectFile, linkedTo)) {
        const QString linked = projectFileLinkText(projectFile, linkedTo);
        logSession(Orvex::LogLevel::LLWARNING, "%s", toKernel(linked).c_str());
        dialogs().warning(this, QStringLiteral("Project changes not saved"), linked, QMessageBox::Ok);
        saveFailureTold = true;
    }
    // The folder's record of the program's files is read as the project opens: when the program
    // cannot tell its own files, the user learns what that leaves in the folder.
    if (switched && getProject() != nullptr)
        tellOwnFilesNotice();
    if (!switched) {
        showInternalError(failure);
        // The kernel closed the open project before the new one failed: the pages and the title
        // must not go on showing it.
        if (target.hadProject && !target.closeTold && getProject() == nullptr)
            emit projectLoaded(false);
    }
}

void XalSession::tellOwnFilesNotice()
{
    if (getProject() == nullptr)
        return;
    const QString notice = fromKernel(getProject()->takeOwnFilesNotice());
    if (!notice.isEmpty())
        dialogs().warning(this, QStringLiteral("Files of the project folder are not removed"), notice,
                          QMessageBox::Ok);
}

void XalSession::loadRecentProjects()
{
    const QStringList keys = getAppSettings(QString::fromLatin1(kRecentProjects));
    QSet<QString> listed;
    for (auto it = keys.crbegin();
         it != keys.crend() && recentProjects.size() < static_cast<size_t>(kRecentProjectsKept); ++it) {
        const QString path = getAppSetting(*it);
        const QString folder = folderKey(path);
        if (listed.contains(folder))
            continue;
        listed.insert(folder);
        recentProjects.push_back(XalExternalRef{path, path});
    }
}

void XalSession::recordRecentProject(const QString& folder)
{
    const QString listKey = QString::fromLatin1(kRecentProjects);
    const QString newKey = newRecentProjectKey(*this);
    changeSettings([&](QDomDocument& document) {
        // The values of the settings, and the element of the list.
        QHash<QString, QString> values;
        QDomElement list;
        const QDomNodeList settings = document.elementsByTagName(QStringLiteral("setting"));
        for (int i = 0; i < settings.count(); ++i) {
            const QDomElement element = settings.at(i).toElement();
            const QString id = element.attribute(QStringLiteral("id"));
            if (id == listKey && list.isNull())
                list = element;
            else if (!values.contains(id))
                values.insert(id, element.firstChild().nodeValue());
        }
        const QStringList keys =
            list.isNull() ? QStringList() : list.firstChild().nodeValue().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Newest last: every other entry of the same folder, and of a folder already kept, goes.
        QStringList kept{newKey};
        QSet<QString> folders{folderKey(folder)};
        for (auto it = keys.crbegin(); it != keys.crend() && kept.size() < kRecentProjectsKept; ++it) {
            const QString location = values.value(*it);
            if (kept.contains(*it) || location.isEmpty() || folders.contains(folderKey(location)))
                continue;
            folders.insert(folderKey(location));
            kept.prepend(*it);
        }
        QSet<QString> dropped;
        for (const QString& key : keys)
            if (!kept.contains(key))
                dropped.insert(key);
        QDomElement root = document.documentElement();
        for (int i = settings.count() - 1; i >= 0; --i) {
            QDomElement element = settings.at(i).toElement();
            if (dropped.contains(element.attribute(QStringLiteral("id"))))
                element.parentNode().removeChild(element);
        }
        QDomElement entry = document.createElement(QStringLiteral("setting"));
        entry.setAttribute(QStringLiteral("id"), newKey);
        entry.appendChild(document.createTextNode(folder));
        if (list.isNull()) {
            root.appendChild(entry);
            list = document.createElement(QStringLiteral("setting"));
            list.setAttribute(QStringLiteral("id"), listKey);
            root.appendChild(list);
        } else {
            root.insertBefore(entry, list);
        }
        while (list.hasChildNodes())
            list.removeChild(list.firstChild());
        list.appendChild(document.createTextNode(kept.join(QLatin1Char(';'))));
    });
}

void XalSession::handleCreateProject()
{
    if (runtime == nullptr || refuseProjectSwitch())
        return;
    const QString path = dialogs().getSaveFileName(nullptr, QStringLiteral("Choose the project location"),
                                                   chooserFolder(), QString());
    if (path.isNull() || path.trimmed().isEmpty())
        return;
    rememberChoice(path);
    if (!switchProject(path, true))
        return;
    recordRecentProject(path);
    emit projectLoaded(true);
}

void XalSession::handleLoadExistingProject()
{
    if (runtime == nullptr || refuseProjectSwitch())
        return;
    const QString dir =
        dialogs().getExistingDirectory(this, QStringLiteral("Specify the project directory"), chooserFolder());
    if (dir.isNull() || dir.trimmed().isEmpty())
        return;
    rememberChoice(dir);
    // handleLoadProject checks again: progress reports delivered while the dialog was open may
    // have made the session busy.
    handleLoadProject(XalExternalRef{dir, dir});
}

void XalSession::handleLoadProject(XalExternalRef item)
{
    // The project opens on a worker thread: finishOpening records it, has the pages show it and
    // checks its photographs.
    if (runtime == nullptr || refuseProjectSwitch())
        return;
    switchProject(item.location, false);
}

void XalSession::handleFilesChecked(bool ok, const QString& error)
{
    if (!ok) {
        logSession(Orvex::LogLevel::LLERROR, "The imported photographs could not be checked: %s",
                   toKernel(error).c_str());
        dialogs().warning(nullptr, QStringLiteral("Photographs not checked"),
                          QStringLiteral("Whether the imported photographs changed on disk could not be checked: %1")
                              .arg(error),
                          QMessageBox::Ok);
    }
    Orvex::Kernel::OxProject* project = getProject();
    if (project == nullptr)
        return;
    const bool missing = !project->getMissingFiles().empty();
    const QStringList changed = forgetChangedPhotographs();
    if (!changed.isEmpty() || missing)
        emit projectLoaded(false); // what was dropped leaves the pages
    tellChangedFiles(changed);
}

void XalSession::followFileCheck()
{
    if (fileCheckTimer == nullptr) {
        fileCheckTimer = new QTimer(this);
        fileCheckTimer->setInterval(250);
        connect(fileCheckTimer, &QTimer::timeout, this, [this] {
            QString note;
            Orvex::Kernel::OxProject* project = getProject();
            size_t done = 0, total = 0;
            if (project != nullptr)
                project->getFileCheckProgress(done, total);
            if (total > 0)
                note = QStringLiteral("Checking the photographs for changes: %1 of %2").arg(done).arg(total);
            if (note != fileCheckNote) {
                fileCheckNote = note;
                updateStatusNote();
            }
            if (!isImporting() && !isCheckingFiles())
                fileCheckTimer->stop();
        });
    }
    if (!fileCheckTimer->isActive())
        fileCheckTimer->start();
}

QStringList XalSession::forgetChangedPhotographs()
{
    Orvex::Kernel::OxProject* project = getProject();
    if (project == nullptr)
        return QStringList();
    QStringList names;
    QStringList pictures;
    runGuarded(this, "Telling the changed photographs", [&] {
        // A photograph that is gone shows so on its tile, not the picture kept of it (the check
        // for changed files has just looked at every one).
        for (const std::string& family : project->getMissingFiles())
            pictures << fromKernel(project->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));
        const std::list<std::string> changed = project->takeChangedFiles();
        std::list<std::string> among = project->getSourceIds();
        among.insert(among.end(), changed.begin(), changed.end());
        const std::map<std::string, std::string> labels = Orvex::Kernel::OxHelper::imageLabels(among);
        for (const std::string& family : changed) {
            names << fromKernel(labels.at(family));
            // The thumbnails kept of the family were made from the photograph as it was (a file of
            // such a name that the program did not write stays).
            for (const std::string& id : project->getSourceDataIds(family, Orvex::dr_prod)) {
                project->ownFiles().remove(ThumbnailComputationThread::cacheFileName(id));
                project->ownFiles().remove(ThumbnailComputationThread::spareCacheFileName(id));
                pictures << fromKernel(id);
            }
        }
    });
    pictures.removeAll(QString());
    if (!pictures.isEmpty())
        emit picturesChanged(pictures);
    return names;
}

void XalSession::tellChangedFiles(const QStringList& names)
{
    if (names.isEmpty())
        return;
    saveProjectChanges();
    const bool one = names.size() == 1;
    const QString text =
        QStringLiteral("%1 changed on disk since %2 imported. What was computed from %3 is dropped; the next run "
                       "computes it again.")
            .arg(one ? QStringLiteral("A photograph") : QStringLiteral("%1 photographs").arg(names.size()))
            .arg(one ? QStringLiteral("it was") : QStringLiteral("they were"))
            .arg(one ? QStringLiteral("it") : QStringLiteral("them"));
    QStringList sorted = names;
    sorted.sort();
    logSession(Orvex::LogLevel::LLWARNING, "%s Changed: %s", toKernel(text).c_str(),
               toKernel(sorted.join(QStringLiteral(", "))).c_str());
    std::vector<XalImageLine> lines;
    lines.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        lines.push_back({name, QString()});
    showImageBox(dialogs(), nullptr, QMessageBox::Information, QStringLiteral("Photographs changed on disk"), text,
                 std::move(lines));
}

void XalSession::handleRemoveSelected()
{
    Orvex::Kernel::OxProject* project = getProject();
    if (project == nullptr || refuseWhileBusy())
        return;
    QString removal; // what was removed, for the status line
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
            QStringLiteral("Do you really want to remove %1? You cannot undo this action later.")
                .arg(count == 1 ? QStringLiteral("1 image") : QStringLiteral("%1 images").arg(count)),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
        project = getProject(); // the question ran an event loop
        if (project == nullptr)
            return;
        // Named as the other boxes name images, before they go.
        QStringList removed;
        const std::map<std::string, std::string> labels = Orvex::Kernel::OxHelper::imageLabels(project->getSourceIds());
        for (const std::string& id : project->trackedData()) {
            const auto label = labels.find(project->getDataFamilyId(id));
            if (label != labels.end())
                removed << fromKernel(label->second);
        }
        removed.removeDuplicates();
        project->removeTracked();
        const int shown = 5;
        removal = QStringLiteral("Removed %1 from the project: %2%3")
                      .arg(removed.size() == 1 ? QStringLiteral("1 test image")
                                               : QStringLiteral("%1 test images").arg(removed.size()))
                      .arg(removed.mid(0, shown).join(QStringLiteral(", ")))
                      .arg(removed.size() > shown ? QStringLiteral(", ...") : QString());
        const bool saved = runtime->saveChanges();
        handleProjectSaveOutcome(saved, saved ? QString() : fromKernel(runtime->getLastError()));
    } catch (...) {
        std::string text;
        Orvex::currentErrorText(text);
        logSession(Orvex::LogLevel::LLERROR, "Removal of the held images failed: %s", text.c_str());
        removal = QStringLiteral("The test images could not be removed: %1").arg(fromKernel(text));
    }
    emit trackedDataChanged();
    emit projectLoaded(false);
    if (!removal.isEmpty())
        emit statusMessage(removal);
}

bool XalSession::refuseImportWithoutProject()
{
    if (getProject() != nullptr)
        return false;
    dialogs().warning(this, QStringLiteral("No project open"),
                      QStringLiteral("Images are imported into a project. Please create or open a project first."),
                      QMessageBox::Ok);
    return true;
}

void XalSession::chooseAndQueueImports(const QString& title, bool files)
{
    if (uploadThread == nullptr || refuseWhileBusy() || refuseImportWithoutProject())
        return;
    const QStringList paths = dialogs().getOpenPaths(nullptr, title, importChooserFolder(), files,
                                                     files ? importFilter() : QString());
    if (paths.isEmpty())
        return;
    rememberChoice(paths.front());
    // The next import starts where this one was chosen, also after other choosers and restarts.
    const QString folder = QFileInfo(QDir::cleanPath(paths.front())).absolutePath();
    if (folder != getAppSetting(QLatin1String(kImportFolderSetting)))
        setAppSetting(QString(), QLatin1String(kImportFolderSetting), folder);
    if (uploadThread == nullptr)
        return;
    if (importsDone >= importsQueued) {
        // A new import: the outcome of the previous one is no longer news.
        importsQueued = importsDone = importsTaken = importsAlready = 0;
        importsSkipped.clear();
        importFailureTold = false;
    }
    const bool wasImporting = isImporting();
    for (const QString& path : paths) {
        ++importsQueued;
        uploadThread->uploadImages(path);
    }
    importNote = QStringLiteral("Importing images...");
    updateStatusNote();
    followFileCheck(); // an import ends with a check of the photographs it found imported already
    if (!wasImporting)
        emit importStatusChanged(true);
}

QString XalSession::importChooserFolder()
{
    const QString folder = getAppSetting(QLatin1String(kImportFolderSetting));
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return chooserFolder();
}

QString XalSession::importFilter()
{
    QStringList patterns;
    if (Orvex::Kernel::OxAlgorithmManager* manager = getAlgorithmManager())
        if (Orvex::Kernel::OxDataFactory* factory = manager->getDataFactory())
            for (const std::string& extension : factory->getImportExtensions()) {
                // Imports take an extension in any case ("B_osr_0091.JPG").
                const QString lower = fromKernel(extension).toLower();
                patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
            }
    patterns.removeDuplicates();
    const QString all = QStringLiteral("All files (*)");
    if (patterns.isEmpty())
        return all;
    return QStringLiteral("Images (%1);;%2").arg(patterns.join(QLatin1Char(' ')), all);
}

void XalSession::handleUploadImages()
{
    chooseAndQueueImports(QStringLiteral("Specify raw images to import"), true);
}

void XalSession::handleUploadFolders()
{
    chooseAndQueueImports(QStringLiteral("Specify folder structure with images to import"), false);
}

bool XalSession::isCheckingFiles()
{
    return uploadThread != nullptr && uploadThread->isCheckingFiles();
}

bool XalSession::isImporting()
{
    return importsDone < importsQueued || (uploadThread != nullptr && uploadThread->isImporting());
}

void XalSession::handleImportDone(const QString& path, bool ok, int taken, int already, const QStringList& skipped,
                                  const QString& error)
{
    ++importsDone;
    if (ok) {
        importsTaken += taken;
        importsAlready += already;
        importsSkipped += skipped;
        if (taken > 0)
            saveProjectChanges(); // on disk now, not only at the end of the next run
    }
    const bool finished = importsDone >= importsQueued;
    if (finished) {
        QString note = QStringLiteral("Imported %1 image%2").arg(importsTaken).arg(importsTaken == 1 ? "" : "s");
        if (importsAlready > 0)
            note += QStringLiteral("; %1 %2 already in the project")
                        .arg(importsAlready)
                        .arg(importsAlready == 1 ? "was" : "were");
        // Files the program wrote itself are counted by why; the others are named.
        const QString projectFile = QStringLiteral(" (%1)").arg(QLatin1String(Orvex::Kernel::kOwnProjectFile));
        const QString outputFile = QStringLiteral(" (%1)").arg(QLatin1String(Orvex::Kernel::kOwnOutputFile));
        int projectFiles = 0;
        int outputFiles = 0;
        QStringList cannot;
        for (const QString& entry : importsSkipped) {
            if (entry.endsWith(projectFile))
                ++projectFiles;
            else if (entry.endsWith(outputFile))
                ++outputFiles;
            else
                cannot << entry;
        }
        if (!cannot.isEmpty()) {
            note += QStringLiteral("; skipped %1 that cannot be imported: %2%3")
                        .arg(cannot.size())
                        .arg(cannot.mid(0, 5).join(QStringLiteral(", ")))
                        .arg(cannot.size() > 5 ? QStringLiteral(", ...") : QString());
        }
        if (projectFiles > 0)
            note += QStringLiteral("; skipped %1 file%2 of the project itself")
                        .arg(projectFiles)
                        .arg(projectFiles == 1 ? "" : "s");
        if (outputFiles > 0)
            note += QStringLiteral("; skipped %1 image%2 named as the program's output")
                        .arg(outputFiles)
                        .arg(outputFiles == 1 ? "" : "s");
        importNote = note;
        logSession(Orvex::LogLevel::LLINFO, "%s", toKernel(note).c_str());
        updateStatusNote();
        emit importStatusChanged(false);
    }
    const QStringList changed = finished ? forgetChangedPhotographs() : QStringList();
    if (ok) {
        emit projectLoaded(false);
        tellChangedFiles(changed);
        return;
    }
    tellChangedFiles(changed);
    logSession(Orvex::LogLevel::LLERROR, "Import of %s failed: %s", toKernel(path).c_str(), toKernel(error).c_str());
    if (importFailureTold)
        return;
    importFailureTold = true;
    dialogs().warning(this, QStringLiteral("Import failed"),
                      QStringLiteral("The images of %1 could not be imported: %2").arg(path, error), QMessageBox::Ok);
}

void XalSession::doReloadProject()
{
    emit projectLoaded(false);
}
