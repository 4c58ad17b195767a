#pragma once
// The abstract base of worker threads that produce images of data items on request for the image
// providers. Every result is delivered through imageComputed, or imageRefused when there is no
// image, emitted in the worker thread (the providers connect to them with a queued connection).

#include <QImage>
#include <QString>

#include "defaultsessionthread.h"

class GenericImageProviderThread : public DefaultSessionThread
{
    Q_OBJECT

public:
    explicit GenericImageProviderThread(Orvex::XalRuntime* runtime);

    // Queues a request for the thumbnail (thumbnail true) or the full-size image of a data id.
    virtual void computeImage(const QString& id, bool thumbnail) = 0;
    // Withdraws one request made by computeImage that nobody waits for any more; once every
    // request for that image is withdrawn, it leaves the queue. One being served goes on.
    virtual void cancelImage(const QString& id, bool thumbnail)
    {
        (void)id;
        (void)thumbnail;
    }

signals:
    // The image asked for by a request of the given kind is ready.
    void imageComputed(QString imageId, QImage image, bool thumbnail);
    // There is no image for a request of the given kind: the item's picture cannot be read (the
    // message says why, naming the file) or the item has none.
    void imageRefused(QString imageId, QString message, bool thumbnail);
};
