// The image import worker (see imageuploadthread.h).

#include "imageuploadthread.h"

#include <cstdio>
#include <list>
#include <string>

#include "oxerror.h"
#include "xalruntime.h"
#include "xalstrings.h"

ImageUploadThread::ImageUploadThread(Orvex::XalRuntime* runtime) : DefaultSessionThread(runtime) {}

ImageUploadThread::~ImageUploadThread()
{
    waitForRun();
}

void ImageUploadThread::uploadImages(const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.append(path);
    requestQueued();
}

bool ImageUploadThread::isImporting()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !queue.isEmpty() || isServing();
}

void ImageUploadThread::clearRequests()
{
    queue.clear();
}

void ImageUploadThread::run()
{
    for (;;) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.isEmpty()) {
                workerFinishing();
                break;
            }
            path = toKernel(queue.takeFirst());
        }
        Orvex::XalRuntime* runtime = getRuntime();
        bool imported = false;
        std::string error;
        try {
            imported = runtime != nullptr && runtime->uploadImages(std::list<std::string>{path});
            if (!imported && runtime != nullptr)
                error = runtime->getLastError();
        } catch (...) {
            if (!Orvex::currentErrorText(error))
                error = "General core error";
        }
        if (imported)
            emit uploadedImages();
        else
            std::printf("Internal error (uploading went wrong), %s\n", error.c_str());
    }
    leavingRun();
    runEnded();
}
