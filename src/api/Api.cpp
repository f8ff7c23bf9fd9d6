// Api.cpp - the public functions of <zundle2/zundle2.h>: each picks a source
// and a sink for its streams, buffers or functions and runs the byte loops.
#define _FILE_OFFSET_BITS 64  // sizes past 2 GiB on 32-bit hosts too

#include <zundle2/zundle2.h>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "coder/Predictor.h"
#include "streams/ByteLoops.h"
#include "streams/ByteStreams.h"
#include "members/Members.h"
#include "streams/RandomAccess.h"
#include "streams/TempFile.h"

namespace zundle2 {

static_assert(kModelMemory == kModelBytes, "the public header names the model's memory");

namespace {

#if defined(_WIN32)
int seekEnd(std::FILE* f) { return _fseeki64(f, 0, SEEK_END); }
int64_t tell(std::FILE* f) { return _ftelli64(f); }
bool isRegularOrBlock(std::FILE* f, bool* known) {
    struct _stat64 st;
    *known = _fstat64(_fileno(f), &st) == 0;
    return *known && (st.st_mode & _S_IFMT) == _S_IFREG;
}
bool claimsEmptyButIsNot(std::FILE*) { return false; }
bool writesAtOffsets(std::FILE*) { return false; }
#else
int seekEnd(std::FILE* f) { return fseeko(f, 0, SEEK_END); }
int64_t tell(std::FILE* f) { return int64_t(ftello(f)); }
bool isRegularOrBlock(std::FILE* f, bool* known) {
    struct stat st;
    const int fd = fileno(f);
    *known = fd >= 0 && fstat(fd, &st) == 0;
    return *known && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}
bool writesAtOffsets(std::FILE* f) {
    struct stat st;
    const int fd = fileno(f);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_APPEND) && tell(f) >= 0;
}
// Files of /proc and /sys report a size of 0 and still have content: their
// length is found only by reading them.
bool claimsEmptyButIsNot(std::FILE* f) {
    struct stat st;
    const int fd = fileno(f);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    char c;
    return pread(fd, &c, 1, 0) == 1;
}
#endif

// Members of a regular file are read at their offsets by several threads
// (pread, which leaves the stream's position alone). Windows has no such
// read for a stream's handle, so there members are read in order, as from a
// pipe.
#if defined(_WIN32)
constexpr bool kFilesReadAtOffsets = false;
#else
constexpr bool kFilesReadAtOffsets = true;
#endif

void fill(Details* details, Status status, const ByteSource& in, const ByteSink& out,
          uint64_t ignored = 0) {
    if (!details) return;
    details->bytesIn = in.count();
    details->bytesOut = out.count();
    details->systemError = 0;
    details->ignoredBytes = ignored;
    if (status == Status::readError) details->systemError = in.systemError();
    if (status == Status::writeError) details->systemError = out.systemError();
}

Status fail(Details* details, Status status, int systemError) {
    if (details) *details = Details{0, 0, systemError, 0};
    return status;
}

// Compresses n bytes of `source`, which `random` (if not null) also reads at
// offsets: the one-member file, or members.
Status compressKnown(ByteSource& source, RandomAccessInput* random, uint64_t n, ByteSink& sink,
                     const Options& options, int* tempError) {
    *tempError = 0;
    if (!writesMembers(n, options)) return compressLoop(source, uint32_t(n), sink, options);
    uint64_t bytesIn = 0;
    return compressMembers(source, random, n, sink, options, &bytesIn, tempError);
}

void keepTempError(Details* details, Status status, int tempError) {
    if (details && status == Status::tempFileError) details->systemError = tempError;
}

// Compresses a stream whose length can be found by seeking.
Status compressSeekable(std::FILE* in, std::FILE* out, const Options& options,
                        Details* details) {
    if (seekEnd(in) != 0) return fail(details, Status::readError, errno);
    const int64_t n = tell(in);
    if (n < 0) return fail(details, Status::readError, errno);
    std::rewind(in);
    FileSource source(in);
    FileRandomAccess random(in, 0);
    FileSink sink(out);
    int tempError = 0;
    Status status = compressKnown(source, kFilesReadAtOffsets ? &random : nullptr, uint64_t(n),
                                  sink, options, &tempError);
    // A file that is still being written (a log) has more bytes by now; the
    // output is a sound file of the first n, but the caller must know.
    uint8_t extra;
    const bool grew = kFilesReadAtOffsets ? random.readAt(uint64_t(n), &extra, 1) == 1
                                          : std::fgetc(in) != EOF;
    if (status == Status::ok && grew) status = Status::inputGrew;
    fill(details, status, source, sink);
    keepTempError(details, status, tempError);
    // Members read at offsets: the count is theirs.
    if (details && writesMembers(uint64_t(n), options) &&
        (status == Status::ok || status == Status::inputGrew))
        details->bytesIn = uint64_t(n);
    return status;
}

// Decompresses `source`, which `random` (if not null) also reads at offsets.
Status decompressFrom(ByteSource& source, RandomAccessInput* random, ByteSink& sink,
                      const Options& options, Details* details,
                      FileRandomOutput* direct = nullptr) {
    uint64_t ignored = 0;
    const Status status = decompressMembers(source, random, sink, direct, options, &ignored);
    fill(details, status, source, sink, ignored);
    return status;
}

// The same vector as input and output: `call` runs on a copy of the input,
// and a copy that cannot be made is noMemory, not an exception.
template <typename Call>
Status onACopy(const std::vector<uint8_t>& in, Details* details, Call&& call) {
    std::vector<uint8_t> copy;
    try {
        copy = in;
    } catch (const std::bad_alloc&) {
        return fail(details, Status::noMemory, 0);
    }
    return call(copy);
}

}  // namespace

