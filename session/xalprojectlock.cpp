// The lock of a project folder: taken, taken over when no program holds it any more, or refused
// with what is in its place and what the user can do.

#include "xalprojectlock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

namespace {

const char* const kLockFileName = "project.lock";
// A lock file is a few short lines: what lies beyond this is not read.
const int kLockReadLimit = 4096;
// A file larger than this is no lock file: it is refused before QLockFile reads it whole.
const qint64 kLockSizeLimit = 65536;
// Rounds of trying the lock and clearing what is in its way, while another program takes or
// releases the same lock, before giving up.
const int kLockRounds = 3;

QString errorText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

// Whether a process of this computer with that id runs (one of another user counts).
bool processRuns(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// What is in the place of the lock file when the lock cannot be taken.
struct Found
{
    enum Kind {
        gone,       // nothing any more, or something else than was looked at: look again
        notAFile,   // a folder, a link or a special file
        unreadable, // a file that cannot be read
        damaged,    // a file that names no process
        held,       // a lock a program holds: on this computer, or on another one (thisComputer)
        leftOver    // a lock of this computer that no program holds
    };
    Kind kind = gone;
    QString what;              // notAFile: what it is; unreadable: why
    bool guard = false;        // notAFile: it stands at project.lock.rmlock, beside the lock file
    bool empty = false;        // damaged: an empty file
    bool heldHere = false;     // damaged: a program of this computer holds it all the same
    bool noneHoldsHere = false; // damaged: no program of this computer holds it
    // A lock that names its program.
    qint64 pid = 0;
    QString program;
    QString computer;
    bool thisComputer = false;
    QString whyLeft; // leftOver: why no program holds it
    // The file looked at, open and locked for this program while it is removed (leftOver).
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;

    Found() = default;
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    ~Found()
    {
        if (fd >= 0)
            ::close(fd);
    }

    QString programText() const { return program.isEmpty() ? QStringLiteral("another program") : program; }
    QString computerText() const { return computer.isEmpty() ? QStringLiteral("an unknown computer") : computer; }
};

// Whether a program of this computer holds the open lock file (QLockFile holds it with flock):
// 1 held, 0 not held, -1 not known (the file system keeps no such locks).
int heldOnThisComputer(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0; // and it stays locked for this program until fd closes
    return errno == EWOULDBLOCK ? 1 : -1;
}

// Reads the lines of the lock file that QLockFile writes: the process id, the program, the
// computer's name, and, when present, the computer's id and the id of its start. False when the
// first three are not there whole with a process id.
bool readLockLines(const QByteArray& text, Found& found, QByteArray& computerId, QByteArray& startId)
{
    const QList<QByteArray> lines = text.split('\n');
    // The last piece is what follows the last line break: only pieces before it are whole lines.
    const qsizetype whole = lines.size() - 1;
    if (whole < 3)
        return false;
    bool number = false;
    found.pid = lines[0].toLongLong(&number);
    if (!number || found.pid <= 0)
        return false;
    found.program = QString::fromUtf8(lines[1]);
    found.computer = QString::fromUtf8(lines[2]);
    computerId = whole > 3 ? lines[3] : QByteArray();
    startId = whole > 4 ? lines[4] : QByteArray();
    return true;
}

// What a thing that is not a plain file is, as the user reads it.
QString kindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a special file (a named pipe)");
    if (S_ISSOCK(mode))
        return QStringLiteral("a special file (a socket)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a special file (a device)");
    return QStringLiteral("a special file");
}

// Looks at what stands at `path` before QLockFile is asked to take the lock there: QLockFile opens
// and reads whatever it finds, through a link too, so a named pipe would hold the program in
// open() for good and a large file would be read whole. True, with `found` saying what it is,
// when it is no lock file: anything but a plain file, or a plain file too large to be one. A
// plain file that cannot be opened (of a lock's size) is left to the examination that follows a
// failed lock.
bool noLockFileThere(const QByteArray& path, Found& found)
{
    struct stat entry;
    if (::lstat(path.constData(), &entry) != 0)
        return false; // nothing there (QLockFile makes it), or told after the lock failed
    if (S_ISREG(entry.st_mode)) {
        // Opened without waiting and without following a link, then looked at again: what was
        // looked at may have been replaced meanwhile.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP)
                entry.st_mode = S_IFLNK;
        } else {
            const bool looked = ::fstat(fd, &entry) == 0;
            ::close(fd);
            if (!looked)
                return false;
        }
    }
    found.kind = Found::notAFile;
    if (!S_ISREG(entry.st_mode)) {
        found.what = kindText(entry.st_mode);
        return true;
    }
    if (entry.st_size <= kLockSizeLimit)
        return false;
    found.what = QStringLiteral("a file of %1")
                     .arg(QLocale::c().formattedDataSize(static_cast<qint64>(entry.st_size), 1,
                                                         QLocale::DataSizeSIFormat));
    return true;
}

