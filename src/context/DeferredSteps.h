// DeferredSteps.h - the deferred steps of a model's hashed contexts at a byte
// boundary, all contexts in one call.
// Where the processor has AVX2, the eight steps of a context run as one
// vector: its two slots are loaded whole, the eight states shuffled out of
// them, stepped together (each step that draws takes the next draw in bit
// order) and shuffled back. Everywhere else, at the first boundary, and from
// a context whose two slots are the same slot on, the steps run one by one as
// HashedContext::step runs them.
#pragma once

#include <cstdint>

#include "context/HashedContext.h"

namespace zundle2 {

// Steps the states that predicted byte c in contexts[0 .. n-1] (n >= 1), in
// this order, exactly as their step() would with ByteSteps(c). Takes the draws
// from `draw` on and leaves it past the last one taken; at least 8 * n draws
// must be readable there (see Random::peek). `vectors` is the run's choice of
// paths (useAvx2, as RunState keeps it): with it the vector form runs where
// the step table fits it. The contexts are all at their first boundary or
// none is, as those of one set are, which are looked up together.
inline void stepContexts(HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw, bool vectors);

// The steps of two sets at one boundary: those of first[0 .. nFirst-1] (nFirst
// >= 1), then those of second[0 .. nSecond-1] (nSecond >= 0), with the draws
// in that order, exactly as stepContexts of the one set and then of the other
// would step them; the tables and the lanes of byte c are loaded once for
// both. At least 8 * (nFirst + nSecond) draws must be readable at `draw`.
// Both sets are at their first boundary or neither is, as two sets looked up
// at the same boundaries are.
inline void stepContexts(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                         const uint32_t*& draw, bool vectors);

// The same, always one step at a time.
void stepContextsOneByOne(HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw);
void stepContextsOneByOne(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                          const uint32_t*& draw);

// The same in vectors where they fit (see stepContexts), for the run that
// chose the AVX2 paths; one at a time in a build without them.
void stepContextsInVectorForm(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                              const uint32_t*& draw);

// The vector form for sets of fixed sizes: its steps unrolled, with no count
// or branch of a loop between contexts. Defined for the shapes that
// hasFixedVectorForm names, the models' own; other sizes take the form above.
template <int nFirst, int nSecond>
void stepContextsInVectorForm(HashedContext* first, HashedContext* second, uint32_t c, const uint32_t*& draw);

template <int nFirst, int nSecond>
constexpr bool hasFixedVectorForm() {
    return (nFirst == 6 && nSecond == 9) || (nFirst == 6 && nSecond == 0) || (nFirst == 9 && nSecond == 0);
}

// stepContexts for sets of sizes known when compiling: the fixed form where
// there is one.
template <int nFirst, int nSecond>
inline void stepContexts(HashedContext* first, HashedContext* second, uint32_t c, const uint32_t*& draw,
                         bool vectors) {
    if constexpr (hasFixedVectorForm<nFirst, nSecond>()) {
        if (vectors)
            stepContextsInVectorForm<nFirst, nSecond>(first, second, c, draw);
        else
            stepContextsOneByOne(first, nFirst, second, nSecond, c, draw);
    } else {
        stepContexts(first, nFirst, second, nSecond, c, draw, vectors);
    }
}

// Whether stepContexts runs the vector form on this processor.
bool stepContextsInVectors();

// The choice of form is inline, so that the caller's test of its flag leads
// straight to the form's call, whose arguments all pass in registers.
inline void stepContexts(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                         const uint32_t*& draw, bool vectors) {
    if (vectors)
        stepContextsInVectorForm(first, nFirst, second, nSecond, c, draw);
    else
        stepContextsOneByOne(first, nFirst, second, nSecond, c, draw);
}

inline void stepContexts(HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw, bool vectors) {
    stepContexts(contexts, n, contexts + n, 0, c, draw, vectors);
}

}  // namespace zundle2
