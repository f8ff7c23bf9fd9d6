// ThreadCount.h - how many threads one compression or decompression uses.
#pragma once

#include <cstdint>

namespace zundle2 {

// The threads that Options::threads = 0 stands for, where there are
// processors for them: the coder and three helpers. Cold, 111 MiB of tables
// took 430 ms to fault in on one thread, 124 ms on four and 79 ms on eight;
// beyond four the gain is small, and every run of a batch would take them.
constexpr uint32_t kAutomaticThreads = 4;

// The processors this process may run on (its affinity mask), at least 1.
uint32_t usableProcessors();

// The threads a run uses for Options::threads = requested: 0 stands for
// kAutomaticThreads; never more than usableProcessors(), never fewer than 1.
uint32_t threadsFor(uint32_t requested);

}  // namespace zundle2
