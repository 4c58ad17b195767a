// Saving and opening the analysis set-up as a configuration file (parameter values, targeted
// features, preferred algorithms), and the job file written beside a saved configuration.
//
// Job file "job-<configuration file name>", five CRLF-ended lines:
//   <?xml version="1.0"?>
//   <job config="PATH" driver="xml" connection_string="PROJECT">
//       <!--upload connection_string="folder containing images to analyze" /-->
//       <compute types="TARGETS" />
//   </job>
// The inserted values are XML-escaped (ordinary paths are unchanged by it).

#include <algorithm>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QXmlStreamReader>

#include "oxerror.h"
#include "oxpconfiguration.h"
#include "oxpfiles.h"
#include "oxphelper.h"
#include "oxpproject.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::LogLevel;
using Orvex::OxConfiguration;
using Orvex::Kernel::OxHelper;

namespace {

// Configurations first, anything else as the second choice.
const char* const kConfigurationFilter = "Xal configuration (*.xml);;All files (*)";

std::string escapeAttribute(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// True when the file at `path` holds every non-empty entry of `expected` (empty values are not
// read back by the kernel).
bool writtenAsExpected(const std::string& path, const OxConfiguration& expected)
{
    OxConfiguration written;
    try {
        written.read(path, nullptr);
    } catch (...) {
        return false;
    }
    for (const auto& section : expected.getSections())
        for (const auto& entry : section.second) {
            if (section.first.empty() || entry.first.empty() || entry.second.empty())
                continue;
            if (!written.hasParameter(section.first, entry.first) ||
                written.getParameterString(section.first, entry.first, true) != entry.second)
                return false;
        }
    return true;
}

// What the session takes from a configuration file beyond what the kernel's read gives: whether
// its root element is a configuration at all, and its "gui" / "targets" entry even when empty
// (the kernel does not read back empty values). A file that cannot be read or parsed is left to
// the kernel's read, which reports it.
struct ConfigurationFileFacts
{
    bool readable = false;
    QString rootName;
    bool hasTargets = false;
    std::string targets;
};

ConfigurationFileFacts inspectConfigurationFile(const QString& path)
{
    ConfigurationFileFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    QXmlStreamReader xml(&file);
    int depth = 0;
    bool inGui = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                facts.readable = true;
                facts.rootName = xml.name().toString();
            } else if (depth == 2) {
                inGui = xml.name() == QLatin1String("algorithm") &&
                        xml.attributes().value(QLatin1String("id")) == QLatin1String("gui");
            } else if (depth == 3 && inGui && xml.name() == QLatin1String("property") &&
                       xml.attributes().value(QLatin1String("name")) == QLatin1String("targets")) {
                // A later entry replaces an earlier one, as in the kernel's read.
                facts.hasTargets = true;
                facts.targets = xml.attributes().value(QLatin1String("value")).toString().toStdString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 2)
                inGui = false;
            --depth;
        }
    }
    return facts;
}

std::string jobFileText(const std::string& configPath, const std::string& connection, const std::string& targets)
{
    return "<?xml version=\"1.0\"?>\r\n"
           "<job config=\"" + escapeAttribute(configPath) + "\" driver=\"xml\" connection_string=\"" +
           escapeAttribute(connection) + "\">\r\n"
           "    <!--upload connection_string=\"folder containing images to analyze\" /-->\r\n"
           "    <compute types=\"" + escapeAttribute(targets) + "\" />\r\n"
           "</job>\r\n";
}

} // namespace

