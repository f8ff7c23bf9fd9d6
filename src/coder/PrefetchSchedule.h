// PrefetchSchedule.h - which cache lines the Predictor asks for ahead, at
// which bit, in each direction. Nothing here changes what is coded: it only
// decides when the lines of the hashed contexts' lookups (after the fourth
// and the eighth bit of a byte) and of the match model's byte boundary (its
// table entry and the history cell of its candidate) reach the cache, which
// those reads miss more often than not.
//
// The lines of the hashed contexts come in two groups, asked for a bit
// apart: the processor keeps only so many misses in flight, and a prefetch
// beyond them waits in the pipeline. Group 0 is CharModel's six contexts,
// group 1 SparseModel's nine. "Nibble" lines are those of the lookups after
// the fourth bit, for a given high nibble; "next-byte" lines those of the
// lookups at the end of the byte, for a given byte. The match table's entry
// for the end of the byte is known, in both directions, as the byte begins
// (see MatchModel::prefetchNextEntry), and the entry can be read, for its
// candidate's cell, once the high nibble is known.
//
// By the bits of the byte coded when they are asked for:
//
// | coded | encoder (the byte c is known)  | decoder (and single encoded bits)             |
// |-------|--------------------------------|-----------------------------------------------|
// | 0     | match entry; nibble lines,     | first, next-byte lines of the byte just ended |
// |       | group 0, for c                 | not guessed right; then the match entry, and  |
// |       |                                | nibble lines, group 0, for the high nibble of |
// |       |                                | the match's expected byte, or without a match |
// |       |                                | for the one that CharModel's low orders favour|
// | 1     | nibble lines, group 1, for c   | nibble lines, group 1, for that guess         |
// | 2     |                                | without a match: nibble lines, group 0, for   |
// |       |                                | the nibble that pr and CharModel's low orders |
// |       |                                | now favour, if it is another                  |
// | 3     | next-byte lines, group 0, for c| nibble lines, group 0, for the nibble that pr |
// |       |                                | favours, unless already asked for             |
// | 4     | next-byte lines, group 1, and  | first, nibble lines not guessed right, and    |
// |       | the candidate's cell, for c    | the candidate's cell; then with a match,      |
// |       |                                | next-byte lines, group 0, for its expected    |
// |       |                                | byte                                          |
// | 5     |                                | if the match still expects the guessed byte:  |
// |       |                                | next-byte lines, group 1                      |
//
// The encoder's schedule applies to whole bytes coded from a byte boundary;
// the decoder's guesses cost a wasted prefetch when wrong. (Asked for both
// values of a bit, or for both groups at once, more lines compete for the
// few outstanding misses than the processor holds, and the stalls cost more
// than a wrong guess. Measured, asking for SparseModel's nibble lines at
// the third bit beside CharModel's, or for CharModel's next-byte lines from
// a guess at the seventh bit, was slower too.) The placements are the
// fastest of those measured.
#pragma once

#include "coder/Predictor.h"

