#include <gtest/gtest.h>

#include "context/SharedStateHelpers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace zundle2 {
namespace {

using test::Bytes;
using test::compressBytes;
using test::decompressBytes;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// x86-like code: calls (0xE8 and a displacement) to a few targets, between
// runs of other bytes, so the call-target model learns and predicts.
Bytes calls() {
    Bytes out;
    const uint32_t targets[] = {0x1000, 0x2345, 0x1000, 0x0800};
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t at = uint32_t(out.size());
        const uint32_t d = targets[i % 4] - at;
        for (uint8_t b : {uint8_t(0xE8), uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16),
                          uint8_t(d >> 24), uint8_t(0x89), uint8_t(0x45), uint8_t(i)})
            out.push_back(b);
    }
    return out;
}

Bytes allValues() {
    Bytes out;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v) out.push_back(uint8_t(round == 1 ? 255 - v : v));
    return out;
}

struct Case { const char* name; Bytes input; };

class RoundTrip : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { test::resetState(); }
};

// Each compression in the process starts from the same state, so the same
// input always gives the same bytes, and the decompressor restores it.
TEST_P(RoundTrip, RestoresInputAndRepeatsItself) {
    const Bytes& input = GetParam().input;
    const Bytes packed = compressBytes(input);
    ASSERT_GE(packed.size(), 12u);
    const uint32_t n = packed[0] | packed[1] << 8 | packed[2] << 16 | uint32_t(packed[3]) << 24;
    EXPECT_EQ(n, input.size());
    EXPECT_EQ(Bytes(packed.end() - 4, packed.end()), text("ZUN2"));
    bool trailerOk = false;
    EXPECT_EQ(decompressBytes(packed, &trailerOk), input);
    EXPECT_TRUE(trailerOk);
    EXPECT_EQ(compressBytes(input), packed);
}

INSTANTIATE_TEST_SUITE_P(
    Small, RoundTrip,
    ::testing::Values(Case{"empty", {}}, Case{"oneByte", {0x41}}, Case{"oneFF", {0xFF}},
                      Case{"zeros4k", Bytes(4096, 0)}, Case{"allValues", allValues()},
                      Case{"calls", calls()},
                      Case{"text", text("the cat sat on the mat; the cat sat on the hat.\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// Known compressed files of the whole format, byte for byte.
TEST(RoundTripExact, KnownOutputs) {
    test::resetState();
    struct Known { const char* name; Bytes input, packed; };
    const Known known[] = {
        {"empty", {}, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0x55, 0x4E, 0x32}},
        {"abc", text("abc"),
         {0x03, 0x00, 0x00, 0x00, 0xA8, 0x92, 0x2E, 0xD1, 0x93, 0x71, 0x5A, 0x55, 0x4E, 0x32}},
        {"abracadabra", text("abracadabra abracadabra"),
         {0x17, 0x00, 0x00, 0x00, 0xA8, 0x92, 0x2A, 0x17, 0x33, 0x53, 0x04,
          0x50, 0x52, 0xB9, 0xAB, 0x8F, 0xBC, 0x4E, 0x5A, 0x55, 0x4E, 0x32}},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(compressBytes(k.input), k.packed);
        EXPECT_EQ(decompressBytes(k.packed), k.input);
    }
}

}  // namespace
}  // namespace zundle2
