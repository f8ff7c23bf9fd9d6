// BitStep.h - the learning steps of one coded bit, in their fixed order, as
// two halves that every path runs: the models' half (CharModel and
// SparseModel, the models that draw from the run's generator and whose
// hashed contexts cost most) and the coding half (the map, the mixer, and
// the models that take no draws). The Predictor runs both on one thread; the
// pipeline runs the models' half on a thread of its own and hands its inputs
// over (Pipeline.h).
//
// The order is part of the compressed format (docs/FORMAT.md, section 4):
// steps read state that earlier steps changed, several draw from the run's
// generator, and the mixer knows its inputs by their order.
//
//   1. the map learns the bit          6. MatchModel
//   2. the mixer learns the bit        7. SparseModel
//   3. the history records the bit     8. call-target model
//   4. DefaultModel                    9. the mixer predicts
//   5. CharModel                      10. the map refines the prediction
//
// The mixer learns from the inputs of its last prediction and from its own
// draws, which come before the models' draws; the models read nothing it
// changes. So it takes its draws at step 2, with the quotients of its step,
// whose divisions then run beside the models' work, and learns just before
// it predicts, in one call, while the models' new inputs reach the cache.
// Steps 4, 6 and 8 take no draws and read only the history, and steps 5 and
// 7 read nothing that they change, so they may run anywhere between step 3
// and step 9, and no value changes.
// Likewise the hashed contexts of CharModel and SparseModel look up their
// slots last: lookups take no draws and touch only their own model's
// tables, and their lines, asked for ahead, get the time to arrive.
//
// A step is built for the position that its bit leads to (see stepFor), and
// every part of it is inline, so that each path's step is one function with
// direct calls.
#pragma once

#include <cstdint>
#include <vector>

#include "Compiler.h"
#include "coder/Apm.h"
#include "context/History.h"
#include "context/TableFaulter.h"
#include "mixer/Mixer.h"
#include "models/CallTargetModel.h"
#include "models/CharModel.h"
#include "models/DefaultModel.h"
#include "models/MatchModel.h"
#include "models/RunState.h"
#include "models/SparseModel.h"

namespace zundle2 {

// The mixer's inputs, each model's in a run of its own, in this order.
static_assert(DefaultModel::kFirstInput == 0 &&
                  CharModel::kFirstInput == DefaultModel::kFirstInput + DefaultModel::kInputs &&
                  MatchModel::kFirstInput == CharModel::kFirstInput + CharModel::kInputs &&
                  SparseModel::kFirstInput == MatchModel::kFirstInput + MatchModel::kInputs &&
                  CallTargetModel::kFirstInput == SparseModel::kFirstInput + SparseModel::kInputs,
              "mixer inputs follow the model order");
constexpr int kMixerInputs = CallTargetModel::kFirstInput + CallTargetModel::kInputs;

// Steps 5 and 7: CharModel and SparseModel, each with its tables.
class ModelsHalf {
public:
    // The most draws the half takes for one bit: the two direct contexts of
    // CharModel one each, every hashed context eight at a byte boundary.
    static constexpr int kMaxDraws = 2 + 8 * (CharModel::kHashedContexts + SparseModel::kHashedContexts);

    // Tables of the memory level `level`, for a run of at most maxBytes
    // bytes (kAnyLength: dense tables).
    ModelsHalf(uint32_t level, uint32_t maxBytes) : charModel(level, maxBytes), sparseModel(level, maxBytes) {}

    // Both models' steps, after the history has recorded the bit: first
    // their learning, then their lookups.
    template <uint32_t kBitPos>
    ZUN_FORCE_INLINE void stepModelsAt(RunState& s) {
        learnModelsAt<kBitPos>(s);
        lookUpModelsAt<kBitPos>(s);
    }
    // At a byte boundary both models' hashed contexts take their deferred
    // steps last, in one call: CharModel's, then SparseModel's, after
    // CharModel's direct states, which is the order of their draws. What the
    // models do in between (CharModel's inputs and hashes, SparseModel's
    // hashes) neither reads nor changes the slots or the draws.
    template <uint32_t kBitPos>
    ZUN_FORCE_INLINE void learnModelsAt(RunState& s) {
        charModel.stepAt<kBitPos, false>(s);
        sparseModel.stepAt<kBitPos, false>(s);
        if constexpr (kBitPos == 0)
            charModel.contexts.stepWith(sparseModel.contexts, s.random, s.history.c1(), s.avx2);
    }
    template <uint32_t kBitPos>
    ZUN_FORCE_INLINE void lookUpModelsAt(RunState& s) {
        charModel.lookUpAt<kBitPos>(s);
        sparseModel.lookUpAt<kBitPos>(s);
    }

