// FileLoops.h - compression and decompression of whole files.
//
// Compressed layout: n (4 bytes, little-endian, the uncompressed length), the
// coder's bytes, its 4 closing bytes, and the trailer "ZUN2".
#pragma once

#include <cstdio>

namespace zundle2 {

// Compresses all of `in` (measured by seeking) into `out`.
void compress(std::FILE* in, std::FILE* out);

// Restores the file compressed in `in` into `out`. Returns false when the
// trailer does not match (a damaged or cut file); exactly n bytes are written
// either way.
bool decompress(std::FILE* out, std::FILE* in);

// The output's size as a percentage of the input's, from the current positions
// of the two streams; -1 when the input is empty.
double ratio(std::FILE* in, std::FILE* out);

}  // namespace zundle2
