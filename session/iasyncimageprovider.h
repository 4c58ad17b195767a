#pragma once
// Serves thumbnails and full-size images of data items to consumers without blocking the GUI
// thread. A consumer must drop its requests (cancelConsumer) before it is destroyed.

#include <QString>
#include <string>

#include "iasyncimageconsumer.h"

class IAsyncImageProvider
{
public:
    virtual ~IAsyncImageProvider() = default;

    // Asks for the image of a data id on behalf of consumer. A cached thumbnail is handed over
    // before this returns (false); otherwise the consumer waits and true is returned.
    virtual bool provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail) = 0;

    // Every consumer waiting for the thumbnail of this data id stops waiting.
    virtual void cancelRequest(const std::string& id) = 0;

    // This consumer stops waiting for anything (thumbnails and full-size images of every id);
    // other consumers keep their requests. Consumers call it in their destructors.
    virtual void cancelConsumer(IAsyncImageConsumer* consumer) = 0;

    // A thumbnail kept for this data id is dropped: its picture changed (the next request makes
    // it anew).
    virtual void forgetThumbnail(const std::string& id) { (void)id; }
};
