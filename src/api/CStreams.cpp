// CStreams.cpp - the streams of <zundle2/zundle2_c.h>, the bound on the
// compressed size, and the forms that write into the caller's buffer.
//
// A decoding stream and an encoding stream of known length run the one-shot
// callback call of the C++ interface on the thread of a HandOff
// (PushStreams.h). A stream of unknown length with a member size runs the
// members' pipe loop there, which writes each member once its piece is in
// and coded; one without a member size holds its input (in memory, then in
// a nameless temporary file) and runs the one-shot call on it at the end.
// No exception leaves this file: anything thrown (only allocations can throw
// here) becomes ZUNDLE2_NO_MEMORY.
#include <zundle2/zundle2_c.h>

#include <zundle2/zundle2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "api/BufferReader.h"
#include "api/PushStreams.h"
#include "members/Members.h"
#include "streams/ByteStreams.h"
#include "streams/TempFile.h"

using zundle2::BufferReader;
using zundle2::Details;
using zundle2::HandOff;
using zundle2::Options;
using zundle2::Status;
using zundle2::StreamState;

struct zundle2_stream {
    // spooled: unknown length, held whole; members: unknown length, coded
    // one member's piece at a time.
    enum class Kind { decoder, encoder, spooled, members };

    Kind kind = Kind::decoder;
    Options options;
    uint64_t length = 0;  // the encoder's input length
    bool finished = false;
    bool ended = false;
    zundle2_status endStatus = ZUNDLE2_OK;
    bool offeredMore = false;  // the encoder was offered input beyond its length
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    int systemError = 0;
    uint64_t ignoredBytes = 0;  // a decoder's, once its job has ended

    // A stream of unknown length: its input so far, in memory up to
    // memoryLimit bytes and then all of it in the spool file. With members,
    // the limit of each member's piece in memory.
    size_t memoryLimit = ZUNDLE2_SPOOL_MEMORY;
    std::vector<uint8_t> held;
    std::FILE* spool = nullptr;
    uint64_t total = 0;
    size_t readPos = 0;  // the encoder's reads of `held`

    // Last, so that its thread stops before the rest goes.
    HandOff handOff;

    ~zundle2_stream() {
        if (spool) std::fclose(spool);
    }
};

