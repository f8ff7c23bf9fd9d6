// RandomAccess.cpp - positioned reads of files and buffers.
#define _FILE_OFFSET_BITS 64  // offsets past 2 GiB on 32-bit hosts too

#include "frontend/RandomAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <sys/types.h>
#include <unistd.h>
#endif

namespace zundle2 {

FileRandomAccess::FileRandomAccess(std::FILE* f, uint64_t base) : f(f), base(base) {}

#if defined(_WIN32)
// Not used for streams on Windows (see Api.cpp): a positioned read there
// moves the handle's position under the stream.
std::ptrdiff_t FileRandomAccess::readAt(uint64_t, uint8_t*, size_t) {
    errno = ENOSYS;
    return -1;
}

uint64_t FileRandomAccess::size() { return 0; }
#else
std::ptrdiff_t FileRandomAccess::readAt(uint64_t offset, uint8_t* buf, size_t size) {
    for (;;) {
        const ssize_t k = pread(fileno(f), buf, size, off_t(base + offset));
        if (k >= 0 || errno != EINTR) return std::ptrdiff_t(k);
    }
}

uint64_t FileRandomAccess::size() {
    // lseek rather than fstat: a block device has no size in its status. The
    // descriptor's position, which the stream relies on, is put back.
    const int fd = fileno(f);
    const off_t here = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (here >= 0) lseek(fd, here, SEEK_SET);
    return end > off_t(base) ? uint64_t(end) - base : 0;
}
#endif

std::ptrdiff_t MemoryRandomAccess::readAt(uint64_t offset, uint8_t* buf, size_t size) {
    if (offset >= length) return 0;
    const size_t k = size_t(std::min<uint64_t>(size, length - offset));
    std::memcpy(buf, data + offset, k);
    return std::ptrdiff_t(k);
}

std::ptrdiff_t OffsetSource::readSome(uint8_t* buf, size_t size) {
    const size_t want = size_t(std::min<uint64_t>(size, left));
    if (want == 0) return 0;
    const std::ptrdiff_t k = in.readAt(offset, buf, want);
    if (k > 0) {
        offset += uint64_t(k);
        left -= uint64_t(k);
    }
    return k;
}

}  // namespace zundle2
