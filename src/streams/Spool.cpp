// Spool.cpp - memory first, then a temporary file.
#define _FILE_OFFSET_BITS 64  // spools past 2 GiB on 32-bit hosts too

#include "streams/Spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "streams/TempFile.h"

namespace zundle2 {

// Reads a spool back: its memory, then its file from the start.
class SpoolReader final : public ByteSource {
public:
    explicit SpoolReader(Spool& spool) : spool(spool) {}

private:
    // One call never joins the two parts: at the end of the memory it returns a short count, and
    // the next call starts on the file.
    std::ptrdiff_t readSome(uint8_t* buf, size_t size) override {
        if (pos < spool.inMemory) {
            const size_t k = std::min(size, spool.inMemory - pos);
            std::memcpy(buf, spool.memory.get() + pos, k);
            pos += k;
            return std::ptrdiff_t(k);
        }
        if (!spool.file) return 0;
        const size_t k = std::fread(buf, 1, size, spool.file);
        if (std::ferror(spool.file)) return -1;
        return std::ptrdiff_t(k);
    }

    Spool& spool;
    size_t pos = 0;
};

Spool::~Spool() {
    if (file) std::fclose(file);
}

bool Spool::fail() {
    failed_ = true;
    // errno is saved at once, before another library call can change it, so whoever calls fail()
    // must leave the cause there.
    error_ = errno;
    return false;
}

bool Spool::write(const uint8_t* bytes, size_t size) {
    if (failed_) return false;
    if (!file && inMemory < memoryLimit) {
        if (!memory) {
            memory.reset(new (std::nothrow) uint8_t[memoryLimit]);
            if (!memory) {
                errno = ENOMEM;
                return fail();
            }
        }
        // A write may be split: with a limit of 100 and 90 bytes held, 30 new bytes put 10 in
        // memory and 20 in the file.
        const size_t k = std::min(size, memoryLimit - inMemory);
        std::memcpy(memory.get() + inMemory, bytes, k);
        inMemory += k;
        total += k;
        bytes += k;
        size -= k;
    }
    if (size == 0) return true;
    // Cleared so that fail() can't record an errno left over from earlier, unrelated work.
    errno = 0;
    if (!file && !(file = openTempFile())) return fail();
    if (std::fwrite(bytes, 1, size, file) != size) return fail();
    total += size;
    return true;
}

std::unique_ptr<ByteSource> Spool::reader() {
    errno = 0;
    // Going from writing to reading on one stream needs a flush or a seek between them. Readers
    // share the file's position, so two can't be used side by side.
    if (file && (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)) {
        fail();
        return nullptr;
    }
    return std::unique_ptr<ByteSource>(new (std::nothrow) SpoolReader(*this));
}

Status Spool::copyTo(ByteSink& out) {
    if (failed_) return Status::tempFileError;
    std::unique_ptr<ByteSource> in = reader();
    if (!in) return Status::tempFileError;
    uint8_t buf[1 << 14];
    for (uint64_t done = 0; done < total;) {
        const size_t want = size_t(std::min<uint64_t>(sizeof buf, total - done));
        const size_t got = in->read(buf, want);
        // `want` never exceeds what is left, so a short count means lost bytes. EIO stands in when
        // the source itself reports no failure.
        if (got < want) {
            errno = in->failed() ? in->systemError() : EIO;
            fail();
            return Status::tempFileError;
        }
        if (!out.write(buf, got)) return Status::writeError;
        done += got;
    }
    return Status::ok;
}

}  // namespace zundle2
