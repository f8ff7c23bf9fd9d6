// ByteStreams.cpp - the sources and sinks of the byte loops.
#include "streams/ByteStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>

namespace zundle2 {

// Moves bytes between the codec and files, memory or caller functions. The public calls of the
// base classes wrap the virtual readSome, writeAll and flushAll: they clear errno, make the call,
// then count the bytes or keep the error, after which further calls do no I/O. Sources may return
// short counts; read loops until the request is filled or a zero comes. Sources stacked on another
// source pull from it and pass its error up through errno.
size_t ByteSource::read(uint8_t* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const size_t k = readAtOnce(buf + done, size - done);
        if (k == 0) break;
        done += k;
    }
    return done;
}

size_t ByteSource::readAtOnce(uint8_t* buf, size_t size) {
    if (failed_ || size == 0) return 0;
    errno = 0;
    const std::ptrdiff_t k = readSome(buf, size);
    // A count above the request also fails, since a caller's function may return anything and read
    // would otherwise run past the buffer.
    if (k < 0 || size_t(k) > size) {
        failed_ = true;
        error_ = errno;
        return 0;
    }
    count_ += size_t(k);
    return size_t(k);
}

// Must directly follow the failed call, before anything else can change errno.
bool ByteSink::fail() {
    failed_ = true;
    error_ = errno;
    return false;
}

bool ByteSink::write(const uint8_t* buf, size_t size) {
    if (failed_) return false;
    errno = 0;
    if (!writeAll(buf, size)) return fail();
    count_ += size;
    return true;
}

bool ByteSink::finish() {
    if (failed_) return false;
    errno = 0;
    return flushAll() || fail();
}

std::ptrdiff_t FileSource::readSome(uint8_t* buf, size_t size) {
    const size_t k = std::fread(buf, 1, size, f);
    // A read error discards what came with it: the run fails anyway.
    if (std::ferror(f)) return -1;
    return std::ptrdiff_t(k);
}

bool FileSink::writeAll(const uint8_t* buf, size_t size) {
    return std::fwrite(buf, 1, size, f) == size && !std::ferror(f);
}

bool FileSink::flushAll() { return std::fflush(f) == 0 && !std::ferror(f); }

std::ptrdiff_t MemorySource::readSome(uint8_t* buf, size_t size) {
    const size_t k = std::min(size, data.size() - pos);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (k > 0) std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return std::ptrdiff_t(k);
}

bool MemorySink::writeAll(const uint8_t* buf, size_t size) {
    try {
        data.insert(data.end(), buf, buf + size);
    } catch (const std::exception&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

// The caller's functions must not throw through the codec; an exception
// counts as an error of that read or write.
std::ptrdiff_t CallbackSource::readSome(uint8_t* buf, size_t size) {
    try {
        return fn(buf, size);
    } catch (...) {
        return -1;
    }
}

bool CallbackSink::writeAll(const uint8_t* buf, size_t size) {
    try {
        return fn(buf, size);
    } catch (...) {
        return false;
    }
}

bool PushbackSource::unread(const uint8_t* bytes, size_t size) {
    // back never exceeds kMaxBack, so this subtraction cannot wrap, while adding the sizes could.
    if (size > kMaxBack - back.size()) return false;
    try {
        // Bytes 1, 2, 3 are stored as 3, 2, 1, so popping from the end gives 1 first, ahead of
        // bytes put back earlier.
        back.insert(back.end(), std::reverse_iterator<const uint8_t*>(bytes + size),
                    std::reverse_iterator<const uint8_t*>(bytes));
    } catch (const std::exception&) {
        return false;
    }
    // Bytes read again are counted again, so this total only grows: read 100, put back 30, read
    // them again, and consumed is 130 - 30 = 100.
    putBack += size;
    return true;
}

uint64_t PushbackSource::skip(uint64_t k) {
    uint8_t buf[4096];
    uint64_t done = 0;
    while (done < k) {
        const size_t want = size_t(std::min<uint64_t>(sizeof buf, k - done));
        const size_t got = read(buf, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

std::ptrdiff_t PushbackSource::readSome(uint8_t* buf, size_t size) {
    if (!back.empty()) {
        const size_t k = std::min(size, back.size());
        for (size_t i = 0; i < k; ++i) {
            buf[i] = back.back();
            back.pop_back();
        }
        return std::ptrdiff_t(k);
    }
    // One read of the inner source, not a loop until `size`: the coder's
    // buffer takes what comes at once (ArchiveSource::readAtOnce).
    const size_t k = inner.readAtOnce(buf, size);
    if (inner.failed()) {
        errno = inner.systemError();
        return -1;
    }
    return std::ptrdiff_t(k);
}

std::ptrdiff_t LimitedSource::readSome(uint8_t* buf, size_t size) {
    // Compared in 64 bits, so a large remainder is not cut down to size_t first.
    const size_t want = size_t(std::min<uint64_t>(size, left));
    if (want == 0) return 0;
    const size_t k = inner.readAtOnce(buf, want);
    if (inner.failed()) {
        errno = inner.systemError();
        return -1;
    }
    // Charges what arrived, not what was asked: with 10 left and 6 delivered, 4 remain.
    left -= k;
    return std::ptrdiff_t(k);
}

}  // namespace zundle2
