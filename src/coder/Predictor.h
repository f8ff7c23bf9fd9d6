// Predictor.h - the whole model, kept in step with the coder.
// After every coded bit, update runs the learning steps in a fixed order and
// leaves the probability of the next bit in pr. The order is part of the
// compressed format (docs/FORMAT.md, section 4): steps read state that earlier
// steps changed, several draw from the run's generator, and the mixer knows
// its inputs by their order. The state that the steps share (RunState:
// history, generator, byte-hash table, mixer) is the predictor's own member,
// so every run starts fresh and runs share nothing.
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
// Likewise the hashed contexts of CharModel and SparseModel look up their
// slots after step 8: lookups take no draws and touch only their own
// model's tables, and their lines, asked for ahead, get the time to arrive.
// Which lines are asked for at which bit is the prefetch schedule, in
// PrefetchSchedule.h.
#pragma once

#include <cstdint>

#include "coder/Apm.h"
#include "context/History.h"
#include "context/TableFaulter.h"
#include "context/TableMemory.h"
#include "mixer/Mixer.h"
#include "models/CallTargetModel.h"
#include "models/CharModel.h"
#include "models/DefaultModel.h"
#include "models/MatchModel.h"
#include "models/RunState.h"
#include "models/SparseModel.h"

namespace zundle2 {

// The memory level: every table size is a power of two derived from it.
constexpr uint32_t g_level = 6;

// A run of at most this many bytes builds compact tables (see HashTable and
// MatchModel), which touch a small part of the dense ones' memory and predict
// the same. Measured, they are faster up to 4 KiB (a third of the time at
// 1 KiB) and about as fast at 8 KiB; beyond that their lookups through the
// index and their page faults cost more than the dense tables' large pages.
constexpr uint32_t kCompactLength = 4096;

// Owns the history buffer and attaches it to a history while it exists.
class HistoryBuffer {
public:
    HistoryBuffer(History& history, uint32_t level, PageSize pages = PageSize::large);
    ~HistoryBuffer();
    HistoryBuffer(const HistoryBuffer&) = delete;
    HistoryBuffer& operator=(const HistoryBuffer&) = delete;

    History& history;
    TableMemory memory;
};

// The mixer's inputs, each model's in a run of its own, in this order.
static_assert(DefaultModel::kFirstInput == 0 &&
                  CharModel::kFirstInput == DefaultModel::kFirstInput + DefaultModel::kInputs &&
                  MatchModel::kFirstInput == CharModel::kFirstInput + CharModel::kInputs &&
                  SparseModel::kFirstInput == MatchModel::kFirstInput + MatchModel::kInputs &&
                  CallTargetModel::kFirstInput == SparseModel::kFirstInput + SparseModel::kInputs,
              "mixer inputs follow the model order");
constexpr int kMixerInputs = CallTargetModel::kFirstInput + CallTargetModel::kInputs;
// The largest count mass of one bit's inputs: the bias (1, 1); CharModel's
// four single states and two summed pairs, eight states; four match
// pointers; nine sparse states; the call-target pair. Within the mixer's
// bound, which its sums and its 16-bit vector lanes need.
constexpr uint32_t kProgramMass = 2 + 8 * kMaxStateEvidence + 4 * MatchModel::kMaxStrength +
                                  SparseModel::kHashedContexts * kMaxStateEvidence + CallTargetModel::kMaxMass;
static_assert(kProgramMass == 24486 && kProgramMass <= uint32_t(Mixer::kMaxMass),
              "the program's inputs stay within the mixer's count-mass bound");
// The most draws the models take for one bit: the two direct contexts of
// CharModel one each, every hashed context eight at a byte boundary.
constexpr int kModelDrawsPerBit = 2 + 8 * (CharModel::kHashedContexts + SparseModel::kHashedContexts);

// The bytes of tables that the model holds for a run of any length, as
// docs/FORMAT.md (section 9) and docs/zundle2.1 count them (with 64 bytes of
// alignment per hashed context), and as the out-of-memory message gives them.
#define ZUN_MODEL_BYTES 130229984
#define ZUN_TEXT(x) ZUN_TEXT_OF(x)
#define ZUN_TEXT_OF(x) #x
constexpr uint64_t hashedContextBytes(uint32_t bits) { return (uint64_t(1) << (g_level + bits)) + 64; }
constexpr uint64_t kModelBytes =
    256 + 65536 + sizeof(CharModel::orderHashes) +  // CharModel's direct tables and order hashes
    hashedContextBytes(CharModel::kContextBits[0]) + hashedContextBytes(CharModel::kContextBits[1]) +
    hashedContextBytes(CharModel::kContextBits[2]) + hashedContextBytes(CharModel::kContextBits[3]) +
    hashedContextBytes(CharModel::kContextBits[4]) + hashedContextBytes(CharModel::kContextBits[5]) +
    (uint64_t(4) << (g_level + 16)) +  // the match table
    SparseModel::kHashedContexts * hashedContextBytes(SparseModel::kContextBits) +
    uint64_t(Apm::kContexts) * Apm::kBins * sizeof(ApmBin) +
    (uint64_t(1) << (g_level + 18)) +  // the history
    sizeof(Mixer::inputs) + sizeof(Mixer::weights) + sizeof(Mixer::learnInputs);
static_assert(kModelBytes == ZUN_MODEL_BYTES, "the model's memory as the documents give it");

class Predictor {
public:
    // The model for a run of `length` bytes, or of any length (kAnyLength);
    // compact when length <= kCompactLength.
    explicit Predictor(uint32_t length = kAnyLength);

