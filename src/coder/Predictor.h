// Predictor.h - the whole model, kept in step with the coder.
// After every coded bit, update runs the learning steps in a fixed order and
// leaves the probability of the next bit in pr. The order is part of the
// compressed format: steps read state that earlier steps changed, several draw
// from the shared generator, and the mixer knows its inputs by their order.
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

// Owns the history buffer while it exists; the buffer itself is reached
// through the history globals.
class HistoryBuffer {
public:
    explicit HistoryBuffer(uint32_t level, PageSize pages = PageSize::large);
    ~HistoryBuffer();
    HistoryBuffer(const HistoryBuffer&) = delete;
    HistoryBuffer& operator=(const HistoryBuffer&) = delete;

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
// The most draws the models take for one bit: the two direct contexts of
// CharModel one each, every hashed context eight at a byte boundary.
constexpr int kModelDrawsPerBit = 2 + 8 * (CharModel::kHashedContexts + SparseModel::kHashedContexts);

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
        atNextBitPos([this, y](auto k) { updateAt<decltype(k)::value>(y); });
    }
    // The same, built for the position that y leads to (see stepFor), for a
    // caller that knows it. A caller that knows the bits to come (the
    // encoder) sets kAheadKnown and prefetches for them itself, with the two
    // calls below; otherwise the step guesses them.
    template <uint32_t kBitPos, bool kAheadKnown = false>
    void updateAt(uint32_t y);

    // Within a byte: prefetches the buckets that the lookups after its fourth
    // bit will need, if its high nibble is `nibble`; and the buckets and the
    // match entry that the lookups at the end of this byte will need, if the
    // byte is c. Each in two groups, which callers ask for a bit apart: the
    // processor keeps only so many misses in flight, and a prefetch beyond
    // them waits in the pipeline. Group 0 is CharModel's (with the match
    // entry), group 1 SparseModel's.
    template <int kGroup>
    void prefetchNibbles(uint32_t nibble);
    template <int kGroup>
    void prefetchNextByte(uint32_t c);

    DefaultModel defaultModel;
    CharModel charModel;
    MatchModel matchModel;
    SparseModel sparseModel;
    CallTargetModel callTargetModel;
    uint16_t stretchTable[4096];
    HistoryBuffer history;
    Apm apm;
    int32_t pr = 2048;
    int32_t prStretch = 512;
    int32_t apmCtx = 0;
    // The map's bins that refined pr, at prStretch in context apmCtx.
    ApmBin* apmPair;
    // For each prefetch group, the value of the nibble in progress for which
    // the lines of the lookups at its end were asked, or kNoGuess.
    static constexpr uint32_t kNoGuess = 16;
    uint32_t prefetchedNibble[2] = {kNoGuess, kNoGuess};
    // Last, so that its helpers are stopped before any table is freed.
    TableFaulter faulter;
};

