// roundtrip.cpp - fuzz target: any bytes are compressed, compressed again
// (the same bytes both times: no state survives a call) and restored exactly,
// with the length field, the trailer and a sound status every time.
#include <zundle2/zundle2.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> packed, again, restored;
    require(zundle2::compress(input, packed) == zundle2::Status::ok);
    require(packed.size() >= 12);
    const uint32_t n = uint32_t(packed[0]) | uint32_t(packed[1]) << 8 |
                       uint32_t(packed[2]) << 16 | uint32_t(packed[3]) << 24;
    require(n == size);
    const uint8_t* trailer = packed.data() + packed.size() - 4;
    require(trailer[0] == 'Z' && trailer[1] == 'U' && trailer[2] == 'N' && trailer[3] == '2');

    require(zundle2::compress(input, again) == zundle2::Status::ok);
    require(again == packed);

    require(zundle2::decompress(packed, restored) == zundle2::Status::ok);
    require(restored == input);
    return 0;
}
