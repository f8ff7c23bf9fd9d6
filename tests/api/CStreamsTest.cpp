// CStreamsTest.cpp - the C streams and the caller's buffers: a decoding
// stream fed in pieces of any size gives the one-shot call's bytes and status,
// treats the bytes after the last member as that call does and leaves the
// bytes after an error unused; encoding streams write the
// reference files; misuse gives defined statuses; the bound holds and a
// buffer that is too small is refused without harm.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>
#include <zundle2/zundle2_c.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

Bytes golden(const std::string& name) { return readFile(dataDir() + "/golden/" + name + ".z"); }
Bytes corpus(const std::string& name) { return readFile(dataDir() + "/corpus/" + name); }

struct Pushed {
    zundle2_status status;
    Bytes out;
    size_t unused;  // bytes of the input that the stream did not use
    uint64_t ignored = 0;  // a decoder's ignored bytes after the last member
    size_t beforeFinish = 0;  // output bytes taken before zundle2_stream_finish
};

// Feeds `in` in pieces of `piece` bytes (0: random sizes up to 5000) into a
// decoding or encoding stream, taking output `room` bytes at a time, and
// finishes it once the input is all given.
Pushed push(zundle2_stream* s, const Bytes& in, size_t piece, size_t room) {
    std::mt19937 random(uint32_t(in.size() + piece));
    Pushed r{ZUNDLE2_OK, {}, 0};
    std::vector<uint8_t> buf(room);
    size_t pos = 0;
    zundle2_stream_state state = ZUNDLE2_NEEDS_INPUT;
    while (state != ZUNDLE2_END && pos < in.size()) {
        const size_t n = std::min(in.size() - pos, piece ? piece : random() % 5000 + 1);
        size_t at = 0;
        do {
            size_t used = 0;
            size_t written = 0;
            r.status = zundle2_stream_process(s, in.data() + pos + at, n - at, &used, buf.data(),
                                              room, &written, &state);
            at += used;
            r.out.insert(r.out.end(), buf.begin(), buf.begin() + long(written));
            if (state == ZUNDLE2_NEEDS_INPUT) {
                EXPECT_EQ(at, n);
            }
        } while (state == ZUNDLE2_HAS_OUTPUT || (state == ZUNDLE2_NEEDS_INPUT && at < n));
        pos += at;
        if (state == ZUNDLE2_END) r.unused = in.size() - pos;
    }
    r.beforeFinish = r.out.size();
    while (state != ZUNDLE2_END) {
        size_t written = 0;
        r.status = zundle2_stream_finish(s, buf.data(), room, &written, &state);
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + long(written));
    }
    return r;
}

