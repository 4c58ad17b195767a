#pragma once
// The image provider over a worker thread: a request that the cache cannot answer is queued on the
// thread, whose images come back through a queued connection into the provider's thread (the GUI
// thread). Neither the session nor the thread is owned.

#include "defaultasyncimageprovider.h"

class GenericImageProviderThread;

class SimpleDeferredImageProvider : public DefaultAsyncImageProvider
{
public:
    SimpleDeferredImageProvider(XalSession* session, GenericImageProviderThread* thread);

    bool provideImage(const QString& id, IAsyncImageConsumer* consumer, bool thumbnail) override;

protected:
    // Takes the requests back from the thread, so that it does not make images nobody waits for.
    void requestsWithdrawn(const std::vector<std::pair<std::string, bool>>& withdrawn) override;

private:
    GenericImageProviderThread* thread;
};
