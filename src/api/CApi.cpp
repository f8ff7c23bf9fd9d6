// CApi.cpp - the C interface of <zundle2/zundle2_c.h>, a thin layer over the
// C++ interface: it turns the C options, callbacks and buffers into their C++
// forms and the C++ statuses back into codes. No exception leaves it: a
// progress callback's non-zero return becomes zundle2::Stop inside, and
// anything else thrown (only allocations can throw here) becomes
// ZUNDLE2_NO_MEMORY.
#include <zundle2/zundle2_c.h>

#include <zundle2/zundle2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "api/BufferReader.h"
#include "api/EnvironmentOptions.h"

#include "members/Members.h"
#include "streams/RandomAccess.h"

namespace zundle2 {
namespace {

// toC converts a status by its bare number, so every pair must hold the same value in both enums.
// Reordering either enum then stops the build instead of handing C callers the wrong code.
#define ZUNDLE2_SAME_CODE(c, s) \
    static_assert(int(c) == int(Status::s), "zundle2_status and zundle2::Status differ at " #s)
ZUNDLE2_SAME_CODE(ZUNDLE2_OK, ok);
ZUNDLE2_SAME_CODE(ZUNDLE2_TRAILER_MISMATCH, trailerMismatch);
ZUNDLE2_SAME_CODE(ZUNDLE2_NOT_COMPRESSED, notCompressed);
ZUNDLE2_SAME_CODE(ZUNDLE2_TOO_LARGE, tooLarge);
ZUNDLE2_SAME_CODE(ZUNDLE2_INPUT_SHRANK, inputShrank);
ZUNDLE2_SAME_CODE(ZUNDLE2_READ_ERROR, readError);
ZUNDLE2_SAME_CODE(ZUNDLE2_WRITE_ERROR, writeError);
ZUNDLE2_SAME_CODE(ZUNDLE2_TEMP_FILE_ERROR, tempFileError);
ZUNDLE2_SAME_CODE(ZUNDLE2_NO_MEMORY, noMemory);
ZUNDLE2_SAME_CODE(ZUNDLE2_TRUNCATED, truncated);
ZUNDLE2_SAME_CODE(ZUNDLE2_TOO_LONG, tooLong);
ZUNDLE2_SAME_CODE(ZUNDLE2_STOPPED, stopped);
ZUNDLE2_SAME_CODE(ZUNDLE2_INPUT_GREW, inputGrew);
ZUNDLE2_SAME_CODE(ZUNDLE2_CANNOT_OPEN_INPUT, cannotOpenInput);
ZUNDLE2_SAME_CODE(ZUNDLE2_CANNOT_OPEN_OUTPUT, cannotOpenOutput);
ZUNDLE2_SAME_CODE(ZUNDLE2_SAME_FILE, sameFile);
ZUNDLE2_SAME_CODE(ZUNDLE2_OUTPUT_TOO_SMALL, outputTooSmall);
ZUNDLE2_SAME_CODE(ZUNDLE2_CHECKSUM_MISMATCH, checksumMismatch);
ZUNDLE2_SAME_CODE(ZUNDLE2_BAD_MEMBER, badMember);
#undef ZUNDLE2_SAME_CODE
// The pairs above check just the names they list; comparing the counts also catches a status added
// to one enum alone.
static_assert(int(ZUNDLE2_STATUS_COUNT) == kStatusCount, "a status without its C code");
// C callers see these two numbers under separate names, so changing the C++ constant without the C
// one must not compile.
static_assert(ZUNDLE2_MAX_LENGTH == kMaxLength, "ZUNDLE2_MAX_LENGTH");
static_assert(ZUNDLE2_MODEL_MEMORY == kModelMemory, "ZUNDLE2_MODEL_MEMORY");

zundle2_status toC(Status status) { return zundle2_status(int(status)); }

// A null pointer means the defaults of Options. Without a progress function, out.progress stays
// empty.
Options toCpp(const zundle2_options* options) {
    Options out;
    if (!options) return out;
    out.maxLength = options->max_length;
    out.threads = options->threads;
    out.checksum = options->checksum != 0;
    out.memberSize = options->member_size;
    if (const zundle2_progress_fn fn = options->progress) {
        // The lambda keeps its own copies of the function and its context pointer, so it never
        // refers back to the caller's options struct. What the context points to must still live
        // until the call ends.
        void* const context = options->progress_context;
        out.progress = [fn, context](uint64_t done, uint64_t total) {
            if (fn(context, done, total) != 0) throw Stop{};
        };
    }
    return out;
}

void report(zundle2_details* details, const Details& d) {
    if (!details) return;
    details->bytes_in = d.bytesIn;
    details->bytes_out = d.bytesOut;
    details->system_error = d.systemError;
    details->ignored_bytes = d.ignoredBytes;
}

// Runs one call of the C++ interface and hands its result to the C caller.
// Stop is caught here as well as in the byte loops, so that a callback that
// stops a call always ends with ZUNDLE2_STOPPED.
template <typename Call>
zundle2_status run(zundle2_details* details, Call&& call) noexcept {
    // The call fills this local copy, and report passes it on once, whatever the outcome. After a
    // Stop it keeps the counts filled in so far.
    Details d;
    zundle2_status status;
    try {
        status = toC(call(&d));
    } catch (const Stop&) {
        status = ZUNDLE2_STOPPED;
    } catch (...) {
        // An allocation may have failed at any point, so partly filled counts are dropped and the
        // caller sees zeros.
        d = Details{};
        status = ZUNDLE2_NO_MEMORY;
    }
    report(details, d);
    return status;
}

// An output buffer from malloc, grown by doubling up to `limit` bytes.
struct BufferWriter {
    // Owned by the writer until release; on a path that never releases it, the destructor frees
    // it.
    uint8_t* data = nullptr;
    // Never more than capacity, and capacity never more than limit, so the subtractions in
    // operator() cannot wrap.
    size_t size = 0;
    size_t capacity = 0;
    size_t limit = SIZE_MAX;
    // Tells finish why operator() returned false: no memory, as opposed to the limit being
    // reached.
    bool outOfMemory = false;

    ~BufferWriter() { std::free(data); }

    // Grows or trims the block to n bytes. Zero is asked for as one byte, because realloc may
    // return null for a size of 0 and that would look like a failure. When realloc fails, the old
    // block and its capacity stay valid.
    bool reserve(size_t n) {
        uint8_t* p = static_cast<uint8_t*>(std::realloc(data, n ? n : 1));
        if (!p) return false;
        data = p;
        capacity = n;
        return true;
    }

    bool operator()(const uint8_t* buf, size_t n) {
        // Compared by subtraction, since size + n could overflow.
        if (n > capacity - size) {
            if (n > limit - size) return false;
            // Doubling starts from at least 4096. With capacity 4096, size 4000 and n 5000, 4096
            // leaves 96 free and 8192 leaves 4192, both too few, so 16384 is taken. Past half of
            // SIZE_MAX the next step is SIZE_MAX itself, as doubling would wrap.
            size_t grown = capacity < 4096 ? 4096 : capacity;
            while (grown - size < n) grown = grown > SIZE_MAX / 2 ? SIZE_MAX : grown * 2;
            // Still large enough after the cut, because n was found to fit in limit - size above.
            if (grown > limit) grown = limit;
            if (!reserve(grown)) {
                outOfMemory = true;
                return false;
            }
        }
        std::memcpy(data + size, buf, n);
        size += n;
        return true;
    }

    // Hands the buffer to the caller, trimmed to its contents.
    void release(void** dst, size_t* dstSize) {
        if (size < capacity) reserve(size);  // a failed trim keeps the larger block
        // An empty result may never have allocated; asking for a block here lets the caller get a
        // pointer to free, with a size of 0.
        if (!data) reserve(0);
        *dst = data;
        *dstSize = size;
        // The caller owns the block now, so the destructor must not free it.
        data = nullptr;
    }
};

zundle2_status finish(zundle2_status status, BufferWriter& writer, void** dst, size_t* dstSize,
                      zundle2_details* details) {
    // A writer that ran out of memory surfaces as a write error. It is renamed here, after run has
    // already filled the details, so the system error is cleared there too.
    if (status == ZUNDLE2_WRITE_ERROR && writer.outOfMemory) {
        status = ZUNDLE2_NO_MEMORY;
        if (details) details->system_error = 0;
    }
    // The two mismatch statuses also hand over the decoded bytes, so the caller can still use
    // them. With any other failure the caller's pointer stays null and the writer frees its block.
    if (status == ZUNDLE2_OK || status == ZUNDLE2_TRAILER_MISMATCH ||
        status == ZUNDLE2_CHECKSUM_MISMATCH)
        writer.release(dst, dstSize);
    return status;
}

}  // namespace
}  // namespace zundle2

using namespace zundle2;

extern "C" {

// Must run before zundle2_options_from_environment, which reads the struct's current values.
void zundle2_options_init(zundle2_options* options) {
    options->progress = nullptr;
    options->progress_context = nullptr;
    options->max_length = ZUNDLE2_NO_LENGTH_LIMIT;
    options->threads = 0;
    options->checksum = 0;
    options->member_size = 0;
}

// The range is checked on the integer, before it is turned into a Status. The text is a constant
// that the caller must not free.
const char* zundle2_describe(zundle2_status status) {
    if (int(status) < int(ZUNDLE2_OK) || int(status) >= int(ZUNDLE2_STATUS_COUNT))
        return "unknown error";
    return describe(Status(int(status)));
}

// The current values go in first, so a setting that the environment leaves alone comes back
// unchanged. The length limit and the progress callback are not touched.
int zundle2_options_from_environment(zundle2_options* options, char* error, size_t error_size) {
    try {
        Options read;
        read.threads = options->threads;
        read.checksum = options->checksum != 0;
        read.memberSize = options->member_size;
        std::string message;
        if (!optionsFromEnvironment(read, &message)) {
            // With an error_size of 0 the buffer is not touched. Otherwise the message is cut to
            // fit and always terminated: a size of 8 holds 7 characters and the zero.
            if (error_size > 0) {
                const size_t n = std::min(message.size(), error_size - 1);
                std::memcpy(error, message.data(), n);
                error[n] = '\0';
            }
            return -1;
        }
        // Copied back only after success, so a failed read leaves the caller's options as they
        // were.
        options->threads = read.threads;
        options->checksum = read.checksum;
        options->member_size = read.memberSize;
        return 0;
    } catch (...) {
        if (error_size > 0) {
            // A fixed text, because building a string could fail for lack of memory again.
            const char text[] = "cannot obtain the memory to read the environment";
            const size_t n = std::min(sizeof text - 1, error_size - 1);
            std::memcpy(error, text, n);
            error[n] = '\0';
        }
        return -1;
    }
}

unsigned zundle2_version_number(void) { return ZUNDLE2_VERSION_NUMBER; }

const char* zundle2_version_string(void) { return ZUNDLE2_VERSION_STRING; }

zundle2_status zundle2_decoded_length(const void* src, size_t src_size, uint64_t* length) {
    *length = 0;
    if (src_size < 4) return ZUNDLE2_NOT_COMPRESSED;
    MemoryRandomAccess in(static_cast<const uint8_t*>(src), src_size);
    return toC(decodedLength(in, length));
}

zundle2_status zundle2_compress_buffer(const void* src, size_t src_size, void** dst,
                                       size_t* dst_size, const zundle2_options* options,
                                       zundle2_details* details) {
    *dst = nullptr;
    *dst_size = 0;
    // Declared outside the call so that finish can still inspect it and take its block after run
    // returns.
    BufferWriter writer;
    const zundle2_status status = run(details, [&](Details* d) {
        BufferReader reader{static_cast<const uint8_t*>(src), src_size};
        // std::ref matters: a copied writer would free the same block twice, and its output would
        // not reach finish. toCpp runs inside the lambda so that run catches anything it throws.
        return compress(uint64_t(src_size), std::ref(reader), std::ref(writer), toCpp(options),
                        d);
    });
    return finish(status, writer, dst, dst_size, details);
}

zundle2_status zundle2_decompress_buffer(const void* src, size_t src_size, void** dst,
                                         size_t* dst_size, const zundle2_options* options,
                                         zundle2_details* details) {
    *dst = nullptr;
    *dst_size = 0;
    BufferWriter writer;
    // The headers name the output's length, or the least it can be (files
    // joined after a member without a mark add to it): a length past the cap
    // is refused before any work, and the output never grows past the cap.
    // A small file may name a large length and end early, so only the first
    // 16 MiB are taken at once.
    uint64_t n = 0;
    const uint64_t cap = options ? options->max_length : uint64_t(ZUNDLE2_NO_LENGTH_LIMIT);
    // A cap that does not fit below SIZE_MAX, as on a 32-bit host, leaves the limit at SIZE_MAX
    // instead of being truncated by the cast.
    if (cap < SIZE_MAX) writer.limit = size_t(cap);
    // A failure here is not reported: the writer starts empty, and decompress below reads the
    // input itself and gives the status.
    if (zundle2_decoded_length(src, src_size, &n) == ZUNDLE2_OK) {
        if (n > cap) {
            if (details) *details = zundle2_details{0, 0, 0, 0};
            return ZUNDLE2_TOO_LONG;
        }
        // A named length of 100 MiB reserves 16 MiB; the writer then doubles to 32, 64 and 128 MiB
        // as output arrives, unless the cap cuts it short, and release trims the rest.
        if (!writer.reserve(size_t(n < (uint64_t(1) << 24) ? n : uint64_t(1) << 24))) {
            if (details) *details = zundle2_details{0, 0, 0, 0};
            return ZUNDLE2_NO_MEMORY;
        }
    }
    const zundle2_status status = run(details, [&](Details* d) {
        BufferReader reader{static_cast<const uint8_t*>(src), src_size};
        return decompress(std::ref(reader), std::ref(writer), toCpp(options), d);
    });
    return finish(status, writer, dst, dst_size, details);
}

// Buffers come from this library's realloc, so they must return to the same C runtime, which may
// not be the one the calling program uses.
void zundle2_free(void* buffer) { std::free(buffer); }

zundle2_status zundle2_compress_file(FILE* in, FILE* out, const zundle2_options* options,
                                     zundle2_details* details) {
    // A seekable input is rewound and compressed from its first byte, wherever it stood; one that
    // cannot seek is read from where it is.
    return run(details, [&](Details* d) { return compress(in, out, toCpp(options), d); });
}

zundle2_status zundle2_decompress_file(FILE* in, FILE* out, const zundle2_options* options,
                                       zundle2_details* details) {
    // Unlike compression, decoding starts at the input's current position, even when the file can
    // seek.
    return run(details, [&](Details* d) { return decompress(in, out, toCpp(options), d); });
}

zundle2_status zundle2_compress_path(const char* in_path, const char* out_path,
                                     const zundle2_options* options, zundle2_details* details) {
    return run(details,
               [&](Details* d) { return compressPath(in_path, out_path, toCpp(options), d); });
}

zundle2_status zundle2_decompress_path(const char* in_path, const char* out_path,
                                       const zundle2_options* options, zundle2_details* details) {
    return run(details,
               [&](Details* d) { return decompressPath(in_path, out_path, toCpp(options), d); });
}

zundle2_status zundle2_compress_callbacks(uint64_t length, zundle2_read_fn read,
                                          void* read_context, zundle2_write_fn write,
                                          void* write_context, const zundle2_options* options,
                                          zundle2_details* details) {
    // The C write function returns 0 for success while WriteFn returns true, hence the comparison.
    // Callbacks offer no reads at offsets, so the input is taken strictly in order.
    return run(details, [&](Details* d) {
        return compress(
            length, [=](uint8_t* buf, size_t size) { return read(read_context, buf, size); },
            [=](const uint8_t* buf, size_t size) { return write(write_context, buf, size) == 0; },
            toCpp(options), d);
    });
}

zundle2_status zundle2_decompress_callbacks(zundle2_read_fn read, void* read_context,
                                            zundle2_write_fn write, void* write_context,
                                            const zundle2_options* options,
                                            zundle2_details* details) {
    return run(details, [&](Details* d) {
        return decompress(
            [=](uint8_t* buf, size_t size) { return read(read_context, buf, size); },
            [=](const uint8_t* buf, size_t size) { return write(write_context, buf, size) == 0; },
            toCpp(options), d);
    });
}

}  // extern "C"
