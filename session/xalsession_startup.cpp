// Kernel start-up of the session: the runtime, the worker threads, the feature and algorithm
// trees and the start-up configuration.

#include "xalsession.h"

#include <exception>
#include <mutex>

#include <QFileInfo>
#include <QMessageBox>


#include "oxerror.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxplogger.h"
#include "oxpprocessingcore.h"
#include "oxptask.h"
#include "sessionthreads.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"
#include "xalsessionmetadatamanager.h"
#include "xalstrings.h"
#include "xmldatastorage.h"

namespace {

// The text of the exception in flight (inside a catch block): the kernel's message, a standard
// exception's text, or "bad".
std::string startFailureText()
{
    std::string text;
    if (Orvex::currentErrorText(text))
        return text;
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "bad";
    }
}

} // namespace

std::string XalSession::initRuntime()
{
    std::string startupConfiguration;
    try {
        runtime = new Orvex::XalRuntime();
        startupConfiguration = toKernel(getAppSetting(QStringLiteral("startupconfig")));
    } catch (const Orvex::Kernel::OxPluginError& error) {
        // The plug-in's own problem: its box says so, the text names its file and what to do.
        kernelFailureTitle = QStringLiteral("Plug-in %1 failed").arg(QFileInfo(fromKernel(error.library())).fileName());
        delete runtime;
        runtime = nullptr;
        return error.what();
    } catch (...) {
        const std::string text = startFailureText();
        delete runtime;
        runtime = nullptr;
        return text;
    }

    logger = runtime->getLogger();
    setLogging();
    logger->setOutputMode(1); // plain text on standard output
    processingCore = runtime->getCore();
    formatter = new Orvex::Storage::XmlDataStorage(logger, processingCore->getConfigurationManager());

    uploadThread = new ImageUploadThread(runtime);
    thumbnailThread = new ThumbnailComputationThread(runtime, this);
    monitorThread = new CoreMonitorThread(runtime); // runs from here on
    currentTask = new Orvex::Kernel::OxTask(logger);

    // Every import reloads the pages when it worked (handleImportDone).
    connect(uploadThread, &ImageUploadThread::importDone, this, &XalSession::handleImportDone, Qt::QueuedConnection);
    connect(uploadThread, &ImageUploadThread::filesChecked, this, &XalSession::handleFilesChecked,
            Qt::QueuedConnection);
    connect(monitorThread, &CoreMonitorThread::computationStatusChanged, this,
            &XalSession::handleComputationStatusChanged, Qt::QueuedConnection);
    connect(monitorThread, &CoreMonitorThread::familyComputed, this, &XalSession::handleFamilyComputed,
            Qt::QueuedConnection);

    XalSessionMetadataManager metadata;
    metadata.obtainMetadata(this);

    addFeatureTreeNodeChild("top", new XalFeatureTreeNode("basic2d", QStringLiteral("Quantitative 2D Root Traits"), false));
    addFeatureTreeNodeChild("top", new XalFeatureTreeNode("tech2d", QStringLiteral("Auxiliary 2D Root Traits"), false));

    // Every feature with a screen name goes under the group of its category; group nodes made
    // on the way are entered in the map and passed over when the walk reaches them.
    for (auto it = featureNodes.begin(); it != featureNodes.end(); ++it) {
        XalFeatureTreeNode* feature = it->second;
        if (feature == nullptr || !feature->getIsFeature() || feature->screenName.isEmpty())
            continue;
        // Categories match without case (the metadata files gave every spelling of one
        // category its first one): the group's id is the lower-cased word, its label as written.
        std::string category = toKernel(feature->category.toLower());
        QString label = feature->category;
        if (category.empty()) {
            category = "other";
            label = QStringLiteral("Other");
        }
        if (getFeatureTreeNode(category) == nullptr) {
            auto* group = new XalFeatureTreeNode(category, label, false);
            addFeatureTreeNodeChild("top", group);
            const auto filed = featureNodes.find(category);
            if (filed == featureNodes.end() || filed->second != group)
                delete group; // refused: a node of that id exists already
        }
        addFeatureTreeNodeChild(category, feature);
    }

    Orvex::OxConfiguration& configuration = *runtime->getConfiguration();
    if (!startupConfiguration.empty()) {
        try {
            std::lock_guard<std::mutex> hold(runtime->getConfigurationMutex());
            configuration.read(startupConfiguration, logger);
        } catch (...) {
            // A missing or broken start-up configuration leaves the defaults in force, and the
            // user who named it in the settings learns why its values are not there.
            std::string text = "unknown error";
            Orvex::currentErrorText(text);
            logSession(Orvex::LogLevel::LLWARNING, "The start-up configuration is not loaded: %s", text.c_str());
            dialogs().warning(nullptr, QStringLiteral("Configuration not loaded"),
                              QStringLiteral("The start-up configuration named in settings.xml (startupconfig) "
                                             "could not be loaded:\n%1\nThe program starts with the default "
                                             "parameters.")
                                  .arg(fromKernel(text)),
                              QMessageBox::Ok, QMessageBox::NoButton);
        }
    }
    // The parameters show the configuration as it now stands, so that an editor never writes
    // a default back over a value the start-up configuration set.
    for (auto& entry : algorithmNodes)
        if (entry.second != nullptr)
            entry.second->readConfig(configuration);
    runtime->rememberConfiguration();
    // Libraries skipped or used in part, info files with a doubtful word: told once, here.
    metadata.reportWarnings();
    return "ok";
}

QString XalSession::logFileProblem() const
{
    return logger != nullptr ? fromKernel(logger->logFileProblem()) : QString();
}

void XalSession::setDefaultParameters(XalAlgorithmTreeNode& node, Orvex::OxConfiguration& configuration,
                                      bool overwrite)
{
    for (XalAlgorithmParameterInfo* parameter : node.parameters) {
        if (parameter == nullptr)
            continue;
        if (overwrite || !configuration.hasParameter(node.id, parameter->id))
            configuration.setParameter<std::string>(node.id, parameter->id, toKernel(parameter->defaultValue));
    }
}
