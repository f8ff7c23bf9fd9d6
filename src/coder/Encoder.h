// Encoder.h - the coder of one compression or decompression on one thread:
// the arithmetic coder's interval (ArithmeticCoder) around the whole model
// (Predictor), whose pr splits it for every bit. One class serves both
// directions; the mode is fixed at construction.
#pragma once

#include <cstdint>
#include <utility>

#include "coder/Archive.h"
#include "coder/ArithmeticCoder.h"
#include "coder/Predictor.h"

namespace zundle2 {

enum class Mode : uint8_t { compress = 0, decompress = 1 };

class Encoder : public Predictor, public ArithmeticCoder {
public:
    // In decompress mode reads the first 4 bytes of the archive. The model is
    // built for `length` bytes, or for any length (kAnyLength).
    Encoder(Mode mode, Archive& archive, uint32_t length = kAnyLength);

    void encodeBit(uint32_t y) {
        atNextBitPos(state.history, [this, y](auto k) { encodeBitAt<decltype(k)::value>(y); });
    }
    uint32_t decodeBit() {
        uint32_t y = 0;
        atNextBitPos(state.history, [this, &y](auto k) { y = decodeBitAt<decltype(k)::value>(); });
        return y;
    }
    // The same, built for the position that the bit leads to (see stepFor).
    template <uint32_t kBitPos, bool kAheadKnown = false>
    void encodeBitAt(uint32_t y);
    template <uint32_t kBitPos>
    uint32_t decodeBitAt();

    // Codes bits 7..0 of c; the end-of-file value -1 codes as eight 1 bits.
    // From a byte boundary the eight steps are known in advance; after
    // single bits, each finds its position.
    void encodeByte(int c) {
        if (state.history.bitPos == 0) return encodeBits(c, std::make_integer_sequence<uint32_t, 8>());
        for (int i = 7; i >= 0; --i) encodeBit(uint32_t(c >> i) & 1);
    }
    int decodeByte() {
        if (state.history.bitPos == 0) return int(decodeBits(std::make_integer_sequence<uint32_t, 8>()));
        uint32_t c = 0;
        for (int i = 0; i < 8; ++i) c = c * 2 + decodeBit();
        return int(c);
    }

    // Compress mode: writes the 4 closing bytes (into the archive, which the
    // caller flushes).
    void flush();

    Mode mode;
    Archive* archive;

private:

    // Bit i of the byte, from the top, takes bitPos to i + 1 (mod 8). The
    // whole byte is known, so its lines are prefetched on the encoder's
    // schedule (PrefetchSchedule.h).
    template <uint32_t... i>
    void encodeBits(int c, std::integer_sequence<uint32_t, i...>) {
        (encodeKnownBit<i>(c), ...);
    }
    template <uint32_t i>
    void encodeKnownBit(int c) {
        prefetchForKnownByte<i>(uint32_t(c));
        encodeBitAt<stepFor((i + 1) & 7), true>(uint32_t(c >> (7 - i)) & 1);
    }
    template <uint32_t... i>
    uint32_t decodeBits(std::integer_sequence<uint32_t, i...>) {
        uint32_t c = 0;
        ((c = c * 2 + decodeBitAt<stepFor((i + 1) & 7)>()), ...);
        return c;
    }
};

// The coder object of one compression or decompression.
class TZundle2 final : public Encoder {
public:
    using Encoder::Encoder;
};

template <uint32_t kBitPos, bool kAheadKnown>
inline void Encoder::encodeBitAt(uint32_t y) {
    encode(y, pr);
    updateAt<kBitPos, kAheadKnown>(y);
    shiftOut(*archive);
}

template <uint32_t kBitPos>
inline uint32_t Encoder::decodeBitAt() {
    const uint32_t y = decode(pr);
    updateAt<kBitPos>(y);
    shiftIn(*archive);
    return y;
}

}  // namespace zundle2
