// FileLoops.cpp - the older stream functions, on top of the byte loops.
#include "frontend/FileLoops.h"

#include <cstdint>

#include "frontend/ByteLoops.h"

namespace zundle2 {

void compress(std::FILE* in, std::FILE* out) {
    std::fseek(in, 0, SEEK_END);
    const long n = std::ftell(in);
    std::rewind(in);
    if (n < 0 || uint64_t(n) > kMaxLength) return;
    FileSource source(in);
    FileSink sink(out);
    compressLoop(source, uint32_t(n), sink, Options{});
}

bool decompress(std::FILE* out, std::FILE* in) {
    FileSource source(in);
    FileSink sink(out);
    return decompressLoop(source, sink, Options{}) == Status::ok;
}

}  // namespace zundle2
