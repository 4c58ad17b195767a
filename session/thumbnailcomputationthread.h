#pragma once
// Produces the full-size image or the thumbnail of a data item of the open project, on request,
// on its own thread. Full-size requests go before every waiting thumbnail (the latest first).
// Thumbnails are cached as "_" + data id + ".bmp" in the project folder, on the folder's record of
// the program's files (OxProject::ownFiles): written the first time a thumbnail is asked for, read
// back afterwards while it is as the program wrote it; an unreadable cache file is made again.
// Cache files are not synced to the disk (they can always be made again). A file of that name that
// the program did not write (one a version before the record wrote, or the user's) is neither read
// nor written over, nor removed: the thumbnail is then kept as "thumbnail_" + data id + ".bmp"
// (spareCacheFileName), and computed each time only when that name is taken too. A
// thumbnail of an imported photograph is read straight from its file, as the analysis reads it
// (xal::plugins::readImageFile; a JPEG at a reduced size); other images come from
// XalSession::getDataImage. Every request is answered: imageComputed with the image, or
// imageRefused with the reason (a photograph that cannot be read, an item without an image).
//
// Threads: computeImage and drain are called in the GUI thread, everything else runs in the
// worker. The open project must not change while requests are served: the session drains this
// thread before it switches projects or deletes the runtime.

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <utility>

#include <QList>
#include <QString>

#include "genericimageproviderthread.h"
#include "imagefile.h"

class XalSession;

namespace Orvex {
namespace Kernel {
class OwnFiles;
}
} // namespace Orvex

class ThumbnailComputationThread : public GenericImageProviderThread
{
    Q_OBJECT

public:
    // session may be null: images then come straight from the runtime's project.
    ThumbnailComputationThread(Orvex::XalRuntime* runtime, XalSession* session);
    ~ThumbnailComputationThread() override;

    // Requests for an image already queued are served once (a full-size one moves to the front).
    void computeImage(const QString& id, bool thumbnail) override;
    void cancelImage(const QString& id, bool thumbnail) override;

    // The thumbnail cache file of a data id: its name in the project folder, and its path in the
    // project whose file is projectFile.
    static std::string cacheFileName(const std::string& id);
    // The name the thumbnail is kept under when a file the program did not write has the first.
    static std::string spareCacheFileName(const std::string& id);
    static QString cacheFilePath(const std::string& projectFile, const std::string& id);

protected:
    void run() override;
    void clearRequests() override;

    // The full-size image of the data id (XalSession::getDataImage); null when there is none, and
    // then `refusal` says why.
    virtual QImage loadDataImage(const std::string& id, std::string& refusal);

private:
    // Serves one request; never throws.
    void serve(const std::string& id, bool thumbnail);
    // The thumbnail of the id: from its cache file, else computed and written to it; null when
    // the item has no image that can be read, and then `refusal` says why.
    QImage thumbnailOf(const std::string& id, std::string& refusal);
    // The thumbnail in the cache file at `path`; null when it cannot be read whole.
    static QImage readCacheFile(const std::string& path);
    // Writes the thumbnail to its cache file in the folder of `record` as a Windows bitmap.
    static void writeCacheFile(Orvex::Kernel::OwnFiles& record, const std::string& id, const QImage& thumbnail);
    // The thumbnail of an imported photograph read from its file; null when the file cannot be
    // read, and then `refusal` holds the reading's message.
    QImage photographThumbnail(const std::string& id, const std::string& file, std::string& refusal);

    XalSession* session;
    // The image pixel limit of the configuration, as of the latest request.
    std::atomic<long long> pixelLimit{xal::plugins::kDefaultMaxImagePixels};
    struct Request
    {
        QString id;
        bool thumbnail;
        int wanted; // requests not withdrawn
    };
    // Guarded by mutex: the queue, and where each (data id, thumbnail) stands in it.
    std::list<Request> requests;
    std::map<std::pair<QString, bool>, std::list<Request>::iterator> queued;
};