// Looks at what is at `path` (the lock file's place) after the lock could not be taken.
void examine(const QByteArray& path, Found& found)
{
    struct stat entry;
    if (::lstat(path.constData(), &entry) != 0) {
        found.kind = errno == ENOENT ? Found::gone : Found::unreadable;
        found.what = errorText(errno);
        return;
    }
    if (!S_ISREG(entry.st_mode)) {
        found.kind = Found::notAFile;
        found.what = kindText(entry.st_mode);
        return;
    }
    found.fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    if (found.fd < 0 || ::fstat(found.fd, &opened) != 0) {
        found.kind = errno == ENOENT || errno == ELOOP ? Found::gone : Found::unreadable;
        found.what = errorText(errno);
        return;
    }
    if (opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
        found.kind = Found::gone; // replaced meanwhile
        return;
    }
    found.device = opened.st_dev;
    found.inode = opened.st_ino;
    const int holding = heldOnThisComputer(found.fd);

    QByteArray text(kLockReadLimit, '\0');
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(found.fd, text.data() + got, static_cast<size_t>(text.size() - got));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            found.kind = Found::unreadable;
            found.what = errorText(errno);
            return;
        }
        got += n;
    }
    text.truncate(got);

    QByteArray computerId;
    QByteArray startId;
    if (!readLockLines(text, found, computerId, startId)) {
        found.kind = Found::damaged;
        found.empty = text.isEmpty();
        found.heldHere = holding == 1;
        found.noneHoldsHere = holding == 0;
        return;
    }
    // The computer, as QLockFile tells it: by its id when both are known, else by its name.
    found.thisComputer = found.computer.isEmpty() || found.computer == QSysInfo::machineHostName();
    const QByteArray ourId = QSysInfo::machineUniqueId();
    if (!computerId.isEmpty() && !ourId.isEmpty())
        found.thisComputer = computerId == ourId;
    if (found.thisComputer && found.computer.isEmpty())
        found.computer = QSysInfo::machineHostName();
    if (!found.thisComputer || holding == 1 || (holding < 0 && processRuns(found.pid))) {
        found.kind = Found::held;
        return;
    }
    found.kind = Found::leftOver;
    const QByteArray ourStart = QSysInfo::bootUniqueId();
    if (!startId.isEmpty() && !ourStart.isEmpty() && startId != ourStart)
        found.whyLeft = QStringLiteral("which ran before this computer last started");
    else if (!processRuns(found.pid))
        found.whyLeft = QStringLiteral("which has ended");
    else
        found.whyLeft = QStringLiteral("which does not hold it (the file was copied along with the folder, or "
                                       "left behind)");
}

// Removes the left-over lock file that `found` looked at, if it is still that file. False with
// `problem` empty when it changed meanwhile (or another program is removing it): look again.
bool removeLeftOver(const QString& file, const Found& found, QString& problem)
{
    problem.clear();
    // The same guard as QLockFile's own removal of a left-over lock, so that two programs do not
    // both remove the lock file that one of them has just made. In a folder that cannot be
    // written there is none, and the removal below fails and says why.
    Found inTheWay;
    if (noLockFileThere(QFile::encodeName(file + QStringLiteral(".rmlock")), inTheWay)) {
        problem = QStringLiteral("%1 named project.lock.rmlock is in the way").arg(inTheWay.what);
        return false;
    }
    QLockFile remover(file + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0) && remover.error() == QLockFile::LockFailedError)
        return false;
    const QByteArray path = QFile::encodeName(file);
    struct stat now;
    if (::lstat(path.constData(), &now) != 0 || now.st_dev != found.device || now.st_ino != found.inode)
        return false;
    if (::unlink(path.constData()) != 0) {
        problem = errorText(errno);
        return false;
    }
    return true;
}

// Whether nothing can be made in `folder` (no permission, or a read-only disk), as this program
// meets permissions.
bool folderCannotBeWritten(const QString& folder)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) != 0
           && (errno == EACCES || errno == EROFS);
}

