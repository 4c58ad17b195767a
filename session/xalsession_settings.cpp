// The application settings file, settings.xml in the start folder: a root element "appSettings"
// with one element <setting id="key">value</setting> per setting. A list setting holds the keys
// of other settings joined by ";", each key once. Reads are served from the file as last parsed,
// parsed anew only when the file itself changed; every write rewrites it whole
// (Orvex::Kernel::writeFileWhole: through a temporary file renamed over the old one, never through
// a link; a settings.xml that is a link is saved in the file it named at start-up). A change that
// cannot be saved is told. A file that exists but cannot be parsed is moved aside
// ("settings.xml.damaged-<time>") before a fresh one is written, so its content is never lost;
// one that is not a regular file (a folder, a named pipe) is moved aside at once, never opened.

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "oxpfiles.h"
#include "oxplogger.h"
#include "xaldialogs.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::LogLevel;

namespace {

const char* const kBlankSettings = "<?xml version='1.0'?><appSettings></appSettings>";

enum class SettingsRead { Parsed, Missing, Damaged };

// Moves a settings file that must not be overwritten out of the way; false when it stays.
bool moveSettingsAside(const QString& path)
{
    const QString aside = path + ".damaged-" + QString::number(QDateTime::currentSecsSinceEpoch());
    if (QFile::rename(path, aside))
        return true;
    qWarning("settings file %s cannot be read and cannot be moved aside; not written", qPrintable(path));
    return false;
}

// Links followed before settings.xml counts as leading round in a circle, as the system does.
const int kLinkHops = 40;

// The file that `path` names once its links are followed, one by one (a relative link from the
// folder it stands in): the path itself when it is no link, the last name of the chain when that
// is not there (the file is made there). Empty with `problem` set when the links lead round in a
// circle or cannot be read.
QString followLinks(const QString& path, QString& problem)
{
    QString current = QDir::cleanPath(path);
    for (int hop = 0; hop <= kLinkHops; ++hop) {
        QString next;
        if (!XalSession::isLink(current, next))
            return current;
        if (next.isEmpty()) {
            problem = QStringLiteral("its link %1 cannot be read").arg(current);
            return QString();
        }
        if (!QDir::isAbsolutePath(next)) {
            // Relative to the folder the link is in, as the system reaches that folder: a link
            // among the folders above it is followed first, so that a ".." leaves the folder it
            // leads to, not the link's name.
            QString folder = QFileInfo(current).absolutePath();
            const QString real = QFileInfo(folder).canonicalFilePath();
            next = (real.isEmpty() ? folder : real) + "/" + next;
        }
        current = QDir::cleanPath(next);
        // Above the root is the root, as the system takes it.
        while (current.startsWith(QLatin1String("/../")))
            current.remove(0, 3);
    }
    problem = QStringLiteral("it is a link, and its links lead round in a circle");
    return QString();
}

// Parses the settings file into `document`. What is there but is no regular file is moved aside
// without being opened (a named pipe would block the program before any window).
SettingsRead readSettings(const QString& path, QDomDocument& document)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0)
        return ::lstat(name.constData(), &st) == 0 ? SettingsRead::Damaged : SettingsRead::Missing;
    if (!S_ISREG(st.st_mode)) {
        moveSettingsAside(path);
        return QFile::exists(path) ? SettingsRead::Damaged : SettingsRead::Missing;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SettingsRead::Damaged;
    const bool parsed = static_cast<bool>(document.setContent(&file));
    file.close();
    return parsed ? SettingsRead::Parsed : SettingsRead::Damaged;
}

} // namespace

const QHash<QString, QString>& XalSession::settingsValues()
{
    const QString path = getSettingsFile();
    Orvex::Kernel::FileIdentity identity = Orvex::Kernel::fileIdentityOf(QFile::encodeName(path).toStdString());
    if (settingsRead && (identity == settingsFileIdentity || (!identity.exists() && !settingsFileIdentity.exists())))
        return settingsCache;
    settingsCache.clear();
    QDomDocument document;
    if (readSettings(path, document) == SettingsRead::Parsed) {
        const QDomNodeList settings = document.elementsByTagName(QStringLiteral("setting"));
        for (int i = 0; i < settings.count(); ++i) {
            const QDomElement element = settings.at(i).toElement();
            const QString id = element.attribute(QStringLiteral("id"));
            if (!settingsCache.contains(id)) // the first of the same id counts
                settingsCache.insert(id, element.firstChild().nodeValue());
        }
    }
    identity = Orvex::Kernel::fileIdentityOf(QFile::encodeName(path).toStdString()); // a file moved aside is gone now
    settingsRead = true;
    settingsFileIdentity = identity;
    return settingsCache;
}

QString XalSession::getSettingsFile()
{
    return execPath + "/settings.xml";
}

QString XalSession::getAppSetting(const QString& key)
{
    return settingsValues().value(key);
}

QStringList XalSession::getAppSettings(const QString& key)
{
    return getAppSetting(key).split(QLatin1Char(';'), Qt::SkipEmptyParts, Qt::CaseSensitive);
}

