// Predictor.h - the whole model, kept in step with the coder.
// After every coded bit, update runs the learning steps, both halves of
// BitStep.h on this thread, and leaves the probability of the next bit in
// pr. The state that the steps share (RunState: history, generator,
// byte-hash table, mixer) is the predictor's own member, so every run starts
// fresh and runs share nothing. Which lines are asked for ahead at which bit
// is the prefetch schedule, in PrefetchSchedule.h.
#pragma once

#include <cstdint>
#include <vector>

#include "coder/Apm.h"
#include "coder/BitStep.h"
#include "context/History.h"
#include "context/TableFaulter.h"
#include "context/TableMemory.h"
#include "mixer/Mixer.h"
#include "models/CharModel.h"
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

    // Appends the part of the buffer that a run of `length` bytes writes:
    // one cell per byte from the start, length + 1 cells with the partial
    // byte at the end, all of them once it wraps.
    void listTables(std::vector<TableRange>& ranges, uint32_t length) const {
        const size_t cells = size_t(length) + 1;
        ranges.push_back({memory.data(), cells < memory.size() ? cells : memory.size()});
    }

    History& history;
    TableMemory memory;
};

// The tables that a run of `length` bytes with dense tables faults in ahead,
// whichever thread runs each half.
inline std::vector<TableRange> tablesToFault(const ModelsHalf& models, const CodingHalf& coding,
                                             const HistoryBuffer& history, uint32_t length) {
    std::vector<TableRange> ranges;
    models.listTables(ranges);
    coding.listTables(ranges);
    history.listTables(ranges, length);
    return ranges;
}

// The largest count mass of one bit's inputs: the bias (1, 1); CharModel's
// four single states and two summed pairs, eight states; four match
// pointers; nine sparse states; the call-target pair. Within the mixer's
// bound, which its sums and its 16-bit vector lanes need.
constexpr uint32_t kProgramMass = 2 + 8 * kMaxStateEvidence + 4 * MatchModel::kMaxStrength +
                                  SparseModel::kHashedContexts * kMaxStateEvidence + CallTargetModel::kMaxMass;
static_assert(kProgramMass == 24486 && kProgramMass <= uint32_t(Mixer::kMaxMass),
              "the program's inputs stay within the mixer's count-mass bound");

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

// Both halves of the step, as bases, so that every model and the map are
// members by name (predictor.charModel, predictor.pr), with the run's state
// and the history buffer.
class Predictor : public ModelsHalf, public CodingHalf {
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

    // Before the history buffer, which it attaches to its history.
    RunState state;
    HistoryBuffer history;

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
    void prefetchCandidate(uint32_t c);
    bool lowOrdersFavourOne(uint32_t node) const;

    // For each prefetch group, the value of the nibble in progress for which
    // the lines of the lookups at its end were asked, or kNoGuess.
    static constexpr uint32_t kNoGuess = 16;
    uint32_t prefetchedNibble[2] = {kNoGuess, kNoGuess};
    // Bit k set: a guess is due after the step at plain position k.
    uint32_t guessesDue = 0;

public:
    // Last, so that its helpers are stopped before any table is freed.
    TableFaulter faulter;
};

// One step: both halves of BitStep.h, with the prefetches of a single thread.
// Steps 4, 6 and 8 run between the models' learning and their lookups, which
// gives the lookups' lines, asked for as the step begins, their time too.
template <uint32_t kBitPos, bool kAheadKnown>
ZUN_NOINLINE void Predictor::updateAt(uint32_t y) {
    if constexpr (!kAheadKnown) prefetchForBit<kBitPos>(y);
    ApmBin* const apmRow = learnAt<kBitPos>(state, y, kMaxDraws);
    ModelsHalf::learnModelsAt<kBitPos>(state);
    CodingHalf::stepModelsAt<kBitPos>(state);
    ModelsHalf::lookUpModelsAt<kBitPos>(state);
    predict(state, apmRow);
    if constexpr (!kAheadKnown) prefetchGuesses<kBitPos>();
}

}  // namespace zundle2

#include "coder/PrefetchSchedule.h"
