// The image and thumbnail worker (see thumbnailcomputationthread.h).

#include "thumbnailcomputationthread.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QDebug>
#include <QFile>

#include <opencv2/core.hpp>

#include "imagefile.h"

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
    // The configuration is read here, in the GUI thread, where it is changed.
    pixelLimit.store(XalImages::maxImagePixels(getRuntime()));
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

std::string ThumbnailComputationThread::cacheFileName(const std::string& id)
{
    return "_" + id + ".bmp";
}

std::string ThumbnailComputationThread::spareCacheFileName(const std::string& id)
{
    return "thumbnail_" + id + ".bmp";
}

QString ThumbnailComputationThread::cacheFilePath(const std::string& projectFile, const std::string& id)
{
    return fromKernel(Orvex::Kernel::OxHelper::extractPath(projectFile) + "/" + cacheFileName(id));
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
    // Every request is answered: with the image, or with why there is none.
    std::string refusal;
    QImage image;
    try {
        image = thumbnail ? thumbnailOf(id, refusal) : loadDataImage(id, refusal);
    } catch (...) {
        refusal = "unknown error";
        Orvex::currentErrorText(refusal);
        image = QImage();
    }
    if (!image.isNull()) {
        emit imageComputed(fromKernel(id), image, thumbnail);
        return;
    }
    if (refusal.empty())
        refusal = Orvex::formatText("The image of [%s] could not be read", id.c_str());
    qDebug("Image of [%s] not made: %s", id.c_str(), refusal.c_str());
    emit imageRefused(fromKernel(id), fromKernel(refusal), thumbnail);
}

QImage ThumbnailComputationThread::loadDataImage(const std::string& id, std::string& refusal)
{
    return session != nullptr ? session->getDataImage(id, &refusal)
                              : XalImages::dataImage(getRuntime(), id, &refusal);
}

QImage ThumbnailComputationThread::thumbnailOf(const std::string& id, std::string& refusal)
{
    Orvex::XalRuntime* runtime = getRuntime();
    Orvex::Kernel::OxProject* project = runtime != nullptr ? runtime->getProject() : nullptr;
    if (project == nullptr) {
        refusal = "No project is open";
        return QImage();
    }
    const bool photograph = project->getTypeName(id) == "rawimage";
    // An imported photograph's data file is the photograph itself.
    const std::string file = photograph ? runtime->getDataImageFilename(id) : std::string();
    // The thumbnail kept of a photograph that is not there any more would hide that it is gone.
    if (!file.empty() && !QFile::exists(fromKernel(file))) {
        refusal = Orvex::formatText("The photograph (%s) is not there", file.c_str());
        return QImage();
    }
    // Only a thumbnail the program wrote, as it wrote it, is read back (the project folder's record
    // tells): a file of that name that it did not write is no thumbnail of the item.
    Orvex::Kernel::OwnFiles& record = project->ownFiles();
    for (const std::string& name : {cacheFileName(id), spareCacheFileName(id)}) {
        if (!record.holds(name))
            continue;
        const QImage cached = readCacheFile(record.folder() + "/" + name);
        if (!cached.isNull())
            return cached;
        // An unreadable cache file (cut short by a crash) is made again below.
    }

    QImage thumbnail;
    if (photograph) {
        thumbnail = photographThumbnail(id, file, refusal);
        if (thumbnail.isNull())
            return QImage(); // the photograph cannot be read: loading its data object would not help
    } else {
        const QImage image = loadDataImage(id, refusal);
        if (image.isNull())
            return QImage();
        thumbnail = image.scaled(XalImages::thumbnailSize(image.width(), image.height()), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    }
    writeCacheFile(record, id, thumbnail);
    return thumbnail;
}

QImage ThumbnailComputationThread::readCacheFile(const std::string& path)
{
    // A cache file is not synced to the disk: after a crash it may be short, or hold zeros where
    // its bytes did not reach the disk. The size a bitmap gives itself must be the file's.
    QFile file(fromKernel(path));
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 6 || bytes[0] != 'B' || bytes[1] != 'M')
        return QImage();
    const auto byte = [&bytes](int i) { return static_cast<quint32>(static_cast<unsigned char>(bytes[i])); };
    const quint32 declared = byte(2) | byte(3) << 8 | byte(4) << 16 | byte(5) << 24;
    if (declared != static_cast<quint32>(bytes.size()))
        return QImage();
    QImage image;
    image.loadFromData(bytes, "BMP");
    return image;
}

void ThumbnailComputationThread::writeCacheFile(Orvex::Kernel::OwnFiles& record, const std::string& id,
                                                const QImage& thumbnail)
{
    // Written whole or not at all, on the project folder's record, and never over a file the
    // program did not write. Where such a file has the cache file's name (a version before the
    // record wrote it, or the user did), the spare name is used; where both are taken, the
    // thumbnail is shown without being kept.
    // While the folder's record cannot be used, a cache file would be one the program can never
    // tell as its own again (nor remove): the thumbnail is shown without being kept.
    if (!record.problem().empty())
        return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !thumbnail.save(&buffer, "BMP"))
        return;
    std::string name = cacheFileName(id);
    std::string other = spareCacheFileName(id);
    struct stat there; // anything at the name, a link that leads nowhere too
    if (!record.holds(name) && ::lstat((record.folder() + "/" + name).c_str(), &there) == 0)
        std::swap(name, other);
    std::string error;
    if (!record.write(id, name, bytes.constData(), static_cast<std::size_t>(bytes.size()), error, true)) {
        qDebug("The thumbnail of [%s] is not kept: %s", id.c_str(), error.c_str());
        return;
    }
    record.remove(other); // an earlier one, only when the program wrote it
}

QImage ThumbnailComputationThread::photographThumbnail(const std::string& id, const std::string& file,
                                                       std::string& refusal)
{
    // An imported photograph's data file is the photograph itself and never changes, so it can be
    // read without loading the data object (and without pushing results out of the cache). It is
    // read as the analysis reads it, so that the tile shows what is measured; a JPEG is decoded
    // straight at a fraction of its size.
    if (file.empty()) {
        refusal = Orvex::formatText("The photograph of [%s] names no file", id.c_str());
        return QImage();
    }
    cv::Mat read;
    try {
        read = xal::plugins::readImageFile(file, false, pixelLimit.load(), 100);
    } catch (...) {
        refusal = "unknown error";
        Orvex::currentErrorText(refusal);
        return QImage();
    }
    const QImage image = XalImages::convertMatToQImage(&read);
    read.release();
    const QSize target = XalImages::thumbnailSize(image.width(), image.height());
    if (target.isEmpty()) {
        refusal = Orvex::formatText("The photograph of [%s] cannot be shown", id.c_str());
        return QImage();
    }
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}
