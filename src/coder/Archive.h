// Archive.h - the coder's end of the compressed file: a buffer between the
// coder, which writes or reads one byte at a time, and the place that stores
// or supplies the bytes (a file, memory, a caller's functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zundle2 {

// Where the compressed bytes go.
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;
    // Takes all `size` bytes; false on failure.
    virtual bool write(const uint8_t* bytes, size_t size) = 0;
};

// Where the compressed bytes come from.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // Reads up to `size` bytes; fewer only at the end or after an error.
    virtual size_t read(uint8_t* bytes, size_t size) = 0;
    // Reads 1 to `size` bytes, whatever the source gives at once; 0 only at
    // the end or after an error. The coder's buffer fills through this call,
    // so that a source that must hand over no byte the coder does not take
    // can give it one byte at a time.
    virtual size_t readAtOnce(uint8_t* bytes, size_t size) { return read(bytes, size); }
};

class Archive {
public:
    static constexpr size_t kSize = size_t(1) << 16;

    explicit Archive(ArchiveSink& sink);
    explicit Archive(ArchiveSource& source);

    // False when the buffer could not be obtained.
    bool usable() const { return buffer != nullptr; }

    void put(uint8_t byte) {
        if (end == kSize) drain();
        buffer[end++] = byte;
    }
    // The next byte, or -1 at the end of the data (or after a read error):
    // the value that the decoder shifts in past the end.
    int get() {
        if (pos == end && !refill()) return -1;
        return buffer[pos++];
    }
    // Reading: true once get() has given -1. A sound compressed file never
    // lets the decoder get that far (its trailer follows the coder's bytes),
    // so the byte loop takes it as proof of a cut or foreign file.
    bool ended() const { return atEnd; }

    // Reading: the bytes taken from the source that get() has not yet given,
    // for a caller that reads on where the coder's data ended.
    const uint8_t* unreadBytes() const { return buffer.get() + pos; }
    size_t unreadSize() const { return end - pos; }

    // Writing: hands the buffered bytes to the sink. False once a write failed.
    bool flush() { return drain(); }

private:
    bool drain();
    bool refill();

    std::unique_ptr<uint8_t[]> buffer;
    size_t pos = 0;
    size_t end = 0;
    ArchiveSink* sink = nullptr;
    ArchiveSource* source = nullptr;
    bool failed = false;
    bool atEnd = false;
};

}  // namespace zundle2
