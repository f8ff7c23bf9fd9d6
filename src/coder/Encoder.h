// Encoder.h - the binary arithmetic coder over a 32-bit interval.
// Each bit splits [x1, x2] at the predictor's probability pr (12 bits); the
// bit 1 owns the low part. Whole bytes are shifted out as soon as the top
// bytes of x1 and x2 agree, so no carry is ever needed. One class serves both
// directions; the mode is fixed at construction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "coder/Archive.h"
#include "coder/Predictor.h"

namespace zundle2 {

enum class Mode : uint8_t { compress = 0, decompress = 1 };

class Encoder : public Predictor {
public:
    // In decompress mode reads the first 4 bytes of the archive. The model is
    // built for `length` bytes, or for any length (kAnyLength).
    Encoder(Mode mode, Archive& archive, uint32_t length = kAnyLength);
    // The same over a stdio stream (tests, benchmarks): the bytes pass through
    // a buffer of the coder's own, which flush() empties in compress mode.
    Encoder(Mode mode, std::FILE* file);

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

    // Compress mode: writes the 4 closing bytes.
    void flush();

    Mode mode;
    Archive* archive;
    uint32_t x1 = 0;
    uint32_t x2 = 0xFFFFFFFFu;
    uint32_t x = 0;

private:
    struct OwnFile {
        explicit OwnFile(std::FILE* f, Mode mode)
            : file(f), buffer(mode == Mode::compress ? Archive(static_cast<ArchiveSink&>(file))
                                                     : Archive(static_cast<ArchiveSource&>(file))) {}
        FileArchive file;
        Archive buffer;
    };
    std::unique_ptr<OwnFile> ownFile;

    void start();

    uint32_t split() const { return x1 + ((x2 - x1) >> 12) * uint32_t(pr); }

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
    const uint32_t xmid = split();
    if (y)
        x2 = xmid;
    else
        x1 = xmid + 1;
    updateAt<kBitPos, kAheadKnown>(y);
    while (((x1 ^ x2) & 0xFF000000u) == 0) {
        archive->put(uint8_t(x2 >> 24));
        x1 <<= 8;
        x2 = (x2 << 8) + 255;
    }
}

template <uint32_t kBitPos>
inline uint32_t Encoder::decodeBitAt() {
    const uint32_t xmid = split();
    const uint32_t y = x <= xmid ? 1 : 0;
    if (y)
        x2 = xmid;
    else
        x1 = xmid + 1;
    updateAt<kBitPos>(y);
    while (((x1 ^ x2) & 0xFF000000u) == 0) {
        x1 <<= 8;
        x2 = (x2 << 8) + 255;
        // At the end of the data the archive gives -1, which enters as a
        // borrow: (x << 8) - 1.
        x = (x << 8) + uint32_t(archive->get());
    }
    return y;
}

}  // namespace zundle2