template <uint32_t kBitPos, bool kAheadKnown>
ZUN_NOINLINE void Predictor::updateAt(uint32_t y) {
    // The lookups after the fourth and the eighth bit miss the cache more
    // often than not, so their lines are asked for ahead (see the end). Once
    // the nibble is known, each group of lines asked for another value, or
    // not yet asked for, is asked for at once: the lookups run last in this
    // step, and at a byte boundary the steps before them are long.
    if constexpr (!kAheadKnown && (kBitPos == 0 || kBitPos == 4)) {
        const uint32_t nibble = (g_nibble - 8) * 2 + y;
        if constexpr (kBitPos == 0) {
            const uint32_t c = (c0() * 2 + y) & 255;
            if (nibble != prefetchedNibble[0]) prefetchNextByte<0>(c);
            if (nibble != prefetchedNibble[1]) prefetchNextByte<1>(c);
        } else {
            if (nibble != prefetchedNibble[0]) prefetchNibbles<0>(nibble);
            if (nibble != prefetchedNibble[1]) prefetchNibbles<1>(nibble);
        }
    }
    Apm::learn(y, apmPair);
    // The mixer learns y only once the models have set the next inputs, but
    // takes its draws here, before theirs.
    g_mixer.reserveDraws(y, kModelDrawsPerBit);
    recordBitAt<kBitPos>(y);
    // The map's context for the next bit is known now; its row is needed only
    // once the mixer has spoken, so ask for it early.
    apmCtx = int32_t(((c0() << 2) + (c1() >> 6)) * 2 + textIndicator());
    ApmBin* const apmRow = apm.rowOf(apmCtx);
    Apm::prefetch(apmRow);
    defaultModel.update();
    charModel.stepAt<kBitPos>();
    matchModel.updateAt<kBitPos>();
    sparseModel.stepAt<kBitPos>();
    callTargetModel.updateAt<kBitPos>();
    // The lookups last: the lines they load were asked for a bit or more
    // ago, and the steps above give them time to arrive.
    charModel.lookUpAt<kBitPos>();
    sparseModel.lookUpAt<kBitPos>();
    g_mixer.nInputs = kMixerInputs;
    const int32_t p = g_mixer.learnAndPredict();
    prStretch = stretchTable[p];
    apmPair = Apm::pairAt(apmRow, prStretch);
    pr = Apm::refine(p, prStretch, apmPair);

    // Unless the caller knows what comes, a match guesses the nibble as it
    // begins, and its lines are asked for in two groups a bit apart. Failing
    // that, CharModel's lines of the high nibble's lookups are asked for one
    // bit ahead, for the value of that bit that pr favours, and SparseModel's
    // once the nibble is known. (Asked for both values, or for both groups at
    // once, more lines compete for the processor's few outstanding misses
    // than it holds, and the stalls cost more than a wrong guess.)
    if constexpr (!kAheadKnown && (kBitPos == 0 || kBitPos == 4)) {
        const int32_t c = matchModel.expectedByte();
        prefetchedNibble[0] = c < 0 ? kNoGuess : kBitPos == 0 ? uint32_t(c) >> 4 : uint32_t(c) & 15;
        prefetchedNibble[1] = kNoGuess;
        if (c >= 0 && kBitPos == 0) prefetchNibbles<0>(prefetchedNibble[0]);
        if (c >= 0 && kBitPos == 4) prefetchNextByte<0>(uint32_t(c));
    }
    // The second group of a match's guess a bit later, as the encoder does;
    // a match still in step still expects the guessed byte.
    if constexpr (!kAheadKnown && kBitPos == kPlainBit) {
        if (prefetchedNibble[0] != kNoGuess && g_bitPos == 1) {
            prefetchNibbles<1>(prefetchedNibble[0]);
            prefetchedNibble[1] = prefetchedNibble[0];
        }
        if (prefetchedNibble[0] != kNoGuess && g_bitPos == 5) {
            const int32_t c = matchModel.expectedByte();
            if (c >= 0 && (uint32_t(c) & 15) == prefetchedNibble[0]) {
                prefetchNextByte<1>(uint32_t(c));
                prefetchedNibble[1] = prefetchedNibble[0];
            }
        }
    }
    if constexpr (!kAheadKnown && kBitPos == 3) {
        const uint32_t nibble = (g_nibble - 8) * 2 + uint32_t(pr >= 2048);
        if (nibble != prefetchedNibble[0]) {
            prefetchNibbles<0>(nibble);
            prefetchedNibble[0] = nibble;
        }
    }
}

template <int kGroup>
inline void Predictor::prefetchNibbles(uint32_t nibble) {
    if constexpr (kGroup == 0)
        zundle2::prefetchNibbles(charModel.contexts, nibble);
    else
        zundle2::prefetchNibbles(sparseModel.contexts, nibble);
}

template <int kGroup>
inline void Predictor::prefetchNextByte(uint32_t c) {
    if constexpr (kGroup == 0) {
        charModel.prefetchNextByte(c);
        matchModel.prefetchNextByte(c);
    } else {
        sparseModel.prefetchNextByte(c);
    }
}

}  // namespace zundle2
