// The pipelined compressor: the bytes of one thread at every ring size, down
// to the smallest (so that every wrap and every full and empty ring occurs);
// a models' thread that cannot be started; and every way a call can end
// early, with no thread left behind.
#include <zundle2/zundle2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "coder/Pipeline.h"

namespace zundle2 {
namespace {

using test::Bytes;

// Text, machine code (the call-target model) and a JPEG, with the cuts
// between them inside the 64 KiB chunks of the byte loop.
Bytes sample(size_t n) {
    const Bytes text = test::readFile(test::dataDir() + "/corpus/alice29.txt");
    const Bytes code = test::readFile(test::dataDir() + "/corpus/strace.elf");
    const Bytes jpeg = test::readFile(test::dataDir() + "/corpus/fireworks.jpeg");
    Bytes in;
    for (const Bytes* part : {&text, &code, &jpeg, &text}) in.insert(in.end(), part->begin(), part->begin() + 30000);
    in.resize(n);
    return in;
}

Options withThreads(uint32_t threads) {
    Options o;
    o.threads = threads;
    return o;
}

// Sets the ring's sizes (or a failing thread start) for one test, and back.
class Tuned {
public:
    Tuned(uint32_t records, uint32_t block, bool failStart = false) {
        g_pipelineTuning.ringRecords = records;
        g_pipelineTuning.blockRecords = block;
        g_pipelineTuning.failThreadStart = failStart;
    }
    ~Tuned() {
        g_pipelineTuning.ringRecords = PipelineTuning::kRingRecords;
        g_pipelineTuning.blockRecords = PipelineTuning::kBlockRecords;
        g_pipelineTuning.failThreadStart = false;
    }
};

TEST(Pipeline, GivesTheBytesOfOneThreadAtEveryRingSize) {
    struct Case {
        uint32_t records, block;
    };
    // One byte's records, the ring a block; two blocks; the default.
    const Case cases[] = {{8, 8}, {16, 8}, {64, 16}, {PipelineTuning::kRingRecords, PipelineTuning::kBlockRecords}};
    // The shortest input with dense tables; one past a chunk; four parts.
    for (size_t n : {size_t(4097), size_t(65537), size_t(120000)}) {
        const Bytes in = sample(n);
        Bytes reference;
        ASSERT_EQ(compress(in, reference, withThreads(1)), Status::ok);
        for (const Case& c : cases) {
            Tuned tuned(c.records, c.block);
            for (uint32_t threads : {2u, 4u}) {
                Bytes packed;
                ASSERT_EQ(compress(in, packed, withThreads(threads)), Status::ok);
                EXPECT_TRUE(packed == reference)
                    << n << " bytes, ring " << c.records << "/" << c.block << ", " << threads << " threads";
            }
        }
    }
}

// Compact runs (at most 4096 bytes) code on one thread whatever the count:
// the worked files, the empty and one-byte inputs, the longest compact run.
TEST(Pipeline, ShortInputsGiveTheSameBytesAtEveryCount) {
    const std::string abracadabra = "abracadabra abracadabra";
    const Bytes inputs[] = {Bytes(), Bytes{'x'}, Bytes{'a', 'b', 'c'},
                            Bytes(abracadabra.begin(), abracadabra.end()), sample(4096)};
    for (const Bytes& in : inputs) {
        Bytes reference;
        ASSERT_EQ(compress(in, reference, withThreads(1)), Status::ok);
        for (uint32_t threads : {2u, 3u, 4u}) {
            Bytes packed;
            ASSERT_EQ(compress(in, packed, withThreads(threads)), Status::ok);
            EXPECT_TRUE(packed == reference) << in.size() << " bytes, " << threads << " threads";
        }
    }
}

TEST(Pipeline, AThreadThatCannotStartLeavesOneThreadsBytes) {
    const Bytes in = sample(70000);
    Bytes reference, packed;
    ASSERT_EQ(compress(in, reference, withThreads(1)), Status::ok);
    Tuned tuned(PipelineTuning::kRingRecords, PipelineTuning::kBlockRecords, true);
    ASSERT_EQ(compress(in, packed, withThreads(2)), Status::ok);
    EXPECT_TRUE(packed == reference);
}

struct Thrown {};

// Each way a call ends early, while the models' thread runs (the smallest
// ring keeps it waiting for room most of the time): the status of one
// thread, or the callback's exception, and no thread left.
TEST(Pipeline, EveryEarlyEndStopsBothStages) {
    const int before = test::threadsAtRest();
    if (before < 0) GTEST_SKIP() << "the thread count is not known here";
    const Bytes in = sample(120000);
    Tuned tuned(8, 8);
    const auto from = [&](size_t limit) {
        return [&in, limit, given = size_t(0)](uint8_t* buf, size_t size) mutable -> std::ptrdiff_t {
            if (given >= limit) return limit == 70000 ? 0 : -1;
            const size_t k = std::min(size, std::min(limit, in.size()) - given);
            std::copy(in.begin() + long(given), in.begin() + long(given + k), buf);
            given += k;
            return std::ptrdiff_t(k);
        };
    };
    const auto keep = [](const uint8_t*, size_t) { return true; };
    const auto refuse = [](const uint8_t*, size_t) { return false; };
    // 70000: the input ends early (0 from the read); 65536: the read fails.
    EXPECT_EQ(compress(in.size(), from(70000), keep, withThreads(2)), Status::inputShrank);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a shrunk input";
    EXPECT_EQ(compress(in.size(), from(65536), keep, withThreads(2)), Status::readError);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a read error";
    EXPECT_EQ(compress(in.size(), from(in.size()), refuse, withThreads(2)), Status::writeError);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a write error";

    // A progress callback that throws (as a Stop does): the exception
    // unwinds through the byte loop, which stops the models' stage.
    Options thrower = withThreads(2);
    thrower.progress = [](uint64_t done, uint64_t) {
        if (done > 0) throw Thrown();
    };
    Bytes packed;
    EXPECT_THROW(compress(in, packed, thrower), Thrown);
    EXPECT_EQ(test::threadsSettledAt(before), before) << "after a throwing progress callback";
}

}  // namespace
}  // namespace zundle2
