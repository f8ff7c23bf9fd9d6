// decompress.cpp - fuzz target: any bytes as a compressed file. The result is
// either a refusal (shorter than the length field, or a length of 2^31 or
// more) with no output, or exactly the header's length of output, with the
// trailer check deciding between ok and trailerMismatch. Never a crash, a
// hang or an access out of bounds.
#include <zundle2/zundle2.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Every decoded byte runs the whole model; longer claimed lengths would only
// make single runs slow without reaching new code.
constexpr uint32_t kMaxDecoded = 4096;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zundle2::Status;
    uint32_t n = 0;
    if (size >= 4) {
        n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
            uint32_t(data[3]) << 24;
        if (n <= zundle2::kMaxLength && n > kMaxDecoded) return 0;
    }
    const std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> output;
    zundle2::Details details;
    const Status status = zundle2::decompress(input, output, {}, &details);
    if (size < 4 || n > zundle2::kMaxLength) {
        require(status == Status::notCompressed);
        require(output.empty());
        return 0;
    }
    require(status == Status::ok || status == Status::trailerMismatch);
    require(output.size() == n);
    require(details.bytesOut == n);
    return 0;
}