    // Appends the tables worth faulting in ahead (see TableFaulter).
    void listTables(std::vector<TableRange>& ranges) const {
        charModel.listTables(ranges);
        sparseModel.listTables(ranges);
    }

    CharModel charModel;
    SparseModel sparseModel;
};

// Steps 1 to 4, 6 and 8 to 10, around the models' half.
class CodingHalf {
public:
    // The match table of the memory level `level`, for a run of at most
    // maxBytes bytes (kAnyLength: dense).
    CodingHalf(uint32_t level, uint32_t maxBytes)
        : matchModel(level, maxBytes), apmPair(Apm::pairAt(apm.rowOf(0), prStretch)) {}

    // Steps 1 to 3 for the coded bit y; returns the map's row for step 10.
    // Up to drawsBetween draws may be taken after it and before predict.
    template <uint32_t kBitPos>
    ZUN_FORCE_INLINE ApmBin* learnAt(RunState& s, uint32_t y, int drawsBetween) {
        History& h = s.history;
        // 1. The map learns the bit.
        Apm::learn(y, apmPair);
        // 2. The mixer learns the bit: it takes its draws here, before the
        // models', and changes its weights at step 9.
        s.mixer.reserveDraws(s.random, y, drawsBetween);
        // 3. The history records the bit. The map's context of step 10 is
        // known now; its row is needed only once the mixer has spoken, so it
        // is asked for early.
        h.recordAt<kBitPos>(y);
        // The context is c0 * 8 + (c1 >> 6) * 2 + textIndicator; the last
        // two terms change only as a byte completes.
        if constexpr (kBitPos == 0) {
            apmByteCtx = (h.c1() >> 6) * 2 + h.textIndicator();
            apmByteRow = apm.bins + apmByteCtx * Apm::kBins;
        }
        ApmBin* const apmRow = apmByteRow + size_t(h.c0()) * (8 * Apm::kBins);
        Apm::prefetch(apmRow);
        return apmRow;
    }

    // Steps 4, 6 and 8.
    template <uint32_t kBitPos>
    ZUN_FORCE_INLINE void stepModelsAt(RunState& s) {
        defaultModel.update(s);
        matchModel.updateAt<kBitPos>(s);
        callTargetModel.updateAt<kBitPos>(s);
    }

    // Steps 9 and 10, once every model's inputs are set: leaves the
    // probability of the next bit in pr.
    ZUN_FORCE_INLINE void predict(RunState& s, ApmBin* apmRow) {
        // 9. The mixer learns (step 2) and predicts.
        s.mixer.nInputs = kMixerInputs;
        const int32_t p = s.mixer.learnAndPredict(s.history);
        // 10. The map refines the prediction.
        prStretch = g_stretchTable[size_t(p)];
        apmPair = Apm::pairAt(apmRow, prStretch);
        pr = Apm::refine(p, prStretch, apmPair);
    }

    // Appends the tables worth faulting in ahead (see TableFaulter).
    void listTables(std::vector<TableRange>& ranges) const { matchModel.listTables(ranges); }

    DefaultModel defaultModel;
    MatchModel matchModel;
    CallTargetModel callTargetModel;
    Apm apm;
    int32_t pr = 2048;
    int32_t prStretch = 512;
    // The map's context of step 10 after a bit: c0 * 8 + (c1 >> 6) * 2 +
    // textIndicator. (The first bit, with no step before it, is refined and
    // learnt in context 0.)
    int32_t apmContext(const History& h) const { return int32_t(h.c0() * 8 + apmByteCtx); }
    // The part of that context that the last completed byte gives, and the
    // row of that context with c0 = 0.
    uint32_t apmByteCtx = 0;
    ApmBin* apmByteRow = apm.bins;
    // The map's bins that refined pr, at prStretch in the context above.
    ApmBin* apmPair;
};

}  // namespace zundle2
