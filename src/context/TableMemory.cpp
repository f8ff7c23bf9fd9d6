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

TableMemory::TableMemory(size_t n) : bytes(n) {
    // Large blocks start on a 2 MiB boundary so that they can use large pages.
    const size_t align = n >= kLargePage ? kLargePage : 64;
    mappingBytes = n + (align > 4096 ? align : 0);
    mapping = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
    base = reinterpret_cast<void*>((start + align - 1) & ~uintptr_t(align - 1));
}

TableMemory::~TableMemory() { munmap(mapping, mappingBytes); }

void TableMemory::adviseLargePages() const {
#if defined(MADV_HUGEPAGE)
    if (bytes >= kLargePage) madvise(base, bytes & ~(kLargePage - 1), MADV_HUGEPAGE);
#endif
}

#else

TableMemory::TableMemory(size_t n) : bytes(n), mappingBytes(n + 64) {
    mapping = std::calloc(mappingBytes, 1);
    if (!mapping) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
    base = reinterpret_cast<void*>((start + 63) & ~uintptr_t(63));
}

TableMemory::~TableMemory() { std::free(mapping); }

void TableMemory::adviseLargePages() const {}

#endif

}  // namespace zundle2
