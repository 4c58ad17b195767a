// The image producers' base (see genericimageproviderthread.h).

#include "genericimageproviderthread.h"

GenericImageProviderThread::GenericImageProviderThread(Orvex::XalRuntime* runtime) : DefaultSessionThread(runtime) {}
