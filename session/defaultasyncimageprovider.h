#pragma once
// An image provider with an in-memory thumbnail cache: a cached thumbnail is handed over at once;
// otherwise the consumer waits until handleImageComputed delivers the image for its data id and
// request kind (thumbnail, or full size). Consumers are called without the provider's lock held,
// so a consumer may ask the provider again from inside consumeImage, and a consumer cancelled
// during a delivery (cancelConsumer, cancelRequest) is not called any more.
//
// Threads: the mutex guards the cache and the waiting consumers, so requests and deliveries may
// come from any thread; in the program all of them run in the GUI thread.

#include <list>
#include <map>
#include <mutex>
#include <string>

#include <QImage>
#include <QObject>
#include <QString>

#include "iasyncimageprovider.h"

class XalSession;

class DefaultAsyncImageProvider : public QObject, public IAsyncImageProvider
{
    Q_OBJECT

public:
    explicit DefaultAsyncImageProvider(XalSession* session);
    ~DefaultAsyncImageProvider() override;

    XalSession* getSession();

    bool provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail) override;
    void cancelRequest(const std::string& id) override;
    void cancelConsumer(IAsyncImageConsumer* consumer) override;

protected slots:
    // Hands a computed image to every consumer waiting for it; a thumbnail is cached, inserted or
    // replaced, even when nobody waits for it.
    virtual void handleImageComputed(QString imageId, QImage image, bool thumbnail);

private:
    // The consumers of one delivery in progress; cancelled consumers leave it.
    struct Delivery
    {
        std::string key;
        std::list<IAsyncImageConsumer*> consumers;
    };

    // The waiting list's key: the data id for a thumbnail, the data id and "+" for a full size.
    static std::string requestKey(const std::string& id, bool thumbnail);
    // Calls the delivery's consumers one by one, the lock released around each call.
    void deliver(Delivery& delivery, const QString& id, const QImage& image);

    XalSession* session;
    std::map<std::string, QImage> cache;                              // data id -> thumbnail
    std::map<std::string, std::list<IAsyncImageConsumer*>> pending;   // key -> waiting consumers
    std::list<Delivery*> deliveries;                                  // deliveries in progress
    std::mutex mutex;                                                 // guards the three above
};
