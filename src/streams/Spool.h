// Spool.h - bytes held for a while by a run of several members: the coded
// bytes of a member until its header can be written, the decoded bytes of a
// member until the ones before it are out, the piece of a pipe that a member
// is compressed from. The first bytes stay in memory (up to a size the owner
// picks), the rest go to a nameless temporary file, so that a member in
// flight never holds more than that much memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "coder/Archive.h"
#include "streams/ByteStreams.h"

namespace zundle2 {

class Spool final : public ArchiveSink {
public:
    // The bytes kept in memory before a temporary file is opened.
    static constexpr size_t kDefaultMemory = size_t(1) << 20;

    explicit Spool(size_t memory = kDefaultMemory) : memoryLimit(memory) {}
    ~Spool() override;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends; false (with error() set) when the temporary file fails.
    bool write(const uint8_t* bytes, size_t size) override;
    uint64_t size() const { return total; }
    // The errno of the failed temporary file, or 0.
    int error() const { return error_; }
    bool failed() const { return failed_; }

    // Reading back, from the start: a source that gives every byte once.
    // Writing must be over. Null (with error() set) when the file fails.
    std::unique_ptr<ByteSource> reader();

    // Hands every byte, in order, to `out`: ok, writeError (out failed) or
    // tempFileError (the spool's file failed).
    Status copyTo(ByteSink& out);

private:
    friend class SpoolReader;
    bool fail();

    size_t memoryLimit;
    std::unique_ptr<uint8_t[]> memory;
    size_t inMemory = 0;
    std::FILE* file = nullptr;
    uint64_t total = 0;
    int error_ = 0;
    bool failed_ = false;
};

}  // namespace zundle2

namespace zundle2 {

// A spool as the sink of a byte loop.
class SpoolSink final : public ByteSink {
public:
    explicit SpoolSink(Spool& spool) : spool(spool) {}

private:
    bool writeAll(const uint8_t* buf, size_t size) override { return spool.write(buf, size); }
    Spool& spool;
};

}  // namespace zundle2
