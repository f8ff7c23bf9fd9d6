// NestedRunTest.cpp - a run started from inside another run's progress, read
// or write callback gives the bytes of a fresh run, and the outer run does
// too: each run owns all of its state.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

Bytes fresh(const Bytes& in) {
    Bytes out;
    EXPECT_EQ(compress(in, out), Status::ok);
    return out;
}

enum class Hook { progress, read, write };

struct Case {
    const char* name;
    Hook hook;
    bool decompressOuter;
};

TEST(NestedRun, FromEveryCallbackGivesTheBytesOfFreshRuns) {
    // The outer input spans several 64 KiB progress steps; the inner one is
    // compressed, and its result decompressed, inside one callback.
    const Bytes outerIn = corpusStart("alice29.txt", 200000);
    const Bytes innerIn = corpusStart("strace.elf", 30000);
    const Bytes outerExpected = fresh(outerIn), innerExpected = fresh(innerIn);
    const Case cases[] = {
        {"progress of compress", Hook::progress, false},
        {"read of compress", Hook::read, false},
        {"write of compress", Hook::write, false},
        {"progress of decompress", Hook::progress, true},
        {"read of decompress", Hook::read, true},
        {"write of decompress", Hook::write, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int nested = 0;
        Bytes innerOut, innerBack;
        // Nests once, at the second time the hook is called: the outer model
        // has coded some data by then and codes more afterwards.
        int calls = 0;
        const auto nest = [&](Hook hook) {
            if (hook != c.hook || ++calls != 2) return;
            ++nested;
            EXPECT_EQ(compress(innerIn, innerOut), Status::ok);
            EXPECT_EQ(decompress(innerOut, innerBack), Status::ok);
        };
        Options options;
        options.progress = [&](uint64_t, uint64_t) { nest(Hook::progress); };
        const Bytes& source = c.decompressOuter ? outerExpected : outerIn;
        size_t readPos = 0;
        const ReadFn read = [&](uint8_t* buf, size_t size) -> std::ptrdiff_t {
            nest(Hook::read);
            // Small pieces, so that the hook is called while the model runs.
            const size_t n = std::min({size, source.size() - readPos, size_t(4096)});
            std::memcpy(buf, source.data() + readPos, n);
            readPos += n;
            return std::ptrdiff_t(n);
        };
        Bytes out;
        const WriteFn write = [&](const uint8_t* buf, size_t size) {
            nest(Hook::write);
            out.insert(out.end(), buf, buf + size);
            return true;
        };
        const Status status = c.decompressOuter ? decompress(read, write, options)
                                                : compress(source.size(), read, write, options);
        ASSERT_EQ(status, Status::ok);
        ASSERT_EQ(nested, 1) << "the hook was not called twice";
        EXPECT_TRUE(innerOut == innerExpected) << "nested run differs from a fresh run";
        EXPECT_TRUE(innerBack == innerIn) << "nested round trip differs";
        EXPECT_TRUE(out == (c.decompressOuter ? outerIn : outerExpected)) << "outer run differs";
    }
}

}  // namespace
}  // namespace zundle2::test
