// Predictor.cpp - building the model.
#include "coder/Predictor.h"

namespace zundle2 {

namespace {
const uint16_t* builtStretchTable(uint16_t* table) {
    buildStretchTable(table);
    return table;
}
}  // namespace

HistoryBuffer::HistoryBuffer(uint32_t level) : memory(size_t(1) << (level + 18)) {
    attachHistory(static_cast<uint8_t*>(memory.data()), uint32_t(memory.size()));
}

HistoryBuffer::~HistoryBuffer() { detachHistory(); }

Predictor::Predictor()
    : charModel(g_level),
      matchModel(g_level),
      sparseModel(g_level),
      history(g_level),
      apm(builtStretchTable(stretchTable)) {}

}  // namespace zundle2
