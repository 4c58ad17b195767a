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

/// Sets up the allocator for a pool of `jobThreads` job threads, for threads that have not
/// allocated yet:
/// - two arenas per job thread (a job's thread starts while the previous one still ends, writers
///   help at the end of a run), instead of eight per core: memory freed by one thread (a job
///   thread ends, a result leaves the cache) is reused by the next instead of lying idle in an
///   arena of its own;
/// - blocks of up to 32 MB (whole images) come from the arenas and are reused by the next job,
///   instead of being mapped for each image and faulted in page by page;
/// - free memory above 64 MB at the top of an arena goes back at once, the rest when work comes to
///   rest (releaseFreeMemory).
inline void configureAllocatorForJobs(int jobThreads)
{
#if defined(__GLIBC__)
    if (jobThreads > 0)
        mallopt(M_ARENA_MAX, 2 * jobThreads);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#else
    (void)jobThreads;
#endif
}

} // namespace Kernel
} // namespace Orvex

#endif
