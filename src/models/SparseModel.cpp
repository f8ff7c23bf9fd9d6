// SparseModel.cpp - construction of the nine sparse contexts.
#include "models/SparseModel.h"

namespace zundle2 {

SparseModel::SparseModel(uint32_t level, uint32_t maxBytes)
    : contextBits(int32_t(level + 15)),
      contexts{HashedContext(level + 15, maxBytes), HashedContext(level + 15, maxBytes),
               HashedContext(level + 15, maxBytes), HashedContext(level + 15, maxBytes),
               HashedContext(level + 15, maxBytes), HashedContext(level + 15, maxBytes),
               HashedContext(level + 15, maxBytes), HashedContext(level + 15, maxBytes),
               HashedContext(level + 15, maxBytes)} {}

}  // namespace zundle2
