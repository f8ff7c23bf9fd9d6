// ThreadCount.h - how many threads one compression or decompression uses.
#pragma once

#include <cstdint>

namespace zundle2 {

// The threads that Options::threads = 0 stands for, where there are
// processors for them. Four helpers-and-coder fault a long run's tables in
// about a quarter of the time one thread takes; more gain little, and several
// runs at once (a batch) each take that many.
constexpr uint32_t kAutomaticThreads = 4;

// The processors this process may run on (its affinity mask), at least 1.
uint32_t usableProcessors();

// The threads a run uses for Options::threads = requested: 0 stands for
// kAutomaticThreads; never more than usableProcessors(), never fewer than 1.
uint32_t threadsFor(uint32_t requested);

}  // namespace zundle2
