#include "coder/Encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "streams/ByteStreams.h"

namespace zundle2 {
namespace {

using Bytes = std::vector<uint8_t>;

// An archive in memory; the coder built on it also builds the whole model
// (mostly untouched memory).
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    // A new coder comes with a new model and an empty archive.
    void reopen() {
        coder.reset();
        archive.reset();
        sink.reset();
        source.reset();
        stored.clear();
    }

    void start(Mode mode, const Bytes& contents = {}) {
        stored = contents;
        if (mode == Mode::compress) {
            sink = std::make_unique<MemorySink>(stored);
            archive = std::make_unique<Archive>(static_cast<ArchiveSink&>(*sink));
        } else {
            source = std::make_unique<MemorySource>(stored);
            archive = std::make_unique<Archive>(static_cast<ArchiveSource&>(*source));
        }
        coder = std::make_unique<Encoder>(mode, *archive);
    }

    // What the coder has written so far (the archive buffers it).
    Bytes written() {
        if (coder && coder->mode == Mode::compress) archive->flush();
        return stored;
    }

    Bytes stored;
    std::unique_ptr<MemorySink> sink;
    std::unique_ptr<MemorySource> source;
    std::unique_ptr<Archive> archive;
    std::unique_ptr<Encoder> coder;
};

TEST_F(EncoderTest, FirstBitSplitsAtOneHalf) {
    struct Case { uint32_t bit, x1, x2; };
    for (const Case& c : {Case{1, 0, 0x7FFFF800u}, Case{0, 0x7FFFF801u, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.bit);
        reopen();
        start(Mode::compress);
        EXPECT_EQ(coder->pr, 2048);
        coder->encodeBit(c.bit);
        EXPECT_EQ(coder->x1, c.x1);
        EXPECT_EQ(coder->x2, c.x2);
        EXPECT_EQ(written(), Bytes{});
    }
}

// At pr = 0 the bit 1 owns the single value x1, so all four bytes settle.
TEST_F(EncoderTest, OneAtZeroProbabilityWritesTheWholeInterval) {
    start(Mode::compress);
    coder->x1 = 0x12345678u;
    coder->x2 = 0x9ABCDEF0u;
    coder->pr = 0;
    coder->encodeBit(1);
    EXPECT_EQ(coder->x1, 0u);
    EXPECT_EQ(coder->x2, 0xFFFFFFFFu);
    EXPECT_EQ(written(), (Bytes{0x12, 0x34, 0x56, 0x78}));
}

TEST_F(EncoderTest, FlushWithoutBitsWritesTheFullInterval) {
    start(Mode::compress);
    coder->flush();
    const Bytes out = written();
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    reopen();
    start(Mode::decompress, out);
    EXPECT_EQ(coder->x, 0xFFFFFFFFu);
    coder->flush();  // does nothing when decoding
    EXPECT_EQ(written(), out);
}

// Each read past the end adds -1: x becomes (x << 8) - 1.
TEST_F(EncoderTest, DecoderReadsPastTheEndAsBorrow) {
    start(Mode::decompress, {0xAB, 0xCD});
    EXPECT_EQ(coder->x, 0xABCCFEFFu);

    coder->x1 = 0x11223344u;
    coder->x2 = 0x99AABBCCu;
    coder->x = 0x11223344u;
    coder->pr = 0;
    EXPECT_EQ(coder->decodeBit(), 1u);  // x <= xmid = x1
    EXPECT_EQ(coder->x1, 0u);
    EXPECT_EQ(coder->x2, 0xFFFFFFFFu);
    EXPECT_EQ(coder->x, 0xFEFEFEFFu);

    // Decoding goes on past the end, a byte at a time.
    for (int i = 0; i < 64; ++i) {
        const int c = coder->decodeByte();
        ASSERT_GE(c, 0);
        ASSERT_LE(c, 255);
    }
}

// The decoder splits the same way and follows the encoder bit for bit.
TEST_F(EncoderTest, DecoderFollowsTheEncoder) {
    const Bytes data = {0x00, 0xE8, 0x41, 0xFF, 0x41, 0x42, 0x7F, 0x80};
    start(Mode::compress);
    std::vector<uint32_t> x1s;
    for (uint8_t b : data) {
        coder->encodeByte(b);
        x1s.push_back(coder->x1);
    }
    coder->flush();
    const Bytes packed = written();

    reopen();
    start(Mode::decompress, packed);
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(coder->decodeByte(), data[i]) << "byte " << i;
        EXPECT_EQ(coder->x1, x1s[i]) << "byte " << i;
    }
    EXPECT_EQ(source->count(), packed.size());
}

// Whole bytes run the steps built for each position; single bits find their
// position each time. Both routes, and a mix that leaves whole bytes off a
// byte boundary, write the same archive, and each route reads it back.
TEST_F(EncoderTest, BytesAndSingleBitsCodeAlike) {
    Bytes data;
    for (uint32_t i = 0; i < 96; ++i) data.push_back(uint8_t(i % 7 == 0 ? 0xE8 : i * 37 + (i >> 3)));
    enum Route { bytes, bits, mixed };
    auto encode = [&](Route route) {
        reopen();
        start(Mode::compress);
        if (route == mixed) coder->encodeBit(data[0] >> 7);
        for (size_t i = 0; i < data.size(); ++i) {
            if (route == bits) {
                for (int k = 7; k >= 0; --k) coder->encodeBit((data[i] >> k) & 1);
            } else if (route == bytes || i + 1 < data.size()) {
                // Mixed: each call codes the low 7 bits of one byte and the top
                // bit of the next.
                const uint8_t next = i + 1 < data.size() ? data[i + 1] : 0;
                coder->encodeByte(route == bytes ? data[i] : uint8_t(data[i] << 1 | next >> 7));
            } else {
                for (int k = 6; k >= 0; --k) coder->encodeBit((data[i] >> k) & 1);
            }
        }
        coder->flush();
        return written();
    };
    const Bytes packed = encode(bytes);
    EXPECT_EQ(encode(bits), packed);
    EXPECT_EQ(encode(mixed), packed);

    for (Route route : {bytes, bits}) {
        SCOPED_TRACE(route);
        reopen();
        start(Mode::decompress, packed);
        for (size_t i = 0; i < data.size(); ++i) {
            int c = 0;
            if (route == bytes) {
                c = coder->decodeByte();
            } else {
                for (int k = 0; k < 8; ++k) c = c * 2 + int(coder->decodeBit());
            }
            ASSERT_EQ(c, data[i]) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace zundle2
