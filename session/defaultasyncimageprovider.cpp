// The thumbnail-caching image provider (see defaultasyncimageprovider.h).

#include "defaultasyncimageprovider.h"

#include <algorithm>

#include <QDebug>

#include "xalstrings.h"

DefaultAsyncImageProvider::DefaultAsyncImageProvider(XalSession* session) : QObject(nullptr), session(session) {}

DefaultAsyncImageProvider::~DefaultAsyncImageProvider() = default;

XalSession* DefaultAsyncImageProvider::getSession()
{
    return session;
}

std::string DefaultAsyncImageProvider::requestKey(const std::string& id, bool thumbnail)
{
    return thumbnail ? id : id + "+";
}

bool DefaultAsyncImageProvider::provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail)
{
    if (consumer == nullptr)
        return false;
    const std::string key = toKernel(id);
    QImage cached;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto hit = thumbnail ? cache.find(key) : cache.end();
        if (hit == cache.end()) {
            pending[requestKey(key, thumbnail)].push_back(consumer);
            return true;
        }
        cached = hit->second;
    }
    consumer->consumeImage(id, cached);
    return false;
}

void DefaultAsyncImageProvider::cancelRequest(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex);
    pending.erase(id);
    for (Delivery* delivery : deliveries)
        if (delivery->key == id)
            delivery->consumers.clear();
}

void DefaultAsyncImageProvider::cancelConsumer(IAsyncImageConsumer* consumer)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pending.begin(); it != pending.end();) {
        it->second.remove(consumer);
        it = it->second.empty() ? pending.erase(it) : std::next(it);
    }
    for (Delivery* delivery : deliveries)
        delivery->consumers.remove(consumer);
}

void DefaultAsyncImageProvider::handleImageComputed(QString imageId, QImage image, bool thumbnail)
{
    const std::string id = toKernel(imageId);
    Delivery delivery;
    delivery.key = requestKey(id, thumbnail);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (thumbnail)
            cache[id] = image;
        auto waiting = pending.find(delivery.key);
        if (waiting == pending.end())
            return; // nobody waits: dropped (a thumbnail stays cached)
        delivery.consumers.swap(waiting->second);
        pending.erase(waiting);
        deliveries.push_back(&delivery);
    }
    deliver(delivery, imageId, image);
}

void DefaultAsyncImageProvider::deliver(Delivery& delivery, const QString& id, const QImage& image)
{
    for (;;) {
        IAsyncImageConsumer* consumer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (delivery.consumers.empty()) {
                deliveries.remove(&delivery);
                return;
            }
            consumer = delivery.consumers.front();
            delivery.consumers.pop_front();
        }
        // No exception leaves the delivery: the other consumers are still served.
        try {
            consumer->consumeImage(id, image);
        } catch (...) {
            qDebug("An image consumer failed on [%s]", qUtf8Printable(id));
        }
    }
}
