// The helpers that fault table pages in: every page of the ranges given, and
// no other, is resident afterwards; no byte changes, neither those written
// before the start nor (populate) those the caller writes meanwhile; a stop
// leaves no thread behind. Linux only (elsewhere nothing is started), and not
// under a user-mode emulator.
#include "context/TableFaulter.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include "context/Residency.h"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "context/TableMemory.h"

namespace zundle2 {
namespace {

#if defined(__linux__) && !defined(ZUNDLE2_EMULATED)

using test::kPage;
using test::residency;

using Method = TableFaulter::Method;

uint8_t mark(size_t k) { return uint8_t(k >> 11) | 1; }

class TableFaulterMethods : public ::testing::TestWithParam<Method> {};

TEST_P(TableFaulterMethods, FaultsTheRangesInAndChangesNoByte) {
    const Method method = GetParam();
    if (method == Method::populate && !TableFaulter::canPopulate())
        GTEST_SKIP() << "no MADV_POPULATE_WRITE here";
    // Small pages, so that residency shows exactly which pages were faulted:
    // one block across 2 MiB boundaries whatever its alignment, one of which
    // only the first 1 MiB + 1 byte is asked for (as the history's start).
    const size_t bytesA = (size_t(5) << 20) + 3 * kPage, bytesB = size_t(4) << 20;
    const size_t askedB = (size_t(1) << 20) + 1;
    TableMemory a(bytesA, PageSize::small), b(bytesB, PageSize::small);
    uint8_t* const pa = static_cast<uint8_t*>(a.data());
    uint8_t* const pb = static_cast<uint8_t*>(b.data());
    // Bytes that a constructor wrote before the start.
    pa[0] = 1;
    pa[7 * kPage + 3] = 9;
    {
        TableFaulter faulter;
        ASSERT_EQ(faulter.start({{pa, bytesA}, {pb, askedB}}, 3, method), 3u);
        // Populate runs beside the caller, which writes where it likes: here
        // the first byte of every page, which a touch would write too.
        if (method == Method::populate)
            for (size_t k = 0; k < askedB; k += kPage / 2) pb[k] = mark(k);
        faulter.finish();
    }
    const std::vector<bool> inA = residency(pa, bytesA), inB = residency(pb, bytesB);
    for (size_t i = 0; i < inA.size(); ++i) EXPECT_TRUE(inA[i]) << "block A, page " << i;
    for (size_t i = 0; i < inB.size(); ++i)
        EXPECT_EQ(inB[i], i * kPage < askedB) << "block B, page " << i;
    size_t changed = 0;
    for (size_t k = 0; k < bytesA; ++k) {
        const uint8_t want = k == 0 ? 1 : k == 7 * kPage + 3 ? 9 : 0;
        changed += pa[k] != want;
    }
    for (size_t k = 0; k < askedB; ++k) {
        const bool written = method == Method::populate && k % (kPage / 2) == 0;
        changed += pb[k] != (written ? mark(k) : 0);
    }
    EXPECT_EQ(changed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, TableFaulterMethods,
                         ::testing::Values(Method::populate, Method::touch),
                         [](const auto& info) {
                             return std::string(info.param == Method::populate ? "populate"
                                                                               : "touch");
                         });

TEST(TableFaulter, StopsMidwayAndLeavesNoThread) {
    const int before = test::threadsAtRest();
    TableMemory big(size_t(256) << 20, PageSize::small);
    {
        TableFaulter faulter;
        ASSERT_EQ(faulter.start({{big.data(), big.size()}}, 3), 3u);
        faulter.stop();
        // How far the helpers got depends on the machine's load, so only
        // their end is checked: none is left running.
        EXPECT_EQ(test::threadsSettledAt(before), before);
    }
}

TEST(TableFaulter, NoHelpersStartNothing) {
    const int before = test::threadsAtRest();
    TableMemory block(size_t(1) << 20, PageSize::small);
    TableFaulter faulter;
    EXPECT_EQ(faulter.start({{block.data(), block.size()}}, 0), 0u);
    EXPECT_EQ(test::threadsSettledAt(before), before);
    for (bool r : residency(block.data(), block.size())) EXPECT_FALSE(r);
}

#endif

}  // namespace
}  // namespace zundle2
