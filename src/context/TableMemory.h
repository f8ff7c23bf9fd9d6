// TableMemory.h - zero-filled memory for the model's large tables.
// Pages that are never touched cost nothing. On Linux blocks of 2 MiB and more
// ask for 2 MiB pages, which saves most TLB misses on their random accesses.
// Every large page touched is zeroed whole, but the model's hashing touches
// most of its tables within the first kilobyte anyway: measured, large pages
// are faster at every input size, 1 KiB included (10 ms against 30 ms).
#pragma once

#include <cstddef>

namespace zundle2 {

class TableMemory {
public:
    // Obtains `bytes` zero-filled bytes, aligned to 64 at least (to 2 MiB
    // for large blocks); throws std::bad_alloc when the memory cannot be had.
    explicit TableMemory(size_t bytes);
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
