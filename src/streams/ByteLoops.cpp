// ByteLoops.cpp - the byte loops around the coder.
//
// Data moves in chunks of 64 KiB: between chunks the loops look for failed
// reads and writes (so a full disk stops the run early) and report progress,
// which keeps both out of the per-byte path.
#include "streams/ByteLoops.h"

#include <algorithm>
#include <memory>
#include <new>

#include "coder/Encoder.h"
#include "coder/Pipeline.h"
#include "members/Crc32c.h"
#include "streams/ThreadCount.h"

namespace zundle2 {

const uint8_t kTrailer[4] = {'Z', 'U', 'N', '2'};

namespace {

constexpr size_t kChunk = size_t(1) << 16;

void putLe32(Archive& archive, uint32_t v) {
    for (int i = 0; i < 4; ++i) archive.put(uint8_t(v >> (8 * i)));
}

// Builds the model for n bytes, with the helpers that the thread count
// leaves beside the coding thread faulting its tables in; null when its
// memory cannot be obtained. The coder stops its helpers before its tables
// go, however it is destroyed.
std::unique_ptr<TZundle2> makeCoder(Mode mode, Archive& archive, uint32_t n, uint32_t threads) {
    try {
        std::unique_ptr<TZundle2> coder = std::make_unique<TZundle2>(mode, archive, n);
        coder->faultTablesIn(n, threadsFor(threads) - 1);
        return coder;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// For compression with more than one thread of an input with dense tables:
// the pipelined coder (Pipeline.h), its models' thread started, with the
// helpers that the other threads leave faulting its tables in. Null when its
// thread cannot be started (the caller codes on one thread, with the same
// output) or its memory cannot be obtained (noMemory set).
std::unique_ptr<PipelinedEncoder> makePipeline(Archive& archive, uint32_t n, uint32_t threads,
                                               bool& noMemory) {
    const uint32_t t = threadsFor(threads);
    if (t < 2 || n <= kCompactLength) return nullptr;
    try {
        return PipelinedEncoder::start(archive, n, t - 2);
    } catch (const std::bad_alloc&) {
        noMemory = true;
        return nullptr;
    }
}

}  // namespace

bool reportProgress(const ProgressFn& progress, uint64_t done, uint64_t total) {
    if (!progress) return true;
    try {
        progress(done, total);
    } catch (const Stop&) {
        return false;
    }
    return true;
}

Status encodeStream(ByteSource& in, uint32_t n, Archive& archive, uint32_t threads, Crc32c* crc,
                    const ChunkDone& chunkDone) {
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk) return Status::noMemory;
    bool noMemory = false;
    std::unique_ptr<PipelinedEncoder> pipeline = makePipeline(archive, n, threads, noMemory);
    std::unique_ptr<TZundle2> coder;
    if (!pipeline && !noMemory) coder = makeCoder(Mode::compress, archive, n, threads);
    if (!pipeline && !coder) return Status::noMemory;

    for (uint32_t done = 0; done < n;) {
        const size_t want = std::min<size_t>(kChunk, n - done);
        const size_t got = in.read(chunk.get(), want);
        if (crc) crc->update(chunk.get(), got);
        if (pipeline)
            pipeline->encodeBytes(chunk.get(), got);
        else
            for (size_t i = 0; i < got; ++i) coder->encodeByte(chunk[i]);
        done += uint32_t(got);
        if (got < want) return in.failed() ? Status::readError : Status::inputShrank;
        if (!archive.flush()) return Status::writeError;
        if (done < n && chunkDone && !chunkDone(done)) return Status::stopped;
    }
    if (pipeline)
        pipeline->flush();
    else
        coder->flush();
    return archive.flush() ? Status::ok : Status::writeError;
}

Status decodeStream(ByteSource& in, Archive& archive, uint32_t n, ByteSink& out, uint32_t threads,
                    Crc32c* crc, const ChunkDone& chunkDone, bool* closingBytesMatch) {
    *closingBytesMatch = false;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk) return Status::noMemory;
    std::unique_ptr<TZundle2> coder = makeCoder(Mode::decompress, archive, n, threads);
    if (!coder) return Status::noMemory;

    // A sound file holds every coder byte that the decoder asks for, so the
    // first one missing ends the run: what follows could only be guessed.
    // Bytes decoded before it are the original's (the decoder's state is the
    // same as on the whole file up to there); the byte it fell in is dropped.
    bool cut = archive.ended();
    for (uint32_t done = 0; done < n && !cut;) {
        const size_t want = std::min<size_t>(kChunk, n - done);
        size_t k = 0;
        while (k < want) {
            const uint8_t c = uint8_t(coder->decodeByte());
            if (archive.ended()) {
                cut = true;
                break;
            }
            chunk[k++] = c;
        }
        done += uint32_t(k);
        // The coder takes a failed read for the end of the data; only the
        // source knows the difference.
        if (in.failed()) return Status::readError;
        if (crc) crc->update(chunk.get(), k);
        if (!out.write(chunk.get(), k)) return Status::writeError;
        if (!cut && done < n && chunkDone && !chunkDone(done)) return Status::stopped;
    }
    if (cut) return in.failed() ? Status::readError : Status::truncated;
    // The encoder's last 4 bytes are its final high bound, and the decoder
    // has just read them: on a sound file x is exactly the decoder's own x2.
    *closingBytesMatch = coder->x == coder->x2;
    return Status::ok;
}

Status compressLoop(ByteSource& in, uint32_t n, ByteSink& out, const Options& options) {
    const ProgressFn& progress = options.progress;
    Archive archive(out);
    if (!archive.usable()) return Status::noMemory;
    putLe32(archive, n);
    const Status status = encodeStream(in, n, archive, options.threads, nullptr,
                                       [&](uint64_t done) { return reportProgress(progress, done, n); });
    if (status != Status::ok) return status;
    for (uint8_t b : kTrailer) archive.put(b);
    if (!archive.flush() || !out.finish()) return Status::writeError;
    return reportProgress(progress, n, n) ? Status::ok : Status::stopped;
}

Status decodePlainMember(ByteSource& in, Archive& archive, uint32_t n, ByteSink& out,
                         uint32_t threads, const ChunkDone& chunkDone) {
    bool closingBytesMatch = false;
    const Status status =
        decodeStream(in, archive, n, out, threads, nullptr, chunkDone, &closingBytesMatch);
    if (status != Status::ok) return status;
    uint8_t trailer[4] = {0, 0, 0, 0};
    for (uint8_t& b : trailer) {
        const int c = archive.get();
        if (c < 0) break;
        b = uint8_t(c);
    }
    if (in.failed()) return Status::readError;
    return closingBytesMatch && std::equal(trailer, trailer + 4, kTrailer) ? Status::ok
                                                                           : Status::trailerMismatch;
}

}  // namespace zundle2
