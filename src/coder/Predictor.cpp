// Predictor.cpp - building the model.
#include "coder/Predictor.h"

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
    : ModelsHalf(g_level, compactLength(length)),
      CodingHalf(g_level, compactLength(length)),
      history(state.history, g_level,
              compactLength(length) == kAnyLength ? PageSize::large : PageSize::small) {}

uint32_t Predictor::faultTablesIn(uint32_t length, uint32_t helpers) {
    if (compactLength(length) != kAnyLength || helpers == 0) return 0;
    return faulter.start(tablesToFault(*this, *this, history, length), helpers);
}

}  // namespace zundle2
