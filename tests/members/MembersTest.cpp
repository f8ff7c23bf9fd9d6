// MembersTest.cpp - files of several members through the library: round
// trips at a small member size and every thread count, joined files, bytes
// after the last member, damage that the checksum and the headers catch, and
// the length that the headers give.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>
#include <zundle2/zundle2_c.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

constexpr uint64_t kMember = 1000;

Options members(uint32_t threads, bool checksum = false) {
    Options o;
    o.memberSize = kMember;
    o.threads = threads;
    o.checksum = checksum;
    return o;
}

Bytes packed(const Bytes& in, const Options& o) {
    Bytes out;
    EXPECT_EQ(compress(in, out, o), Status::ok);
    return out;
}

Bytes packed(const Bytes& in) { return packed(in, members(1)); }

// Decompresses through the stream functions (read at offsets, in parallel)
// and through the caller's functions (read in order); both must agree.
Status unpack(const Bytes& z, Bytes& out, uint32_t threads, Details* details = nullptr) {
    Options o;
    o.threads = threads;
    const Status status = decompress(z, out, o, details);
    Bytes inOrder;
    size_t pos = 0;
    const Status sequential = decompress(
        [&](uint8_t* buf, size_t size) {
            const size_t k = std::min(size, z.size() - pos);
            std::copy(z.begin() + std::ptrdiff_t(pos), z.begin() + std::ptrdiff_t(pos + k), buf);
            pos += k;
            return std::ptrdiff_t(k);
        },
        [&](const uint8_t* buf, size_t size) {
            inOrder.insert(inOrder.end(), buf, buf + size);
            return true;
        },
        o);
    EXPECT_EQ(sequential, status);
    if (status == Status::ok) {
        EXPECT_EQ(inOrder, out);
    }
    return status;
}

// 0, 1 and k members, and one byte either side of k members: the same bytes
// at every thread count, and back again at every thread count.
TEST(Members, RoundTripAndTheSameBytesAtOneToFourThreads) {
    const Bytes text = corpusStart("alice29.txt", 4 * kMember);
    for (uint64_t n : {uint64_t(0), uint64_t(1), kMember - 1, kMember, kMember + 1, 3 * kMember - 1,
                       3 * kMember, 3 * kMember + 1}) {
        const Bytes in(text.begin(), text.begin() + std::ptrdiff_t(n));
        const Bytes one = packed(in, members(1));
        // Below the member size without a checksum: the one-member file.
        if (n <= kMember) {
            EXPECT_EQ(one, packed(in, Options{})) << n;
        }
        for (uint32_t t = 1; t <= 4; ++t) {
            EXPECT_EQ(packed(in, members(t)), one) << n << " bytes, " << t << " threads";
            Bytes out;
            EXPECT_EQ(unpack(one, out, t), Status::ok) << n << " bytes, " << t << " threads";
            EXPECT_EQ(out, in) << n << " bytes, " << t << " threads";
        }
    }
}

// A file of members through stdio streams: a regular file is read at
// offsets, a pipe one piece at a time; both give the same file.
TEST(Members, FileAndPipeGiveTheSameBytes) {
    const Bytes in = corpusStart("alice29.txt", 3 * kMember + 7);
    const Bytes expected = packed(in);
    std::FILE* file = std::tmpfile();
    std::fwrite(in.data(), 1, in.size(), file);
    std::rewind(file);
    std::FILE* out = std::tmpfile();
    ASSERT_EQ(compress(file, out, members(3)), Status::ok);
    std::fclose(file);
    std::rewind(out);
    Bytes fromFile(expected.size() + 1);
    fromFile.resize(std::fread(fromFile.data(), 1, fromFile.size(), out));
    EXPECT_EQ(fromFile, expected);

#if !defined(_WIN32)  // a pipe, as the shell makes one
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (size_t at = 0; at < in.size();) at += size_t(write(fds[1], in.data() + at, in.size() - at));
        close(fds[1]);
    });
    std::FILE* pipeIn = fdopen(fds[0], "rb");
    std::rewind(out);
    ASSERT_EQ(compress(pipeIn, out, members(3)), Status::ok);
    writer.join();
    std::fclose(pipeIn);
    std::rewind(out);
    Bytes fromPipe(expected.size() + 1);
    fromPipe.resize(std::fread(fromPipe.data(), 1, fromPipe.size(), out));
    EXPECT_EQ(fromPipe, expected);
