#ifndef ORVEX_OXPMEMORY_H
#define ORVEX_OXPMEMORY_H

// Giving memory back to the system. Image data comes and goes in blocks of megabytes on many
// threads; the C library keeps freed blocks in per-thread arenas for reuse, so that without help a
// long run holds far more memory than it uses. Both calls do nothing where the C library offers no
// such control.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Orvex {
namespace Kernel {

/// Returns the free memory of every allocator arena to the system. It costs a few milliseconds and
/// the pages given back are faulted in again when reused: call it where work has come to rest (a
/// run ended, the cache was emptied), not after every job.
inline void releaseFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

/// Caps the number of allocator arenas for threads that have not allocated yet, so that memory
/// freed by one thread (a job thread ends, a result leaves the cache) is reused by the next
/// instead of lying idle in an arena of its own. The job engine allows one arena per job thread.
inline void limitAllocatorArenas(int arenas)
{
#if defined(__GLIBC__)
    if (arenas > 0)
        mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

} // namespace Kernel
} // namespace Orvex

#endif