QString refusalText(const QString& folder, const Found& found)
{
    const QString deleteIt =
        QStringLiteral("If no program has the project open, on this computer or on another one that shares the "
                       "folder, delete project.lock in that folder and try again.");
    switch (found.kind) {
    case Found::notAFile:
        if (found.guard)
            return QStringLiteral("Beside the project's lock file, %1 holds %2 named project.lock.rmlock, where "
                                  "programs guard the removal of a lock file that no program holds: no program can "
                                  "take the project's lock while it is there. Remove it or rename it, then try again.")
                .arg(folder, found.what);
        return QStringLiteral("Where the project's lock file belongs, %1 holds %2 named project.lock, not a lock file: "
                              "no program has the project open through it. Remove it or rename it, then try again.")
            .arg(folder, found.what);
    case Found::unreadable:
        return QStringLiteral("The lock file project.lock in %1 cannot be read (%2): which program has the "
                              "project open cannot be told. ")
                   .arg(folder, found.what) +
               deleteIt;
    case Found::damaged:
        if (found.heldHere)
            return QStringLiteral("The project in %1 is open in another program on this computer: it holds "
                                  "project.lock in that folder, which does not say which program it is. A project is "
                                  "open in one program at a time: close it there first.")
                .arg(folder);
        return QStringLiteral("The lock file project.lock in %1 is damaged: %2 does not say which program has "
                              "the project open. ")
                   .arg(folder, found.empty ? QStringLiteral("it is empty (a power loss can leave it so) and")
                                            : QStringLiteral("it"))
               + (found.noneHoldsHere
                      ? QStringLiteral("No program on this computer holds it. If no program on another computer that "
                                       "shares the folder has the project open, delete project.lock in that folder "
                                       "and try again.")
                      : deleteIt);
    case Found::held:
        if (found.thisComputer)
            return QStringLiteral("The project in %1 is open in %2 (process %3 on %4, this computer): it holds "
                                  "project.lock in that folder. A project is open in one program at a time: close it "
                                  "there first.")
                .arg(folder, found.programText(), QString::number(found.pid), found.computerText());
        return QStringLiteral("The lock file project.lock in %1 says that the project is open in %2 (process %3) "
                              "on %4, another computer that shares the folder; whether that program still runs cannot "
                              "be told from here. Close the project there first. If no program on %4 has it open any "
                              "more (it ended without closing the project), delete project.lock in that folder and "
                              "try again.")
            .arg(folder, found.programText(), QString::number(found.pid), found.computerText());
    case Found::gone:
    case Found::leftOver:
        break;
    }
    return QStringLiteral("The lock file project.lock in %1 changed each time it was looked at: another program "
                          "is opening or closing the project right now. Try again in a moment.")
        .arg(folder);
}

} // namespace

XalProjectLock takeProjectLock(const QString& folder)
{
    XalProjectLock out;
    const QString file = QDir(folder).filePath(QString::fromLatin1(kLockFileName));
    const QByteArray path = QFile::encodeName(file);
    const QByteArray guardPath = QFile::encodeName(file + QStringLiteral(".rmlock"));
    auto lock = std::make_unique<QLockFile>(file);
    // QLockFile takes over by itself a lock whose process ended on this computer, when it can
    // remove it; never one by its age, however old: a project stays open for days.
    lock->setStaleLockTime(0);
    for (int round = 0; round < kLockRounds; ++round) {
        // QLockFile reads what it finds at project.lock, and when that is left over it takes
        // project.lock.rmlock the same way.
        Found odd;
        struct stat entry;
        if (noLockFileThere(path, odd)
            || (::lstat(path.constData(), &entry) == 0 && (odd.guard = noLockFileThere(guardPath, odd)))) {
            out.refusal = refusalText(folder, odd);
            return out;
        }
        if (lock->tryLock(0)) {
            out.lock = std::move(lock);
            return out;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            out.unlocked =
                lock->error() == QLockFile::PermissionError
                    ? QStringLiteral("The project in %1 is open without a lock: its folder cannot be written (no "
                                     "permission, or a read-only disk), so project.lock cannot be made there. Changes "
                                     "to the project cannot be saved, and another program could open the project at "
                                     "the same time.")
                          .arg(folder)
                    : QStringLiteral("The project in %1 is open without a lock: project.lock could not be written in "
                                     "that folder (the disk may be full). Saving the project may fail too, and "
                                     "another program could open the project at the same time.")
                          .arg(folder);
            return out;
        }
        Found found;
        examine(path, found);
        if (found.kind == Found::gone)
            continue;
        if (found.kind != Found::leftOver) {
            out.refusal = refusalText(folder, found);
            return out;
        }
        const QString left =
            QStringLiteral("The lock file project.lock in %1 was left by %2 (process %3 on %4, this computer), %5")
                .arg(folder, found.programText(), QString::number(found.pid), found.computerText(), found.whyLeft);
        QString problem;
        if (removeLeftOver(file, found, problem)) {
            out.takenOver = left + QStringLiteral(": taken over");
            continue;
        }
        if (!problem.isEmpty() && folderCannotBeWritten(folder)) {
            // No lock can be made there by any program: the project opens as in such a folder
            // without a lock file.
            out.unlocked =
                QStringLiteral("The project in %1 is open without a lock: its folder cannot be written (no "
                               "permission, or a read-only disk), so project.lock, left there by %2 (process %3 on "
                               "%4, this computer), %5, cannot be replaced by this program's lock. Changes to the "
                               "project cannot be saved, and another program could open the project at the same "
                               "time.")
                    .arg(folder, found.programText(), QString::number(found.pid), found.computerText(),
                         found.whyLeft);
            return out;
        }
        if (!problem.isEmpty()) {
            out.refusal = left + QStringLiteral(", so no program holds it; but it cannot be removed: %1. Delete it "
                                                "(the folder must be writable for that), then try again.")
                                     .arg(problem);
            return out;
        }
    }
    Found changing;
    out.refusal = refusalText(folder, changing);
    return out;
}