namespace zundle2 {

template <uint32_t i>
ZUN_FORCE_INLINE void Predictor::prefetchForKnownByte(uint32_t c) {
    if constexpr (i == 0) matchModel.prefetchNextEntry();
    if constexpr (i == 0 || i == 1) prefetchNibbles<int(i)>((c >> 4) & 15);
    if constexpr (i == 3 || i == 4) prefetchNextByte<int(i) - 3>(c & 255);
    if constexpr (i == 4) prefetchCandidate(c & 255);
}

// Before the steps: once the nibble is known, each group of lines asked for
// another value, or not yet asked for, is asked for at once. The lookups run
// last in the step, and at a byte boundary the steps before them are long.
template <uint32_t kBitPos>
ZUN_FORCE_INLINE void Predictor::prefetchForBit(uint32_t y) {
    if constexpr (kBitPos == 0 || kBitPos == 4) {
        const History& h = state.history;
        const uint32_t nibble = (h.nibble - 8) * 2 + y;
        if constexpr (kBitPos == 0) {
            const uint32_t c = (h.c0() * 2 + y) & 255;
            if (nibble != prefetchedNibble[0]) prefetchNextByte<0>(c);
            if (nibble != prefetchedNibble[1]) prefetchNextByte<1>(c);
        } else {
            if (nibble != prefetchedNibble[0]) prefetchNibbles<0>(nibble);
            if (nibble != prefetchedNibble[1]) prefetchNibbles<1>(nibble);
            prefetchCandidate(nibble << 4 | 8);
        }
    }
}

// After the steps: a match guesses the nibble as it begins; failing that,
// the slots of CharModel's four lowest orders do, bit by bit down the
// nibble's tree. Its lines are asked for in two groups a bit apart. Without
// a match, CharModel's nibble lines are asked for again two bits ahead, for
// the two bits that pr and the low orders then favour, and one bit ahead
// if pr then favours another nibble; SparseModel's once the nibble is known,
// if the guess was wrong. What is due at the plain positions 1, 2 and 5,
// which share one step with 6 and 7, is set at positions 0 and 4, so that
// the other plain bits test one mask.
template <uint32_t kBitPos>
ZUN_FORCE_INLINE void Predictor::prefetchGuesses() {
    const History& h = state.history;
    if constexpr (kBitPos == 0) matchModel.prefetchNextEntry();
    if constexpr (kBitPos == 0 || kBitPos == 4) {
        const int32_t c = matchModel.expectedByte();
        prefetchedNibble[1] = kNoGuess;
        if constexpr (kBitPos == 0) {
            uint32_t node = 1;
            if (c < 0)
                while (node < 16) node = node * 2 + uint32_t(lowOrdersFavourOne(node));
            prefetchedNibble[0] = c < 0 ? node - 16 : uint32_t(c) >> 4;
            guessesDue = c < 0 ? 1u << 1 | 1u << 2 : 1u << 1;
            prefetchNibbles<0>(prefetchedNibble[0]);
        } else {
            prefetchedNibble[0] = c < 0 ? kNoGuess : uint32_t(c) & 15;
            guessesDue = c < 0 ? 0 : 1u << 5;
            if (c >= 0) prefetchNextByte<0>(uint32_t(c));
        }
    }
    if constexpr (kBitPos == kPlainBit) {
        if (((guessesDue >> h.bitPos) & 1) != 0) {
            if (h.bitPos == 1) {
                // The second group of the guess, a bit later, as the encoder
                // asks for it.
                prefetchNibbles<1>(prefetchedNibble[0]);
                prefetchedNibble[1] = prefetchedNibble[0];
            } else if (h.bitPos == 2) {
                // No match: the next bit as pr favours it, the one after as
                // CharModel's four lowest orders favour it at that node.
                const uint32_t node = h.nibble * 2 + uint32_t(pr >= 2048);
                const uint32_t nibble = (node - 8) * 2 + uint32_t(lowOrdersFavourOne(node));
                if (nibble != prefetchedNibble[0]) {
                    prefetchNibbles<0>(nibble);
                    prefetchedNibble[0] = nibble;
                }
            } else {
                // A match still in step still expects the guessed byte.
                const int32_t c = matchModel.expectedByte();
                if (c >= 0 && (uint32_t(c) & 15) == prefetchedNibble[0]) {
                    prefetchNextByte<1>(uint32_t(c));
                    prefetchedNibble[1] = prefetchedNibble[0];
                }
            }
        }
    }
    if constexpr (kBitPos == 3) {
        const uint32_t nibble = (h.nibble - 8) * 2 + uint32_t(pr >= 2048);
        if (nibble != prefetchedNibble[0]) {
            prefetchNibbles<0>(nibble);
            prefetchedNibble[0] = nibble;
        }
    }
}

// Whether the counts of CharModel's four lowest orders at node `node` of
// the nibble in progress, summed, favour a 1 (those of the higher orders
// seldom change the guess).
ZUN_FORCE_INLINE bool Predictor::lowOrdersFavourOne(uint32_t node) const {
    uint32_t counts = 0;
    for (int i = 0; i < 4; ++i) counts += charModel.contexts.evidence(i, node);
    return (counts >> 16) > (counts & 0xFFFF);
}

// The history line of the match table's candidate at the next byte
// boundary, if the byte in progress is c (its high nibble is enough).
ZUN_FORCE_INLINE void Predictor::prefetchCandidate(uint32_t c) {
    if (const uint8_t* cell = matchModel.candidateCell(state.history, c)) ZUN_PREFETCH(cell);
}

// Nibble lines of one group, for the high nibble `nibble`.
template <int kGroup>
ZUN_FORCE_INLINE void Predictor::prefetchNibbles(uint32_t nibble) {
    if constexpr (kGroup == 0)
        charModel.contexts.prefetchNibbles(state.byteHash, nibble);
    else
        sparseModel.contexts.prefetchNibbles(state.byteHash, nibble);
}

// Next-byte lines of one group, if the byte in progress is c.
template <int kGroup>
ZUN_FORCE_INLINE void Predictor::prefetchNextByte(uint32_t c) {
    if constexpr (kGroup == 0) {
        charModel.prefetchNextByte(state, c);
    } else {
        sparseModel.prefetchNextByte(state, c);
    }
}

}  // namespace zundle2
