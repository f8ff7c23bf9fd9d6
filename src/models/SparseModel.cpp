// SparseModel.cpp - construction of the nine sparse contexts.
#include "models/SparseModel.h"

namespace zundle2 {

SparseModel::SparseModel(uint32_t level)
    : contextBits(int32_t(level + 15)),
      contexts{HashedContext(level + 15), HashedContext(level + 15), HashedContext(level + 15),
               HashedContext(level + 15), HashedContext(level + 15), HashedContext(level + 15),
               HashedContext(level + 15), HashedContext(level + 15), HashedContext(level + 15)} {}

}  // namespace zundle2