void XalSession::setAppSetting(const QString& listKey, const QString& key, const QString& value)
{
    changeSettings([&](QDomDocument& document) {
        bool keyFound = false;
        bool listFound = false;
        const QDomNodeList settings = document.elementsByTagName(QStringLiteral("setting"));
        for (int i = 0; i < settings.count(); ++i) {
            QDomElement element = settings.at(i).toElement();
            const QString id = element.attribute(QStringLiteral("id"));
            if (id == key) {
                keyFound = true;
                if (element.hasChildNodes())
                    element.firstChild().setNodeValue(value);
                else
                    element.appendChild(document.createTextNode(value)); // an empty setting gets its value
            }
            if (!listKey.isEmpty() && id == listKey) {
                listFound = true;
                if (!element.hasChildNodes()) {
                    element.appendChild(document.createTextNode(key));
                } else {
                    // A key is listed once, however often its setting changes.
                    const QString listed = element.firstChild().nodeValue();
                    if (!listed.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(key))
                        element.firstChild().setNodeValue(listed + ";" + key);
                }
            }
        }
        QDomElement root = document.documentElement();
        if (!keyFound) {
            QDomElement element = document.createElement(QStringLiteral("setting"));
            element.setAttribute(QStringLiteral("id"), key);
            element.appendChild(document.createTextNode(value));
            root.appendChild(element);
        }
        if (!listFound && !listKey.isEmpty()) {
            QDomElement element = document.createElement(QStringLiteral("setting"));
            element.setAttribute(QStringLiteral("id"), listKey);
            element.appendChild(document.createTextNode(key));
            root.appendChild(element);
        }
    });
}

void XalSession::resolveSettingsFile()
{
    settingsResolveProblem.clear();
    settingsResolved = followLinks(getSettingsFile(), settingsResolveProblem);
}

QString XalSession::settingsWriteTarget(QString& problem)
{
    problem.clear();
    if (!settingsResolveProblem.isEmpty()) {
        problem = settingsResolveProblem;
        return QString();
    }
    QString now = followLinks(getSettingsFile(), problem);
    if (now.isEmpty())
        return QString();
    if (now != settingsResolved) {
        problem = QStringLiteral("it is a link that now leads to %1, not to %2 as when Xalmira started, and a link "
                                 "that changed is not written through. Start Xalmira again to save the settings "
                                 "there")
                      .arg(now, settingsResolved);
        return QString();
    }
    return now;
}

void XalSession::tellSettingsNotSaved(const QString& file, const QString& why)
{
    qWarning("settings file %s not written (it stays as it was): %s", qPrintable(file), qPrintable(why));
    logSession(LogLevel::LLERROR, "Settings not saved in (%s): %s", toKernel(file).c_str(), toKernel(why).c_str());
    if (settingsFailureTold)
        return;
    settingsFailureTold = true;
    dialogs().warning(this, QStringLiteral("Settings not saved"),
                      QStringLiteral("The settings could not be saved in %1: %2.\nChanges of the settings, the list "
                                     "of recent projects among them, are not kept.")
                          .arg(file, why),
                      QMessageBox::Ok);
}

void XalSession::changeSettings(const std::function<void(QDomDocument&)>& change)
{
    // A settings file that is a link (as tools that keep settings files elsewhere make them) is
    // saved whole in the file the link named at start-up: the temporary file and the rename are
    // in that file's folder, and nothing is written through the link itself.
    QString problem;
    const QString path = settingsWriteTarget(problem);
    if (path.isEmpty()) {
        settingsRead = false;
        tellSettingsNotSaved(QDir::cleanPath(getSettingsFile()), problem);
        return;
    }
    QDomDocument document;
    const SettingsRead state = readSettings(path, document);
    if (state != SettingsRead::Parsed) {
        document = QDomDocument();
        document.setContent(QByteArray(kBlankSettings));
    }
    // Keep what cannot be read: it moves aside instead of being overwritten.
    if (state == SettingsRead::Damaged && QFile::exists(path) && !moveSettingsAside(path)) {
        tellSettingsNotSaved(path, QStringLiteral("it cannot be read, and cannot be moved aside to keep it"));
        return;
    }
    settingsRead = false; // read anew at the next access, whatever happens below
    change(document);

    // The settings file is the program's own; a link that stands in its place meanwhile is not
    // written through.
    const QByteArray bytes = document.toByteArray(4);
    std::string error;
    if (!Orvex::Kernel::writeFileWhole(QFile::encodeName(path).toStdString(), Orvex::Kernel::Replacing::Any,
                                       bytes.constData(), static_cast<std::size_t>(bytes.size()), error))
        tellSettingsNotSaved(path, QString::fromStdString(error));
}

void XalSession::setLogging()
{
    if (!runtime || !runtime->getLogger())
        return;
    const bool quiet = getAppSetting(QStringLiteral("dont_log")) == QLatin1String("true");
    runtime->getLogger()->setVerboseLevel(quiet ? LogLevel::LLREPORT : LogLevel::LLDEBUG);
}