// The one text of each status, in the order of Status: the programs' messages,
// zundle2_describe and the Python module's errors all show these.
const char* const kStatusTexts[] = {
    "no error",
    "damaged or truncated (the closing bytes or the trailer do not match)",
    "not a valid compressed file",
    "too large to compress (2^31 bytes or more)",
    "the input shrank while it was read",
    "read error",
    "write error",
    "cannot keep a temporary copy of the input",
    "cannot obtain the memory for the model",
    "the coded data ended before the length in the header",
    "longer than the length allowed",
    "stopped by the progress callback",
    "the input grew while it was read",
    "cannot open the input",
    "cannot make the output",
    "is the same file as the input",
    "the output buffer is too small",
    "damaged (the checksum of a member does not match)",
    "damaged (a member's header does not fit the file)",
};
static_assert(sizeof kStatusTexts / sizeof kStatusTexts[0] == size_t(kStatusCount),
              "one text for every status");

const char* describe(Status status) {
    const int i = int(status);
    return i >= 0 && i < kStatusCount ? kStatusTexts[i] : "unknown error";
}

bool isSeekable(std::FILE* in) {
    bool known = false;
    const bool seekable = isRegularOrBlock(in, &known);
    // A stream with no descriptor (a memory stream) can seek if it says so.
    if (!known) return std::fseek(in, 0, SEEK_CUR) == 0;
    return seekable && !claimsEmptyButIsNot(in);
}

