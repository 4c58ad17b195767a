/*
 * Handles the export page's file bookkeeping: naming export targets, writing and reading the
 * project folder's JSON export record, and journaling an export while it runs so that a killed one
 * can be settled later. The record holds the folder's owner identity (canonical path, device,
 * inode), the recent tables, the copied files and an under-way entry; reading drops entries whose
 * paths or identities fail checks. ExportJournal::begin writes and syncs an owner header, the copy
 * hooks add one line per temporary or filled file, and finish removes the journal.
 * settleKilledExport replays a leftover journal into the record, and tableStatus and the file
 * listings compare recorded identities with what is on disk now.
 */
#include "exportnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <vector>

#include "oxpfiles.h"
#include "oxphelper.h"
#include "xalstrings.h"

namespace PageExportNS {

QString exportBaseFolder(const std::string& projectFile)
{
    // Everything up to and including the last '/' or '\\' is kept, so "/home/u/p" gives
    // "/home/u/". With no separator, cut is -1 and the result is empty.
    const QString projectFolder = fromKernel(Orvex::Kernel::OxHelper::extractPath(projectFile));
    const int cut = qMax(projectFolder.lastIndexOf(u'/'), projectFolder.lastIndexOf(u'\\'));
    return projectFolder.left(cut + 1);
}

QString exportFileName(const QString& typed, NumericalFormat format)
{
    const QString suffix = format == NumericalFormat::Csv ? QStringLiteral(".csv") : QStringLiteral(".xls");
    // The suffix test is case-sensitive, so "data.CSV" becomes "data.CSV.csv".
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
    // With allData both flags are set and types holds only the checked features; otherwise the
    // checked features are appended after the id list that was chosen.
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
        // Any type name containing "image" (case-sensitive) counts as one that copies images.
        if (type.find("image") != std::string::npos)
            return true;
    }
    return false;
}

QString exportStatusText(const QString& file, const Orvex::Storage::CsvTableSummary* written, int copies,
                         const QString& folder)
{
    // Without a written table only the copy count is reported, and a negative count shows as 0.
    if (!written)
        return QStringLiteral("%1 image file(s) copied to %2").arg(copies < 0 ? 0 : copies).arg(folder);
    const Orvex::Storage::CsvTableSummary& table = *written;
    QString text;
    if (table.rows == 0) {
        text = QStringLiteral("Exported an empty table (no computed values) to %1").arg(file);
    } else {
        // For example, 3 rows with 2 empty cells and no copy step (copies -1) give "Exported 3
        // row(s) to f (2 empty cell(s) where values are missing, listed in the log)".
        text = QStringLiteral("Exported %1 row(s) to %2").arg(table.rows).arg(file);
        QStringList notes;
        if (table.emptyCells > 0)
            notes << QStringLiteral("%1 empty cell(s) where values are missing, listed in the log").arg(table.emptyCells);
        if (table.rowsWithoutScale > 0)
            notes << QStringLiteral("%1 row(s) without a metric scale, their values in pixels").arg(table.rowsWithoutScale);
        if (!notes.isEmpty())
            text += QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QStringLiteral(")");
    }
    // A negative copy count means no images were copied, so no copy clause is added.
    if (copies >= 0)
        text += QStringLiteral("; %1 image file(s) copied to %2").arg(copies).arg(folder);
    return text;
}

namespace {

// The record's and the journal's names in the project folder.
const char kRecordName[] = "last_export.json";
const char kJournalName[] = "last_export.journal";

} // namespace

QString exportRecordPath(const QString& projectFolder)
{
    return QDir(projectFolder).filePath(QString::fromLatin1(kRecordName));
}

ExportOwner exportOwner(const QString& projectFolder)
{
    ExportOwner owner;
    // The canonical path resolves links, and device plus inode name the folder itself, so a copy
    // of the folder elsewhere gets another identity.
    const QString canonical = QFileInfo(projectFolder).canonicalFilePath();
    struct stat st;
    // A missing path or a non-directory gives an owner with an empty folder; readOwnExportRecord
    // then reads nothing.
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return owner;
    owner.folder = canonical;
    owner.device = static_cast<quint64>(st.st_dev);
    owner.inode = static_cast<quint64>(st.st_ino);
    return owner;
}