void XalSession::handleSaveConfiguration()
{
    if (!runtime)
        return;
    QString path = dialogs().getSaveFileName(nullptr, QStringLiteral("Save configuration"),
                                                   QDir(chooserFolder()).filePath(QStringLiteral("configuration.xml")),
                                                   QString::fromLatin1(kConfigurationFilter));
    if (path.isNull())
        return;
    // A name typed without an extension is a configuration file all the same.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".xml");
        // The chooser asked about the name typed, not about this one.
        if (QFileInfo::exists(path) &&
            !dialogs().confirm(nullptr, QStringLiteral("Save configuration"),
                               QStringLiteral("%1 exists already. Replace it?").arg(path), QStringLiteral("Replace")))
            return;
    }
    rememberChoice(path);
    try {
        // The entries go into the live configuration (later runs take them), under the lock that
        // runs copy it with.
        std::list<std::string> targets;
        OxConfiguration snapshot;
        {
            std::lock_guard<std::mutex> lock(runtime->getConfigurationMutex());
            OxConfiguration& configuration = getConfiguration();
            for (const auto& entry : featureNodes) {
                XalFeatureTreeNode* node = entry.second;
                if (!node || !node->getIsFeature())
                    continue;
                if (node->getChecked() != Qt::Unchecked)
                    targets.push_back(node->getNodeId());
                const std::string algorithm = node->getProducingAlgorithm();
                if (!algorithm.empty())
                    configuration.setParameter<std::string>("algorithm_manager_defaults", node->getNodeId(),
                                                            algorithm);
            }
            configuration.setParameter<std::string>("gui", "targets", OxHelper::combineKeys(targets, ';'));
            snapshot = configuration;
        }
        const std::string targetsText = OxHelper::combineKeys(targets, ';');
        const std::string configPath = toKernel(path);
        snapshot.write(configPath, getLogger());
        if (!writtenAsExpected(configPath, snapshot)) {
            logSession(LogLevel::LLERROR, "Configuration (%s) could not be saved", configPath.c_str());
            showInternalError(QStringLiteral("The configuration could not be saved to %1").arg(path));
            return;
        }

        Orvex::Kernel::OxProject* project = getProject();
        if (!project) {
            logSession(LogLevel::LLWARNING, "No project is open: the job file for (%s) is not written",
                       configPath.c_str());
            emit statusMessage(
                QStringLiteral("Configuration saved to %1 (no project is open: no job file written)").arg(path));
            return;
        }
        const std::string jobPath =
            OxHelper::extractPath(configPath) + "/job-" + OxHelper::extractFileName(configPath);
        const std::string text = jobFileText(configPath, project->getConnectionString(), targetsText);
        // The job file goes with the configuration the user chose to save, and replaces the one an
        // earlier save wrote beside it (never through a link).
        std::string jobError;
        if (!Orvex::Kernel::writeFileWhole(jobPath, Orvex::Kernel::Replacing::Any, text.data(), text.size(),
                                           jobError)) {
            logSession(LogLevel::LLERROR, "The job file (%s) could not be written: %s", jobPath.c_str(),
                       jobError.c_str());
            emit statusMessage(QStringLiteral("Configuration saved to %1; its job file %2 could not be written")
                                   .arg(path, fromKernel(jobPath)));
            return;
        }
        emit statusMessage(QStringLiteral("Configuration saved to %1, with its job file %2").arg(path, fromKernel(jobPath)));
    } catch (...) {
        std::string text = "unknown error";
        Orvex::currentErrorText(text);
        logSession(LogLevel::LLERROR, "Saving the configuration failed: %s", text.c_str());
        showInternalError(fromKernel(text));
    }
}

