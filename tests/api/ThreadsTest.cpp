// Options::threads: the same bytes for every count in both directions; no
// helper left running when a call returns, whether it succeeded or failed; no
// helper at all for a short input.
#include <zundle2/zundle2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "TestUtil.h"

namespace zundle2 {
namespace {

using test::Bytes;

// 200 KB of text and machine code: long enough for helpers, short enough
// to code five times in a few seconds.
Bytes sample() {
    // Each file must hold at least 100000 bytes, since the copies below take that many without a
    // length check. The text fills bytes 0 to 99999 and the machine code 100000 to 199999.
    const Bytes text = test::readFile(test::dataDir() + "/corpus/alice29.txt");
    const Bytes code = test::readFile(test::dataDir() + "/corpus/strace.elf");
    Bytes in(200000);
    std::copy(text.begin(), text.begin() + 100000, in.begin());
    std::copy(code.begin(), code.begin() + 100000, in.begin() + 100000);
    return in;
}

Options withThreads(uint32_t threads) {
    Options o;
    o.threads = threads;
    return o;
}

TEST(Threads, EveryCountGivesTheSameBytes) {
    const Bytes in = sample();
    Bytes reference;
    ASSERT_EQ(compress(in, reference, withThreads(1)), Status::ok);
    // The one-thread output is the yardstick for every other count. Decompression is given that
    // reference, not the bytes just packed, so each direction is judged on its own.
    for (uint32_t threads : {2u, 3u, 4u, 0u}) {
        Bytes packed, restored;
        ASSERT_EQ(compress(in, packed, withThreads(threads)), Status::ok) << threads << " threads";
        EXPECT_EQ(packed, reference) << threads << " threads";
        ASSERT_EQ(decompress(reference, restored, withThreads(threads)), Status::ok)
            << threads << " threads";
        EXPECT_EQ(restored, in) << threads << " threads";
    }
}

TEST(Threads, NoneIsLeftRunningWhenACallReturns) {
    // Taken before any run, as the baseline that each later count must return to.
    const int before = test::threadsAtRest();
    if (before < 0) GTEST_SKIP() << "the thread count is not known here";
    const Bytes in = sample();
    Bytes packed;
    ASSERT_EQ(compress(in, packed, withThreads(4)), Status::ok);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a compression";

    // Failures after the first 64 KiB, while the helpers may still be at work.
    size_t given = 0;
    // The limit is tested before copying, so a call that starts below 5000 is served in full: a
    // first request of 65536 bytes succeeds and the next one gets -1. Nothing checks the end of
    // the input, so such a request may ask for at most 195001 bytes.
    auto read = [&](uint8_t* buf, size_t size) -> std::ptrdiff_t {
        if (given >= 5000) return -1;
        for (size_t i = 0; i < size; ++i) buf[i] = in[given + i];
        given += size;
        return std::ptrdiff_t(size);
    };
    auto discard = [](const uint8_t*, size_t) { return true; };
    auto refuse = [](const uint8_t*, size_t) { return false; };
    EXPECT_EQ(compress(in.size(), read, discard, withThreads(4)), Status::readError);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a read error";
    // The reader shares this counter by reference, and the failed run left it at 5000 or more.
    // Without the reset the first read would fail and hide the write error.
    given = 0;
    EXPECT_EQ(compress(in.size(), read, refuse, withThreads(4)), Status::writeError);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a write error";
    size_t offered = 0;
    // Hands out the packed bytes from above, then returns 0 at their end and never -1, so the
    // refused write is the only callback failure here.
    auto packedBytes = [&](uint8_t* buf, size_t size) -> std::ptrdiff_t {
        size_t k = 0;
        for (; k < size && offered < packed.size(); ++k) buf[k] = packed[offered++];
        return std::ptrdiff_t(k);
    };
    EXPECT_EQ(decompress(packedBytes, refuse, withThreads(4)), Status::writeError);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a write error in decompression";
}

TEST(Threads, ShortInputsStartNoHelper) {
    const int before = test::threadsAtRest();
    if (before < 0) GTEST_SKIP() << "the thread count is not known here";
    const Bytes text = test::readFile(test::dataDir() + "/corpus/alice29.txt");
    for (size_t n : {size_t(1024), size_t(4096)}) {
        const Bytes in(text.begin(), text.begin() + long(n));
        Options o = withThreads(4);
        int during = -1;
        // Counts threads from inside the run and keeps the last count. The baseline is at least 0
        // here, so the initial -1 makes a compression that never reports progress fail.
        o.progress = [&](uint64_t, uint64_t) { during = test::threadsInProcess(); };
        Bytes packed, restored;
        ASSERT_EQ(compress(in, packed, o), Status::ok);
        EXPECT_EQ(during, before) << n << " bytes, compression";
        ASSERT_EQ(decompress(packed, restored, o), Status::ok);
        EXPECT_EQ(during, before) << n << " bytes, decompression";
    }
}

}  // namespace
}  // namespace zundle2
