// Predictor.cpp - building the model.
#include "coder/Predictor.h"

namespace zundle2 {

namespace {
const uint16_t* builtStretchTable(uint16_t* table) {
    buildStretchTable(table);
    return table;
}

// The length that the models are sized for: kAnyLength unless compact.
uint32_t compactLength(uint32_t length) { return length <= kCompactLength ? length : kAnyLength; }
}  // namespace

HistoryBuffer::HistoryBuffer(uint32_t level, PageSize pages)
    : memory(size_t(1) << (level + 18), pages) {
    attachHistory(static_cast<uint8_t*>(memory.data()), uint32_t(memory.size()));
}

HistoryBuffer::~HistoryBuffer() { detachHistory(); }

// A compact run writes only the start of the history buffer, so it takes
// small pages there too.
Predictor::Predictor(uint32_t length)
    : charModel(g_level, compactLength(length)),
      matchModel(g_level, compactLength(length)),
      sparseModel(g_level, compactLength(length)),
      history(g_level, compactLength(length) == kAnyLength ? PageSize::large : PageSize::small),
      apm(builtStretchTable(stretchTable)),
      apmPair(Apm::pairAt(apm.rowOf(apmCtx), prStretch)) {}

}  // namespace zundle2
