// The image provider over a worker thread (see simpledeferredimageprovider.h).

#include "simpledeferredimageprovider.h"

#include "genericimageproviderthread.h"

SimpleDeferredImageProvider::SimpleDeferredImageProvider(XalSession* session, GenericImageProviderThread* thread)
    : DefaultAsyncImageProvider(session), thread(thread)
{
    if (thread != nullptr)
        connect(thread, &GenericImageProviderThread::imageComputed, this,
                &SimpleDeferredImageProvider::handleImageComputed, Qt::QueuedConnection);
}

bool SimpleDeferredImageProvider::provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail)
{
    const bool compute = DefaultAsyncImageProvider::provideImage(id, consumer, thumbnail);
    if (compute && thread != nullptr)
        thread->computeImage(id, thumbnail);
    return compute;
}
