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
    // For the byte the interval is a local copy, which the model's steps
    // (calls that touch neither it nor the archive) cannot reach: it stays
    // in registers across them instead of going through memory every bit.
    template <uint32_t... i>
    void encodeBits(int c, std::integer_sequence<uint32_t, i...>) {
        ArithmeticCoder coder = *this;
        Archive& out = *archive;
        (encodeKnownBit<i>(coder, out, c), ...);
        static_cast<ArithmeticCoder&>(*this) = coder;
    }
    template <uint32_t i>
    void encodeKnownBit(ArithmeticCoder& coder, Archive& out, int c) {
        prefetchForKnownByte<i>(uint32_t(c));
        encodeBitWith<stepFor((i + 1) & 7), true>(coder, out, uint32_t(c >> (7 - i)) & 1);
    }
    template <uint32_t... i>
    uint32_t decodeBits(std::integer_sequence<uint32_t, i...>) {
        ArithmeticCoder coder = *this;
        Archive& in = *archive;
        (decodeBitWith<stepFor((i + 1) & 7)>(coder, in), ...);
        static_cast<ArithmeticCoder&>(*this) = coder;
        // The byte just completed, as the history recorded it.
        return state.history.c1();
    }

    // One bit with the interval `coder` and the archive `a`.
    template <uint32_t kBitPos, bool kAheadKnown>
    void encodeBitWith(ArithmeticCoder& coder, Archive& a, uint32_t y) {
        coder.encode(y, pr);
        updateAt<kBitPos, kAheadKnown>(y);
        coder.shiftOut(a);
    }
    template <uint32_t kBitPos>
    uint32_t decodeBitWith(ArithmeticCoder& coder, Archive& a) {
        const uint32_t y = coder.decode(pr);
        updateAt<kBitPos>(y);
        coder.shiftIn(a);
        return y;
    }
};

// The coder object of one compression or decompression.
class TZundle2 final : public Encoder {
public:
    using Encoder::Encoder;
};

template <uint32_t kBitPos, bool kAheadKnown>
inline void Encoder::encodeBitAt(uint32_t y) {
    encodeBitWith<kBitPos, kAheadKnown>(*this, *archive, y);
}

template <uint32_t kBitPos>
inline uint32_t Encoder::decodeBitAt() {
    return decodeBitWith<kBitPos>(*this, *archive);
}

}  // namespace zundle2
