// Which runs have their tables faulted in by helpers, and which memory: the
// dense tables whole, the history buffer only as far as the run writes it,
// on one thread and in the pipeline, whose stages hold the tables apart.
#include <gtest/gtest.h>

#if defined(__linux__)
#include "context/Residency.h"
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include "coder/Archive.h"
#include "coder/Pipeline.h"
#include "coder/Predictor.h"

namespace zundle2 {

// The pipeline's tables, in its two stages.
struct PipelineTables {
    static const ModelsHalf& models(const PipelinedEncoder& p) { return p.models; }
    static const CodingHalf& coding(const PipelinedEncoder& p) { return p.coder; }
    static const HistoryBuffer& history(const PipelinedEncoder& p) { return p.coder.history; }
    static TableFaulter& faulter(PipelinedEncoder& p) { return p.faulter; }
};

namespace {

#if defined(__linux__) && !defined(ZUNDLE2_EMULATED)

using test::absentPages;
using test::kPage;

TEST(TableFaulting, CompactRunsStartNoHelper) {
    Predictor predictor(kCompactLength);
    EXPECT_EQ(predictor.faultTablesIn(kCompactLength, 3), 0u);
}

// Every table of the halves, and the history as far as `length` bytes
// write it: its first length + 1 cells, not its middle (a large page may
// hold more than the cells asked for, but not 8 MiB).
void expectFaultedIn(const ModelsHalf& models, const CodingHalf& coding, const HistoryBuffer& history,
                     uint32_t length) {
    auto absent = [](const TableMemory& m) { return absentPages(m.data(), m.size()); };
    for (int i = 0; i < CharModel::kHashedContexts; ++i)
        EXPECT_EQ(absent(models.charModel.contexts[i].table.memory), 0u) << "CharModel " << i;
    for (int i = 0; i < SparseModel::kHashedContexts; ++i)
        EXPECT_EQ(absent(models.sparseModel.contexts[i].table.memory), 0u) << "SparseModel " << i;
    EXPECT_EQ(absent(coding.matchModel.memory), 0u);
    const uint8_t* const cells = static_cast<const uint8_t*>(history.memory.data());
    EXPECT_EQ(absentPages(cells, length + 1), 0u);
    EXPECT_EQ(absentPages(cells + (size_t(8) << 20), kPage), 1u);
}

TEST(TableFaulting, DenseRunsFaultEveryTableAndTheHistoryItWrites) {
    const uint32_t length = kCompactLength + 1;
    Predictor predictor(length);
    ASSERT_EQ(predictor.faultTablesIn(length, 3), 3u);
    predictor.faulter.finish();
    expectFaultedIn(predictor, predictor, predictor.history, length);
}

class NoSink : public ArchiveSink {
public:
    bool write(const uint8_t*, size_t) override { return true; }
};

TEST(TableFaulting, PipelinedRunsFaultBothStagesTables) {
    const uint32_t length = kCompactLength + 1;
    NoSink sink;
    Archive archive(sink);
    std::unique_ptr<PipelinedEncoder> p = PipelinedEncoder::start(archive, length, 3);
    ASSERT_TRUE(p);
    PipelineTables::faulter(*p).finish();
    expectFaultedIn(PipelineTables::models(*p), PipelineTables::coding(*p), PipelineTables::history(*p), length);
}

#endif

}  // namespace
}  // namespace zundle2
