// ByteLoops.h - compression and decompression of one stream of bytes: the
// length field, the coder's bytes and the trailer around the byte loops.
//
// Compressed layout: n (4 bytes, little-endian, the uncompressed length), the
// coder's bytes, its 4 closing bytes, and the trailer "ZUN2".
#pragma once

#include <cstdint>

#include <zundle2/zundle2.h>

#include "frontend/ByteStreams.h"

namespace zundle2 {

// Compresses exactly n bytes of `in` (n <= kMaxLength) into `out`. Stops at
// the first failed read or write; an input that ends early is inputShrank and
// its end is never coded as data. A progress hook that throws Stop ends the
// run with Status::stopped. Takes the progress hook and the thread count
// from `options`.
Status compressLoop(ByteSource& in, uint32_t n, ByteSink& out, const Options& options);

// Restores the compressed data of `in` into `out`. A length above
// options.maxLength is refused before the model is built. Coder data that
// ends before n bytes are decoded stops the run (truncated) with the bytes
// decoded before that point written; otherwise all n bytes are written and
// the 4 closing bytes and the trailer are checked (trailerMismatch). Stops at
// the first failed read or write, or when the progress hook throws Stop.
Status decompressLoop(ByteSource& in, ByteSink& out, const Options& options);

}  // namespace zundle2
