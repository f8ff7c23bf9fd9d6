// DamageSweepTest.cpp - every single-bit flip and every single-byte change of
// a small compressed file, and of the end of html's, and every bit flip of
// html's whole compressed file, decompressed in process: each must be
// reported (any status but ok) or give back exactly the original.
//
// Every case is minutes of work, so a program of its own, apart from the
// suite: ZUNDLE2_DAMAGE_STRIDE=N (default 1) takes every Nth case of each
// sweep, and ZUNDLE2_DAMAGE_THREADS the threads (default: the processors).
// CTest runs a sample; scripts/damage_sweep.sh runs every case.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

struct Tally {
    std::atomic<uint64_t> runs{0};
    std::atomic<uint64_t> reported{0};
    std::atomic<uint64_t> intact{0};  // status ok, the original's bytes
    std::atomic<uint64_t> missed{0};  // status ok, other bytes
};

// A positive number from the environment, or `otherwise`.
size_t fromEnvironment(const char* name, size_t otherwise) {
    const char* v = std::getenv(name);
    const long n = v ? std::atol(v) : 0;
    return n > 0 ? size_t(n) : otherwise;
}

// Decompresses `packed` with the byte at each offset in [from, size) changed
// by each of `changes` (XOR masks), every stride-th of these cases, on the
// threads the environment gives. A stride prime to the number of changes
// samples every change and every offset alike.
void sweep(const Bytes& packed, const Bytes& original, size_t from,
           const std::vector<uint8_t>& changes, Tally* tally) {
    const size_t cases = (packed.size() - from) * changes.size();
    const size_t stride = fromEnvironment("ZUNDLE2_DAMAGE_STRIDE", 1);
    std::atomic<size_t> next{0};
    auto work = [&] {
        Bytes z = packed, out;
        for (size_t k; (k = stride * next++) < cases;) {
            const size_t at = from + k / changes.size();
            z[at] ^= changes[k % changes.size()];
            const Status s = decompress(z, out);
            z[at] = packed[at];
            ++tally->runs;
            if (s != Status::ok)
                ++tally->reported;
            else if (out == original)
                ++tally->intact;
            else
                ++tally->missed;
        }
    };
    const size_t threads = fromEnvironment("ZUNDLE2_DAMAGE_THREADS", std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
}

std::vector<uint8_t> singleBits() { return {1, 2, 4, 8, 16, 32, 64, 128}; }
std::vector<uint8_t> everyByteChange() {
    std::vector<uint8_t> v;
    for (int m = 1; m < 256; ++m) v.push_back(uint8_t(m));
    return v;
}

void expectNoneMissed(const char* what, const Tally& t) {
    std::printf("%s: %llu runs, %llu reported, %llu intact, %llu missed\n", what,
                (unsigned long long)t.runs, (unsigned long long)t.reported,
                (unsigned long long)t.intact, (unsigned long long)t.missed);
    EXPECT_EQ(t.missed, 0u) << what;
}

// The first 1000 bytes of alice29.txt: 465 compressed bytes.
Bytes smallInput() {
    Bytes b = readFile(dataDir() + "/corpus/alice29.txt");
    b.resize(1000);
    return b;
}

TEST(DamageSweep, SmallFileEveryBitAndByte) {
    const Bytes original = smallInput();
    const Bytes packed = compressBytes(original);
    Tally bits, bytes;
    sweep(packed, original, 0, singleBits(), &bits);
    expectNoneMissed("small file, single-bit flips", bits);
    sweep(packed, original, 0, everyByteChange(), &bytes);
    expectNoneMissed("small file, single-byte changes", bytes);
}

// html's compressed file: every bit flip in its last 150 bytes, where damage
// has the least data left to show itself in, and every byte change in its
// last 16 (coder data, the closing bytes, the trailer).
TEST(DamageSweep, HtmlEnd) {
    const Bytes original = readFile(dataDir() + "/corpus/html");
    const Bytes packed = readFile(dataDir() + "/golden/html.z");
    Tally bits, bytes;
    sweep(packed, original, packed.size() - 150, singleBits(), &bits);
    expectNoneMissed("html.z last 150 bytes, single-bit flips", bits);
    sweep(packed, original, packed.size() - 16, everyByteChange(), &bytes);
    expectNoneMissed("html.z last 16 bytes, single-byte changes", bytes);
}

// Every bit of html's compressed file.
TEST(DamageSweep, HtmlEveryBit) {
    const Bytes original = readFile(dataDir() + "/corpus/html");
    const Bytes packed = readFile(dataDir() + "/golden/html.z");
    Tally bits;
    sweep(packed, original, 0, singleBits(), &bits);
    expectNoneMissed("html.z, single-bit flips", bits);
}

}  // namespace
}  // namespace zundle2::test
