#pragma once
// Imports queued image paths (files, or folders searched recursively) into the open project, one
// path per runtime call, on its own thread. Started by the first queued path; ends when the queue
// is empty. Every path is reported (importDone), a failed one with the kernel's text, and the
// next path goes on.

#include <QString>
#include <QStringList>

#include "defaultsessionthread.h"

class ImageUploadThread : public DefaultSessionThread
{
    Q_OBJECT

public:
    explicit ImageUploadThread(Orvex::XalRuntime* runtime);
    ~ImageUploadThread() override;

    // Queues the path and starts the worker when it is idle. GUI thread.
    void uploadImages(const QString& path);
    // Queues a comparison of the project's imported files with what their import recorded (ahead
    // of the paths queued), reported by filesChecked. GUI thread.
    void checkFiles();
    // Whether a path is queued or being imported.
    bool isImporting();
    // Whether a check of the imported files is queued or running.
    bool isCheckingFiles();
    /// While held, no queued path is taken up: the one in hand is finished, the others wait.
    void holdQueue(bool hold);
    /// Drops the paths queued and not taken up yet; returns how many.
    int dropQueued();

signals:
    // One queued path was imported.
    void uploadedImages();
    // One queued path is done: whether the import worked (else `error` says why), how many new
    // images it added, how many of the images found the project held already and the files it
    // left out, each as its name and why ("empty.jpg (empty)").
    void importDone(const QString& path, bool ok, int taken, int already, const QStringList& skipped,
                    const QString& error);
    // The queued check of the imported files is done (else `error` says why it failed).
    void filesChecked(bool ok, const QString& error);

protected:
    void run() override;
    void clearRequests() override;

private:
    QStringList queue; // guarded by mutex; first in, first out
    bool checkQueued = false; // guarded by mutex
    bool importInHand = false; // guarded by mutex
    bool checkInHand = false;  // guarded by mutex
    bool held = false;         // guarded by mutex
};
