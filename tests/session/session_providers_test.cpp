// The asynchronous image providers: the thumbnail cache, delivery by request kind, the two kinds
// of cancel, consumers that call back into the provider, and the deferred provider over a worker
// thread (here a stand-in that answers from a thread of its own).

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QTest>

#include "imageproviders.h"
#include "genericimageproviderthread.h"

#include <cmath>

namespace {

class TestProvider : public DefaultAsyncImageProvider
{
public:
    TestProvider() : DefaultAsyncImageProvider(nullptr) {}
    using DefaultAsyncImageProvider::handleImageComputed;
    using DefaultAsyncImageProvider::handleImageRefused;
};

QImage imageOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    return image;
}

// Records what it receives; may run an action inside consumeImage. It keeps the reasons it is told
// (refused) or, with plain false, gets a null image as consumers do by default.
class Consumer : public IAsyncImageConsumer
{
public:
    struct Got
    {
        QString id;
        QSize size;
    };
    std::vector<Got> got;
    std::function<void(const QString&)> onConsume;
    QStringList refusals;

    void consumeImage(const QString& id, QImage image) override
    {
        got.push_back({id, image.size()});
        if (onConsume)
            onConsume(id);
    }
    bool keepsReasons = true;
    void consumeRefusal(const QString& id, const QString& message) override
    {
        if (keepsReasons)
            refusals << id + ": " + message;
        else
            IAsyncImageConsumer::consumeRefusal(id, message);
    }
};

// Records the requests it is given and answers them, when asked, from a thread of its own.
class StandInImageThread : public GenericImageProviderThread
{
public:
    StandInImageThread() : GenericImageProviderThread(nullptr) {}
    std::vector<std::pair<QString, bool>> requests;

    void computeImage(const QString& id, bool thumbnail) override { requests.push_back({id, thumbnail}); }
    void cancelImage(const QString& id, bool thumbnail) override { withdrawn.push_back({id, thumbnail}); }
    std::vector<std::pair<QString, bool>> withdrawn;

    void answerFromAnotherThread(const QString& id, QImage image, bool thumbnail)
    {
        std::thread worker([this, id, image, thumbnail] { emit imageComputed(id, image, thumbnail); });
        worker.join();
    }
};

} // namespace

class SessionProvidersTest : public QObject
{
    Q_OBJECT

private slots:
    // An uncached thumbnail waits; its arrival serves every waiter in request order and is
    // cached; a cached thumbnail is handed over before provideImage returns.
    void thumbnailWaitAndCache()
    {
        TestProvider provider;
        Consumer first;
        Consumer second;
        QVERIFY(provider.provideImage(QStringLiteral("a"), &first, true));
        QVERIFY(provider.provideImage(QStringLiteral("a"), &second, true));
        QVERIFY(first.got.empty());

        std::vector<Consumer*> order;
        first.onConsume = [&](const QString&) { order.push_back(&first); };
        second.onConsume = [&](const QString&) { order.push_back(&second); };
        provider.handleImageComputed(QStringLiteral("a"), imageOf(100, 75), true);
        QCOMPARE(order, (std::vector<Consumer*>{&first, &second}));
        QCOMPARE(first.got.at(0).size, QSize(100, 75));

        Consumer late;
        QVERIFY(!provider.provideImage(QStringLiteral("a"), &late, true));
        QCOMPARE(late.got.size(), size_t(1));
        QCOMPARE(late.got[0].id, QStringLiteral("a"));

        // A second arrival finds nobody waiting and only refreshes the cache.
        provider.handleImageComputed(QStringLiteral("a"), imageOf(75, 100), true);
        QCOMPARE(first.got.size(), size_t(1));
        Consumer later;
        QVERIFY(!provider.provideImage(QStringLiteral("a"), &later, true));
        QCOMPARE(later.got.at(0).size, QSize(75, 100));
    }

