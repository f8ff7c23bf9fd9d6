// Crc32cTest.cpp - CRC-32C against published check values, whole and fed in
// pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "members/Crc32c.h"

namespace zundle2 {
namespace {

struct Vector {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
};

std::vector<uint8_t> ascending(int from, int step) {
    std::vector<uint8_t> v(32);
    for (int i = 0; i < 32; ++i) v[size_t(i)] = uint8_t(from + step * i);
    return v;
}

// The catalogue's check value and the four 32-byte vectors of iSCSI.
const Vector kVectors[] = {
    {"empty", {}, 0x00000000u},
    {"check", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xE3069283u},
    {"zeros32", std::vector<uint8_t>(32, 0x00), 0x8A9136AAu},
    {"ones32", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43u},
    {"ascending32", ascending(0, 1), 0x46DD794Eu},
    {"descending32", ascending(31, -1), 0x113FDB5Cu},
};

TEST(Crc32c, KnownVectors) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(crc32c(v.bytes.data(), v.bytes.size()), v.crc) << v.name;
        // The same in pieces of 1, 2, 3, ... bytes.
        Crc32c c;
        for (size_t at = 0, k = 1; at < v.bytes.size(); at += k, ++k)
            c.update(v.bytes.data() + at, std::min(k, v.bytes.size() - at));
        EXPECT_EQ(c.value(), v.crc) << v.name;
    }
}

}  // namespace
}  // namespace zundle2