Pushed pushDecode(const Bytes& in, size_t piece, size_t room = 4096,
                  const zundle2_options* options = nullptr) {
    zundle2_stream* s = zundle2_decoder_create(options);
    Pushed r = push(s, in, piece, room);
    zundle2_details details;
    zundle2_stream_details(s, &details);
    r.ignored = details.ignored_bytes;
    zundle2_stream_free(s);
    return r;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The files a push decoder is fed, by name: sound, damaged, cut, of several
// members (read in order by the stream and by offset by the one-shot call),
// joined, foreign, too short and empty.
Bytes pushCase(const std::string& name) {
    const Bytes worked = golden("html");
    if (name == "html") return worked;
    if (name == "geo.protodata") return golden("geo.protodata");
    if (name == "damagedTrailer") {
        Bytes damaged = worked;
        damaged[damaged.size() - 2] ^= 1;
        return damaged;
    }
    if (name == "cut") return Bytes(worked.begin(), worked.begin() + 5000);
    if (name == "members" || name == "damagedMember") {
        // Five marked members; one of them damaged.
        Options small;
        small.memberSize = 1000;
        small.checksum = true;
        std::vector<uint8_t> members;
        EXPECT_EQ(compress(corpusStart("alice29.txt", 4500), members, small), Status::ok);
        if (name == "damagedMember") members[members.size() / 2] ^= 0x10;
        return members;
    }
    if (name == "twoFilesJoined") return joined(worked, golden("geo.protodata"));
    if (name == "foreign") return corpusStart("alice29.txt", 4000);
    if (name == "threeBytes") return Bytes{0x17, 0, 0};
    return Bytes{};  // "empty"
}

class PushDecoder : public ::testing::TestWithParam<const char*> {};

TEST_P(PushDecoder, GivesTheOneShotBytesAndStatusInPiecesOfAnySize) {
    const Bytes packed = pushCase(GetParam());
    std::vector<uint8_t> once;
    const Status expected = decompress(packed, once);
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(0)}) {
        SCOPED_TRACE("in pieces of " + std::to_string(piece));
        const Pushed r = pushDecode(packed, piece, piece == 7 ? 1000 : 65536);
        EXPECT_EQ(int(r.status), int(expected));
        EXPECT_TRUE(r.out == once);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PushDecoder,
                         ::testing::Values("html", "geo.protodata", "damagedTrailer", "cut",
                                           "members", "damagedMember", "twoFilesJoined",
                                           "foreign", "threeBytes", "empty"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

// Whether bytes after a member begin another is known from 12 of them or the
// end of the input, so the stream reads them as the one-shot call does: fewer
// than 12, or zeros, are ignored; 12 with a length field begin a member (here
// one that is cut). After a member found bad no more input is used.
TEST(CStreams, DecoderTreatsTheBytesAfterTheLastMemberAsTheOneShotCallDoes) {
    const Bytes packed = compressBytes(corpusStart("alice29.txt", 3000));
    Bytes badHeader(16, 0);
    badHeader[3] = 0x80;  // marked, with a coded length of 0
    struct Case {
        const char* name;
        Bytes tail;
        uint64_t ignored;
        size_t unused;
    };
    const Case cases[] = {
        {"fewerThan12", bytes("short tail!"), 11, 0},
        {"zeros", Bytes(40, 0), 40, 0},
        {"aCutMember", bytes("next member?"), 0, 0},
        {"aBadMember", joined(badHeader, bytes("rest")), 0, 4},
    };
    for (const Case& c : cases) {
        const Bytes in = joined(packed, c.tail);
        std::vector<uint8_t> once;
        const Status expected = decompress(in, once);
        for (size_t piece : {size_t(1), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            const Pushed r = pushDecode(in, piece);
            EXPECT_EQ(int(r.status), int(expected));
            EXPECT_TRUE(r.out == once);
            EXPECT_EQ(r.ignored, c.ignored);
            EXPECT_EQ(r.unused, c.unused);
        }
    }
}

TEST(CStreams, MisuseGivesDefinedStatuses) {
    const Bytes packed = golden("html");
    uint8_t out[16];
    size_t used = 99;
    size_t written = 99;
    zundle2_stream_state state;
    zundle2_stream* s = zundle2_decoder_create(nullptr);
    // A zero-length feed asks for input; a buffer with no room takes nothing.
    EXPECT_EQ(zundle2_stream_process(s, nullptr, 0, &used, nullptr, 0, &written, &state),
              ZUNDLE2_OK);
    EXPECT_EQ(state, ZUNDLE2_NEEDS_INPUT);
    EXPECT_EQ(used + written, 0u);
    EXPECT_EQ(zundle2_stream_process(s, packed.data(), packed.size(), &used, nullptr, 0, &written,
                                     &state),
              ZUNDLE2_OK);
    EXPECT_EQ(state, ZUNDLE2_HAS_OUTPUT);
    EXPECT_EQ(written, 0u);
    zundle2_stream_free(s);  // in the middle of the file, its model in use

    // Finishing without a file, then feeding after the end: the same status,
    // nothing used.
    s = zundle2_decoder_create(nullptr);
    EXPECT_EQ(zundle2_stream_finish(s, out, sizeof out, &written, &state), ZUNDLE2_NOT_COMPRESSED);
    EXPECT_EQ(state, ZUNDLE2_END);
    EXPECT_EQ(zundle2_stream_process(s, packed.data(), packed.size(), &used, out, sizeof out,
                                     &written, &state),
              ZUNDLE2_NOT_COMPRESSED);
    EXPECT_EQ(state, ZUNDLE2_END);
    EXPECT_EQ(used + written, 0u);
    zundle2_stream_free(s);
    zundle2_stream_free(nullptr);

    // The cap refuses the header before any output.
    zundle2_options options;
    zundle2_options_init(&options);
    options.max_length = 1000;
    const Pushed r = pushDecode(packed, 4096, 4096, &options);
    EXPECT_EQ(r.status, ZUNDLE2_TOO_LONG);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.unused, packed.size() - 4);
}

TEST(CStreams, EncodersWriteTheReferenceFile) {
    const Bytes data = corpus("geo.protodata");
    const Bytes packed = golden("geo.protodata");
    zundle2_stream* known = zundle2_encoder_create(data.size(), nullptr);
    Pushed r = push(known, data, 5000, 3000);
    EXPECT_EQ(r.status, ZUNDLE2_OK);
    EXPECT_EQ(r.out, packed);
    zundle2_details details;
    zundle2_stream_details(known, &details);
    EXPECT_EQ(details.bytes_in, data.size());
    EXPECT_EQ(details.bytes_out, packed.size());
    zundle2_stream_free(known);
    // Held in memory, and moved to a temporary file past a small limit.
    for (size_t limit : {size_t(ZUNDLE2_SPOOL_MEMORY), size_t(10000)}) {
        zundle2_stream* spooled = zundle2_encoder_create_spooled(limit, nullptr);
        r = push(spooled, data, 0, 65536);
        EXPECT_EQ(r.status, ZUNDLE2_OK);
        EXPECT_EQ(r.out, packed);
        zundle2_stream_free(spooled);
    }
}

// A stream with a member size: the one-shot call's bytes; of unknown length,
// every member but the last written before the input ends.
TEST(CStreams, EncoderWithAMemberSizeWritesEachMemberOnceItIsFull) {
    struct Case {
        const char* name;
        size_t length;
        uint64_t memberSize;
        bool checksum;
        size_t memoryLimit;  // of each piece
    };
    const Case cases[] = {
        {"threeMembers", 50000, 20000, false, ZUNDLE2_SPOOL_MEMORY},
        {"piecesPastTheMemoryLimit", 50000, 20000, false, 5000},
        {"exactlyOneMember", 20000, 20000, false, ZUNDLE2_SPOOL_MEMORY},
        {"oneMarkedMember", 3000, 20000, true, ZUNDLE2_SPOOL_MEMORY},
        {"empty", 0, 20000, false, ZUNDLE2_SPOOL_MEMORY},
    };
    const Bytes all = corpus("geo.protodata");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data(all.begin(), all.begin() + long(c.length));
        zundle2_options options;
        zundle2_options_init(&options);
        options.member_size = c.memberSize;
        options.checksum = c.checksum;
        options.threads = 1;
        Options cpp;
        cpp.memberSize = c.memberSize;
        cpp.checksum = c.checksum;
        std::vector<uint8_t> once;
        ASSERT_EQ(compress(data, once, cpp), Status::ok);
        zundle2_stream* s = zundle2_encoder_create_spooled(c.memoryLimit, &options);
        const Pushed r = push(s, data, 7000, 4096);
        EXPECT_EQ(r.status, ZUNDLE2_OK);
        EXPECT_EQ(r.out, once);
        if (c.length > c.memberSize) {
            EXPECT_GT(r.beforeFinish, 0u);
        }
        zundle2_details details;
        zundle2_stream_details(s, &details);
        EXPECT_EQ(details.bytes_in, data.size());
        EXPECT_EQ(details.bytes_out, once.size());
        zundle2_stream_free(s);
        // Of known length, it takes the same options.
        s = zundle2_encoder_create(data.size(), &options);
        EXPECT_EQ(push(s, data, 7000, 4096).out, once);
        zundle2_stream_free(s);
    }
}

TEST(CStreams, EncoderOfKnownLengthReportsAnInputOfAnotherLength) {
    const Bytes data = corpusStart("alice29.txt", 3000);
    std::vector<uint8_t> once;
    ASSERT_EQ(compress(data, once), Status::ok);
    zundle2_stream* s = zundle2_encoder_create(data.size() - 1, nullptr);
    Pushed r = push(s, data, 1000, 4096);
    EXPECT_EQ(r.status, ZUNDLE2_INPUT_GREW);
    EXPECT_EQ(r.unused, 1u);
    EXPECT_EQ(r.out, compressBytes(Bytes(data.begin(), data.end() - 1)));
    zundle2_stream_free(s);
    s = zundle2_encoder_create(data.size() + 1, nullptr);
    EXPECT_EQ(push(s, data, 1000, 4096).status, ZUNDLE2_INPUT_SHRANK);
    zundle2_stream_free(s);
}

// A length above the member size is written as members, as the one-shot call
// writes it; both read the first member's piece before any output, so an
// input that ends within it gives the same status and nothing written. Past
// the length field's limit, the default member size splits it in the same way.
TEST(CStreams, EncoderOfKnownLengthWritesMembersAsTheOneShotCall) {
    const Bytes data = corpusStart("alice29.txt", 3000);
    for (uint64_t length : {uint64_t(ZUNDLE2_MAX_LENGTH) + 1, uint64_t(1) << 40}) {
        SCOPED_TRACE(length);
        Bytes once;
        size_t pos = 0;
        const Status expected = compress(
            length,
            [&](uint8_t* buf, size_t size) {
                const size_t k = std::min(size, data.size() - pos);
                std::memcpy(buf, data.data() + pos, k);
                pos += k;
                return std::ptrdiff_t(k);
            },
            [&](const uint8_t* buf, size_t n) {
                once.insert(once.end(), buf, buf + n);
                return true;
            },
            {}, nullptr);
        EXPECT_EQ(expected, Status::inputShrank);
        zundle2_stream* s = zundle2_encoder_create(length, nullptr);
        const Pushed r = push(s, data, 1000, 4096);
        EXPECT_EQ(r.status, zundle2_status(int(expected)));
        EXPECT_EQ(r.out, once);
        EXPECT_TRUE(r.out.empty());
        zundle2_stream_free(s);
    }
}

TEST(CStreams, BoundHoldsOnRandomData) {
    std::mt19937 random(7);
    for (size_t n : {size_t(0), size_t(1), size_t(4097), size_t(100000), size_t(1) << 20}) {
        SCOPED_TRACE(n);
        Bytes data(n);
        for (uint8_t& b : data) b = uint8_t(random());
        std::vector<uint8_t> out(size_t(zundle2_compress_bound(n)));
        size_t size = 0;
        ASSERT_EQ(zundle2_compress_into(data.data(), n, out.data(), out.size(), &size, nullptr,
                                        nullptr),
                  ZUNDLE2_OK);
        EXPECT_LE(size, zundle2_compress_bound(n));
        EXPECT_LE(size, n + n / 16 + 16);  // far below the bound, as the header says
    }
}

TEST(CStreams, BuffersThatAreTooSmallAreRefusedWithoutHarm) {
    const Bytes data = corpus("html");
    const Bytes packed = golden("html");
    const uint8_t guard = 0xA5;
    for (size_t room : {size_t(0), packed.size() - 1, packed.size()}) {
        SCOPED_TRACE(room);
        std::vector<uint8_t> out(room + 64, guard);
        size_t size = 99;
        const zundle2_status status = zundle2_compress_into(data.data(), data.size(), out.data(),
                                                            room, &size, nullptr, nullptr);
        EXPECT_TRUE(std::all_of(out.begin() + long(room), out.end(),
                                [&](uint8_t b) { return b == guard; }));
        if (room < packed.size()) {
            EXPECT_EQ(status, ZUNDLE2_OUTPUT_TOO_SMALL);
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_EQ(status, ZUNDLE2_OK);
            EXPECT_TRUE(std::equal(packed.begin(), packed.end(), out.begin()));
        }
    }
    std::vector<uint8_t> out(data.size(), guard);
    size_t size = 99;
    EXPECT_EQ(zundle2_decompress_into(packed.data(), packed.size(), out.data(), data.size() - 1,
                                      &size, nullptr, nullptr),
              ZUNDLE2_OUTPUT_TOO_SMALL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], guard);
    EXPECT_EQ(zundle2_decompress_into(packed.data(), packed.size(), out.data(), data.size(),
                                      &size, nullptr, nullptr),
              ZUNDLE2_OK);
    EXPECT_EQ(out, data);
    EXPECT_STREQ(zundle2_describe(ZUNDLE2_OUTPUT_TOO_SMALL), "the output buffer is too small");
}

}  // namespace
}  // namespace zundle2::test
