#include "exportnames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <sys/stat.h>

#include "oxphelper.h"
#include "xalstrings.h"

namespace PageExportNS {

QString exportBaseFolder(const std::string& projectFile)
{
    const QString projectFolder = fromKernel(Orvex::Kernel::OxHelper::extractPath(projectFile));
    const int cut = qMax(projectFolder.lastIndexOf(u'/'), projectFolder.lastIndexOf(u'\\'));
    return projectFolder.left(cut + 1);
}

QString exportFileName(const QString& typed, NumericalFormat format)
{
    const QString suffix = format == NumericalFormat::Csv ? QStringLiteral(".csv") : QStringLiteral(".xls");
    return typed.endsWith(suffix, Qt::CaseSensitive) ? typed : typed + suffix;
}

QString exportFolderName(const QString& typed)
{
    if (typed.endsWith(u'/') || typed.endsWith(u'\\'))
        return typed;
    return typed + u'/';
}

ExportSelection exportSelection(const ExportChoice& choice, const std::list<std::string>& numericalIds,
                                const std::list<std::string>& imageIds)
{
    ExportSelection selection;
    if (choice.allData) {
        selection.numerical = true;
        selection.images = true;
    } else {
        selection.numerical = choice.numerical;
        if (selection.numerical)
            selection.types = numericalIds;
        selection.images = choice.images;
        if (selection.images)
            selection.types = imageIds;
    }
    selection.types.insert(selection.types.end(), choice.checkedFeatures.begin(), choice.checkedFeatures.end());
    return selection;
}

bool copiesImages(const ExportSelection& selection)
{
    if (selection.images)
        return true;
    for (const std::string& type : selection.types) {
        if (type.find("image") != std::string::npos)
            return true;
    }
    return false;
}

QString exportStatusText(const QString& file, const Orvex::Storage::CsvTableSummary* written, int copies,
                         const QString& folder)
{
    if (!written)
        return QStringLiteral("%1 image file(s) copied to %2").arg(copies < 0 ? 0 : copies).arg(folder);
    const Orvex::Storage::CsvTableSummary& table = *written;
    QString text;
    if (table.rows == 0) {
        text = QStringLiteral("Exported an empty table (no computed values) to %1").arg(file);
    } else {
        text = QStringLiteral("Exported %1 row(s) to %2").arg(table.rows).arg(file);
        QStringList notes;
        if (table.emptyCells > 0)
            notes << QStringLiteral("%1 empty cell(s) where values are missing, listed in the log").arg(table.emptyCells);
        if (table.rowsWithoutScale > 0)
            notes << QStringLiteral("%1 row(s) without a metric scale, their values in pixels").arg(table.rowsWithoutScale);
        if (!notes.isEmpty())
            text += QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QStringLiteral(")");
    }
    if (copies >= 0)
        text += QStringLiteral("; %1 image file(s) copied to %2").arg(copies).arg(folder);
    return text;
}

QString exportRecordPath(const QString& projectFolder)
{
    return QDir(projectFolder).filePath(QStringLiteral("last_export.json"));
}

namespace {

QJsonObject fileObject(const WrittenFile& file)
{
    return QJsonObject{{QStringLiteral("path"), file.path},
                       {QStringLiteral("size"), QString::number(file.size)},
                       {QStringLiteral("modified_ns"), QString::number(file.modifiedNs)}};
}

WrittenFile fileFromObject(const QJsonObject& object)
{
    WrittenFile file;
    file.path = object.value(QStringLiteral("path")).toString();
    bool sized = false, timed = false;
    file.size = object.value(QStringLiteral("size")).toString().toLongLong(&sized);
    file.modifiedNs = object.value(QStringLiteral("modified_ns")).toString().toLongLong(&timed);
    if (!sized || !timed)
        file.size = file.modifiedNs = -1; // never matches a file on disk
    return file;
}

} // namespace

ExportRecord readExportRecord(const QString& projectFolder)
{
    ExportRecord record;
    QFile file(exportRecordPath(projectFolder));
    if (!file.open(QIODevice::ReadOnly))
        return record;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    if (root.contains(QStringLiteral("table"))) {
        record.table = fileFromObject(root.value(QStringLiteral("table")).toObject());
        record.tableDigest = QByteArray::fromHex(root.value(QStringLiteral("table_digest")).toString().toLatin1());
    }
    record.folder = root.value(QStringLiteral("folder")).toString();
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray()) {
        const WrittenFile written = fileFromObject(value.toObject());
        // Only a path that stays inside the folder is ever taken for one of its files.
        if (!written.path.isEmpty() && !QDir::isAbsolutePath(written.path) &&
            !QDir::cleanPath(written.path).startsWith(QStringLiteral("..")))
            record.files << written;
    }
    return record;
}

bool writeExportRecord(const QString& projectFolder, const ExportRecord& record, QString& error)
{
    QJsonObject root;
    if (!record.table.path.isEmpty()) {
        root.insert(QStringLiteral("table"), fileObject(record.table));
        root.insert(QStringLiteral("table_digest"), QString::fromLatin1(record.tableDigest.toHex()));
    }
    if (!record.folder.isEmpty()) {
        root.insert(QStringLiteral("folder"), record.folder);
        QJsonArray files;
        for (const WrittenFile& written : record.files)
            files.append(fileObject(written));
        root.insert(QStringLiteral("files"), files);
    }
    QSaveFile file(exportRecordPath(projectFolder));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

WrittenFile writtenFileNow(const QString& path, const QString& shown)
{
    WrittenFile file;
    file.path = shown;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return file;
    file.size = static_cast<qint64>(st.st_size);
    file.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<qint64>(st.st_mtim.tv_nsec);
    return file;
}

QStringList ownExportFiles(const QString& folder, const ExportRecord& record)
{
    QStringList own;
    const QDir destination(folder);
    if (record.folder.isEmpty() || QDir::cleanPath(destination.absolutePath()) != QDir::cleanPath(record.folder))
        return own;
    for (const WrittenFile& written : record.files) {
        const WrittenFile now = writtenFileNow(destination.filePath(written.path), written.path);
        if (now.size >= 0 && now.size == written.size && now.modifiedNs == written.modifiedNs)
            own << QDir::cleanPath(written.path);
    }
    own.sort();
    own.removeDuplicates();
    return own;
}

QStringList foreignExportFiles(const QString& folder, const QStringList& own)
{
    QStringList foreign;
    const QDir destination(folder);
    if (!destination.exists())
        return foreign;
    const QSet<QString> ours(own.begin(), own.end());
    QDirIterator it(destination.absolutePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = destination.relativeFilePath(it.next());
        if (!ours.contains(QDir::cleanPath(relative)))
            foreign << relative;
    }
    foreign.sort();
    return foreign;
}

int removeOwnExportFiles(const QString& folder, const QStringList& own, const QStringList& kept)
{
    const QDir destination(folder);
    const QSet<QString> keep(kept.begin(), kept.end());
    int removed = 0;
    for (const QString& relative : own) {
        if (keep.contains(relative) || !QFile::remove(destination.filePath(relative)))
            continue;
        ++removed;
        // The sequence folders that the copies made go with their last file.
        QString parent = QFileInfo(relative).path();
        while (parent != QStringLiteral(".") && !parent.isEmpty() && destination.rmdir(parent))
            parent = QFileInfo(parent).path();
    }
    return removed;
}

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

} // namespace PageExportNS
