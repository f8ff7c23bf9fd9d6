// TableMemory.h - zero-filled memory for the model's large tables.
// Pages that are never touched cost nothing. On Linux the tables can be asked
// to live in 2 MiB pages, which saves most TLB misses on their random accesses
// but costs a 2 MiB zeroing for every page touched, so it pays only on large
// inputs.
#pragma once

#include <cstddef>

namespace zundle2 {

class TableMemory {
public:
    // Obtains `bytes` zero-filled bytes, aligned to 64 at least; throws
    // std::bad_alloc when the memory cannot be had.
    explicit TableMemory(size_t bytes);
    ~TableMemory();
    TableMemory(const TableMemory&) = delete;
    TableMemory& operator=(const TableMemory&) = delete;

    void* data() const { return base; }
    size_t size() const { return bytes; }

    // Asks for large pages for the parts of the block not touched yet.
    void adviseLargePages() const;

private:
    void* base;
    size_t bytes;
    void* mapping;
    size_t mappingBytes;
};

}  // namespace zundle2
