// CharModel.cpp - construction of the direct tables and hashed contexts.
#include "models/CharModel.h"

#include <cstdlib>
#include <new>

namespace zundle2 {

CharModel::CharModel(uint32_t level, uint32_t maxBytes)
    : order0Table(static_cast<uint8_t*>(std::calloc(256, 1))),
      order1Table(static_cast<uint8_t*>(std::calloc(65536, 1))),
      contexts{HashedContext(level + kContextBits[0], maxBytes), HashedContext(level + kContextBits[1], maxBytes),
               HashedContext(level + kContextBits[2], maxBytes), HashedContext(level + kContextBits[3], maxBytes),
               HashedContext(level + kContextBits[4], maxBytes), HashedContext(level + kContextBits[5], maxBytes)} {
    if (!order0Table || !order1Table) {
        std::free(order0Table);
        std::free(order1Table);
        throw std::bad_alloc();
    }
    order0State = order0Table;
    order1State = order1Table;
}

CharModel::~CharModel() {
    std::free(order0Table);
    std::free(order1Table);
}

}  // namespace zundle2
