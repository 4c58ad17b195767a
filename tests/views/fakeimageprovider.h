#pragma once
// An image provider for view tests: it records who waits for what and delivers when the test says
// so; ids marked cached are served at once, inside provideImage, like the real provider's cache.

#include "iasyncimageprovider.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <list>
#include <set>
#include <string>
#include <utility>

class FakeImageProvider : public IAsyncImageProvider
{
public:
    struct Request
    {
        QString id;
        IAsyncImageConsumer* consumer;
        bool thumbnail;
    };

    bool provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail) override
    {
        ++asked;
        if (thumbnail && cached.count(id)) {
            consumer->consumeImage(id, image(id));
            return false;
        }
        waiting.push_back({id, consumer, thumbnail});
        return true;
    }
    void cancelRequest(const std::string& id) override
    {
        waiting.remove_if([&](const Request& r) { return r.thumbnail && r.id.toStdString() == id; });
    }
    void cancelConsumer(IAsyncImageConsumer* consumer) override
    {
        ++cancelled;
        waiting.remove_if([&](const Request& r) { return r.consumer == consumer; });
    }

    // Hands the thumbnail of id to everyone waiting for it.
    int deliver(const QString& id, const QImage& delivered = QImage())
    {
        const QImage picture = delivered.isNull() ? image(id) : delivered;
        std::list<Request> now;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->id == id) {
                now.push_back(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        for (const Request& r : now)
            r.consumer->consumeImage(id, picture);
        return static_cast<int>(now.size());
    }
    bool isWaiting(IAsyncImageConsumer* consumer) const
    {
        return std::any_of(waiting.begin(), waiting.end(), [&](const Request& r) { return r.consumer == consumer; });
    }

    // A 100 x 75 thumbnail in a colour of its own per id.
    static QImage image(const QString& id, QSize size = QSize(100, 75))
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(static_cast<int>(qHash(id) % 360), 160, 200));
        return picture;
    }

    std::list<Request> waiting;
    std::set<QString> cached;
    int asked = 0;
    int cancelled = 0;
};
