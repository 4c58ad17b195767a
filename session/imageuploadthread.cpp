// The image import worker (see imageuploadthread.h).

#include "imageuploadthread.h"

#include <list>
#include <string>

#include <QFileInfo>

#include "oxerror.h"
#include "xalruntime.h"
#include "xalstrings.h"

ImageUploadThread::ImageUploadThread(Orvex::XalRuntime* runtime) : DefaultSessionThread(runtime) {}

ImageUploadThread::~ImageUploadThread()
{
    // The wait happens here, before this class's queue and flags are destroyed, because run()
    // still uses them.
    waitForRun();
}

void ImageUploadThread::uploadImages(const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.append(path);
    // requestQueued starts the worker unless it is already serving, even while the queue is held;
    // a held worker then leaves at once.
    requestQueued();
}

void ImageUploadThread::checkFiles()
{
    std::lock_guard<std::mutex> lock(mutex);
    checkQueued = true;
    requestQueued();
}

bool ImageUploadThread::isImporting()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Queued paths count even while held, as does the import currently being worked on.
    return !queue.isEmpty() || importInHand;
}

bool ImageUploadThread::isCheckingFiles()
{
    std::lock_guard<std::mutex> lock(mutex);
    return checkQueued || checkInHand;
}

void ImageUploadThread::holdQueue(bool hold)
{
    std::lock_guard<std::mutex> lock(mutex);
    held = hold;
    // Releasing the hold starts the worker for the paths that waited, while setting a hold leaves
    // the import in hand running.
    if (!held && !queue.isEmpty())
        requestQueued();
}

int ImageUploadThread::dropQueued()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only queued paths are dropped and counted; an import in hand goes on.
    const int dropped = static_cast<int>(queue.size());
    queue.clear();
    return dropped;
}

void ImageUploadThread::clearRequests()
{
    // Called by drain with the mutex held; the in-hand flags are left to the worker.
    queue.clear();
    checkQueued = false;
}

void ImageUploadThread::run()
{
    for (;;) {
        std::string path;
        bool check = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The flags are cleared as soon as the previous request is done, so isImporting and
            // isCheckingFiles report false once nothing is left.
            importInHand = checkInHand = false;
            // A check request goes before any queued import and runs even while the queue is held.
            if (checkQueued) {
                check = checkInHand = true;
                checkQueued = false;
            } else if (queue.isEmpty() || held) {
                // Held: the paths stay queued (the import is still in hand) until released.
                workerFinishing();
                // workerFinishing runs under the same lock as the emptiness test, so a request
                // queued afterwards sees the worker as not serving and starts it again.
                break;
            } else {
                // One path per pass, in the order they were queued.
                path = toKernel(queue.takeFirst());
                importInHand = true;
            }
        }
        Orvex::XalRuntime* runtime = getRuntime();
        if (check) {
            bool checked = false;
            std::string error;
            try {
                // With no runtime the check fails and the error text stays empty.
                checked = runtime != nullptr && runtime->checkImportedFiles();
                if (!checked && runtime != nullptr)
                    error = runtime->getLastError();
            } catch (...) {
                // This fallback text is used when the current exception gives no text.
                if (!Orvex::currentErrorText(error))
                    error = "General core error";
            }
            emit filesChecked(checked, fromKernel(error));
            continue;
        }
        bool imported = false;
        std::string error;
        Orvex::XalImportReport report;
        try {
            imported = runtime != nullptr && runtime->importImages(std::list<std::string>{path}, report);
            if (!imported && runtime != nullptr)
                error = runtime->getLastError();
        } catch (...) {
            if (!Orvex::currentErrorText(error))
                error = "General core error";
        }
        // A failed import always carries a message, even with no runtime.
        if (!imported && error.empty())
            error = "General core error";
        // Each file left out is named with why, as the status line shows it.
        QStringList skipped;
        for (const auto& [file, why] : report.skipped)
            skipped << QStringLiteral("%1 (%2)").arg(QFileInfo(fromKernel(file)).fileName(), fromKernel(why));
        emit importDone(fromKernel(path), imported, report.taken, report.already, skipped, fromKernel(error));
        // uploadedImages is emitted only when the import succeeded.
        if (imported)
            emit uploadedImages();
    }
    // leavingRun runs after the lock has been released, and runEnded comes last so that waitForRun
    // sees all of the worker's work.
    leavingRun();
    runEnded();
}
