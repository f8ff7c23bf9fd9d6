// Which runs have their tables faulted in by helpers, and which memory: the
// dense tables whole, the history buffer only as far as the run writes it.
#include <gtest/gtest.h>

#if defined(__linux__)
#include "context/Residency.h"
#endif

#include <cstdint>
#include <vector>

#include "coder/Predictor.h"

namespace zundle2 {
namespace {

#if defined(__linux__) && !defined(ZUNDLE2_EMULATED)

using test::absentPages;
using test::kPage;

TEST(TableFaulting, CompactRunsStartNoHelper) {
    Predictor predictor(kCompactLength);
    EXPECT_EQ(predictor.faultTablesIn(kCompactLength, 3), 0u);
}

TEST(TableFaulting, DenseRunsFaultEveryTableAndTheHistoryItWrites) {
    const uint32_t length = kCompactLength + 1;
    Predictor predictor(length);
    ASSERT_EQ(predictor.faultTablesIn(length, 3), 3u);
    predictor.faulter.finish();
    auto absent = [](const TableMemory& m) { return absentPages(m.data(), m.size()); };
    for (int i = 0; i < CharModel::kHashedContexts; ++i)
        EXPECT_EQ(absent(predictor.charModel.contexts[i].table.memory), 0u) << "CharModel " << i;
    for (int i = 0; i < SparseModel::kHashedContexts; ++i)
        EXPECT_EQ(absent(predictor.sparseModel.contexts[i].table.memory), 0u) << "SparseModel " << i;
    EXPECT_EQ(absent(predictor.matchModel.memory), 0u);
    // The history: its first length + 1 cells, not its middle (a large page
    // may hold more than the cells asked for, but not 8 MiB).
    const uint8_t* const history = static_cast<const uint8_t*>(predictor.history.memory.data());
    EXPECT_EQ(absentPages(history, length + 1), 0u);
    EXPECT_EQ(absentPages(history + (size_t(8) << 20), kPage), 1u);
}

#endif

}  // namespace
}  // namespace zundle2
