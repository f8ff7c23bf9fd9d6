// CharModel.cpp - construction of the direct tables and hashed contexts.
#include "models/CharModel.h"

namespace zundle2 {

CharModel::CharModel(uint32_t level, uint32_t maxBytes)
    : order0Table(static_cast<uint8_t*>(order0Memory.data())),
      order0State(order0Table),
      order1Table(static_cast<uint8_t*>(order1Memory.data())),
      order1State(order1Table),
      order1Row(order1Table),
      contexts(level, kContextBits, maxBytes) {}

}  // namespace zundle2