namespace {

// Numbers go as text: a JSON number would lose the digits of a large one.
QString number(qint64 value)
{
    return QString::number(value);
}

QJsonObject fileObject(const WrittenFile& file)
{
    const Orvex::Kernel::FileIdentity& id = file.identity;
    QJsonObject object{{QStringLiteral("path"), file.path},
                       {QStringLiteral("size"), number(id.size)},
                       {QStringLiteral("modified_ns"), number(id.modifiedNs)},
                       {QStringLiteral("changed_ns"), number(id.changedNs)},
                       {QStringLiteral("device"), QString::number(id.device)},
                       {QStringLiteral("inode"), QString::number(id.inode)},
                       {QStringLiteral("digest"), file.digest}};
    // A birth time is written only when it is known (non-negative).
    if (file.bornNs >= 0)
        object.insert(QStringLiteral("born_ns"), number(file.bornNs));
    return object;
}

WrittenFile fileFromObject(const QJsonObject& object)
{
    WrittenFile file;
    file.path = object.value(QStringLiteral("path")).toString();
    file.digest = object.value(QStringLiteral("digest")).toString();
    bool read[5] = {false, false, false, false, false};
    Orvex::Kernel::FileIdentity id;
    id.size = object.value(QStringLiteral("size")).toString().toLongLong(&read[0]);
    id.modifiedNs = object.value(QStringLiteral("modified_ns")).toString().toLongLong(&read[1]);
    id.changedNs = object.value(QStringLiteral("changed_ns")).toString().toLongLong(&read[2]);
    id.device = object.value(QStringLiteral("device")).toString().toULongLong(&read[3]);
    id.inode = object.value(QStringLiteral("inode")).toString().toULongLong(&read[4]);
    // An entry without all of them never matches a file on disk.
    if (read[0] && read[1] && read[2] && read[3] && read[4] && id.size >= 0)
        file.identity = id;
    bool bornRead = false;
    const qint64 born = object.value(QStringLiteral("born_ns")).toString().toLongLong(&bornRead);
    // A birth time is kept only when it parses and is non-negative.
    if (bornRead && born >= 0)
        file.bornNs = born;
    return file;
}

Orvex::Kernel::FolderHandle openFolder(const QString& folder)
{
    // The path is encoded with Qt's file-name encoding before it reaches the kernel.
    return Orvex::Kernel::FolderHandle::open(QFile::encodeName(folder).toStdString());
}

bool namesPathBelow(const QString& path)
{
    std::vector<std::string> names;
    // Only splitPathBelow's verdict matters here; the split names are thrown away.
    return Orvex::Kernel::splitPathBelow(toKernel(path), names);
}

} // namespace

QByteArray exportRecordText(const ExportRecord& record)
{
    QJsonObject root;
    root.insert(QStringLiteral("owner"), QJsonObject{{QStringLiteral("folder"), record.owner.folder},
                                                     {QStringLiteral("device"), QString::number(record.owner.device)},
                                                     {QStringLiteral("inode"), QString::number(record.owner.inode)}});
    // A table, the tables, and the under-way entry are written only when they are present.
    if (!record.table.path.isEmpty())
        root.insert(QStringLiteral("table"), fileObject(record.table));
    if (!record.tables.isEmpty()) {
        QJsonArray tables;
        for (const WrittenFile& table : record.tables)
            tables.append(fileObject(table));
        root.insert(QStringLiteral("tables"), tables);
    }
    if (record.underWay.set) {
        root.insert(QStringLiteral("under_way"), QJsonObject{{QStringLiteral("folder"), record.underWay.folder},
                                                             {QStringLiteral("table"), record.underWay.table},
                                                             {QStringLiteral("began_ns"), number(record.underWay.beganNs)}});
    }
    // The files array goes with the folder, even when it is empty, and is left out when no folder
    // is set.
    if (!record.folder.isEmpty()) {
        root.insert(QStringLiteral("folder"), record.folder);
        QJsonArray files;
        for (const WrittenFile& written : record.files)
            files.append(fileObject(written));
        root.insert(QStringLiteral("files"), files);
    }
    return QJsonDocument(root).toJson();
}

namespace {

// The tables of the last exports only, the latest last.
void keepLastTables(QList<WrittenFile>& tables)
{
    // The erase runs from the front so the newest entries at the end survive; with a limit of 3
    // and 5 entries, the first two go.
    if (tables.size() > kRecordedTables)
        tables.erase(tables.begin(), tables.end() - kRecordedTables);
}

} // namespace

