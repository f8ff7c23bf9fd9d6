// RandomAccess.cpp - positioned reads of files and buffers.
#define _FILE_OFFSET_BITS 64  // offsets past 2 GiB on 32-bit hosts too

#include "streams/RandomAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace zundle2 {

// The base is added to each offset in readAt and taken off the end in size, so callers count from
// 0 wherever the data starts in the file.
FileRandomAccess::FileRandomAccess(std::FILE* f, uint64_t base) : f(f), base(base) {}

#if defined(_WIN32)
// Not used for streams on Windows (see Api.cpp): a positioned read there
// moves the handle's position under the stream.
std::ptrdiff_t FileRandomAccess::readAt(uint64_t, uint8_t*, size_t) {
    errno = ENOSYS;
    return -1;
}

uint64_t FileRandomAccess::size() { return 0; }

bool FileRandomOutput::position(uint64_t*) { return false; }
bool FileRandomOutput::moveTo(uint64_t) { return false; }
void FileRandomOutput::cutAt(uint64_t, uint64_t) {}
uint64_t FileRandomOutput::size() { return 0; }
bool FileRandomOutput::writeAt(uint64_t, const uint8_t*, size_t) {
    errno = ENOSYS;
    return false;
}
#else
std::ptrdiff_t FileRandomAccess::readAt(uint64_t offset, uint8_t* buf, size_t size) {
    for (;;) {
        // With a base of 100, an offset of 20 reads from byte 120 of the file. pread takes the
        // position as an argument, so calls from several threads share no position that one could
        // move under another.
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
    // The comparison comes before the subtraction because the result is unsigned: with a base of
    // 100, an end of 250 gives 150, while an end of 60, or -1 from a failed lseek, gives 0 instead
    // of wrapping.
    return end > off_t(base) ? uint64_t(end) - base : 0;
}
#endif

#if defined(_WIN32)
#define ZUNDLE2_SEEK _fseeki64
#define ZUNDLE2_TELL _ftelli64
#else
#define ZUNDLE2_SEEK fseeko
#define ZUNDLE2_TELL ftello
#endif

std::ptrdiff_t SeekingFileAccess::readAt(uint64_t offset, uint8_t* buf, size_t size) {
    if (ZUNDLE2_SEEK(f, offset, SEEK_SET) != 0) return -1;
    const size_t k = std::fread(buf, 1, size, f);
    // fread returns 0 both at the end and on an error, so ferror tells them apart. Bytes that
    // arrived before an error are still returned as a count.
    return k == 0 && std::ferror(f) ? -1 : std::ptrdiff_t(k);
}

uint64_t SeekingFileAccess::size() {
    if (ZUNDLE2_SEEK(f, 0, SEEK_END) != 0) return 0;
    const auto end = ZUNDLE2_TELL(f);
    return end > 0 ? uint64_t(end) : 0;
}

#undef ZUNDLE2_SEEK
#undef ZUNDLE2_TELL

#if !defined(_WIN32)
bool FileRandomOutput::position(uint64_t* at) {
    if (std::fflush(f) != 0) return false;
    const off_t here = ftello(f);
    if (here < 0) return false;
    *at = uint64_t(here);
    return true;
}

bool FileRandomOutput::moveTo(uint64_t at) { return fseeko(f, off_t(at), SEEK_SET) == 0; }

void FileRandomOutput::cutAt(uint64_t at, uint64_t before) {
    // With `before` at 500, a cut at 300 leaves the file alone. The stream moves only once the
    // file has been cut.
    if (at >= before && ftruncate(fileno(f), off_t(at)) == 0) moveTo(at);
}

uint64_t FileRandomOutput::size() {
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool FileRandomOutput::writeAt(uint64_t at, const uint8_t* buf, size_t size) {
    while (size > 0) {
        // pwrite may take only part: if 600 of 1000 bytes go out, the next round writes 400 at a
        // position 600 further on.
        const ssize_t k = pwrite(fileno(f), buf, size, off_t(at));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        buf += k;
        at += uint64_t(k);
        size -= size_t(k);
    }
    return true;
}
#endif

std::ptrdiff_t MemoryRandomAccess::readAt(uint64_t offset, uint8_t* buf, size_t size) {
    // This test also keeps `length - offset` below from wrapping.
    if (offset >= length) return 0;
    const size_t k = size_t(std::min<uint64_t>(size, length - offset));
    std::memcpy(buf, data + offset, k);
    return std::ptrdiff_t(k);
}

std::ptrdiff_t OffsetSource::readSome(uint8_t* buf, size_t size) {
    const size_t want = size_t(std::min<uint64_t>(size, left));
    if (want == 0) return 0;
    const std::ptrdiff_t k = in.readAt(offset, buf, want);
    // After an error or at the end the place stays where it was.
    if (k > 0) {
        offset += uint64_t(k);
        left -= uint64_t(k);
    }
    return k;
}

}  // namespace zundle2