namespace {

zundle2_status toC(Status status) { return zundle2_status(int(status)); }

Options toCpp(const zundle2_options* options) {
    Options out;
    if (options) {
        out.maxLength = options->max_length;
        out.threads = options->threads;
        out.checksum = options->checksum != 0;
        out.memberSize = options->member_size;
    }
    return out;
}

zundle2_status end(zundle2_stream* s, zundle2_status status, zundle2_stream_state* state) {
    s->ended = true;
    s->endStatus = status;
    *state = ZUNDLE2_END;
    return status;
}

// The status of a finished job, as the stream reports it.
zundle2_status jobEnded(zundle2_stream* s) {
    const Status status = s->handOff.status();
    if (status == Status::tempFileError || status == Status::readError)
        s->systemError = s->handOff.details().systemError;
    s->ignoredBytes = s->handOff.details().ignoredBytes;
    if (s->kind == zundle2_stream::Kind::encoder && status == Status::ok && s->offeredMore)
        return ZUNDLE2_INPUT_GREW;
    return toC(status);
}

// Reads the held input of a stream of unknown length, for its encoder.
std::ptrdiff_t readHeld(zundle2_stream* s, uint8_t* buf, size_t size) {
    if (s->spool) {
        const size_t k = std::fread(buf, 1, size, s->spool);
        if (std::ferror(s->spool)) return -1;
        return std::ptrdiff_t(k);
    }
    const size_t k = std::min(size, s->held.size() - s->readPos);
    if (k) std::memcpy(buf, s->held.data() + s->readPos, k);
    s->readPos += k;
    return std::ptrdiff_t(k);
}

bool startJob(zundle2_stream* s) {
    const Options options = s->options;
    HandOff::Job job;
    switch (s->kind) {
        case zundle2_stream::Kind::decoder:
            job = [options](const zundle2::ReadFn& read, const zundle2::WriteFn& write,
                            Details* d) { return zundle2::decompress(read, write, options, d); };
            break;
        case zundle2_stream::Kind::encoder:
            job = [options, n = s->length](const zundle2::ReadFn& read,
                                           const zundle2::WriteFn& write, Details* d) {
                return zundle2::compress(n, read, write, options, d);
            };
            break;
        case zundle2_stream::Kind::spooled:
            job = [options, s](const zundle2::ReadFn&, const zundle2::WriteFn& write,
                               Details* d) {
                return zundle2::compress(
                    s->total, [s](uint8_t* buf, size_t size) { return readHeld(s, buf, size); },
                    write, options, d);
            };
            break;
        case zundle2_stream::Kind::members:
            job = [options, memory = s->memoryLimit](const zundle2::ReadFn& read,
                                                     const zundle2::WriteFn& write, Details* d) {
                zundle2::CallbackSource source(read);
                zundle2::CallbackSink sink(write);
                uint64_t bytesIn = 0;
                int tempError = 0;
                const Status status =
                    zundle2::compressStream(source, sink, options, &bytesIn, &tempError, memory);
                d->bytesIn = source.count();
                d->bytesOut = sink.count();
                if (status == Status::tempFileError) d->systemError = tempError;
                if (status == Status::readError) d->systemError = source.systemError();
                return status;
            };
            break;
    }
    return s->handOff.start(std::move(job), s->kind == zundle2_stream::Kind::decoder);
}

// Moves the held input into a new spool file once it would pass the limit.
// Any length is held: past kMaxLength the one-shot call at the end writes
// members.
zundle2_status hold(zundle2_stream* s, const uint8_t* src, size_t n) {
    if (!s->spool && s->held.size() + n > s->memoryLimit) {
        s->spool = zundle2::openTempFile();
        if (!s->spool) {
            s->systemError = errno;
            return ZUNDLE2_TEMP_FILE_ERROR;
        }
        if (!s->held.empty() &&
            std::fwrite(s->held.data(), 1, s->held.size(), s->spool) != s->held.size()) {
            s->systemError = errno;
            return ZUNDLE2_TEMP_FILE_ERROR;
        }
        std::vector<uint8_t>().swap(s->held);
    }
    if (s->spool) {
        if (n && std::fwrite(src, 1, n, s->spool) != n) {
            s->systemError = errno;
            return ZUNDLE2_TEMP_FILE_ERROR;
        }
    } else {
        s->held.insert(s->held.end(), src, src + n);
    }
    s->total += n;
    return ZUNDLE2_OK;
}

zundle2_status step(zundle2_stream* s, const void* src, size_t srcSize, size_t* srcUsed,
                    void* dst, size_t dstCapacity, size_t* dstWritten,
                    zundle2_stream_state* state, bool finishing) noexcept {
    *srcUsed = 0;
    *dstWritten = 0;
    if (s->ended) {
        *state = ZUNDLE2_END;
        return s->endStatus;
    }
    try {
        if (finishing) s->finished = true;
        if (s->kind == zundle2_stream::Kind::spooled && !s->handOff.started()) {
            if (!s->finished) {
                const zundle2_status status = hold(s, static_cast<const uint8_t*>(src), srcSize);
                if (status != ZUNDLE2_OK) return end(s, status, state);
                *srcUsed = srcSize;
                s->bytesIn += srcSize;
                *state = ZUNDLE2_NEEDS_INPUT;
                return ZUNDLE2_OK;
            }
            if (s->spool && (std::fflush(s->spool) != 0 || std::fseek(s->spool, 0, SEEK_SET) != 0)) {
                s->systemError = errno;
                return end(s, ZUNDLE2_TEMP_FILE_ERROR, state);
            }
        }
        if (!s->handOff.started() && !startJob(s)) return end(s, ZUNDLE2_NO_MEMORY, state);
        const bool takesInput = s->kind != zundle2_stream::Kind::spooled && !s->finished;
        size_t used = 0;
        size_t written = 0;
        const StreamState result = s->handOff.step(
            takesInput ? static_cast<const uint8_t*>(src) : nullptr, takesInput ? srcSize : 0,
            used, static_cast<uint8_t*>(dst), dstCapacity, written, s->finished);
        *srcUsed = used;
        *dstWritten = written;
        if (s->kind != zundle2_stream::Kind::spooled) s->bytesIn += used;
        s->bytesOut += written;
        if (result == StreamState::end) {
            if (takesInput && used < srcSize) s->offeredMore = true;
            return end(s, jobEnded(s), state);
        }
        *state = result == StreamState::hasOutput ? ZUNDLE2_HAS_OUTPUT : ZUNDLE2_NEEDS_INPUT;
        return ZUNDLE2_OK;
    } catch (...) {
        return end(s, ZUNDLE2_NO_MEMORY, state);
    }
}

zundle2_stream* create(zundle2_stream::Kind kind, uint64_t length, size_t memoryLimit,
                       const zundle2_options* options) {
    zundle2_stream* s = new (std::nothrow) zundle2_stream;
    if (!s) return nullptr;
    s->kind = kind;
    s->length = length;
    s->memoryLimit = memoryLimit;
    s->options = toCpp(options);
    s->options.progress = s->handOff.stopWhenCancelled();
    return s;
}

// Writes into the caller's buffer, refusing a piece that would not fit.
struct FixedWriter {
    uint8_t* data;
    size_t capacity;
    size_t size = 0;
    bool tooSmall = false;

