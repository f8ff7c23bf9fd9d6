// SparseModel.cpp - construction of the nine sparse contexts.
#include "models/SparseModel.h"

namespace zundle2 {

SparseModel::SparseModel(uint32_t level, uint32_t maxBytes)
    : contexts(level, kSetBits, maxBytes) {}

}  // namespace zundle2