ExportRecord exportRecordFromText(const QByteArray& text)
{
    ExportRecord record;
    // Text that is not a JSON object gives an empty root, and so an empty record.
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    const QJsonObject owner = root.value(QStringLiteral("owner")).toObject();
    bool device = false, inode = false;
    record.owner.device = owner.value(QStringLiteral("device")).toString().toULongLong(&device);
    record.owner.inode = owner.value(QStringLiteral("inode")).toString().toULongLong(&inode);
    // The owner folder is taken only when both device and inode parse; otherwise it stays empty
    // and no owner check can pass.
    if (device && inode)
        record.owner.folder = owner.value(QStringLiteral("folder")).toString();
    if (root.contains(QStringLiteral("table")))
        record.table = fileFromObject(root.value(QStringLiteral("table")).toObject());
    // Only absolute paths, and the last ones (a record written before it kept the earlier tables
    // holds the last one alone).
    for (const QJsonValue& value : root.value(QStringLiteral("tables")).toArray()) {
        const WrittenFile table = fileFromObject(value.toObject());
        if (QFileInfo(table.path).isAbsolute() && table.identity.exists())
            record.tables << table;
    }
    keepLastTables(record.tables);
    // A record with no usable tables list falls back to its single table, under the same
    // absolute-path and existence checks.
    if (record.tables.isEmpty() && QFileInfo(record.table.path).isAbsolute() && record.table.identity.exists())
        record.tables << record.table;
    if (root.contains(QStringLiteral("under_way"))) {
        const QJsonObject underWay = root.value(QStringLiteral("under_way")).toObject();
        bool began = false;
        record.underWay.beganNs = underWay.value(QStringLiteral("began_ns")).toString().toLongLong(&began);
        const QString folder = underWay.value(QStringLiteral("folder")).toString();
        const QString table = underWay.value(QStringLiteral("table")).toString();
        // Absolute and clean, or none.
        record.underWay.folder = QFileInfo(folder).isAbsolute() ? QDir::cleanPath(folder) : QString();
        record.underWay.table = QFileInfo(table).isAbsolute() ? QDir::cleanPath(table) : QString();
        // The entry counts as set only when its start time parses; an unusable path leaves that
        // field empty.
        record.underWay.set = began;
    }
    record.folder = root.value(QStringLiteral("folder")).toString();
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray()) {
        const WrittenFile written = fileFromObject(value.toObject());
        // Only a path that stays inside the folder is ever taken for one of its files.
        if (namesPathBelow(written.path))
            record.files << written;
    }
    return record;
}

namespace {

// The record `name` in `folder` as the program takes it (Orvex::Kernel::readRecordAt); false with
// `refused` saying why (empty when there is none).
bool readRecord(const QString& folder, const char* name, QByteArray& text, QString& refused)
{
    refused.clear();
    text.clear();
    const Orvex::Kernel::FolderHandle open = openFolder(folder);
    // A folder that can't be opened gives false with `refused` left empty.
    if (!open.isOpen())
        return false;
    std::string content;
    std::string refusal;
    if (!Orvex::Kernel::readRecordAt(open.fd(), name, Orvex::Kernel::kLargestRecordBytes, content, refusal)) {
        if (!refusal.empty())
            refused = QDir(folder).filePath(QString::fromLatin1(name)) + QLatin1Char(' ') + fromKernel(refusal);
        return false;
    }
    // The size fits in an int because readRecordAt keeps content within kLargestRecordBytes.
    text = QByteArray(content.data(), static_cast<int>(content.size()));
    return true;
}

} // namespace

ExportRecord readOwnExportRecord(const QString& projectFolder)
{
    ExportRecord own;
    own.owner = exportOwner(projectFolder);
    QByteArray text;
    // A missing owner or an unreadable record returns just the owner, and any refusal text.
    if (own.owner.folder.isEmpty() || !readRecord(projectFolder, kRecordName, text, own.refused))
        return own;
    const ExportRecord record = exportRecordFromText(text);
    // A record whose stored owner differs from this folder's identity is ignored, which is how a
    // record brought along by copying the folder is told apart.
    return record.owner == own.owner ? record : own;
}

