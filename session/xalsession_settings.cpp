// The application settings file, settings.xml in the start folder: a root element "appSettings"
// with one element <setting id="key">value</setting> per setting. A list setting holds the keys
// of other settings joined by ";". Every access reads the file anew; every write rewrites it
// whole, through a temporary file renamed over the old one. A file that exists but cannot be
// parsed is moved aside ("settings.xml.damaged-<time>") before a fresh one is written, so its
// content is never lost.

#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "oxplogger.h"
#include "xalruntime.h"
#include "xalsession.h"

using Orvex::LogLevel;

namespace {

const char* const kBlankSettings = "<?xml version='1.0'?><appSettings></appSettings>";

enum class SettingsRead { Parsed, Missing, Damaged };

// Parses the settings file into `document`.
SettingsRead readSettings(const QString& path, QDomDocument& document)
{
    QFile file(path);
    if (!file.exists())
        return SettingsRead::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return SettingsRead::Damaged;
    const bool parsed = static_cast<bool>(document.setContent(&file));
    file.close();
    return parsed ? SettingsRead::Parsed : SettingsRead::Damaged;
}

} // namespace

QString XalSession::getSettingsFile()
{
    return execPath + "/settings.xml";
}

QString XalSession::getAppSetting(const QString& key)
{
    QDomDocument document;
    if (readSettings(getSettingsFile(), document) != SettingsRead::Parsed)
        return QString();
    const QDomNodeList settings = document.elementsByTagName(QStringLiteral("setting"));
    for (int i = 0; i < settings.count(); ++i) {
        const QDomElement element = settings.at(i).toElement();
        if (element.attribute(QStringLiteral("id")) == key)
            return element.firstChild().nodeValue();
    }
    return QString();
}

QStringList XalSession::getAppSettings(const QString& key)
{
    return getAppSetting(key).split(QLatin1Char(';'), Qt::SkipEmptyParts, Qt::CaseSensitive);
}

void XalSession::setAppSetting(const QString& listKey, const QString& key, const QString& value)
{
    const QString path = getSettingsFile();
    QDomDocument document;
    const SettingsRead state = readSettings(path, document);
    if (state != SettingsRead::Parsed) {
        document = QDomDocument();
        document.setContent(QByteArray(kBlankSettings));
    }
    if (state == SettingsRead::Damaged && QFile::exists(path)) {
        // Keep what cannot be read: it moves aside instead of being overwritten.
        const QString aside = path + ".damaged-" + QString::number(QDateTime::currentSecsSinceEpoch());
        if (!QFile::rename(path, aside)) {
            qWarning("settings file %s cannot be read and cannot be moved aside; not written",
                     qPrintable(path));
            return;
        }
    }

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
        if (id == listKey) {
            listFound = true;
            if (element.hasChildNodes())
                element.firstChild().setNodeValue(element.firstChild().nodeValue() + ";" + key);
            else
                element.appendChild(document.createTextNode(key));
        }
    }
    QDomElement root = document.documentElement();
    if (!keyFound) {
        QDomElement element = document.createElement(QStringLiteral("setting"));
        element.setAttribute(QStringLiteral("id"), key);
        element.appendChild(document.createTextNode(value));
        root.appendChild(element);
    }
    if (!listFound) {
        QDomElement element = document.createElement(QStringLiteral("setting"));
        element.setAttribute(QStringLiteral("id"), listKey);
        element.appendChild(document.createTextNode(key));
        root.appendChild(element);
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return; // the settings on disk stay as they were
    {
        QTextStream stream(&file);
        document.save(stream, 4);
    }
    file.commit();
}

void XalSession::setLogging()
{
    if (!runtime || !runtime->getLogger())
        return;
    const bool quiet = getAppSetting(QStringLiteral("dont_log")) == QLatin1String("true");
    runtime->getLogger()->setVerboseLevel(quiet ? LogLevel::LLREPORT : LogLevel::LLDEBUG);
}
