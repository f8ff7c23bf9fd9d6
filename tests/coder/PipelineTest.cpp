// The pipelined compressor: the bytes of one thread at every ring size, down
// to the smallest (so that every wrap and every full and empty ring occurs),
// and every way a call can end early, with no thread left behind. A models'
// thread that cannot be started is a command-line test (cli/ThreadsTest.cpp),
// where the system refuses it.
#include <zundle2/zundle2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "coder/Archive.h"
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

class Collect : public ArchiveSink {
public:
    bool write(const uint8_t* b, size_t n) override {
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    Bytes bytes;
};

// The coder's bytes of `in` from a pipeline with this ring and `helpers`
// threads faulting the tables in, fed in chunks of 64 KiB as the byte loop
// feeds it.
Bytes pipelined(const Bytes& in, RingSize ring, uint32_t helpers) {
    Collect sink;
    {
        Archive archive(sink);
        std::unique_ptr<PipelinedEncoder> p = PipelinedEncoder::start(archive, uint32_t(in.size()), helpers, ring);
        if (!p) return Bytes();
        for (size_t at = 0; at < in.size(); at += 65536)
            p->encodeBytes(in.data() + at, std::min<size_t>(65536, in.size() - at));
        p->flush();
        p.reset();
        archive.flush();
    }
    return sink.bytes;
}

TEST(Pipeline, GivesTheBytesOfOneThreadAtEveryRingSize) {
    // One byte's records, the ring a block; two blocks; the default; sizes
    // that are no powers of two, taken as 8/8.
    const RingSize rings[] = {{8, 8}, {16, 8}, {64, 16}, RingSize(), {12, 4}};
    // The shortest input with dense tables; one past a chunk; four parts.
    for (size_t n : {size_t(4097), size_t(65537), size_t(120000)}) {
        const Bytes in = sample(n);
        Bytes reference;
        ASSERT_EQ(compress(in, reference, withThreads(1)), Status::ok);
        // Less the length before and the trailer after the coder's bytes.
        const Bytes coded(reference.begin() + 4, reference.end() - 4);
        for (const RingSize& ring : rings) {
            // A ring of a byte or two makes the stages wait at every byte:
            // the shorter inputs already wrap it thousands of times.
            if (n > 65537 && ring.records < 64) continue;
            for (uint32_t helpers : {0u, 2u})
                EXPECT_TRUE(pipelined(in, ring, helpers) == coded)
                    << n << " bytes, ring " << ring.records << "/" << ring.block << ", " << helpers << " helpers";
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

struct Thrown {};

// Each way a call ends early, between two chunks, with the models' thread
// waiting for the next: the status of one thread, or the callback's
// exception, and no thread left.
TEST(Pipeline, EveryEarlyEndStopsBothStages) {
    const int before = test::threadsAtRest();
    if (before < 0) GTEST_SKIP() << "the thread count is not known here";
    const Bytes in = sample(120000);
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