    // Images go to the waiters of their request kind, whatever their size; only thumbnails are
    // cached, and full-size images are never served from the cache.
    void deliveryByRequestKind_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(100, 75);
        QTest::newRow("150 x 150") << QSize(150, 150);
        QTest::newRow("null") << QSize();
    }
    void deliveryByRequestKind()
    {
        QFETCH(QSize, size);
        const QImage image = size.isEmpty() ? QImage() : imageOf(size.width(), size.height());
        TestProvider provider;
        Consumer thumbnailWaiter;
        Consumer fullWaiter;
        QVERIFY(provider.provideImage(QStringLiteral("x"), &thumbnailWaiter, true));
        QVERIFY(provider.provideImage(QStringLiteral("x"), &fullWaiter, false));

        provider.handleImageComputed(QStringLiteral("x"), image, false);
        QCOMPARE(fullWaiter.got.size(), size_t(1));
        QCOMPARE(fullWaiter.got[0].size, image.size());
        QVERIFY(thumbnailWaiter.got.empty());
        Consumer probe;
        QVERIFY(provider.provideImage(QStringLiteral("x"), &probe, false)); // never from the cache
        QVERIFY(probe.got.empty());

        provider.handleImageComputed(QStringLiteral("x"), image, true);
        QCOMPARE(thumbnailWaiter.got.size(), size_t(1));
        QCOMPARE(thumbnailWaiter.got[0].size, image.size());
        QVERIFY(probe.got.empty()); // still waiting for its full-size image
        Consumer cached;
        QVERIFY(!provider.provideImage(QStringLiteral("x"), &cached, true)); // even a null one
        QCOMPARE(cached.got.size(), size_t(1));
    }

    // cancelRequest drops every thumbnail waiter of the id; full-size waiters stay.
    // cancelConsumer drops one consumer everywhere; the others stay.
    // A request without an image is answered with the reason, to every consumer waiting for that
    // kind; nothing is cached, so the next request asks again.
    void refusalsReachEveryWaitingConsumer()
    {
        TestProvider provider;
        Consumer thumbnailWaiter;
        Consumer fullWaiter;
        Consumer plain;
        plain.keepsReasons = false;
        QVERIFY(provider.provideImage(QStringLiteral("x"), &thumbnailWaiter, true));
        QVERIFY(provider.provideImage(QStringLiteral("x"), &fullWaiter, false));
        QVERIFY(provider.provideImage(QStringLiteral("x"), &plain, false));
        provider.handleImageRefused(QStringLiteral("x"), QStringLiteral("cut short"), false);
        QCOMPARE(fullWaiter.refusals, QStringList{"x: cut short"});
        QCOMPARE(plain.got.size(), size_t(1));
        QVERIFY(plain.got[0].size.isEmpty());
        QVERIFY(thumbnailWaiter.refusals.isEmpty());
        provider.handleImageRefused(QStringLiteral("x"), QStringLiteral("cut short"), true);
        QCOMPARE(thumbnailWaiter.refusals, QStringList{"x: cut short"});
        QVERIFY(thumbnailWaiter.got.empty());
        provider.handleImageRefused(QStringLiteral("x"), QStringLiteral("again"), true); // nobody waits
        QCOMPARE(thumbnailWaiter.refusals.size(), 1);
        Consumer later;
        QVERIFY(provider.provideImage(QStringLiteral("x"), &later, true)); // not cached: asked again
    }

    void cancelling()
    {
        TestProvider provider;
        Consumer a;
        Consumer b;
        Consumer full;
        provider.provideImage(QStringLiteral("id"), &a, true);
        provider.provideImage(QStringLiteral("id"), &b, true);
        provider.provideImage(QStringLiteral("id"), &full, false);
        provider.cancelRequest("id");
        provider.handleImageComputed(QStringLiteral("id"), imageOf(10, 10), true);
        provider.handleImageComputed(QStringLiteral("id"), imageOf(200, 200), false);
        QVERIFY(a.got.empty());
        QVERIFY(b.got.empty());
        QCOMPARE(full.got.size(), size_t(1));

        Consumer leaving;
        Consumer staying;
        provider.provideImage(QStringLiteral("p"), &leaving, true);
        provider.provideImage(QStringLiteral("q"), &leaving, false);
        provider.provideImage(QStringLiteral("p"), &staying, true);
        provider.cancelConsumer(&leaving);
        provider.handleImageComputed(QStringLiteral("p"), imageOf(10, 10), true);
        provider.handleImageComputed(QStringLiteral("q"), imageOf(300, 300), false);
        QVERIFY(leaving.got.empty());
        QCOMPARE(staying.got.size(), size_t(1));
    }

    // A consumer that asked, was served and asks again waits again (the index of who waits for
    // what follows every delivery and cancel), and the cache keeps the most recently used
    // thumbnails within its budget.
    void cacheBudgetAndIndexAfterDelivery()
    {
        TestProvider provider;
        Consumer c;
        provider.provideImage(QStringLiteral("a"), &c, false);
        provider.handleImageComputed(QStringLiteral("a"), imageOf(10, 10), false);
        QVERIFY(provider.provideImage(QStringLiteral("a"), &c, false));
        provider.cancelConsumer(&c);
        provider.handleImageComputed(QStringLiteral("a"), imageOf(10, 10), false);
        QCOMPARE(c.got.size(), size_t(1));

        // Thumbnails of a quarter of the budget each: the fifth pushes out the least recent.
        const int side = static_cast<int>(std::sqrt(DefaultAsyncImageProvider::kCacheBudgetBytes / 4 / 4));
        for (const char* id : {"t1", "t2", "t3", "t4"})
            provider.handleImageComputed(QString(id), imageOf(side, side), true);
        QVERIFY(!provider.provideImage(QStringLiteral("t1"), &c, true)); // t1 is now the most recent
        provider.handleImageComputed(QStringLiteral("t5"), imageOf(side, side), true);
        QVERIFY(!provider.provideImage(QStringLiteral("t1"), &c, true));
        QVERIFY(provider.provideImage(QStringLiteral("t2"), &c, true)); // evicted: asked anew
        provider.cancelConsumer(&c);
    }

    // A consumer may ask the provider again from inside consumeImage (no lock is held), and a
    // consumer cancelled during a delivery (a tile destroyed by another's delivery) is not called.
    void consumersMayCallBack()
    {
        TestProvider provider;
        provider.handleImageComputed(QStringLiteral("cached"), imageOf(100, 50), true);

        Consumer victim;
        Consumer caller;
        caller.onConsume = [&](const QString& id) {
            if (id != QStringLiteral("fresh"))
                return;
            QVERIFY(!provider.provideImage(QStringLiteral("cached"), &caller, true)); // nested delivery
            QVERIFY(provider.provideImage(QStringLiteral("other"), &caller, true));
            provider.cancelConsumer(&victim);
        };
        provider.provideImage(QStringLiteral("fresh"), &caller, true);
        provider.provideImage(QStringLiteral("fresh"), &victim, true);
        provider.handleImageComputed(QStringLiteral("fresh"), imageOf(100, 100), true);
        QCOMPARE(caller.got.size(), size_t(2));
        QCOMPARE(caller.got[1].id, QStringLiteral("cached"));
        QVERIFY(victim.got.empty());
        provider.handleImageComputed(QStringLiteral("other"), imageOf(100, 100), true);
        QCOMPARE(caller.got.size(), size_t(3));
    }

    // The deferred provider asks its thread for what the cache cannot answer, and receives the
    // thread's images in its own thread.
    void deferredProvider()
    {
        StandInImageThread thread;
        SimpleDeferredImageProvider provider(nullptr, &thread);
        Consumer tile;
        Consumer page;
        QVERIFY(provider.provideImage(QStringLiteral("d1"), &tile, true));
        QVERIFY(provider.provideImage(QStringLiteral("d1"), &page, false));
        QCOMPARE(thread.requests.size(), size_t(2));
        QCOMPARE(thread.requests[0], std::make_pair(QStringLiteral("d1"), true));
        QCOMPARE(thread.requests[1], std::make_pair(QStringLiteral("d1"), false));

        thread.answerFromAnotherThread(QStringLiteral("d1"), imageOf(100, 80), true);
        thread.answerFromAnotherThread(QStringLiteral("d1"), imageOf(120, 96), false);
        QVERIFY(tile.got.empty()); // queued: delivered by the event loop
        QTRY_COMPARE(page.got.size(), size_t(1));
        QCOMPARE(tile.got.size(), size_t(1));
        QCOMPARE(tile.got[0].size, QSize(100, 80));
        QCOMPARE(page.got[0].size, QSize(120, 96));

        Consumer another;
        QVERIFY(!provider.provideImage(QStringLiteral("d1"), &another, true));
        QCOMPARE(thread.requests.size(), size_t(2)); // a cached thumbnail is not computed again
        QCOMPARE(another.got.size(), size_t(1));
        QVERIFY(thread.withdrawn.empty()); // nothing was cancelled while waiting
    }

    // What waiting consumers give up is taken back from the thread, once per consumer and kind;
    // consumers that no longer wait withdraw nothing.
    void cancelledRequestsAreWithdrawnFromTheThread()
    {
        StandInImageThread thread;
        SimpleDeferredImageProvider provider(nullptr, &thread);
        Consumer a, b, c;
        QVERIFY(provider.provideImage(QStringLiteral("x"), &a, true));
        QVERIFY(provider.provideImage(QStringLiteral("x"), &b, true));
        QVERIFY(provider.provideImage(QStringLiteral("x"), &b, false));
        QVERIFY(provider.provideImage(QStringLiteral("y"), &c, true));
        provider.cancelConsumer(&b);
        using Request = std::pair<QString, bool>;
        auto sorted = [](std::vector<Request> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        QCOMPARE(sorted(thread.withdrawn),
                 (std::vector<Request>{{QStringLiteral("x"), false}, {QStringLiteral("x"), true}}));
        provider.cancelRequest("x"); // a still waits for the thumbnail
        QCOMPARE(thread.withdrawn.size(), size_t(3));
        QCOMPARE(thread.withdrawn.back(), Request(QStringLiteral("x"), true));
        provider.cancelConsumer(&a); // waits for nothing any more
        QCOMPARE(thread.withdrawn.size(), size_t(3));
        thread.answerFromAnotherThread(QStringLiteral("y"), imageOf(10, 10), true);
        QTRY_COMPARE(c.got.size(), size_t(1));
        provider.cancelConsumer(&c); // served: nothing to withdraw
        QCOMPARE(thread.withdrawn.size(), size_t(3));
    }
};

QTEST_MAIN(SessionProvidersTest)
#include "session_providers_test.moc"