bool writeExportRecord(const QString& projectFolder, const ExportRecord& record, QString& error,
                       ExportJournal* journal)
{
    const QByteArray text = exportRecordText(record);
    const Orvex::Kernel::FolderHandle folder = openFolder(projectFolder);
    if (!folder.isOpen()) {
        error = QStringLiteral("the project folder can't be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    Orvex::Kernel::WholeWrite how;
    // Whatever file stands at the record's name may be replaced.
    how.mayReplace = [](const Orvex::Kernel::FileIdentity&) { return true; };
    how.onlyAsJudged = false;
    how.record = true;
    if (journal) {
        // The journal is told each temporary name before the record is written, so a kill leaves
        // an "r" line pointing to it.
        how.beginTemporary = [journal](const std::string& suffix) {
            journal->recordTemporary(suffix);
            return false;
        };
    }
    std::string failure;
    const Orvex::Kernel::PutOutcome outcome = Orvex::Kernel::writeFileWholeAt(
        folder.fd(), kRecordName, how,
        [&text](int fd) { return Orvex::Kernel::writeFileData(fd, text.constData(), static_cast<size_t>(text.size())); },
        nullptr, failure);
    // Only a Written or Replaced outcome is success; any other outcome returns the kernel's
    // failure text.
    if (outcome == Orvex::Kernel::PutOutcome::Written || outcome == Orvex::Kernel::PutOutcome::Replaced)
        return true;
    error = fromKernel(failure);
    return false;
}

void recordTable(ExportRecord& record, const WrittenFile& table)
{
    // record.table always takes the new table, even when its file doesn't exist.
    record.table = table;
    // Every earlier entry with the same path is removed, so the path appears once and, when kept,
    // as the newest entry.
    for (int k = record.tables.size() - 1; k >= 0; --k) {
        if (record.tables.at(k).path == table.path)
            record.tables.removeAt(k);
    }
    if (!table.identity.exists())
        return;
    record.tables << table;
    keepLastTables(record.tables);
}

QString exportJournalPath(const QString& projectFolder)
{
    return QDir(projectFolder).filePath(QString::fromLatin1(kJournalName));
}

namespace {

QByteArray journalLine(const QJsonObject& object)
{
    // Each entry is one compact JSON object on its own line, so a line cut short by a kill can be
    // skipped without losing the others.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject filledObject(const std::string& suffix, const struct stat& st)
{
    const Orvex::Kernel::FileIdentity id = Orvex::Kernel::fileIdentity(st);
    // "p" holds the temporary's suffix; the identity fields are what isFilled later compares with
    // the file found at the name.
    return QJsonObject{{QStringLiteral("p"), fromKernel(suffix)},
                       {QStringLiteral("device"), QString::number(id.device)},
                       {QStringLiteral("inode"), QString::number(id.inode)},
                       {QStringLiteral("size"), QString::number(id.size)},
                       {QStringLiteral("modified_ns"), QString::number(id.modifiedNs)}};
}

// Whether the file `there` is the one a "p" line says was filled (it keeps its inode, size and
// modification time when it takes its name), put in place after `beganNs`: a file that stood
// there before the export began is not its own, whatever the line says.
bool isFilled(const QJsonObject& line, const Orvex::Kernel::FileIdentity& there, qint64 beganNs)
{
    // A file whose change time is older than the export's start stood there before, so it is never
    // taken as this export's.
    if (!there.exists() || there.changedNs < beganNs)
        return false;
    bool read[4] = {false, false, false, false};
    const quint64 device = line.value(QStringLiteral("device")).toString().toULongLong(&read[0]);
    const quint64 inode = line.value(QStringLiteral("inode")).toString().toULongLong(&read[1]);
    const qint64 size = line.value(QStringLiteral("size")).toString().toLongLong(&read[2]);
    const qint64 modified = line.value(QStringLiteral("modified_ns")).toString().toLongLong(&read[3]);
    // All four fields must parse and equal the file's current identity.
    return read[0] && read[1] && read[2] && read[3] && there.device == device &&
           there.inode == inode && there.size == size && there.modifiedNs == modified;
}

} // namespace

ExportJournal::~ExportJournal()
{
    // An open journal is closed but not removed, so it stays for a later settleKilledExport.
    if (fd >= 0)
        ::close(fd);
}

bool ExportJournal::begin(const QString& projectFolder, const ExportOwner& owner, QString& error)
{
    // A journal left open from an earlier begin is closed first.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    path = exportJournalPath(projectFolder);
    const Orvex::Kernel::FolderHandle project = openFolder(projectFolder);
    // The message carries the errno text, and the half-made journal's descriptor is closed.
    auto failed = [&](const char* step) {
        error = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        return false;
    };
    if (!project.isOpen())
        return failed("the project folder can't be opened");
    // The journal of an earlier export was settled before this one began (or is another
    // project's, brought along by a copy of the folder): a plain file of that name is replaced,
    // anything else there stays and stops the export.
    struct stat st;
    // The name is examined without following a link, so a link at that name is refused and never
    // removed.
    if (::fstatat(project.fd(), kJournalName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EEXIST;
            return failed("something that is not a plain file stands at its name");
        }
        if (!Orvex::Kernel::isUsersOwn(st)) {
            errno = EPERM;
            return failed("a file of another user stands at its name");
        }
        if (::unlinkat(project.fd(), kJournalName, 0) != 0 && errno != ENOENT)
            return failed("the journal of an earlier export can't be removed");
    }
    // O_EXCL with O_NOFOLLOW makes this call create a new file; anything that appeared at the name
    // after the unlink makes it fail.
    fd = ::openat(project.fd(), kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed("it can't be created");
    const QByteArray header = journalLine(
        QJsonObject{{QStringLiteral("owner"), QJsonObject{{QStringLiteral("folder"), owner.folder},
                                                         {QStringLiteral("device"), QString::number(owner.device)},
                                                         {QStringLiteral("inode"), QString::number(owner.inode)}}}});
    // The one sync of the journal: it is on disk before anything it names can be.
    if (!Orvex::Kernel::writeFileData(fd, header.constData(), static_cast<size_t>(header.size())) ||
        ::fdatasync(fd) != 0) {
        // errno is saved across unlinkat so the message reports the write or sync failure.
        const int saved = errno;
        ::unlinkat(project.fd(), kJournalName, 0); // the file just made, cut short
        errno = saved;
        return failed("it can't be written");
    }
    ::fsync(project.fd());
    return true;
}

bool ExportJournal::reopen(const QString& projectFolder)
{
    if (fd >= 0)
        ::close(fd);
    path = exportJournalPath(projectFolder);
    const Orvex::Kernel::FolderHandle project = openFolder(projectFolder);
    Orvex::Kernel::RecordFile journal;
    // A journal is taken for appending only when openRecordAt opens it and reports it writable.
    if (project.isOpen() && Orvex::Kernel::openRecordAt(project.fd(), kJournalName, true, kLargestJournal, journal) &&
        journal.writable)
        fd = journal.release();
    return fd >= 0;
}

void ExportJournal::add(const QByteArray& line)
{
    // Nothing is written when no journal is open, and write failures are ignored; lines after the
    // header are not synced.
    if (fd >= 0)
        (void)Orvex::Kernel::writeFileData(fd, line.constData(), static_cast<size_t>(line.size()));
}

Orvex::Kernel::PutJournal ExportJournal::copies()
{
    Orvex::Kernel::PutJournal hooks;
    // The copy lines are not synced; the header sync in begin is the only one.
    hooks.sync = false;
    // A "t" line is added for a file's temporary, naming its relative path.
    hooks.temporary = [this](const std::string& relative, const std::string& suffix) {
        add(journalLine(QJsonObject{{QStringLiteral("t"), fromKernel(suffix)}, {QStringLiteral("path"), fromKernel(relative)}}));
    };
    // A "p" line is added once a temporary has been filled, with the identity it had then, so
    // settling can recognise it under its final name.
    hooks.filled = [this](const std::string& relative, const std::string& suffix, const struct stat& st) {
        QJsonObject line = filledObject(suffix, st);
        line.insert(QStringLiteral("path"), fromKernel(relative));
        add(journalLine(line));
    };
    return hooks;
}

void ExportJournal::recordTemporary(const std::string& suffix)
{
    // An "r" line names a temporary of the record file, which lives in the project folder.
    add(journalLine(QJsonObject{{QStringLiteral("r"), fromKernel(suffix)}}));
}

void ExportJournal::tableTemporary(const QString& path, const std::string& suffix)
{
    // Table lines carry the table's path under "table" rather than a relative "path".
    add(journalLine(QJsonObject{{QStringLiteral("t"), fromKernel(suffix)}, {QStringLiteral("table"), path}}));
}

void ExportJournal::tableFilled(const QString& path, const std::string& suffix, const struct stat& st)
{
    QJsonObject line = filledObject(suffix, st);
    line.insert(QStringLiteral("table"), path);
    add(journalLine(line));
}

void ExportJournal::finish()
{
    if (fd < 0)
        return;
    // Only the journal this export made goes: whatever took its name meanwhile stays.
    struct stat made;
    struct stat there;
    const QByteArray name = QFile::encodeName(path);
    // The unlink goes by path, so the name is removed only when it still refers to the same device
    // and inode as the open descriptor.
    if (::fstat(fd, &made) == 0 && ::lstat(name.constData(), &there) == 0 && made.st_dev == there.st_dev &&
        made.st_ino == there.st_ino)
        ::unlink(name.constData());
    ::close(fd);
    fd = -1;
}

SettledExport settleKilledExport(const QString& projectFolder, ExportRecord& record,
                                 const std::function<bool(const QString& relative)>& copyName)
{
    SettledExport settled;
    const Orvex::Kernel::FolderHandle project = openFolder(projectFolder);
    // With no open project folder or no owner on the record, nothing is settled.
    if (!project.isOpen() || record.owner.folder.isEmpty())
        return settled;
    QByteArray text;
    {
        std::string content;
        std::string refusal;
        if (!Orvex::Kernel::readRecordAt(project.fd(), kJournalName, kLargestJournal, content, refusal)) {
            // errno is read at once: EFBIG and EPERM become a refusal message, and every other
            // failure, such as no journal at all, returns quietly.
            const int why = errno;
            const QString journal = exportJournalPath(projectFolder);
            // Something that is not a plain file at its name is told when the export makes its own.
            if (why == EFBIG)
                settled.refused = QStringLiteral("the journal of an interrupted export, %1, is too large to be read: "
                                                 "it %2, and what that export left stays as it is")
                                      .arg(journal, fromKernel(refusal));
            else if (why == EPERM)
                settled.refused = QStringLiteral("the journal of an interrupted export, %1, %2: the program does not "
                                                 "act on it, and what that export left stays as it is")
                                      .arg(journal, fromKernel(refusal));
            return settled;
        }
        text = QByteArray(content.data(), static_cast<int>(content.size()));
    }
    const QList<QByteArray> lines = text.split('\n');
    // An empty journal still splits into one empty line, so this test alone doesn't end the work
    // for empty text.
    if (lines.isEmpty())
        return settled;
    const QJsonObject header = QJsonDocument::fromJson(lines.first()).object();
    const QJsonObject ownerObject = header.value(QStringLiteral("owner")).toObject();
    ExportOwner owner;
    owner.folder = ownerObject.value(QStringLiteral("folder")).toString();
    // Fields that fail to parse become 0.
    owner.device = ownerObject.value(QStringLiteral("device")).toString().toULongLong();
    owner.inode = ownerObject.value(QStringLiteral("inode")).toString().toULongLong();
    // Only this project folder's own journal says what is the program's.
    if (!(owner == record.owner))
        return settled;
    // Where the killed export wrote, as the program entered it on the record before it wrote
    // anything: the journal's lines act there alone.
    const ExportUnderWay underWay = record.underWay;
    // The under-way folder is opened only when the record marked an export as begun there.
    const Orvex::Kernel::FolderHandle root =
        underWay.set && !underWay.folder.isEmpty() ? openFolder(underWay.folder) : Orvex::Kernel::FolderHandle();
    // Both sides are compared after cleanPath, so "/x/out/" and "/x/out" name the same folder.
    if (underWay.set && !underWay.folder.isEmpty() && underWay.folder != QDir::cleanPath(record.folder)) {
        // The killed export went to another folder: the record follows it, as a finished one does.
        record.folder = underWay.folder;
        record.files.clear();
    }
    const QFileInfo table(underWay.table);
    // The folder that holds the table is opened so its leftovers can be reached by file name.
    const Orvex::Kernel::FolderHandle beside =
        underWay.set && table.isAbsolute() ? openFolder(table.absolutePath()) : Orvex::Kernel::FolderHandle();
    const std::string tableName = QFile::encodeName(table.fileName()).toStdString();
    // The names an export makes below its folder.
    auto madeByExport = [&](const QString& relative) {
        return namesPathBelow(relative) && copyName && copyName(relative);
    };
    for (int i = 1; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines.at(i)).object();
        if (line.isEmpty())
            continue; // a line cut short by the kill
        // "t" lines give their suffix under "t" and filled lines under "p"; "r" lines use neither
        // key.
        const QString suffixKey = line.contains(QStringLiteral("t")) ? QStringLiteral("t") : QStringLiteral("p");
        const std::string suffix = toKernel(line.value(suffixKey).toString());
        if (line.contains(QStringLiteral("r"))) {
            // The record's own temporary file, in the project folder.
            if (Orvex::Kernel::removeLeftoverTemporary(project.fd(), kRecordName, toKernel(line.value(QStringLiteral("r")).toString())) ==
                Orvex::Kernel::Leftover::Removed)
                ++settled.removed;
        } else if (line.contains(QStringLiteral("table"))) {
            // The table at the path the record holds (any other is not this export's): its
            // temporary file goes; the table that took its name after the export began is this
            // project's.
            if (!beside.isOpen() || QDir::cleanPath(line.value(QStringLiteral("table")).toString()) != underWay.table)
                continue;
            if (Orvex::Kernel::removeLeftoverBelow(beside, tableName, suffix) == Orvex::Kernel::Leftover::Removed)
                ++settled.removed;
            if (line.contains(QStringLiteral("p")) &&
                isFilled(line, Orvex::Kernel::fileIdentityBelow(beside, tableName), underWay.beganNs))
                recordTable(record, tableNow(underWay.table));
        } else if (root.isOpen() && line.contains(suffixKey)) {
            const QString relative = line.value(QStringLiteral("path")).toString();
            if (!madeByExport(relative))
                continue;
            const std::string below = toKernel(relative);
            // Its temporary file goes; once its content was written, either it is still that
            // temporary file, or it took its name.
            if (Orvex::Kernel::removeLeftoverBelow(root, below, suffix) == Orvex::Kernel::Leftover::Removed)
                ++settled.removed;
            // Only a filled line can add a file; a "t" line only removes a temporary.
            if (suffixKey != QStringLiteral("p"))
                continue;
            const Orvex::Kernel::FileIdentity there = Orvex::Kernel::fileIdentityBelow(root, below);
            if (!isFilled(line, there, underWay.beganNs))
                continue;
            const QString path = QDir::cleanPath(relative);
            // Earlier entries of the same cleaned path are replaced by the file now found there,
            // which is recorded without a digest.
            for (int k = record.files.size() - 1; k >= 0; --k) {
                if (QDir::cleanPath(record.files.at(k).path) == path)
                    record.files.removeAt(k);
            }
            record.files << WrittenFile{path, there, QString()};
        }
    }
    // The under-way entry is cleared before the write, so the saved record no longer shows an
    // export in progress.
    record.underWay = ExportUnderWay();
    ExportJournal journal;
    // The journal is reopened so the record's own temporary file is journaled as an "r" line while
    // it is written.
    journal.reopen(projectFolder);
    QString failure;
    // After a failed write the journal stays in place, so a later call can settle the same lines
    // again.
    if (!writeExportRecord(projectFolder, record, failure, &journal)) {
        settled.recordError = failure;
        return settled;
    }
    journal.finish();
    return settled;
}

namespace {

// The table at `path` as it is now, looked at without following a link; its content is read
// only when it is asked for, and once.
class TableFile
{
public:
    explicit TableFile(const QString& path)
        : folder(openFolder(QFileInfo(path).absolutePath())),
          name(QFile::encodeName(QFileInfo(path).fileName()).toStdString()),
          onDisk(Orvex::Kernel::fileIdentityBelow(folder, name))
    {
    }

    const Orvex::Kernel::FileIdentity& identity() const { return onDisk; }
    // When it came to be (-1 where unknown); read when first asked.
    qint64 bornNs()
    {
        if (!bornRead && onDisk.exists())
            born = Orvex::Kernel::fileBirthBelow(folder, name);
        bornRead = true;
        return born;
    }
    // The digest of its content; empty when there is no regular file.
    const QString& digest()
    {
        // The digest is computed against the snapshot identity; a missing file keeps an empty
        // digest.
        if (!digested && onDisk.exists())
            content = fromKernel(Orvex::Kernel::fileDigestBelow(folder, name, onDisk));
        digested = true;
        return content;
    }
    // Whether it is still `written`: the same identity, and then the same content.
    bool isStill(const WrittenFile& written) { return onDisk == written.identity && digest() == written.digest; }

private:
    const Orvex::Kernel::FolderHandle folder;
    const std::string name;
    const Orvex::Kernel::FileIdentity onDisk;
    bool bornRead = false;
    qint64 born = -1;
    bool digested = false;
    QString content;
};

} // namespace

namespace {

// Whether the file `now` is the file `written`, changed since: the same regular file on disk (an
// edit in place keeps its inode and its birth). A file made at its name after it was removed can
// take its inode number, never its birth, where the file system keeps one.
bool isSameFileChanged(TableFile& now, const WrittenFile& written)
{
    const Orvex::Kernel::FileIdentity& identity = now.identity();
    // An unknown birth on either side does not prevent a match; device and inode must always
    // agree.
    return identity.exists() && written.identity.exists() && identity.device == written.identity.device &&
           identity.inode == written.identity.inode &&
           (now.bornNs() < 0 || written.bornNs < 0 || now.bornNs() == written.bornNs);
}

// The project beside `projectFolder` whose record holds the table `now` at the absolute path
// `table`.
TableWriter otherProjectsTable(const QString& projectFolder, const QString& table, TableFile& now,
                               QStringList& refused)
{
    TableWriter writer;
    const QString own = QFileInfo(projectFolder).canonicalFilePath();
    // The sibling folders of the canonical project folder are searched.
    QDir beside(QFileInfo(own).absolutePath());
    if (!now.identity().exists())
        return writer;
    // Hidden folders are searched too; links and the project's own folder are skipped.
    for (const QFileInfo& entry : beside.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString other = entry.absoluteFilePath();
        if (entry.isSymLink() || entry.canonicalFilePath() == own)
            continue;
        const ExportRecord record = readOwnExportRecord(other);
        // Each sibling's refusal text is collected for the caller.
        if (!record.refused.isEmpty())
            refused << record.refused;
        // Only a table that project's record holds: the same file, as written or changed since.
        for (const WrittenFile& written : record.tables) {
            if (written.path != table || !isSameFileChanged(now, written))
                continue;
            const bool unchanged = now.isStill(written);
            // The first matching project wins, unless a later one still holds the file unchanged
            // while the current choice only holds a changed one.
            if (writer.folder.isEmpty() || (unchanged && !writer.unchanged)) {
                writer.folder = other;
                writer.unchanged = unchanged;
            }
        }
    }
    return writer;
}

} // namespace

WrittenFile tableNow(const QString& path)
{
    TableFile file(path);
    // The digest and the birth time are read now, so the entry shows the file as it stands at this
    // call.
    return WrittenFile{path, file.identity(), file.digest(), file.bornNs()};
}

TableStatus tableStatus(const QString& projectFolder, const ExportRecord& record, const QString& path)
{
    TableStatus status;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat st;
    // A path where nothing stands, link or not, gives a default status with nothing checked.
    if (::lstat(QFile::encodeName(absolute).constData(), &st) != 0)
        return status;
    TableFile now(absolute);
    const WrittenFile* changed = nullptr;
    for (const WrittenFile& written : record.tables) {
        // Paths are compared exactly against the absolute form, and entries for files that didn't
        // exist are skipped.
        if (written.path != absolute || !written.identity.exists())
            continue;
        // An unchanged match ends the search at once, so other projects are not consulted.
        if (now.isStill(written)) {
            status.kind = TableStatus::Own;
            return status;
        }
        // When several entries match as changed, the last one in the list is kept.
        if (isSameFileChanged(now, written))
            changed = &written;
    }
    // Another project's, as its record shows it, before this one's changed file: the file that
    // project wrote after this one's stands there.
    status.other =
        projectFolder.isEmpty() ? TableWriter() : otherProjectsTable(projectFolder, absolute, now, status.refused);
    // Another project wins when it holds the file unchanged, or when this project has no changed
    // match at all.
    if (!status.other.folder.isEmpty() && (status.other.unchanged || !changed)) {
        status.kind = TableStatus::Other;
    } else if (changed) {
        status.kind = TableStatus::OwnChanged;
        // last tells whether the changed file is the table this project wrote most recently.
        status.last = changed->path == record.table.path && changed->identity == record.table.identity;
    } else {
        status.kind = TableStatus::Unknown;
    }
    return status;
}

namespace {

bool byPath(const WrittenFile& a, const WrittenFile& b)
{
    // QString comparison is case-sensitive, by UTF-16 code unit.
    return a.path < b.path;
}

} // namespace

QList<WrittenFile> ownExportFiles(const QString& folder, const ExportRecord& record)
{
    QList<WrittenFile> own;
    const QDir destination(folder);
    // Files are listed only when the folder, after cleaning, is the one the record holds.
    if (record.folder.isEmpty() || QDir::cleanPath(destination.absolutePath()) != QDir::cleanPath(record.folder))
        return own;
    const Orvex::Kernel::FolderHandle root = openFolder(folder);
    QSet<QString> seen;
    for (const WrittenFile& written : record.files) {
        const QString path = QDir::cleanPath(written.path);
        if (!written.identity.exists() || seen.contains(path))
            continue;
        // A recorded file counts as this project's only while the file at its path still has the
        // recorded identity.
        if (Orvex::Kernel::fileIdentityBelow(root, toKernel(path)) != written.identity)
            continue;
        seen.insert(path);
        // The entry is returned without a digest, under its cleaned path, and once per path.
        own << WrittenFile{path, written.identity, QString()};
    }
    std::sort(own.begin(), own.end(), byPath);
    return own;
}

QList<WrittenFile> foreignExportFiles(const QString& folder, const QList<WrittenFile>& own)
{
    QList<WrittenFile> foreign;
    const Orvex::Kernel::FolderHandle root = openFolder(folder);
    if (!root.isOpen())
        return foreign;
    const QStringList ownPaths = filePaths(own);
    const QSet<QString> ours(ownPaths.begin(), ownPaths.end());
    for (const Orvex::Kernel::EntryBelow& entry : Orvex::Kernel::entriesBelow(root)) {
        const QString relative = fromKernel(entry.relative);
        // Paths are compared exactly, so an entry counts as foreign unless its relative path
        // equals one of `own`'s cleaned paths.
        if (!ours.contains(relative))
            foreign << WrittenFile{relative, entry.identity, QString()};
    }
    std::sort(foreign.begin(), foreign.end(), byPath);
    return foreign;
}

int removeOwnExportFiles(const QString& folder, const QList<WrittenFile>& own, const QStringList& kept)
{
    const QSet<QString> keep(kept.begin(), kept.end());
    std::vector<Orvex::Kernel::EntryBelow> going;
    for (const WrittenFile& file : own) {
        // Each file goes with its recorded identity, except those named in `kept`.
        if (!keep.contains(file.path))
            going.push_back({toKernel(file.path), file.identity});
    }
    return Orvex::Kernel::removeFilesBelow(openFolder(folder), going);
}

QStringList filePaths(const QList<WrittenFile>& files)
{
    QStringList paths;
    for (const WrittenFile& file : files)
        paths << file.path;
    return paths;
}

QString someNames(const QStringList& names, int shown)
{
    if (names.size() <= shown)
        return names.join(QStringLiteral(", "));
    // For example, names [a, b, c, d] with shown 2 give "a, b and 2 more".
    return names.mid(0, shown).join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(names.size() - shown);
}

} // namespace PageExportNS
