#pragma once
// An image provider with an in-memory thumbnail cache: a cached thumbnail is handed over at once;
// otherwise the consumer waits until handleImageComputed delivers the image for its data id and
// request kind (thumbnail, or full size). Consumers are called without the provider's lock held,
// so a consumer may ask the provider again from inside consumeImage, and a consumer cancelled
// during a delivery (cancelConsumer, cancelRequest) is not called any more.
//
// The cache keeps the most recently used thumbnails up to a byte budget (the thumbnail thread keeps
// every thumbnail on disk as well, so an evicted one comes back quickly), and every waiting
// consumer is indexed by consumer too, so that thousands of tiles going away at once (a search on
// the data page) cancel in linear time.
//
// Threads: the mutex guards the cache and the waiting consumers, so requests and deliveries may
// come from any thread; in the program all of them run in the GUI thread.

#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "iasyncimageprovider.h"

class QTimer;
class XalSession;

class DefaultAsyncImageProvider : public QObject, public IAsyncImageProvider
{
    Q_OBJECT

public:
    // The thumbnail cache's budget: about 4,000 thumbnails of 100 x 75.
    static constexpr qint64 kCacheBudgetBytes = 128LL * 1024 * 1024;
    // Images arrive in bursts (a page of thousands of tiles asks at once) and are dropped again by
    // tiles out of reach and by the cache: once this many bytes have arrived and then none for
    // kTrimDelayMs, the memory freed meanwhile goes back to the system (on a pool thread).
    static constexpr qint64 kTrimAfterBytes = 16LL * 1024 * 1024;
    static constexpr int kTrimDelayMs = 2000;

    explicit DefaultAsyncImageProvider(XalSession* session);
    ~DefaultAsyncImageProvider() override;

    XalSession* getSession();

    bool provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail) override;
    void cancelRequest(const std::string& id) override;
    void cancelConsumer(IAsyncImageConsumer* consumer) override;
    void forgetThumbnail(const std::string& id) override;

protected:
    // The requests that cancelRequest or cancelConsumer took back from consumers still waiting:
    // one (data id, thumbnail) per consumer that waited. Called without the lock held; providers
    // over a worker thread withdraw them there.
    virtual void requestsWithdrawn(const std::vector<std::pair<std::string, bool>>& withdrawn)
    {
        (void)withdrawn;
    }

protected slots:
    // Hands a computed image to every consumer waiting for it; a thumbnail is cached, inserted or
    // replaced, even when nobody waits for it.
    virtual void handleImageComputed(QString imageId, QImage image, bool thumbnail);
    // Tells every consumer waiting for that image that there is none, and why (consumeRefusal).
    // Nothing is cached: the next request asks again.
    virtual void handleImageRefused(QString imageId, QString message, bool thumbnail);

private:
    // Counts an arrived image towards the next return of free memory.
    void noteArrival(const QImage& image);
    // The consumers of one delivery in progress; cancelled consumers leave it.
    struct Delivery
    {
        std::string key;
        std::list<IAsyncImageConsumer*> consumers;
    };

    // The waiting list's key: the data id for a thumbnail, the data id and "+" for a full size.
    static std::string requestKey(const std::string& id, bool thumbnail);
    // Takes the consumers waiting under the delivery's key into it; false when nobody waits.
    bool takeWaiting(Delivery& delivery);
    // Calls the delivery's consumers one by one (`hand` to each), the lock released around each
    // call.
    template <typename Hand>
    void deliver(Delivery& delivery, const QString& id, Hand hand);

    struct CachedThumbnail
    {
        QImage image;
        std::list<std::string>::iterator use; // its place in `recent`
    };
    // Inserts or replaces a thumbnail as the most recently used; evicts the least recently used
    // ones beyond the budget. Called with the mutex held.
    void cacheThumbnail(const std::string& id, const QImage& image);
    // Forgets that the consumer waits under that key. Called with the mutex held.
    void unindex(IAsyncImageConsumer* consumer, const std::string& key);

    XalSession* session;
    std::map<std::string, CachedThumbnail> cache;                     // data id -> thumbnail
    std::list<std::string> recent;                                   // cached ids, most recent first
    qint64 cacheBytes = 0;
    std::map<std::string, std::list<IAsyncImageConsumer*>> pending;   // key -> waiting consumers
    std::map<IAsyncImageConsumer*, std::set<std::string>> waitingFor; // consumer -> its keys in pending
    std::list<Delivery*> deliveries;                                  // deliveries in progress
    qint64 arrivedSinceTrim = 0; // provider's thread only
    QTimer* trimTimer = nullptr;
    std::mutex mutex;                                                 // guards all of the above
};
