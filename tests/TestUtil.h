// TestUtil.h - helpers shared by the tests: whole-buffer compression through
// the stream functions of the API, file reading, and the folder of test data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zundle2::test {

using Bytes = std::vector<uint8_t>;

// The corpus (corpus/NAME) and the reference compressed files (golden/NAME.z).
inline std::string dataDir() { return ZUNDLE2_DATA_DIR; }
// ZUNDLE2_TEST_BINARY runs the command-line tests against another build.
inline std::string binaryPath() {
    const char* other = std::getenv("ZUNDLE2_TEST_BINARY");
    return other && *other ? other : ZUNDLE2_BINARY;
}

Bytes readFile(const std::string& path);
// The first `size` bytes of the corpus file `name` (all of it if shorter).
Bytes corpusStart(const std::string& name, size_t size);

// `size` bytes of noise from a linear congruential generator started at
// `seed`: incompressible, and seconds of work per MiB for a run to be caught
// in the middle of.
Bytes noiseBytes(size_t size, uint32_t seed);
void writeFile(const std::string& path, const Bytes& data);

// Runs compress on `input`, between temporary files, and returns the
// compressed file.
Bytes compressBytes(const Bytes& input);
// Runs decompress on `packed`, between temporary files, and returns what it
// wrote; `trailerOk` tells whether it succeeded (the trailer matched).
Bytes decompressBytes(const Bytes& packed, bool* trailerOk = nullptr);

// The threads this process has now (Linux), or -1 where that is not known
// (elsewhere, and under a user-mode emulator).
int threadsInProcess();
// The same after a thread has been started and joined: a sanitizer's runtime
// starts a thread of its own along with the program's first one.
int threadsAtRest();
// The same once it is `want`, or after a second: a joined thread leaves the
// count a moment after its join returns.
int threadsSettledAt(int want);

}  // namespace zundle2::test