    bool operator()(const uint8_t* buf, size_t n) {
        if (n > capacity - size) {
            tooSmall = true;
            return false;
        }
        if (n) std::memcpy(data + size, buf, n);
        size += n;
        return true;
    }
};

template <typename Call>
zundle2_status intoBuffer(void* dst, size_t capacity, size_t* dstSize,
                          const zundle2_options* options, zundle2_details* details,
                          Call&& call) noexcept {
    *dstSize = 0;
    Details d;
    FixedWriter writer{static_cast<uint8_t*>(dst), capacity};
    zundle2_status status;
    try {
        status = toC(call(std::ref(writer), toCpp(options), &d));
    } catch (...) {
        d = Details{};
        status = ZUNDLE2_NO_MEMORY;
    }
    if (status == ZUNDLE2_WRITE_ERROR && writer.tooSmall) {
        status = ZUNDLE2_OUTPUT_TOO_SMALL;
        d.systemError = 0;
    }
    if (details) *details = zundle2_details{d.bytesIn, d.bytesOut, d.systemError, d.ignoredBytes};
    if (status != ZUNDLE2_OUTPUT_TOO_SMALL) *dstSize = writer.size;
    return status;
}

}  // namespace

extern "C" {

uint64_t zundle2_compress_bound(uint64_t n) {
    // Length field, closing bytes, trailer; at most 4 bytes for each bit,
    // because one bit can move all 4 bytes of the coder's interval out.
    const uint64_t fixed = 12;
    if (n > (UINT64_MAX - fixed) / 32) return UINT64_MAX;
    return 32 * n + fixed;
}

zundle2_status zundle2_compress_into(const void* src, size_t src_size, void* dst,
                                     size_t dst_capacity, size_t* dst_size,
                                     const zundle2_options* options,
                                     zundle2_details* details) {
    return intoBuffer(dst, dst_capacity, dst_size, options, details,
                      [&](const zundle2::WriteFn& write, const Options& o, Details* d) {
                          BufferReader reader{static_cast<const uint8_t*>(src), src_size};
                          return zundle2::compress(uint64_t(src_size), std::ref(reader), write,
                                                   o, d);
                      });
}

zundle2_status zundle2_decompress_into(const void* src, size_t src_size, void* dst,
                                       size_t dst_capacity, size_t* dst_size,
                                       const zundle2_options* options,
                                       zundle2_details* details) {
    uint64_t n = 0;
    const uint64_t cap = options ? options->max_length : uint64_t(zundle2::kMaxLength);
    if (zundle2_decoded_length(src, src_size, &n) == ZUNDLE2_OK && n <= cap &&
        n > dst_capacity) {
        *dst_size = 0;
        if (details) *details = zundle2_details{0, 0, 0, 0};
        return ZUNDLE2_OUTPUT_TOO_SMALL;
    }
    return intoBuffer(dst, dst_capacity, dst_size, options, details,
                      [&](const zundle2::WriteFn& write, const Options& o, Details* d) {
                          BufferReader reader{static_cast<const uint8_t*>(src), src_size};
                          return zundle2::decompress(std::ref(reader), write, o, d);
                      });
}

zundle2_stream* zundle2_decoder_create(const zundle2_options* options) {
    return create(zundle2_stream::Kind::decoder, 0, 0, options);
}

zundle2_stream* zundle2_encoder_create(uint64_t length, const zundle2_options* options) {
    if (length == ZUNDLE2_UNKNOWN_LENGTH) return zundle2_encoder_create_spooled(ZUNDLE2_SPOOL_MEMORY, options);
    return create(zundle2_stream::Kind::encoder, length, 0, options);
}

zundle2_stream* zundle2_encoder_create_spooled(size_t memory_limit,
                                               const zundle2_options* options) {
    const bool members = options && options->member_size != 0;
    return create(members ? zundle2_stream::Kind::members : zundle2_stream::Kind::spooled, 0,
                  memory_limit, options);
}

zundle2_status zundle2_stream_process(zundle2_stream* stream, const void* src, size_t src_size,
                                      size_t* src_used, void* dst, size_t dst_capacity,
                                      size_t* dst_written, zundle2_stream_state* state) {
    return step(stream, src, src_size, src_used, dst, dst_capacity, dst_written, state, false);
}

zundle2_status zundle2_stream_finish(zundle2_stream* stream, void* dst, size_t dst_capacity,
                                     size_t* dst_written, zundle2_stream_state* state) {
    size_t used = 0;
    return step(stream, nullptr, 0, &used, dst, dst_capacity, dst_written, state, true);
}

void zundle2_stream_details(const zundle2_stream* stream, zundle2_details* details) {
    details->bytes_in = stream->bytesIn;
    details->bytes_out = stream->bytesOut;
    details->system_error = stream->systemError;
    details->ignored_bytes = stream->ignoredBytes;
}

void zundle2_stream_free(zundle2_stream* stream) { delete stream; }

}  // extern "C"
