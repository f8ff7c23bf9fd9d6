// TestUtil.h - helpers shared by the tests: whole-buffer compression through
// the file loops, file reading, and the shared corpus folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zundle2::test {

using Bytes = std::vector<uint8_t>;

inline std::string sharedDir() { return ZUNDLE2_SHARED_DIR; }
inline std::string binaryPath() { return ZUNDLE2_BINARY; }

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);

// Runs compress on `input` and returns the compressed file.
Bytes compressBytes(const Bytes& input);
// Runs decompress on `packed`; `trailerOk` tells whether the trailer matched.
Bytes decompressBytes(const Bytes& packed, bool* trailerOk = nullptr);

}  // namespace zundle2::test
