// ThreadCount.cpp - the processors a run may use.
#include "streams/ThreadCount.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace zundle2 {

uint32_t usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return uint32_t(n);
    }
#endif
    // A mask too large for cpu_set_t, or no such call: every processor.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? uint32_t(n) : 1;
}

uint32_t threadsFor(uint32_t requested) {
    const uint32_t want = requested == 0 ? kAutomaticThreads : requested;
    const uint32_t have = usableProcessors();
    return want < have ? want : have;
}

}  // namespace zundle2
