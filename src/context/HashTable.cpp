// HashTable.cpp - obtaining and releasing a table's memory.
#include "context/HashTable.h"

#include <cstdlib>
#include <new>

namespace zundle2 {

HashTable::HashTable(uint32_t bits) : slotBits(bits - 4) {
    // calloc leaves untouched pages unpaid; 64 spare bytes align the buckets.
    block = std::calloc((size_t(1) << bits) + 64, 1);
    if (!block) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    slots = reinterpret_cast<HashSlot*>((start + 64) & ~uintptr_t(63));
}

HashTable::~HashTable() { std::free(block); }

}  // namespace zundle2
