// SparseModel.cpp - construction of the nine sparse contexts.
#include "models/SparseModel.h"

namespace zundle2 {

// Gives each of the nine contexts the same size exponent, level + kContextBits (20 at level 5),
// and the same maxBytes; the list has one entry per context, so it must change together with
// kHashedContexts.
SparseModel::SparseModel(uint32_t level, uint32_t maxBytes)
    : contexts{HashedContext(level + kContextBits, maxBytes), HashedContext(level + kContextBits, maxBytes),
               HashedContext(level + kContextBits, maxBytes), HashedContext(level + kContextBits, maxBytes),
               HashedContext(level + kContextBits, maxBytes), HashedContext(level + kContextBits, maxBytes),
               HashedContext(level + kContextBits, maxBytes), HashedContext(level + kContextBits, maxBytes),
               HashedContext(level + kContextBits, maxBytes)} {}

}  // namespace zundle2
