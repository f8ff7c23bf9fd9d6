// LengthFieldTest.cpp - what the end checks can and cannot see of damage to
// the length field. The format has no checksum: bytes that the model
// predicts almost surely cost less than a bit of code, so a length that
// names a few more (or fewer) of them can still end on the coder's closing
// bytes. Data that ends unpredictably is caught.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

TEST(LengthField, LowBitFlipsPassWhenTheDataEndsPredictably) {
    const std::vector<uint8_t> zeros(65536, 0);
    std::vector<uint8_t> packed;
    ASSERT_EQ(compress(zeros, packed), Status::ok);
    for (int bit = 0; bit < 12; ++bit) {
        std::vector<uint8_t> damaged = packed;
        damaged[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
        std::vector<uint8_t> out;
        EXPECT_EQ(decompress(damaged, out), Status::ok) << "bit " << bit;
        EXPECT_EQ(out, std::vector<uint8_t>(65536u ^ (1u << bit), 0)) << "bit " << bit;
    }
}

TEST(LengthField, FlipsAreCaughtWhenTheDataEndsUnpredictably) {
    const Bytes text = corpusStart("alice29.txt", 20000);
    std::vector<uint8_t> packed;
    ASSERT_EQ(compress(text, packed), Status::ok);
    for (int bit = 0; bit < 31; ++bit) {
        std::vector<uint8_t> damaged = packed;
        damaged[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
        std::vector<uint8_t> out;
        const Status status = decompress(damaged, out);
        EXPECT_TRUE(status == Status::trailerMismatch || status == Status::truncated)
            << "bit " << bit << ": " << describe(status);
    }
}

}  // namespace
}  // namespace zundle2::test
