// The image provider over a worker thread (see simpledeferredimageprovider.h).

#include "simpledeferredimageprovider.h"

#include "genericimageproviderthread.h"
#include "xalstrings.h"

SimpleDeferredImageProvider::SimpleDeferredImageProvider(XalSession* session, GenericImageProviderThread* thread)
    : DefaultAsyncImageProvider(session), thread(thread)
{
    // Queued connections run the handlers in the provider's thread. Without a thread, only what
    // the base class answers from its cache is served.
    if (thread != nullptr) {
        connect(thread, &GenericImageProviderThread::imageComputed, this,
                &SimpleDeferredImageProvider::handleImageComputed, Qt::QueuedConnection);
        connect(thread, &GenericImageProviderThread::imageRefused, this,
                &SimpleDeferredImageProvider::handleImageRefused, Qt::QueuedConnection);
    }
}

bool SimpleDeferredImageProvider::provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail)
{
    // The base class records the consumer and returns whether the image still has to be made; only
    // then is it queued on the thread.
    const bool compute = DefaultAsyncImageProvider::provideImage(id, consumer, thumbnail);
    if (compute && thread != nullptr)
        thread->computeImage(id, thumbnail);
    return compute;
}

void SimpleDeferredImageProvider::requestsWithdrawn(const std::vector<std::pair<std::string, bool>>& withdrawn)
{
    if (thread == nullptr)
        return;
    // Each withdrawn request is a kernel id with its thumbnail flag; the id goes back to a QString
    // so the thread can find its queue entry.
    for (const auto& request : withdrawn)
        thread->cancelImage(fromKernel(request.first), request.second);
}
