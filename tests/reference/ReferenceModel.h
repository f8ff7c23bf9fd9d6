// ReferenceModel.h - the whole model written plainly, one step after the
// other in the order of docs/FORMAT.md, section 4, from the plain pieces:
// stepState for the direct states, a hashed context's plain setContext and
// select, the plain mixer (ReferenceMixer), Random::next one draw at a
// time. No deferred or vector steps, no prefetches, no steps built per bit
// position. The match model's byte boundary is the program's own, its vote
// the plain one; the call-target model is the program's own, stepped
// through its plain update; the APM's plain learn and refine.
//
// It gives the same pr for every bit as the Predictor: the differential test
// holds them together bit by bit, and the traces in tests/data/golden/traces
// check the reference itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coder/Apm.h"
#include "context/HashedContext.h"
#include "models/CallTargetModel.h"
#include "models/MatchModel.h"
#include "models/RunState.h"
#include "reference/ReferenceMixer.h"

namespace zundle2::reference {

class ReferenceModel {
public:
    // Tables for a run of at most maxBytes bytes, which codes as dense tables
    // do (see docs/FORMAT.md, section 9).
    explicit ReferenceModel(uint32_t maxBytes);
    ~ReferenceModel();
    ReferenceModel(const ReferenceModel&) = delete;
    ReferenceModel& operator=(const ReferenceModel&) = delete;

    // Learns the coded bit y; leaves the probability of the next bit in pr.
    void update(uint32_t y);

    int32_t pr = 2048;

private:
    // Steps 4 to 8: the 18 inputs, into n0 and n1.
    void charModel(uint32_t y);
    void sparseModel();

    // The history, the generator and the byte-hash table; its mixer only
    // carries the inputs of the program's match and call-target models.
    RunState state;
    std::vector<uint8_t> historyCells;
    ReferenceMixer mixer;
    std::vector<int32_t> n0 = std::vector<int32_t>(18), n1 = std::vector<int32_t>(18);

    std::vector<uint8_t> order0 = std::vector<uint8_t>(256), order1 = std::vector<uint8_t>(65536);
    uint32_t order0At = 0, order1At = 0;
    uint32_t orderHashes[8] = {};
    std::vector<std::unique_ptr<HashedContext>> charContexts, sparseContexts;
    MatchModel match;
    CallTargetModel calls;
    Apm apm;
    int32_t apmStretch = 512, apmContext = 0;
};

}  // namespace zundle2::reference
