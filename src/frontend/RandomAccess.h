// RandomAccess.h - an input that several threads read at offsets of their
// own: the members of a regular file or of a buffer, compressed or decoded
// at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frontend/ByteStreams.h"

namespace zundle2 {

class RandomAccessInput {
public:
    virtual ~RandomAccessInput() = default;
    // Reads up to `size` bytes at `offset`; fewer only at the end; -1 on an
    // error, with errno. Safe to call from several threads at once.
    virtual std::ptrdiff_t readAt(uint64_t offset, uint8_t* buf, size_t size) = 0;
    // The bytes from offset 0 to the end, as they were when asked.
    virtual uint64_t size() = 0;
};

// A file open for reading, from its byte `base` on (offset 0 is `base`).
// Reads bypass the stream's buffer and leave its position alone.
class FileRandomAccess final : public RandomAccessInput {
public:
    FileRandomAccess(std::FILE* f, uint64_t base);
    std::ptrdiff_t readAt(uint64_t offset, uint8_t* buf, size_t size) override;
    uint64_t size() override;

private:
    std::FILE* f;
    uint64_t base;
};

class MemoryRandomAccess final : public RandomAccessInput {
public:
    MemoryRandomAccess(const uint8_t* data, size_t size) : data(data), length(size) {}
    std::ptrdiff_t readAt(uint64_t offset, uint8_t* buf, size_t size) override;
    uint64_t size() override { return length; }

private:
    const uint8_t* data;
    size_t length;
};

// `length` bytes of a random-access input from `offset` on, read in order.
class OffsetSource final : public ByteSource {
public:
    OffsetSource(RandomAccessInput& in, uint64_t offset, uint64_t length)
        : in(in), offset(offset), left(length) {}

private:
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override;
    RandomAccessInput& in;
    uint64_t offset;
    uint64_t left;
};

}  // namespace zundle2
