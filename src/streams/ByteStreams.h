// ByteStreams.h - the two ends of a compression or decompression: where the
// bytes come from and where they go (a stdio stream, a memory buffer or the
// caller's functions), behind one small interface that keeps the first error
// and counts the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <zundle2/zundle2.h>

#include "coder/Archive.h"

namespace zundle2 {

class ByteSource : public ArchiveSource {
public:
    // Reads `size` bytes into buf; fewer only at the end or after an error.
    size_t read(uint8_t* buf, size_t size) override;
    // One read of the underlying source: 1 to `size` bytes, 0 at the end or
    // after an error.
    size_t readAtOnce(uint8_t* buf, size_t size) override;
    bool failed() const { return failed_; }
    int systemError() const { return error_; }
    uint64_t count() const { return count_; }

protected:
    // Reads 1 to `size` bytes and returns how many, 0 at the end, or -1 on an
    // error (with errno set where the system gave one).
    virtual std::ptrdiff_t readSome(uint8_t* buf, size_t size) = 0;

private:
    bool failed_ = false;
    int error_ = 0;
    uint64_t count_ = 0;
};

class ByteSink : public ArchiveSink {
public:
    // Takes all `size` bytes; false once any write has failed.
    bool write(const uint8_t* buf, size_t size) override;
    // Pushes buffered bytes on to their destination.
    bool finish();
    bool failed() const { return failed_; }
    int systemError() const { return error_; }
    uint64_t count() const { return count_; }
    // Counts `size` bytes that went to the same destination another way
    // (written at their offsets), and takes the error of such a write.
    void countBeside(uint64_t size) { count_ += size; }
    void failBeside(int error) {
        failed_ = true;
        error_ = error;
    }

protected:
    virtual bool writeAll(const uint8_t* buf, size_t size) = 0;
    virtual bool flushAll() { return true; }

private:
    bool fail();
    bool failed_ = false;
    int error_ = 0;
    uint64_t count_ = 0;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* f) : f(f) {}

private:
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override;
    std::FILE* f;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* f) : f(f) {}

private:
    bool writeAll(const uint8_t* buf, size_t size) override;
    bool flushAll() override;
    std::FILE* f;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& data) : data(data) {}

private:
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override;
    const std::vector<uint8_t>& data;
    size_t pos = 0;
};

class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::vector<uint8_t>& data) : data(data) { data.clear(); }

private:
    bool writeAll(const uint8_t* buf, size_t size) override;
    std::vector<uint8_t>& data;
};

class CallbackSource final : public ByteSource {
public:
    explicit CallbackSource(const ReadFn& fn) : fn(fn) {}

private:
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override;
    const ReadFn& fn;
};

class CallbackSink final : public ByteSink {
public:
    explicit CallbackSink(const WriteFn& fn) : fn(fn) {}

private:
    bool writeAll(const uint8_t* buf, size_t size) override;
    const WriteFn& fn;
};

// Another source read in order, into which bytes already read can be put
// back: a member's decoder reads ahead, and the next member starts where its
// data ended.
class PushbackSource final : public ByteSource {
public:
    explicit PushbackSource(ByteSource& inner) : inner(inner) {}
    // Puts `size` bytes back in front of what is left (at most kMaxBack in all
    // at once); the next reads give them first. False when they do not fit.
    bool unread(const uint8_t* bytes, size_t size);
    // Reads and drops up to k bytes; the bytes dropped.
    uint64_t skip(uint64_t k);
    // The bytes taken from this source and not put back.
    uint64_t consumed() const { return count() - putBack; }

    static constexpr size_t kMaxBack = size_t(1) << 17;

private:
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override;
    ByteSource& inner;
    std::vector<uint8_t> back;  // in reverse order: the next byte last
    uint64_t putBack = 0;
};

// At most `length` bytes of another source, then its end.
class LimitedSource final : public ByteSource {
public:
    LimitedSource(ByteSource& inner, uint64_t length) : inner(inner), left(length) {}
    uint64_t remaining() const { return left; }

private:
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override;
    ByteSource& inner;
    uint64_t left;
};

}  // namespace zundle2
