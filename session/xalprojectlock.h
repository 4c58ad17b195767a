#pragma once
// The lock file a program keeps in the folder of the project it has open ("project.lock", the
// format of QLockFile: process, program, computer, the computer's id and its start's id), so that
// one program at a time has a project open. GUI thread.

#include <memory>

#include <QLockFile>
#include <QString>

struct XalProjectLock
{
    // The lock, held for this program; null when refused or when the folder can hold none.
    std::unique_ptr<QLockFile> lock;
    // Why the project may not be opened, as the user reads it: what project.lock in the folder
    // is (held by a program, on this computer or another; damaged; not a file; left over but not
    // removable) and what the user can do. Empty when not refused.
    QString refusal;
    // Why the project opens without a lock (the folder cannot be written) and what that means,
    // as the user reads it; empty when locked or refused.
    QString unlocked;
    // A lock that no program held any more and that was taken over, for the log; else empty.
    QString takenOver;
};

// Takes the lock of the project folder. A lock file that names a process of this computer that
// does not hold it (the process ended, the computer started again since, or the file was copied
// along with the folder) is left over and taken over; in a folder that cannot be written, where
// no lock can be made, the project opens without a lock instead. What stands in the lock's place
// is looked at (its type and size, never waiting, never through a link) before it is opened: a
// named pipe, a socket, a link or a file too large to be a lock refuse the project at once. A
// lock held on this computer, one from another computer that shares the folder (whether its
// program still runs cannot be told from here), a damaged one and anything else in its place are
// not touched: they refuse the project.
XalProjectLock takeProjectLock(const QString& folder);
