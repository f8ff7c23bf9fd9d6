// StateTable.h - the bit-history state machine.
// A state byte summarises the bits seen in one context as a pair of counts
// (zeros, ones). g_stateTable gives each state's evidence for the mixer and the
// states that follow a 0 or a 1; long runs climb in larger steps that are taken
// only when a draw from the run's generator falls below a threshold.
#pragma once

#include <cstdint>

#include "context/Random.h"

namespace zundle2 {

struct StateInfo {
    uint16_t n0;       // evidence for a 0
    uint16_t n1;       // evidence for a 1
    uint8_t next[4];   // after 0: stay / climb; after 1: stay / climb
    uint32_t thr0;     // a draw below this takes next[1] (states 208 and up)
    uint32_t thr1;     // a draw below this takes next[3] (states 208 and up)
};

constexpr int kStateCount = 255;
// The most evidence, n0 + n1, of any state: (255, 0) and (0, 255) give 4 * 255.
constexpr uint32_t kMaxStateEvidence = 1020;
// States from here on step with a draw; below it the climbing branch is taken.
constexpr uint32_t kFirstRandomState = 208;

// The (zeros, ones) pair that a state stands for.
struct CountPair { uint32_t zeros, ones; };

// One step of a state for one bit, as a record that needs no branch: a draw
// below `threshold` takes `climb`, any other `stay`; `draws` is how many draws
// the step takes (1 from state 208 on). Below 208 `climb` and `stay` are the
// same state, so the draw compared there (not taken) cannot matter.
struct StepInfo {
    uint32_t threshold;
    uint8_t climb;
    uint8_t stay;
    uint8_t draws;
    uint8_t unused;
};
// The tables, generated from the rule at compile time (StateTable.cpp), so
// that they are whole before any code runs.
struct StateTables {
    StateInfo states[kStateCount];
    // steps[bit][s]: the step of state s for the bit.
    StepInfo steps[2][kStateCount];
    // n0 | n1 << 16 of every state: its evidence in the form the mixer takes
    // in (see Mixer::pack). Entry 255, which no state byte reaches, is 0.
    uint32_t evidence[256];
    CountPair counts[kStateCount];
};
extern const StateTables g_stateTables;

inline constexpr const StateInfo (&g_stateTable)[kStateCount] = g_stateTables.states;
inline constexpr const StepInfo (&g_stepTable)[2][kStateCount] = g_stateTables.steps;
inline constexpr const uint32_t (&g_stateEvidence)[256] = g_stateTables.evidence;
inline CountPair stateCounts(uint32_t s) { return g_stateTables.counts[s]; }

// One step of state s for the bit, which from state 208 on takes a draw.
inline uint8_t stepState(Random& random, uint32_t s, uint32_t bit) {
    const StateInfo& info = g_stateTable[s];
    if (s < kFirstRandomState) return info.next[bit ? 3 : 1];
    const uint32_t r = random.next();
    if (bit) return r < info.thr1 ? info.next[3] : info.next[2];
    return r < info.thr0 ? info.next[1] : info.next[0];
}

// stepState without a branch on the state: `draw` points at the next draw
// and moves past it only when the state takes one. At least one draw must be
// readable there. `row` is g_stepTable[bit].
inline uint8_t stepStateIn(const StepInfo* row, uint32_t s, const uint32_t*& draw) {
    const StepInfo& step = row[s];
    const uint8_t next = *draw < step.threshold ? step.climb : step.stay;
    draw += step.draws;
    return next;
}

}  // namespace zundle2
