#include "exportnames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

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

QStringList foreignExportFiles(const QString& folder, const QString& projectFolder)
{
    QStringList foreign;
    const QDir destination(folder);
    if (!destination.exists())
        return foreign;
    QDirIterator it(destination.absolutePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = destination.relativeFilePath(it.next());
        if (!QFileInfo::exists(projectFolder + QLatin1Char('/') + relative))
            foreign << relative;
    }
    foreign.sort();
    return foreign;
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
