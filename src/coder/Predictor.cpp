// Predictor.cpp - building the model.
#include "coder/Predictor.h"

#include <cstdlib>
#include <new>

namespace zundle2 {

namespace {
const uint16_t* builtStretchTable(uint16_t* table) {
    buildStretchTable(table);
    return table;
}
}  // namespace

HistoryBuffer::HistoryBuffer(uint32_t level) {
    const uint32_t size = uint32_t(1) << (level + 18);
    auto* buf = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!buf) throw std::bad_alloc();
    g_bufSize = size;
    g_buf = buf;
    g_buf[0] = 1;  // the leading 1 of the first partial byte
}

HistoryBuffer::~HistoryBuffer() {
    std::free(g_buf);
    g_buf = nullptr;
    g_bufSize = 0;
}

Predictor::Predictor()
    : charModel(g_level),
      matchModel(g_level),
      sparseModel(g_level),
      history(g_level),
      apm(builtStretchTable(stretchTable)) {}

}  // namespace zundle2
