// Predictor.cpp - building the model.
#include "coder/Predictor.h"

#include <vector>

namespace zundle2 {

namespace {
// The length that the models are sized for: kAnyLength unless compact.
uint32_t compactLength(uint32_t length) { return length <= kCompactLength ? length : kAnyLength; }
}  // namespace

HistoryBuffer::HistoryBuffer(History& h, uint32_t level, PageSize pages)
    : history(h), memory(size_t(1) << (level + 18), pages) {
    history.attach(static_cast<uint8_t*>(memory.data()), uint32_t(memory.size()));
}

HistoryBuffer::~HistoryBuffer() { history.detach(); }

// A compact run writes only the start of the history buffer, so it takes
// small pages there too.
Predictor::Predictor(uint32_t length)
    : charModel(g_level, compactLength(length)),
      matchModel(g_level, compactLength(length)),
      sparseModel(g_level, compactLength(length)),
      history(state.history, g_level,
              compactLength(length) == kAnyLength ? PageSize::large : PageSize::small),
      apmPair(Apm::pairAt(apm.rowOf(apmCtx), prStretch)) {}

uint32_t Predictor::faultTablesIn(uint32_t length, uint32_t helpers) {
    if (compactLength(length) != kAnyLength || helpers == 0) return 0;
    std::vector<TableRange> ranges;
    for (const HashedContext& c : charModel.contexts)
        ranges.push_back({c.table.memory.data(), c.table.memory.size()});
    for (const HashedContext& c : sparseModel.contexts)
        ranges.push_back({c.table.memory.data(), c.table.memory.size()});
    ranges.push_back({matchModel.memory.data(), matchModel.memory.size()});
    // The run writes one cell per byte from the start: length + 1 cells with
    // the partial byte at the end, all of them once it wraps.
    const size_t cells = size_t(length) + 1;
    ranges.push_back({history.memory.data(),
                      cells < history.memory.size() ? cells : history.memory.size()});
    return faulter.start(ranges, helpers);
}

}  // namespace zundle2
