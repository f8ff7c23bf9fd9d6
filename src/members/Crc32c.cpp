// Crc32c.cpp - CRC-32C, reflected, polynomial 0x1EDC6F41 (0x82F63B78 as the
// reflected constant), one table lookup per byte.
#include "members/Crc32c.h"

#include <array>

namespace zundle2 {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

void Crc32c::update(const uint8_t* bytes, size_t size) {
    uint32_t c = crc;
    for (size_t i = 0; i < size; ++i) c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    crc = c;
}

uint32_t crc32c(const uint8_t* bytes, size_t size) {
    Crc32c c;
    c.update(bytes, size);
    return c.value();
}

}  // namespace zundle2
