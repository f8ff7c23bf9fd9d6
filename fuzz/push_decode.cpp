// push_decode.cpp - fuzz target: the decoding stream of the C interface
// against the one-shot decoder. The first 4 bytes seed the sizes of the
// pieces fed and of the output buffers lent (1 byte and up, some of them 0)
// and, now and then, a point at which the stream is freed in the middle; the
// rest is taken as a compressed file. Fed in full, the stream must give the
// one-shot call's bytes and status, use no more input than it was given, and
// never crash, hang or touch memory out of bounds.
//
// Both calls are capped at 64 KiB of output, so that a few bytes that decode
// like a long run of zeros cannot make one input take seconds.
#include <zundle2/zundle2.h>
#include <zundle2/zundle2_c.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr uint64_t kCap = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t seed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
    const std::vector<uint8_t> packed(data + 4, data + size);
    zundle2::Options options;
    options.maxLength = kCap;
    std::vector<uint8_t> once;
    const zundle2::Status expected = zundle2::decompress(packed, once, options);

    std::mt19937 random(seed);
    const uint32_t maxPiece = 1 + random() % 4096;
    const uint32_t maxRoom = 1 + random() % 70000;
    const int freeAfter = random() % 8 == 0 ? int(random() % 64) : -1;
    zundle2_options c;
    zundle2_options_init(&c);
    c.max_length = kCap;
    zundle2_stream* s = zundle2_decoder_create(&c);
    require(s != nullptr);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(maxRoom);
    size_t pos = 0;
    int steps = 0;
    zundle2_stream_state state = ZUNDLE2_NEEDS_INPUT;
    zundle2_status status = ZUNDLE2_OK;
    while (state != ZUNDLE2_END) {
        if (steps++ == freeAfter) {
            zundle2_stream_free(s);
            return 0;
        }
        const size_t room = random() % 16 == 0 ? 0 : 1 + random() % maxRoom;
        size_t written = 0;
        if (pos < packed.size()) {
            const size_t piece = random() % 16 == 0 ? 0 : 1 + random() % maxPiece;
            const size_t n = piece < packed.size() - pos ? piece : packed.size() - pos;
            size_t used = 0;
            status = zundle2_stream_process(s, packed.data() + pos, n, &used, buf.data(), room,
                                            &written, &state);
            require(used <= n);
            require(state == ZUNDLE2_END || state == ZUNDLE2_HAS_OUTPUT || used == n);
            pos += used;
        } else {
            status = zundle2_stream_finish(s, buf.data(), room, &written, &state);
        }
        require(written <= room);
        require(state == ZUNDLE2_END || status == ZUNDLE2_OK);
        out.insert(out.end(), buf.begin(), buf.begin() + long(written));
    }
    zundle2_details details;
    zundle2_stream_details(s, &details);
    zundle2_stream_free(s);
    // Reading in order, a stream cannot see before decoding that a first
    // marked member reaches past the end of the data, which the one-shot
    // call, seeing the whole buffer, calls not compressed data: the stream
    // fails later, at the cut, the length cap, the end checks or the
    // checksum, but it fails.
    if (expected == zundle2::Status::notCompressed && status != ZUNDLE2_NOT_COMPRESSED) {
        require(status != ZUNDLE2_OK);
        require(once.empty());
        return 0;
    }
    // Likewise a later marked member that both reaches past the end and is
    // longer than the cap: the one-shot call finds the first before any of
    // its run is decoded, the stream only the second, at its header, after
    // decoding the members before it in that run.
    if (expected == zundle2::Status::truncated && status == ZUNDLE2_TOO_LONG) {
        require(out.size() >= once.size() && std::equal(once.begin(), once.end(), out.begin()));
        return 0;
    }
    require(int(status) == int(expected));
    require(out == once);
    require(details.bytes_in == pos && details.bytes_out == out.size());
    return 0;
}
