// FileLoops.h - compression and decompression of whole stdio streams, in the
// older form that the tests' helpers use; new code calls <zundle2/zundle2.h>.
#pragma once

#include <cstdio>

namespace zundle2 {

// Compresses all of `in` (measured by seeking) into `out`.
void compress(std::FILE* in, std::FILE* out);

// Restores the file compressed in `in` into `out`. Returns false when the
// trailer does not match (a damaged or cut file), or on any other failure.
bool decompress(std::FILE* out, std::FILE* in);

}  // namespace zundle2