Status copyToTempFile(std::FILE* in, std::FILE** copy, Details* details) {
    *copy = nullptr;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[1 << 16]);
    if (!buf) return fail(details, Status::noMemory, 0);
    std::FILE* tmp = openTempFile();
    if (!tmp) return fail(details, Status::tempFileError, errno);
    FileSource source(in);
    Status status = Status::ok;
    int error = 0;
    for (;;) {
        const size_t k = source.read(buf.get(), 1 << 16);
        if (source.failed()) {
            status = Status::readError;
            error = source.systemError();
            break;
        }
        if (k == 0) break;
        if (source.count() > kMaxLength) {
            status = Status::tooLarge;
            break;
        }
        if (std::fwrite(buf.get(), 1, k, tmp) != k) {
            status = Status::tempFileError;
            error = errno;
            break;
        }
    }
    if (status == Status::ok && (std::fflush(tmp) != 0 || std::fseek(tmp, 0, SEEK_SET) != 0)) {
        status = Status::tempFileError;
        error = errno;
    }
    if (details) *details = Details{source.count(), 0, error, 0};
    if (status != Status::ok) {
        std::fclose(tmp);
        return status;
    }
    *copy = tmp;
    return Status::ok;
}

Status compress(std::FILE* in, std::FILE* out, const Options& options, Details* details) {
    if (isSeekable(in)) return compressSeekable(in, out, options, details);
    FileSource source(in);
    FileSink sink(out);
    uint64_t bytesIn = 0;
    int tempError = 0;
    const Status status = compressStream(source, sink, options, &bytesIn, &tempError);
    fill(details, status, source, sink);
    keepTempError(details, status, tempError);
    return status;
}

Status decompress(std::FILE* in, std::FILE* out, const Options& options, Details* details) {
    FileSource source(in);
    FileSink sink(out);
    // A file that can seek is also read at offsets, from where it stands.
    std::unique_ptr<FileRandomAccess> random;
    if (kFilesReadAtOffsets && isSeekable(in)) {
        const int64_t base = tell(in);
        if (base >= 0) random = std::make_unique<FileRandomAccess>(in, uint64_t(base));
    }
    // Decoded members go straight to their offsets in a regular output (not
    // one opened for appending, where every write goes to the end).
    std::unique_ptr<FileRandomOutput> direct;
    if (random && writesAtOffsets(out)) direct = std::make_unique<FileRandomOutput>(out);
    return decompressFrom(source, random.get(), sink, options, details, direct.get());
}

Status compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                const Options& options, Details* details) {
    if (&in == &out)
        return onACopy(in, details, [&](const std::vector<uint8_t>& copy) {
            return compress(copy, out, options, details);
        });
    out.clear();
    MemorySource source(in);
    MemoryRandomAccess random(in.data(), in.size());
    MemorySink sink(out);
    int tempError = 0;
    const Status status = compressKnown(source, &random, in.size(), sink, options, &tempError);
    fill(details, status, source, sink);
    keepTempError(details, status, tempError);
    if (details && status == Status::ok) details->bytesIn = in.size();
    return status;
}

Status decompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                  const Options& options, Details* details) {
    if (&in == &out)
        return onACopy(in, details, [&](const std::vector<uint8_t>& copy) {
            return decompress(copy, out, options, details);
        });
    MemorySource source(in);
    MemoryRandomAccess random(in.data(), in.size());
    MemorySink sink(out);
    return decompressFrom(source, &random, sink, options, details);
}

Status compress(uint64_t length, const ReadFn& read, const WriteFn& write,
                const Options& options, Details* details) {
    CallbackSource source(read);
    CallbackSink sink(write);
    int tempError = 0;
    const Status status = compressKnown(source, nullptr, length, sink, options, &tempError);
    fill(details, status, source, sink);
    keepTempError(details, status, tempError);
    return status;
}

Status decompress(const ReadFn& read, const WriteFn& write, const Options& options,
                  Details* details) {
    CallbackSource source(read);
    CallbackSink sink(write);
    return decompressFrom(source, nullptr, sink, options, details);
}

double ratio(uint64_t uncompressed, uint64_t compressed) {
    // Single precision on purpose: the printed ratio has always been worked
    // out from float conversions, and a double would change its last digit.
    const float a = float(uncompressed);
    const float b = float(compressed);
    return a > 0 ? double(b) * 100.0 / double(a) : -1.0;
}

}  // namespace zundle2
