// ByteLoops.h - compression and decompression of one stream of bytes: the
// length field, the coder's bytes and the trailer around the byte loops.
//
// Compressed layout: n (4 bytes, little-endian, the uncompressed length), the
// coder's bytes, its 4 closing bytes, and the trailer "ZUN2". The coding of
// the n bytes alone (encodeStream, decodeStream) also serves the members of
// a larger file (Members.h), which put their own header around it.
#pragma once

#include <cstdint>
#include <functional>

#include <zundle2/zundle2.h>

#include "streams/ByteStreams.h"

namespace zundle2 {

class Crc32c;

extern const uint8_t kTrailer[4];

// Called after each chunk of a stream with the stream's bytes done so far;
// false stops the loop (Status::stopped). May be empty.
using ChunkDone = std::function<bool(uint64_t done)>;

// Codes exactly n bytes of `in` into `archive`, then the 4 closing bytes,
// and flushes the archive. `threads` as Options::threads. Each byte also
// goes to `crc` unless it is null. Stops at the first failed read or write;
// an input that ends early is inputShrank and its end is never coded.
Status encodeStream(ByteSource& in, uint32_t n, Archive& archive, uint32_t threads, Crc32c* crc,
                    const ChunkDone& chunkDone);

// Decodes n bytes from `archive`, which reads `in`, into `out` (also into
// `crc` unless null). truncated when the coder's data ran out, with the
// bytes decoded before that point written; otherwise ok, with
// *closingBytesMatch telling whether the decoder ended on the encoder's
// closing bytes. Does not finish `out`.
Status decodeStream(ByteSource& in, Archive& archive, uint32_t n, ByteSink& out, uint32_t threads,
                    Crc32c* crc, const ChunkDone& chunkDone, bool* closingBytesMatch);

// Compresses exactly n bytes of `in` (n <= kMaxLength) into `out`. Stops at
// the first failed read or write; an input that ends early is inputShrank and
// its end is never coded as data. A progress hook that throws Stop ends the
// run with Status::stopped. Takes the progress hook and the thread count
// from `options`.
Status compressLoop(ByteSource& in, uint32_t n, ByteSink& out, const Options& options);

// Restores one member without a mark whose length field (n, its top bit
// clear) has been read already, from `archive`, which reads `in`. Coder data
// that ends before n bytes are decoded stops the run (truncated) with the
// bytes decoded before that point written; otherwise all n bytes are written
// and the 4 closing bytes and the trailer are checked (trailerMismatch).
// Stops at the first failed read or write, or when chunkDone says so. Does
// not finish `out`.
Status decodePlainMember(ByteSource& in, Archive& archive, uint32_t n, ByteSink& out,
                         uint32_t threads, const ChunkDone& chunkDone);

// Calls the progress hook; false when it threw Stop.
bool reportProgress(const ProgressFn& progress, uint64_t done, uint64_t total);

}  // namespace zundle2
