// Construction, destruction, accessors and the small slots of the session.

#include "xalsession.h"

#include <clocale>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "executionroadmap.h"
#include "oxerror.h"
#include "oxpconfiguration.h"
#include "oxplogger.h"
#include "oxpprocessingcore.h"
#include "oxptask.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalprojectsaver.h"
#include "xalruntime.h"
#include "xmldatastorage.h"
#include "sessionthreads.h"

using Orvex::LogLevel;

namespace {
// The welcome dialog's help topic: the manual shipped in the start folder.
const char* const kHelpTopicsPage = "manual/index.html";
} // namespace

XalSession::XalSession() : QWidget(nullptr), dialogs_(std::make_unique<XalQtDialogs>())
{
    // Qt took the process locale from the desktop when the application was made. The kernel and
    // the plug-ins read and write numbers with strtod/printf: under a comma-decimal locale they
    // would read "0.5" as 0 and write "0,5" into project and configuration files.
    std::setlocale(LC_NUMERIC, "C");
    qRegisterMetaType<XalExternalRef>();
    qRegisterMetaType<std::string>("std::string");
    execPath = QDir::currentPath() + "/";

    // Most recently recorded project first; a key without its own setting gives an empty entry.
    const QStringList keys = getAppSettings("recent_projects");
    for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
        const QString path = getAppSetting(*it);
        recentProjects.push_back(XalExternalRef{path, path});
    }
    helpTopics.push_back(XalExternalRef{QStringLiteral("About the project"),
                                        QUrl::fromLocalFile(execPath + QString::fromLatin1(kHelpTopicsPage)).toString()});

    // A roadmap is bound to the project it was built for: a new or opened project gets its own,
    // before the pages hear of the project.
    connect(this, &XalSession::projectLoaded, this, [this](bool userInitiated) {
        if (userInitiated)
            updateRoadmap(false);
    });
}

XalSession::~XalSession()
{
    // Every worker stops before the kernel it works on goes away.
    if (monitorThread) {
        monitorThread->fullStop();
        monitorThread->wait();
    }
    drainWorkers();
    delete monitorThread;
    delete uploadThread;
    delete thumbnailThread;
    projectSaver.reset(); // writes what was asked for, then ends its thread
    monitorThread = nullptr;
    uploadThread = nullptr;
    thumbnailThread = nullptr;

    for (auto& entry : featureNodes) {
        delete entry.second;
        entry.second = nullptr;
    }
    delete roadmap;
    roadmap = nullptr;
    delete currentTask;
    currentTask = nullptr;
    delete runtime; // saves and closes the open project, shuts the kernel down
    runtime = nullptr;
    delete formatter;
    formatter = nullptr;
    // The algorithm nodes and their parameters: the pages that showed them are gone by now.
    for (auto& entry : algorithmNodes) {
        if (entry.second)
            qDeleteAll(entry.second->parameters);
        delete entry.second;
        entry.second = nullptr;
    }
}

// ---- dialogs -------------------------------------------------------------------------------------

XalDialogs& XalSession::dialogs()
{
    return *dialogs_;
}

void XalSession::setDialogs(std::unique_ptr<XalDialogs> replacement)
{
    if (replacement)
        dialogs_ = std::move(replacement);
}

QString XalSession::chooserFolder() const
{
    if (!lastChosenFolder.isEmpty() && QFileInfo(lastChosenFolder).isDir())
        return lastChosenFolder;
    return QDir::homePath();
}

void XalSession::rememberChoice(const QString& path)
{
    if (path.trimmed().isEmpty())
        return;
    lastChosenFolder = QFileInfo(QDir::cleanPath(path)).absolutePath();
}

bool XalSession::refuseWhileBusy()
{
    if (!isBusy())
        return false;
    dialogs().warning(this, QStringLiteral("Xalmira is still busy"),
                      QStringLiteral("Please wait until previously assigned task is being executed..."),
                      QMessageBox::Ok);
    return true;
}

void XalSession::showInternalError(const QString& text)
{
    dialogs().warning(this, QStringLiteral("Internal error"), text, QMessageBox::Ok);
}

void XalSession::logSession(const LogLevel& level, const char* format, ...)
{
    Orvex::Kernel::OxLogger* target = logger ? logger : getLogger();
    if (!target)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = Orvex::vformatText(format, args);
    va_end(args);
    target->log("session", level, "%s", text.c_str());
}

// ---- accessors -----------------------------------------------------------------------------------

