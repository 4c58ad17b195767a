// The image and thumbnail worker (see thumbnailcomputationthread.h).

#include "thumbnailcomputationthread.h"

#include <cstdio>

#include <QDebug>
#include <QFile>
#include <QImageReader>

#include "oxerror.h"
#include "oxphelper.h"
#include "oxpproject.h"
#include "xalimages.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

ThumbnailComputationThread::ThumbnailComputationThread(Orvex::XalRuntime* runtime, XalSession* session)
    : GenericImageProviderThread(runtime), session(session)
{
}

ThumbnailComputationThread::~ThumbnailComputationThread()
{
    waitForRun();
}

void ThumbnailComputationThread::computeImage(const QString& id, bool thumbnail)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(id, thumbnail);
    auto known = queued.find(key);
    if (known != queued.end()) {
        ++known->second->wanted;
        if (!thumbnail)
            requests.splice(requests.begin(), requests, known->second); // the latest first
    } else if (thumbnail) {
        queued.emplace(key, requests.insert(requests.end(), Request{id, true, 1}));
    } else {
        queued.emplace(key, requests.insert(requests.begin(), Request{id, false, 1}));
    }
    requestQueued();
}

void ThumbnailComputationThread::cancelImage(const QString& id, bool thumbnail)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto known = queued.find(std::make_pair(id, thumbnail));
    if (known == queued.end() || --known->second->wanted > 0)
        return;
    requests.erase(known->second);
    queued.erase(known);
}

void ThumbnailComputationThread::clearRequests()
{
    requests.clear();
    queued.clear();
}

QString ThumbnailComputationThread::cacheFilePath(const std::string& projectFile, const std::string& id)
{
    return fromKernel(Orvex::Kernel::OxHelper::extractPath(projectFile) + "/_" + id + ".bmp");
}

void ThumbnailComputationThread::run()
{
    for (;;) {
        std::string id;
        bool thumbnail = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (requests.empty()) {
                workerFinishing();
                break;
            }
            const Request request = requests.front();
            queued.erase(std::make_pair(request.id, request.thumbnail));
            requests.pop_front();
            id = toKernel(request.id);
            thumbnail = request.thumbnail;
        }
        serve(id, thumbnail);
    }
    leavingRun();
    runEnded();
}

void ThumbnailComputationThread::serve(const std::string& id, bool thumbnail)
{
    try {
        const QImage image = thumbnail ? thumbnailOf(id) : loadDataImage(id);
        if (image.width() != 0)
            emit imageComputed(fromKernel(id), image, thumbnail);
    } catch (...) {
        std::string text = "unknown error";
        Orvex::currentErrorText(text);
        qDebug("Image of [%s] not made: %s", id.c_str(), text.c_str());
    }
}

QImage ThumbnailComputationThread::loadDataImage(const std::string& id)
{
    return session != nullptr ? session->getDataImage(id) : XalImages::dataImage(getRuntime(), id);
}

QImage ThumbnailComputationThread::thumbnailOf(const std::string& id)
{
    Orvex::XalRuntime* runtime = getRuntime();
    Orvex::Kernel::OxProject* project = runtime != nullptr ? runtime->getProject() : nullptr;
    if (project == nullptr)
        return QImage(); // no project, no cache folder: the request is dropped
    const QString path = cacheFilePath(project->getConnectionString(), id);
    if (QFile::exists(path)) {
        QImage cached(path);
        if (!cached.isNull())
            return cached;
        // An unreadable cache file is made again below.
    }

    QImage thumbnail = photographThumbnail(id);
    if (thumbnail.isNull()) {
        const QImage image = loadDataImage(id);
        if (image.width() == 0)
            return QImage();
        thumbnail = image.scaled(XalImages::thumbnailSize(image.width(), image.height()), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    }
    writeCacheFile(path, thumbnail);
    return thumbnail;
}

void ThumbnailComputationThread::writeCacheFile(const QString& path, const QImage& thumbnail)
{
    // Written whole or not at all: into a file of its own, renamed over the cache file. A cache
    // file can always be made again, so it is not synced to disk (that would cost more than the
    // thumbnail). A folder that cannot be written leaves no file.
    const QString partial = path + ".part";
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const bool written = thumbnail.save(&file, "BMP");
    file.close();
    if (!written || std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(partial);
}

QImage ThumbnailComputationThread::photographThumbnail(const std::string& id)
{
    Orvex::Kernel::OxProject* project = getRuntime()->getProject();
    // An imported photograph's data file is the photograph itself and never changes, so it can be
    // read without loading the data object (and without pushing results out of the cache).
    if (project->getTypeName(id) != "rawimage")
        return QImage();
    const std::string value = project->getDataCriteriaValue(id, "value");
    if (value.empty())
        return QImage();
    const std::string file = value[0] == '/'
        ? value
        : Orvex::Kernel::OxHelper::extractPath(project->getConnectionString()) + "/" + value;

    QImageReader reader(fromKernel(file));
    reader.setAutoTransform(true);
    QSize stored = reader.size();
    if (!stored.isValid())
        return QImage();
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize shown = turned ? stored.transposed() : stored;
    const QSize target = XalImages::thumbnailSize(shown.width(), shown.height());
    if (target.isEmpty())
        return QImage();
    // JPEG decodes straight at a fraction of its size; the rest is scaled after decoding.
    reader.setScaledSize(turned ? target.transposed() : target);
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGB32);
}
