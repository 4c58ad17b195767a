// The thumbnail-caching image provider (see defaultasyncimageprovider.h).

#include "defaultasyncimageprovider.h"

#include <algorithm>

#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "oxpmemory.h"

#include "xalstrings.h"

DefaultAsyncImageProvider::DefaultAsyncImageProvider(XalSession* session) : QObject(nullptr), session(session)
{
    // Each arrival past the threshold restarts this single-shot timer, so it fires only after
    // kTrimDelayMs with no arrival; the provider is its parent and destroys it.
    trimTimer = new QTimer(this);
    trimTimer->setSingleShot(true);
    trimTimer->setInterval(kTrimDelayMs);
    connect(trimTimer, &QTimer::timeout, this, [this] {
        // The count starts again from zero, and the memory is returned on a pool thread so that
        // the provider's thread is not blocked.
        arrivedSinceTrim = 0;
        QThreadPool::globalInstance()->start([] { Orvex::Kernel::releaseFreeMemory(); });
    });
}

void DefaultAsyncImageProvider::noteArrival(const QImage& image)
{
    // Only arrivals in the provider's own thread are counted, because arrivedSinceTrim and the
    // timer are not guarded by the mutex.
    if (QThread::currentThread() != thread())
        return;
    arrivedSinceTrim += image.sizeInBytes();
    // Once 16 MiB have arrived, every later image pushes the trim back by another kTrimDelayMs
    // until the burst stops.
    if (arrivedSinceTrim >= kTrimAfterBytes)
        trimTimer->start(); // (again: the burst goes on)
}

DefaultAsyncImageProvider::~DefaultAsyncImageProvider() = default;

XalSession* DefaultAsyncImageProvider::getSession()
{
    return session;
}

std::string DefaultAsyncImageProvider::requestKey(const std::string& id, bool thumbnail)
{
    // For example, id "a7" waits as "a7" for its thumbnail and as "a7+" for its full size.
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
        // Full-size images are never cached, so a full-size request always waits.
        auto hit = thumbnail ? cache.find(key) : cache.end();
        if (hit == cache.end()) {
            const std::string waitKey = requestKey(key, thumbnail);
            // A consumer that asks twice for the same key is listed twice and called twice, while
            // waitingFor holds that key only once.
            pending[waitKey].push_back(consumer);
            waitingFor[consumer].insert(waitKey);
            return true;
        }
        cached = hit->second.image;
        // A hit becomes the most recently used thumbnail, so eviction takes it last.
        recent.splice(recent.begin(), recent, hit->second.use);
    }
    // The consumer is called after the lock is released, so it may call the provider again; false
    // means it was served at once.
    consumer->consumeImage(id, cached);
    return false;
}

namespace {

// The data id and request kind of a waiting list's key (see requestKey).
std::pair<std::string, bool> splitKey(const std::string& key)
{
    // This reverses requestKey: "a7+" gives ("a7", false) and "a7" gives ("a7", true).
    if (!key.empty() && key.back() == '+')
        return {key.substr(0, key.size() - 1), false};
    return {key, true};
}

} // namespace

// The id is used as a waiting key as it stands, so a plain data id withdraws only thumbnail
// waiters; a consumer listed twice yields two withdrawn entries.
void DefaultAsyncImageProvider::cancelRequest(const std::string& id)
{
    std::vector<std::pair<std::string, bool>> withdrawn;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto waiting = pending.find(id);
        if (waiting != pending.end()) {
            for (IAsyncImageConsumer* consumer : waiting->second) {
                unindex(consumer, id);
                withdrawn.push_back(splitKey(id));
            }
            pending.erase(waiting);
        }
        // Deliveries already under way for this key lose their remaining consumers, so deliver
        // stops at its next step.
        for (Delivery* delivery : deliveries)
            if (delivery->key == id)
                delivery->consumers.clear();
    }
    // The subclass hook is called only after the lock is released.
    if (!withdrawn.empty())
        requestsWithdrawn(withdrawn);
}

void DefaultAsyncImageProvider::unindex(IAsyncImageConsumer* consumer, const std::string& key)
{
    auto keys = waitingFor.find(consumer);
    if (keys == waitingFor.end())
        return;
    keys->second.erase(key);
    // A consumer with no keys left is dropped, so waitingFor lists only consumers that still wait.
    if (keys->second.empty())
        waitingFor.erase(keys);
}

