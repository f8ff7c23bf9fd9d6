// TableMemory.cpp - anonymous mappings on Linux, calloc elsewhere.
#include "context/TableMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zundle2 {
namespace {
constexpr size_t kLargePage = size_t(2) << 20;
}

#if defined(__linux__)

TableMemory::TableMemory(size_t n, PageSize pages) : bytes(n) {
    if (n == 0) {
        base = mapping = nullptr;
        mappingBytes = 0;
        return;
    }
    // Large blocks start on a 2 MiB boundary so that they can use large pages;
    // the mapping is made larger for that, and what lies outside the block is
    // given back at once.
    const bool large = pages == PageSize::large && n >= kLargePage;
    const size_t align = large ? kLargePage : 4096;
    // Whole pages: the mapping covers them anyway, and the tail trim below
    // must not come out negative for a block that ends inside a page.
    const size_t length = (n + 4095) & ~size_t(4095);
    const size_t reserved = length + align - 4096;
    char* start = static_cast<char*>(
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (start == MAP_FAILED) throw std::bad_alloc();
    char* first = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + align - 1) &
                                          ~uintptr_t(align - 1));
    if (first != start) munmap(start, size_t(first - start));
    if (start + reserved != first + length) munmap(first + length, size_t(start + reserved - (first + length)));
    base = first;
    mapping = first;
    mappingBytes = length;
#if defined(MADV_HUGEPAGE)
    // Only advice: where large pages are not to be had, small ones serve.
    if (large) madvise(base, n & ~(kLargePage - 1), MADV_HUGEPAGE);
#endif
#if defined(MADV_NOHUGEPAGE)
    // A system that gives large pages unasked would give them here too.
    if (pages == PageSize::small && n >= kLargePage) madvise(base, length, MADV_NOHUGEPAGE);
#endif
}

TableMemory::~TableMemory() {
    if (mapping) munmap(mapping, mappingBytes);
}

#else

TableMemory::TableMemory(size_t n, PageSize) : bytes(n), mappingBytes(n + 64) {
    if (n == 0) {
        base = mapping = nullptr;
        return;
    }
    mapping = std::calloc(mappingBytes, 1);
    if (!mapping) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
    base = reinterpret_cast<void*>((start + 63) & ~uintptr_t(63));
}

TableMemory::~TableMemory() { std::free(mapping); }

#endif

}  // namespace zundle2
