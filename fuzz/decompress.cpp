// decompress.cpp - fuzz target: any bytes as a compressed file. The result is
// a refusal (shorter than the length field, or a length of 2^31 or more) with
// no output; a cut (the coded data ran out before the header's length) with
// fewer bytes than that; or exactly the header's length of output, with the
// closing bytes and the trailer deciding between ok and trailerMismatch.
// Never a crash, a hang or an access out of bounds.
//
// Any header length is taken, so lengths above 4096 exercise the dense
// tables that every real file of more than 4 KiB uses. Garbage usually runs
// out of coded data after some dozens of bytes per byte read, but a few
// bytes can also decode like a long run of zeros (10 MB of zeros compress to
// 13 bytes), so the progress hook stops each run after its first 64 KiB.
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
    using zundle2::Status;
    uint32_t n = 0;
    if (size >= 4)
        n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
            uint32_t(data[3]) << 24;
    const std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> output;
    zundle2::Details details;
    zundle2::Options options;
    options.progress = [](uint64_t done, uint64_t total) {
        if (done < total) throw zundle2::Stop();
    };
    const Status status = zundle2::decompress(input, output, options, &details);
    require(details.bytesOut == output.size());
    if (size < 4 || n > zundle2::kMaxLength) {
        require(status == Status::notCompressed);
        require(output.empty());
        return 0;
    }
    // A cut file keeps fewer bytes than its length names (none when the
    // length is 0 and the coder's first 4 bytes are missing), unless the cut
    // is in a file joined after it: the first file was then whole (8 bytes
    // at least beyond its length field) and the next one began (12 more).
    if (status == Status::truncated) {
        require(output.size() < n || output.empty() || size >= 4 + 8 + 12);
        return 0;
    }
    // Stopped at the first progress call, after a whole chunk (of the first
    // file, or of one joined after it).
    if (status == Status::stopped) {
        require(output.size() >= 65536);
        return 0;
    }
    require(status == Status::ok || status == Status::trailerMismatch);
    require(output.size() == n);
    // Decoding reads 4 bytes at the start and at most one per decoded bit
    // after that, all of them within the input; so a run that reached its
    // length without a cut had at least 8 bytes beyond the length field.
    require(size >= 8);
    return 0;
}
