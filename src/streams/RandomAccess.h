// RandomAccess.h - an input that several threads read at offsets of their
// own: the members of a regular file or of a buffer, compressed or decoded
// at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "streams/ByteStreams.h"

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

// A file read at offsets by moving its own stream's position: for one
// thread at a time, but on every system. It takes no ownership of `f`.
class SeekingFileAccess final : public RandomAccessInput {
public:
    explicit SeekingFileAccess(std::FILE* f) : f(f) {}
    std::ptrdiff_t readAt(uint64_t offset, uint8_t* buf, size_t size) override;
    uint64_t size() override;

private:
    std::FILE* f;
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

// A regular file that decoded members are written into at their offsets,
// from several threads at once, beside the stream that writes the rest.
class FileRandomOutput {
public:
    explicit FileRandomOutput(std::FILE* f) : f(f) {}
    // Flushes the stream and gives where its next byte goes; false on failure.
    bool position(uint64_t* at);
    // Makes the stream go on at `at`.
    bool moveTo(uint64_t at);
    // Ends the file at `at` unless it was longer than that to begin with
    // (`before`): what a failed member's run leaves.
    void cutAt(uint64_t at, uint64_t before);
    uint64_t size();
    // Writes all `size` bytes at `at`; false (errno set) on failure.
    bool writeAt(uint64_t at, const uint8_t* buf, size_t size);

private:
    std::FILE* f;
};

// A sink that writes in order from an offset of a FileRandomOutput.
class OffsetSink final : public ByteSink {
public:
    OffsetSink(FileRandomOutput& out, uint64_t at) : out(out), at(at) {}

private:
    bool writeAll(const uint8_t* buf, size_t size) override {
        if (!out.writeAt(at, buf, size)) return false;
        at += size;
        return true;
    }
    FileRandomOutput& out;
    uint64_t at;
};

}  // namespace zundle2