std::vector<XalExternalRef>* XalSession::getRecentProjects()
{
    return &recentProjects;
}

std::vector<XalExternalRef>* XalSession::getHelpTopics()
{
    return &helpTopics;
}

Orvex::Kernel::OxProcessingCore* XalSession::getProcessingCore()
{
    return processingCore;
}

Orvex::Storage::XmlDataStorage* XalSession::getFormatter()
{
    return formatter;
}

Orvex::Kernel::OxTask* XalSession::getCurrentTask()
{
    return currentTask;
}

ThumbnailComputationThread* XalSession::getThumbnailComputationThread()
{
    return thumbnailThread;
}

IAsyncImageProvider* XalSession::getThumbnailProvider()
{
    return thumbnailProvider;
}

void XalSession::setThumbnailProvider(IAsyncImageProvider* provider)
{
    thumbnailProvider = provider;
}

void XalSession::setSelectedAlgorithmParametersPage(XalAlgorithmTreeNode* node)
{
    selectedParametersPage = node;
}

XalAlgorithmTreeNode* XalSession::getSelectedAlgorithmParametersPage()
{
    return selectedParametersPage;
}

bool XalSession::isBusy()
{
    return busy;
}

Orvex::XalRuntime* XalSession::getRuntime()
{
    return runtime;
}

Orvex::OxConfiguration* XalSession::getPtrConfiguration()
{
    return runtime ? runtime->getPtrConfiguration() : nullptr;
}

Orvex::OxConfiguration& XalSession::getConfiguration()
{
    return *runtime->getConfiguration();
}

Orvex::Kernel::OxAlgorithmManager* XalSession::getAlgorithmManager()
{
    return processingCore ? processingCore->getAlgorithmManager() : nullptr;
}

Orvex::Kernel::OxConfigurationManager* XalSession::getConfigurationManager()
{
    return processingCore ? processingCore->getConfigurationManager() : nullptr;
}

Orvex::Kernel::OxLogger* XalSession::getLogger()
{
    return processingCore ? processingCore->getLogger() : nullptr;
}

Orvex::Kernel::OxProject* XalSession::getProject()
{
    return runtime ? runtime->getProject() : nullptr;
}

QString XalSession::getExecPath()
{
    return execPath;
}

QList<XalFeatureTreeNode*> XalSession::getAllFeatures()
{
    QList<XalFeatureTreeNode*> result;
    for (const auto& entry : featureNodes)
        if (entry.second && entry.second->getIsFeature())
            result.append(entry.second);
    return result;
}

QList<XalAlgorithmTreeNode*> XalSession::getAllAlgorithms()
{
    QList<XalAlgorithmTreeNode*> result;
    for (const auto& entry : algorithmNodes)
        if (entry.second && !entry.second->isTransform)
            result.append(entry.second);
    return result;
}

Orvex::Kernel::XalDataGroup XalSession::getCurrentGroup()
{
    return currentGroup;
}

void XalSession::setCurrentGroup(const Orvex::Kernel::XalDataGroup& group)
{
    currentGroup = group;
}

void XalSession::clearCurrentGroup()
{
    currentGroup.ids.clear();
}

void XalSession::raiseModeChange(const QString& mode)
{
    emit modeChanged(mode);
}

void XalSession::raiseTrackedDataChanged()
{
    emit trackedDataChanged();
}

void XalSession::restoreConfiguration()
{
    if (!runtime)
        return;
    runtime->restoreConfiguration();
    emit configurationLoaded();
    for (const auto& entry : algorithmNodes)
        if (entry.second)
            entry.second->readConfig(getConfiguration());
}

// ---- small slots ---------------------------------------------------------------------------------

void XalSession::handleExit()
{
    if (busy) {
        const auto answer = dialogs().warning(
            nullptr, QStringLiteral("Confirm Exit"),
            QStringLiteral("Xalmira is still busy saving th data. If you do not want to loose any date, please wait."),
            QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
    }
    quitApplication();
}

void XalSession::quitApplication()
{
    QCoreApplication::quit();
}

void XalSession::handleAbout()
{
    dialogs().about(nullptr, QStringLiteral("About"),
                    QStringLiteral("Xalmira measures the traits of plant root systems in 2D photographs: "
                                   "import the images, choose the traits, run the analysis and export "
                                   "the results."));
}

void XalSession::handleLaunchWizard()
{
    dialogs().information(this, QStringLiteral("Not yet implemented"),
                          QStringLiteral("Sorry, this feature is under development. Check this out later."),
                          QMessageBox::Ok);
}