#endif
    std::fclose(out);
}

Bytes readAll(std::FILE* f) {
    Bytes all;
    std::rewind(f);
    uint8_t buf[4096];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) all.insert(all.end(), buf, buf + k);
    return all;
}

// Into a regular file, decoded members are written at their offsets, after
// whatever the stream held before; a damaged member ends the output after
// its own bytes, whatever the members after it did.
TEST(Members, RegularOutputTakesEachMemberAtItsOffset) {
    const Bytes in = corpusStart("alice29.txt", 3 * kMember + 1);
    Bytes z = packed(in);
    for (int damaged : {0, 1}) {
        if (damaged) {
            // The third member's checksum: its bytes are decoded, then refused.
            size_t at = 0;
            for (int k = 0; k < 2; ++k) at += 20 + (z[at + 4] | z[at + 5] << 8);
            z[at + 12] ^= 0x01;
        }
        for (uint32_t t : {1u, 4u}) {
            std::FILE* src = std::tmpfile();
            std::FILE* dst = std::tmpfile();
            std::fwrite(z.data(), 1, z.size(), src);
            std::rewind(src);
            std::fputs("head", dst);
            Options o;
            o.threads = t;
            const Status status = decompress(src, dst, o);
            Bytes expected = {'h', 'e', 'a', 'd'};
            expected.insert(expected.end(), in.begin(),
                            in.begin() + std::ptrdiff_t(damaged ? 3 * kMember : in.size()));
            EXPECT_EQ(status, damaged ? Status::checksumMismatch : Status::ok) << t;
            EXPECT_EQ(readAll(dst), expected) << damaged << ", " << t << " threads";
            std::fclose(src);
            std::fclose(dst);
        }
    }
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Files joined end to end, marked or not, decode to their contents joined;
// what cannot begin a member is ignored and counted.
TEST(Members, JoinedFilesAndIgnoredTails) {
    const Bytes a = corpusStart("alice29.txt", 300);
    const Bytes b = corpusStart("lcet10.txt", 2500);
    const Bytes plainA = packed(a, Options{});
    const Bytes plainB = packed(b, Options{});
    const Bytes markedB = packed(b);
    const Bytes empty = packed({}, Options{});
    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;
        uint64_t ignored;
    };
    const Case cases[] = {
        {"plainThenPlain", join({plainA, plainB}), join({a, b}), 0},
        {"plainThenMarked", join({plainA, markedB}), join({a, b}), 0},
        {"markedThenPlain", join({markedB, plainA}), join({b, a}), 0},
        {"emptyBetween", join({plainA, empty, plainA}), join({a, a}), 0},
        {"zeros", join({markedB, Bytes(100, 0)}), b, 100},
        {"fiveBytes", join({plainA, Bytes{'Z', 'U', 'N', '2', 9}}), a, 5},
        {"elevenBytes", join({markedB, Bytes(11, 0xFF)}), b, 11},
    };
    for (const Case& c : cases) {
        for (uint32_t t : {1u, 4u}) {
            Bytes out;
            Details d;
            EXPECT_EQ(unpack(c.file, out, t, &d), Status::ok) << c.name;
            EXPECT_EQ(out, c.expected) << c.name;
            EXPECT_EQ(d.ignoredBytes, c.ignored) << c.name;
        }
    }
}

