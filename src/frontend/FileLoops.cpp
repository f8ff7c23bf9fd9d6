// FileLoops.cpp - the byte loops around the coder.
#include "frontend/FileLoops.h"

#include <cstdint>
#include <memory>

#include "coder/CodingState.h"
#include "coder/Encoder.h"

namespace zundle2 {
namespace {

const uint8_t kTrailer[4] = {'Z', 'U', 'N', '2'};

void putLe32(std::FILE* f, uint32_t v) {
    for (int i = 0; i < 4; ++i) std::putc(int((v >> (8 * i)) & 0xFF), f);
}

}  // namespace

void compress(std::FILE* in, std::FILE* out) {
    std::fseek(in, 0, SEEK_END);
    const int32_t n = int32_t(std::ftell(in));
    std::rewind(in);
    putLe32(out, uint32_t(n));
    initCodingState();
    // The model is large; it lives on the heap for the length of the operation.
    auto coder = std::make_unique<TZundle2>(Mode::compress, out);
    for (int32_t i = 0; i < n; ++i) coder->encodeByte(std::getc(in));
    coder->flush();
    for (uint8_t b : kTrailer) std::putc(b, out);
}

bool decompress(std::FILE* out, std::FILE* in) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(std::getc(in) & 0xFF) << (8 * i);
    initCodingState();
    auto coder = std::make_unique<TZundle2>(Mode::decompress, in);
    for (int32_t i = 0; i < int32_t(n); ++i) std::putc(coder->decodeByte(), out);
    uint8_t trailer[4] = {0, 0, 0, 0};
    for (uint8_t& b : trailer) {
        const int c = std::getc(in);
        if (c == EOF) break;
        b = uint8_t(c);
    }
    for (int i = 0; i < 4; ++i)
        if (trailer[i] != kTrailer[i]) return false;
    return true;
}

double ratio(std::FILE* in, std::FILE* out) {
    const float a = float(int32_t(std::ftell(in)));
    const float b = float(int32_t(std::ftell(out)));
    return a > 0 ? double(b) * 100.0 / double(a) : -1.0;
}

}  // namespace zundle2
