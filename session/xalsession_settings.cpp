// The application settings file, settings.xml in the start folder: a root element "appSettings"
// with one element <setting id="key">value</setting> per setting. A list setting holds the keys
// of other settings joined by ";", each key once. Reads are served from the file as last parsed,
// parsed anew only when the file itself changed; every write rewrites it whole
// (Orvex::Kernel::writeFileWhole: through a temporary file renamed over the old one, never through
// a link). A file that exists but cannot be parsed is moved aside
// ("settings.xml.damaged-<time>") before a fresh one is written, so its content is never lost;
// one that is not a regular file (a folder, a named pipe) is moved aside at once, never opened.

#include <sys/stat.h>

#include <QDateTime>
#include <QDomDocument>
#include <QFile>

#include "oxpfiles.h"
#include "oxplogger.h"
#include "xalruntime.h"
#include "xalsession.h"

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

// Which file the path names now (Kernel::FileIdentity); none when none.
Orvex::Kernel::FileIdentity settingsIdentity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Orvex::Kernel::FileIdentity();
    return Orvex::Kernel::fileIdentity(st);
}

} // namespace

const QHash<QString, QString>& XalSession::settingsValues()
{
    const QString path = getSettingsFile();
    Orvex::Kernel::FileIdentity identity = settingsIdentity(path);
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
    identity = settingsIdentity(path); // a file moved aside is gone now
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

void XalSession::changeSettings(const std::function<void(QDomDocument&)>& change)
{
    const QString path = getSettingsFile();
    QDomDocument document;
    const SettingsRead state = readSettings(path, document);
    if (state != SettingsRead::Parsed) {
        document = QDomDocument();
        document.setContent(QByteArray(kBlankSettings));
    }
    // Keep what cannot be read: it moves aside instead of being overwritten.
    if (state == SettingsRead::Damaged && QFile::exists(path) && !moveSettingsAside(path))
        return;
    settingsRead = false; // read anew at the next access, whatever happens below
    change(document);

    // The settings file is the program's own; a link standing in its place is not written through.
    const QByteArray bytes = document.toByteArray(4);
    std::string error;
    if (!Orvex::Kernel::writeFileWhole(QFile::encodeName(path).toStdString(), Orvex::Kernel::Replacing::Any,
                                       bytes.constData(), static_cast<std::size_t>(bytes.size()), error))
        qWarning("settings file %s not written (it stays as it was): %s", qPrintable(path), error.c_str());
}

void XalSession::setLogging()
{
    if (!runtime || !runtime->getLogger())
        return;
    const bool quiet = getAppSetting(QStringLiteral("dont_log")) == QLatin1String("true");
    runtime->getLogger()->setVerboseLevel(quiet ? LogLevel::LLREPORT : LogLevel::LLDEBUG);
}
