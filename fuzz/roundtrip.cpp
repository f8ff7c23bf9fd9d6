// roundtrip.cpp - fuzz target: any bytes are compressed, compressed again
// (the same bytes both times: no state survives a call) and restored exactly,
// with the length field, the trailer and a sound status every time. A short
// input, which the library codes with compact tables, is also coded by a
// model with dense tables, and the coded bytes must be the same.
#include <zundle2/zundle2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "coder/Encoder.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

class VectorSink final : public zundle2::ArchiveSink {
public:
    bool write(const uint8_t* bytes, size_t size) override {
        data.insert(data.end(), bytes, bytes + size);
        return true;
    }
    std::vector<uint8_t> data;
};

// The coder's bytes for `input` from a model built for any length.
std::vector<uint8_t> codeDense(const std::vector<uint8_t>& input) {
    VectorSink sink;
    zundle2::Archive archive(static_cast<zundle2::ArchiveSink&>(sink));
    {
        zundle2::Encoder coder(zundle2::Mode::compress, archive, zundle2::kAnyLength);
        for (uint8_t b : input) coder.encodeByte(b);
        coder.flush();
    }
    require(archive.flush());
    return sink.data;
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

    if (size <= zundle2::kCompactLength) {
        const std::vector<uint8_t> dense = codeDense(input);
        require(packed.size() == dense.size() + 8);
        require(std::equal(dense.begin(), dense.end(), packed.begin() + 4));
    }
    return 0;
}