    // For a run of `length` bytes with dense tables: starts up to `helpers`
    // threads that fault the tables in while the caller codes (see
    // TableFaulter) and returns how many started. A run with compact tables
    // touches few of their pages, which then fault as they are met. (Measured:
    // 4097 bytes, the shortest dense run, touched all 111 MiB that any longer
    // run touches, but for the history buffer, which fills from its start.)
    uint32_t faultTablesIn(uint32_t length, uint32_t helpers);

    void update(uint32_t y) {
        atNextBitPos(state.history, [this, y](auto k) { updateAt<decltype(k)::value>(y); });
    }
    // The same, built for the position that y leads to (see stepFor), for a
    // caller that knows it. A caller that knows the bits to come (the
    // encoder) sets kAheadKnown and prefetches for them itself
    // (prefetchForKnownByte); otherwise the step guesses them.
    template <uint32_t kBitPos, bool kAheadKnown = false>
    void updateAt(uint32_t y);

    // The prefetch schedule (PrefetchSchedule.h). For a whole byte c known
    // in advance: what to ask for before its bit i (0: the first) is coded.
    template <uint32_t i>
    void prefetchForKnownByte(uint32_t c);

    // First, so that it is ready before the models and the history buffer.
    RunState state;
    DefaultModel defaultModel;
    CharModel charModel;
    MatchModel matchModel;
    SparseModel sparseModel;
    CallTargetModel callTargetModel;
    HistoryBuffer history;
    Apm apm;
    int32_t pr = 2048;
    int32_t prStretch = 512;
    int32_t apmCtx = 0;
    // The map's bins that refined pr, at prStretch in context apmCtx.
    ApmBin* apmPair;

private:
    // The rest of the prefetch schedule (PrefetchSchedule.h), for bits not
    // known in advance: asked for once the bit y that leads to kBitPos is
    // known, before the steps, and guessed after them.
    template <uint32_t kBitPos>
    void prefetchForBit(uint32_t y);
    template <uint32_t kBitPos>
    void prefetchGuesses();
    template <int kGroup>
    void prefetchNibbles(uint32_t nibble);
    template <int kGroup>
    void prefetchNextByte(uint32_t c);

    // For each prefetch group, the value of the nibble in progress for which
    // the lines of the lookups at its end were asked, or kNoGuess.
    static constexpr uint32_t kNoGuess = 16;
    uint32_t prefetchedNibble[2] = {kNoGuess, kNoGuess};

public:
    // Last, so that its helpers are stopped before any table is freed.
    TableFaulter faulter;
};

// One step, in the order of docs/FORMAT.md, section 4.
template <uint32_t kBitPos, bool kAheadKnown>
ZUN_NOINLINE void Predictor::updateAt(uint32_t y) {
    RunState& s = state;
    History& h = s.history;
    if constexpr (!kAheadKnown) prefetchForBit<kBitPos>(y);

    // 1. The map learns the bit.
    Apm::learn(y, apmPair);
    // 2. The mixer learns the bit: it takes its draws here, before the
    // models', and changes its weights at step 9.
    s.mixer.reserveDraws(s.random, y, kModelDrawsPerBit);
    // 3. The history records the bit. The map's context of step 10 is known
    // now; its row is needed only once the mixer has spoken, so it is asked
    // for early.
    h.recordAt<kBitPos>(y);
    apmCtx = int32_t(((h.c0() << 2) + (h.c1() >> 6)) * 2 + h.textIndicator());
    ApmBin* const apmRow = apm.rowOf(apmCtx);
    Apm::prefetch(apmRow);
    // 4. to 8. The models set their inputs; the lookups of the hashed
    // contexts of steps 5 and 7 run last, so that the lines they load, asked
    // for a bit or more ago, have time to arrive.
    defaultModel.update(s);
    charModel.stepAt<kBitPos>(s);
    matchModel.updateAt<kBitPos>(s);
    sparseModel.stepAt<kBitPos>(s);
    callTargetModel.updateAt<kBitPos>(s);
    charModel.lookUpAt<kBitPos>(s);
    sparseModel.lookUpAt<kBitPos>(s);
    // 9. The mixer learns (step 2) and predicts.
    s.mixer.nInputs = kMixerInputs;
    const int32_t p = s.mixer.learnAndPredict(h);
    // 10. The map refines the prediction.
    prStretch = g_stretchTable[size_t(p)];
    apmPair = Apm::pairAt(apmRow, prStretch);
    pr = Apm::refine(p, prStretch, apmPair);

    if constexpr (!kAheadKnown) prefetchGuesses<kBitPos>();
}

}  // namespace zundle2

#include "coder/PrefetchSchedule.h"
