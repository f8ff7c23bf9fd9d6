// ArithmeticCoder.h - the binary arithmetic coder's interval over 32 bits,
// for both directions and for every path that codes (Encoder, and the coding
// stage of the pipeline).
// Each bit splits [x1, x2] at the probability pr (12 bits) that it is 1; the
// bit 1 owns the low part. Whole bytes are shifted out as soon as the top
// bytes of x1 and x2 agree, so no carry is ever needed. Narrowing and
// shifting are separate calls, so that a caller may run the model's step
// between them: the step touches neither the interval nor the archive.
#pragma once

#include <cstdint>

#include "coder/Archive.h"

namespace zundle2 {

class ArithmeticCoder {
public:
    // Compressing: narrows the interval to bit y's part.
    void encode(uint32_t y, int32_t pr) { narrow(y, split(pr)); }
    // Then writes the bytes on which x1 and x2 now agree.
    void shiftOut(Archive& archive) {
        while (settled()) {
            archive.put(uint8_t(x2 >> 24));
            x1 <<= 8;
            x2 = (x2 << 8) + 255;
        }
    }
    // The 4 closing bytes, after the last bit.
    void flush(Archive& archive) {
        for (int i = 0; i < 4; ++i) {
            archive.put(uint8_t(x2 >> 24));
            x2 <<= 8;
        }
    }

    // Decompressing: the first 4 bytes, before the first bit.
    void start(Archive& archive) {
        for (int i = 0; i < 4; ++i) x = (x << 8) + uint32_t(archive.get());
    }
    // The bit that x lies in, to whose part the interval is narrowed.
    uint32_t decode(int32_t pr) {
        const uint32_t xmid = split(pr);
        const uint32_t y = x <= xmid ? 1 : 0;
        narrow(y, xmid);
        return y;
    }
    // Then reads a byte for each byte that the encoder wrote here. At the end
    // of the data the archive gives -1, which enters as a borrow:
    // (x << 8) - 1.
    void shiftIn(Archive& archive) {
        while (settled()) {
            x1 <<= 8;
            x2 = (x2 << 8) + 255;
            x = (x << 8) + uint32_t(archive.get());
        }
    }

    uint32_t x1 = 0;
    uint32_t x2 = 0xFFFFFFFFu;
    uint32_t x = 0;  // decompressing: the next 4 bytes of the archive

private:
    uint32_t split(int32_t pr) const { return x1 + ((x2 - x1) >> 12) * uint32_t(pr); }
    // Both bounds are chosen rather than one branched to: the bit is the
    // data, which no branch predictor guesses well.
    void narrow(uint32_t y, uint32_t xmid) {
        x2 = y ? xmid : x2;
        x1 = y ? x1 : xmid + 1;
    }
    bool settled() const { return ((x1 ^ x2) & 0xFF000000u) == 0; }
};

}  // namespace zundle2