// A member that begins validly after the first is damage, however it is
// damaged; so is a header that cannot be true.
TEST(Members, DamageAfterTheFirstMemberIsAnError) {
    const Bytes a = corpusStart("alice29.txt", 300);
    const Bytes plainA = packed(a, Options{});
    const Bytes three = packed(corpusStart("lcet10.txt", 3 * kMember));
    const size_t second = 16 + (three[4] | three[5] << 8) + 4;  // where member 2 starts
    struct Case {
        const char* name;
        Bytes file;
        Status expected;
    };
    auto changed = [](Bytes z, size_t at, uint8_t mask) {
        z[at] ^= mask;
        return z;
    };
    auto cut = [](Bytes z, size_t size) {
        z.resize(size);
        return z;
    };
    const Case cases[] = {
        {"plainCut", join({plainA, cut(plainA, plainA.size() - 6)}), Status::truncated},
        {"secondCoderByte", changed(three, second + 20, 0x10), Status::trailerMismatch},
        {"secondChecksum", changed(three, second + 12, 0x01), Status::checksumMismatch},
        {"secondCodedLengthLong", changed(three, second + 4, 0x01), Status::badMember},
        {"secondCodedLengthHuge", changed(three, second + 10, 0x01), Status::truncated},
        {"secondCodedLengthBelow4", [&] {
             Bytes z = three;
             for (int i = 4; i < 12; ++i) z[second + size_t(i)] = 0;
             return z;
         }(), Status::badMember},
        {"lastCut", cut(three, three.size() - 1), Status::truncated},
        {"firstCodedLengthHuge", changed(three, 10, 0x01), Status::notCompressed},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decompress(c.file, out), c.expected) << c.name;
    }
    // Checked before any work: nothing of the run was decoded.
    Bytes out;
    EXPECT_EQ(decompress(changed(three, second + 4, 0x01), out), Status::badMember);
    EXPECT_TRUE(out.empty());
    // The cap covers all members together, before they decode.
    Options capped;
    capped.maxLength = 3 * kMember - 1;
    EXPECT_EQ(decompress(three, out, capped), Status::tooLong);
    EXPECT_TRUE(out.empty());
}

// A progress hook that throws Stop ends a run of members in either
// direction, with its threads ended, at every thread count.
TEST(Members, StopEndsTheRunAtOneToFourThreads) {
    const Bytes in = corpusStart("alice29.txt", 3 * kMember + 1);
    const Bytes z = packed(in);
    for (uint32_t t = 1; t <= 4; ++t) {
        for (int stopAt : {1, 2}) {
            Options o = members(t);
            int calls = 0;
            o.progress = [&](uint64_t, uint64_t) {
                if (++calls == stopAt) throw Stop{};
            };
            Bytes out;
            EXPECT_EQ(compress(in, out, o), Status::stopped) << t << " threads";
            calls = 0;
            EXPECT_EQ(decompress(z, out, o), Status::stopped) << t << " threads";
        }
    }
}

// With a checksum, every single-bit change of a marked file is reported.
TEST(Members, ChecksumCatchesEveryBitFlip) {
    const Bytes in = corpusStart("alice29.txt", 400);
    const Bytes z = packed(in, members(1, true));
    ASSERT_EQ(z[3] & 0x80, 0x80);
    std::vector<size_t> missed;
    std::vector<std::thread> workers;
    std::vector<std::vector<size_t>> found(4);
    for (size_t w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (size_t bit = w; bit < z.size() * 8; bit += 4) {
                Bytes damaged = z;
                damaged[bit / 8] ^= uint8_t(1 << (bit % 8));
                Bytes out;
                Options o;
                o.threads = 1;
                if (decompress(damaged, out, o) == Status::ok) found[w].push_back(bit);
            }
        });
    for (auto& t : workers) t.join();
    for (const auto& f : found) missed.insert(missed.end(), f.begin(), f.end());
    EXPECT_TRUE(missed.empty()) << missed.size() << " flips not reported, the first at bit "
                                << (missed.empty() ? 0 : missed[0]);
}

// What the headers give without decoding.
TEST(Members, DecodedLengthFromTheHeaders) {
    const Bytes a = corpusStart("alice29.txt", 300);
    const Bytes b = corpusStart("lcet10.txt", 2500);
    struct Case {
        const char* name;
        Bytes file;
        uint64_t length;
    };
    const Case cases[] = {
        {"plain", packed(a, Options{}), 300},
        {"members", packed(b), 2500},
        {"membersThenPlain", join({packed(b), packed(a, Options{})}), 2800},
        // A member without a mark ends what can be known.
        {"plainThenMembers", join({packed(a, Options{}), packed(b)}), 300},
        {"membersThenZeros", join({packed(b), Bytes(40, 0)}), 2500},
    };
    for (const Case& c : cases) {
        uint64_t n = 0;
        EXPECT_EQ(zundle2_decoded_length(c.file.data(), c.file.size(), &n), ZUNDLE2_OK) << c.name;
        EXPECT_EQ(n, c.length) << c.name;
    }
}

}  // namespace
}  // namespace zundle2::test