void DefaultAsyncImageProvider::cacheThumbnail(const std::string& id, const QImage& image)
{
    auto hit = cache.find(id);
    if (hit != cache.end()) {
        // A replaced thumbnail's old size is subtracted here and the new size is added below, so
        // cacheBytes stays the sum of all cached images.
        cacheBytes -= hit->second.image.sizeInBytes();
        hit->second.image = image;
        recent.splice(recent.begin(), recent, hit->second.use);
    } else {
        recent.push_front(id);
        cache.emplace(id, CachedThumbnail{image, recent.begin()});
    }
    cacheBytes += image.sizeInBytes();
    // The least recently used thumbnails go first; the newest one is always kept, even when it
    // alone exceeds the budget.
    while (cacheBytes > kCacheBudgetBytes && recent.size() > 1) {
        auto oldest = cache.find(recent.back());
        cacheBytes -= oldest->second.image.sizeInBytes();
        cache.erase(oldest);
        recent.pop_back();
    }
}

void DefaultAsyncImageProvider::forgetThumbnail(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto hit = cache.find(id);
    if (hit == cache.end())
        return;
    cacheBytes -= hit->second.image.sizeInBytes();
    // The stored iterator removes the id from recent without searching the list.
    recent.erase(hit->second.use);
    cache.erase(hit);
}

void DefaultAsyncImageProvider::cancelConsumer(IAsyncImageConsumer* consumer)
{
    std::vector<std::pair<std::string, bool>> withdrawn;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto keys = waitingFor.find(consumer);
        if (keys != waitingFor.end()) {
            for (const std::string& key : keys->second) {
                auto waiting = pending.find(key);
                if (waiting == pending.end())
                    continue;
                // list::remove drops every copy of the consumer, and each copy removed counts as
                // one withdrawn request.
                const auto before = waiting->second.size();
                waiting->second.remove(consumer);
                for (auto n = waiting->second.size(); n < before; ++n)
                    withdrawn.push_back(splitKey(key));
                // An emptied waiting list is erased, so a later delivery finds nobody and drops
                // the image.
                if (waiting->second.empty())
                    pending.erase(waiting);
            }
            waitingFor.erase(keys);
        }
        // The consumer is also removed from deliveries already under way, so it is not called
        // after it has cancelled, for example from its destructor.
        for (Delivery* delivery : deliveries)
            delivery->consumers.remove(consumer);
    }
    if (!withdrawn.empty())
        requestsWithdrawn(withdrawn);
}

bool DefaultAsyncImageProvider::takeWaiting(Delivery& delivery)
{
    auto waiting = pending.find(delivery.key);
    if (waiting == pending.end())
        return false;
    // These consumers leave pending; from now on a cancellation reaches them only through the
    // delivery.
    for (IAsyncImageConsumer* consumer : waiting->second)
        unindex(consumer, delivery.key);
    // The swap moves the list without copying it, and registering the delivery lets cancellations
    // reach it until deliver removes it.
    delivery.consumers.swap(waiting->second);
    pending.erase(waiting);
    deliveries.push_back(&delivery);
    return true;
}

void DefaultAsyncImageProvider::handleImageComputed(QString imageId, QImage image, bool thumbnail)
{
    const std::string id = toKernel(imageId);
    // The arrival counts towards the memory trim even when nobody waits for the image.
    noteArrival(image);
    Delivery delivery;
    delivery.key = requestKey(id, thumbnail);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The thumbnail is cached before the waiters are looked up, so it is kept even when nobody
        // asked for it.
        if (thumbnail)
            cacheThumbnail(id, image);
        if (!takeWaiting(delivery))
            return; // nobody waits: dropped (a thumbnail stays cached)
    }
    // The image is captured by reference; that is enough because deliver uses the lambda only
    // during this call.
    deliver(delivery, imageId, [&image](IAsyncImageConsumer* consumer, const QString& id) {
        consumer->consumeImage(id, image);
    });
}

void DefaultAsyncImageProvider::handleImageRefused(QString imageId, QString message, bool thumbnail)
{
    Delivery delivery;
    delivery.key = requestKey(toKernel(imageId), thumbnail);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!takeWaiting(delivery))
            return;
    }
    deliver(delivery, imageId, [&message](IAsyncImageConsumer* consumer, const QString& id) {
        consumer->consumeRefusal(id, message);
    });
}

template <typename Hand>
void DefaultAsyncImageProvider::deliver(Delivery& delivery, const QString& id, Hand hand)
{
    // Each consumer is taken under the lock and called without it, and the loop ends once the list
    // is empty, including when a cancellation emptied it.
    for (;;) {
        IAsyncImageConsumer* consumer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (delivery.consumers.empty()) {
                // The delivery leaves deliveries under the lock before this stack object goes
                // away, so no pointer to it is left behind.
                deliveries.remove(&delivery);
                return;
            }
            consumer = delivery.consumers.front();
            delivery.consumers.pop_front();
        }
        // No exception leaves the delivery: the other consumers are still served.
        try {
            hand(consumer, id);
        } catch (...) {
            // A failing consumer is only logged.
            qDebug("An image consumer failed on [%s]", qUtf8Printable(id));
        }
    }
}
