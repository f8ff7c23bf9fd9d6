// TableMemory.h - zero-filled memory for the model's large tables.
// Pages that are never touched cost nothing. On Linux blocks of 2 MiB and more
// ask for 2 MiB pages, which saves most TLB misses on their random accesses.
// Every large page touched is zeroed whole, but the model's hashing touches
// most of its tables within the first kilobyte anyway: measured, large pages
// are faster at every input size, 1 KiB included (10 ms against 30 ms).
// A short run keeps compact tables instead (see HashTable) and touches only a
// few pages of its other blocks, so it asks for small pages throughout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zundle2 {

enum class PageSize { large, small };

// The number of bytes a model is built for, when it is built for a run of
// known length that short that compact tables pay (see HashTable); otherwise
// kAnyLength, for dense tables.
constexpr uint32_t kAnyLength = 0xFFFFFFFFu;

class TableMemory {
public:
    // Obtains `bytes` zero-filled bytes, aligned to 64 at least (to 2 MiB
    // for large blocks); throws std::bad_alloc when the memory cannot be had.
    // PageSize::small asks for small pages even where the system would choose
    // large ones by itself. 0 bytes: no memory, data() is null.
    explicit TableMemory(size_t bytes, PageSize pages = PageSize::large);
    ~TableMemory();
    TableMemory(const TableMemory&) = delete;
    TableMemory& operator=(const TableMemory&) = delete;

    void* data() const { return base; }
    size_t size() const { return bytes; }

private:
    void* base;
    size_t bytes;
    void* mapping;
    size_t mappingBytes;
};

}  // namespace zundle2