void XalSession::handleOpenConfiguration()
{
    if (!runtime || refuseWhileBusy())
        return;
    const QString path = dialogs().getOpenFileName(nullptr, QStringLiteral("Open configuration"), chooserFolder(),
                                                   QString::fromLatin1(kConfigurationFilter));
    if (path.isNull())
        return;
    rememberChoice(path);
    const ConfigurationFileFacts facts = inspectConfigurationFile(path);
    if (facts.readable && facts.rootName != QLatin1String("configuration")) {
        // A project file, say: taking its sections would change the set-up in ways nobody chose.
        logSession(LogLevel::LLWARNING, "(%s) is not a configuration file; it is not opened", toKernel(path).c_str());
        dialogs().warning(this, QStringLiteral("Open configuration"),
                          QStringLiteral("%1 is not a configuration file. Nothing was changed.").arg(path),
                          QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QStringList replaced; // the file's algorithm choices that cannot be kept here, in words
    try {
        // Read into a copy first: an unreadable file changes nothing.
        OxConfiguration merged = getConfiguration();
        merged.read(toKernel(path), getLogger());
        // The file's targets, also when it names none: what an earlier save or open left in the
        // live configuration is not the file's.
        if (facts.hasTargets)
            merged.setParameter<std::string>("gui", "targets", facts.targets);
        replaced = replaceMissingAlgorithms(merged);
        std::lock_guard<std::mutex> lock(runtime->getConfigurationMutex());
        getConfiguration() = merged;
    } catch (...) {
        std::string text = "unknown error";
        Orvex::currentErrorText(text);
        logSession(LogLevel::LLERROR, "Opening the configuration failed: %s", text.c_str());
        // The user's file (missing, empty, not XML): no fault of the program.
        dialogs().warning(this, QStringLiteral("Configuration not loaded"),
                          QStringLiteral("%1\nNothing was changed.").arg(fromKernel(text)), QMessageBox::Ok,
                          QMessageBox::Ok);
        return;
    }
    try {
        OxConfiguration& configuration = getConfiguration();
        for (const auto& entry : algorithmNodes)
            if (entry.second)
                entry.second->readConfig(configuration);

        // A configuration checks exactly the features it names, none when it names none; a file
        // without a "targets" entry (parameters only) leaves the check states as they are.
        const std::string targetsText = facts.targets;
        if (facts.hasTargets) {
            for (const auto& entry : featureNodes)
                if (entry.second)
                    entry.second->setChecked(Qt::Unchecked);
            for (const std::string& id : OxHelper::splitKeys(targetsText.c_str(), ';')) {
                const auto it = featureNodes.find(id);
                if (it != featureNodes.end() && it->second)
                    it->second->setChecked(Qt::Checked);
            }
        }
        for (const auto& entry : configuration.getSection("algorithm_manager_defaults"))
            if (XalFeatureTreeNode* node = getFeatureTreeNode(entry.first))
                node->setUserPreferredAlgorithm(entry.second);

        // A run must compute what the algorithms page shows as checked.
        if (getProject())
            updateRoadmap(false);
    } catch (...) {
        std::string text = "unknown error";
        Orvex::currentErrorText(text);
        logSession(LogLevel::LLERROR, "Applying the configuration failed: %s", text.c_str());
        showInternalError(fromKernel(text));
    }
    emit configurationLoaded();
    if (replaced.isEmpty()) {
        emit statusMessage(QStringLiteral("Configuration opened from %1").arg(path));
        return;
    }
    // The set-up in force differs from the file's: the user learns where and why.
    emit statusMessage(replaced.size() == 1
                           ? QStringLiteral("Configuration opened from %1, but %2").arg(path, replaced.front())
                           : QStringLiteral("Configuration opened from %1, but %2 algorithms it chooses are not used "
                                            "here; the traits' default algorithms compute them instead")
                                 .arg(path)
                                 .arg(replaced.size()));
    QString text = QStringLiteral("%1 is opened, but it chooses algorithms that this program cannot use:\n").arg(path);
    for (const QString& line : replaced)
        text += QStringLiteral("\n- ") + line;
    text += QStringLiteral("\n\nThe algorithms page, the Compute! page and the next run use the algorithms named "
                           "instead. To use the chosen ones, install the plug-ins that provide them and open the "
                           "configuration again.");
    dialogs().warning(this, QStringLiteral("Configuration opened with other algorithms"), text, QMessageBox::Ok,
                      QMessageBox::Ok);
}

QStringList XalSession::replaceMissingAlgorithms(OxConfiguration& configuration)
{
    QStringList replaced;
    const std::string section = "algorithm_manager_defaults";
    const auto chosen = configuration.getSection(section); // a copy: entries are replaced below
    for (const auto& entry : chosen) {
        XalFeatureTreeNode* feature = getFeatureTreeNode(entry.first);
        if (!feature || !feature->getIsFeature())
            continue; // a trait no plug-in here computes: nothing runs for it
        const std::list<std::string> producers = feature->getProducers();
        if (producers.empty() || std::find(producers.begin(), producers.end(), entry.second) != producers.end())
            continue;
        // The trait's default producer computes it, as when nobody chose.
        const std::string used = producers.front();
        const XalAlgorithmTreeNode* usedNode = getAlgorithmTreeNode(used);
        const QString usedName =
            usedNode && !usedNode->screenName.isEmpty() ? usedNode->screenName : fromKernel(used);
        const QString trait = feature->screenName.isEmpty() ? fromKernel(entry.first) : feature->screenName;
        const bool installed = getAlgorithmTreeNode(entry.second) != nullptr;
        replaced << QStringLiteral("the algorithm [%1] it chooses for \"%2\" %3; %4 [%5] is used instead")
                        .arg(fromKernel(entry.second), trait,
                             installed ? QStringLiteral("does not compute that trait")
                                       : QStringLiteral("is not installed"),
                             usedName, fromKernel(used));
        logSession(LogLevel::LLWARNING, "Configuration: %s", replaced.last().toUtf8().constData());
        configuration.setParameter<std::string>(section, entry.first, used);
    }
    return replaced;
}
