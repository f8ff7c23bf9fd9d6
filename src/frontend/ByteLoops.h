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
// its end is never coded as data. Takes the progress callback and the thread
// count from `options`.
Status compressLoop(ByteSource& in, uint32_t n, ByteSink& out, const Options& options);

// Restores the compressed data of `in` into `out`: exactly n bytes whatever
// the damage (past the end of a cut file the coder shifts in a borrow,
// (x << 8) - 1, as if it read the value -1), then the trailer
// check. Stops at the first failed read or write.
Status decompressLoop(ByteSource& in, ByteSink& out, const Options& options);

}  // namespace zundle2
