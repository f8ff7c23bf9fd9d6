// Crc32c.h - CRC-32C (Castagnoli), the check of a marked member's
// uncompressed bytes.
//
// CRC-32C rather than CRC-32 or a 64-bit hash: it finds every burst of up to
// 32 bits and every error of up to 5 bits in a member of up to 2^31 bytes
// (its Hamming distance at that length is higher than CRC-32's), it is the
// check of iSCSI, ext4 and Btrfs, so its values are easy to verify, and it
// needs no library: one table of 256 words. Its speed (about 400 MB/s a byte
// at a time) is far above the model's 1 to 2 MB/s.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zundle2 {

// The running CRC-32C of a byte stream, fed in pieces of any size.
class Crc32c {
public:
    void update(const uint8_t* bytes, size_t size);
    // The CRC of the bytes so far (final exclusive or included).
    uint32_t value() const { return ~crc; }

private:
    uint32_t crc = 0xFFFFFFFFu;
};

// The CRC-32C of one buffer.
uint32_t crc32c(const uint8_t* bytes, size_t size);

}  // namespace zundle2
