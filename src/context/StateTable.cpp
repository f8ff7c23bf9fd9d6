// StateTable.cpp - the state table, generated from its rule at compile time.
//
// Each state is a pair (z, o) of counts on a ladder 0..40, 44, 48, 56, 64, 96,
// 128, 160, 192, 224, 255. Coding a bit raises its own count one rung (above 39
// only when a draw allows it, with a chance of about one over the step size)
// and discounts the other count. The states are the pairs reachable from (0, 0),
// numbered by ascending z + o and then ascending z.
//
// The tables are constant-initialised: they hold their values before any code
// of the program runs, whatever the order of static initialisation.
#include "context/StateTable.h"

namespace zundle2 {
namespace {

constexpr uint32_t kLadder[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,  33,
                                34, 35, 36, 37, 38, 39, 40, 44, 48, 56, 64, 96, 128, 160, 192, 224, 255};

// The next rung above n; 255 stays.
constexpr uint32_t climb(uint32_t n) {
    for (uint32_t rung : kLadder)
        if (rung > n) return rung;
    return 255;
}

constexpr uint32_t discount(uint32_t n) {
    if (n == 0) return 0;
    if (n <= 3) return 1;
    if (n <= 24) return n / 2;
    if (n <= 35) return 11;
    if (n <= 48) return 12;
    switch (n) {
        case 56: return 13;
        case 64: return 14;
        case 96: return 15;
        case 128: return 17;
        case 160: return 18;
        case 192: return 19;
        case 224: return 20;
        default: return 21;  // 255
    }
}

constexpr uint32_t climbThreshold(uint32_t n) {
    if (n < 40) return 0xFFFFFFFFu;
    if (n <= 44) return 0x3FFFFFFFu;
    if (n <= 56) return 0x1FFFFFFFu;
    if (n <= 192) return 0x07FFFFFFu;
    if (n == 224) return 0x08421084u;
    return 0;
}

// After a 0: stay / climb; after a 1: stay / climb (as StateInfo::next).
struct Successors {
    CountPair next[4];
};
constexpr Successors successors(CountPair p) {
    return {{{p.zeros, discount(p.ones)}, {climb(p.zeros), discount(p.ones)},
             {discount(p.zeros), p.ones}, {discount(p.zeros), climb(p.ones)}}};
}

constexpr bool same(CountPair a, CountPair b) { return a.zeros == b.zeros && a.ones == b.ones; }
constexpr bool before(CountPair a, CountPair b) {
    const uint32_t sa = a.zeros + a.ones, sb = b.zeros + b.ones;
    return sa != sb ? sa < sb : a.zeros < b.zeros;
}

struct Reachable {
    CountPair pairs[2 * kStateCount] = {};
    uint32_t count = 0;
    constexpr uint32_t find(CountPair p) const {
        for (uint32_t i = 0; i < count; ++i)
            if (same(pairs[i], p)) return i;
        return count;
    }
};

// Every pair reachable from (0, 0), ordered by sum and then by zeros.
constexpr Reachable reachable() {
    Reachable r;
    r.pairs[r.count++] = CountPair{0, 0};
    for (uint32_t i = 0; i < r.count; ++i) {
        const Successors s = successors(r.pairs[i]);
        for (const CountPair& q : s.next)
            if (r.find(q) == r.count) r.pairs[r.count++] = q;
    }
    for (uint32_t i = 1; i < r.count; ++i)
        for (uint32_t j = i; j > 0 && before(r.pairs[j], r.pairs[j - 1]); --j) {
            const CountPair t = r.pairs[j];
            r.pairs[j] = r.pairs[j - 1];
            r.pairs[j - 1] = t;
        }
    return r;
}

constexpr uint32_t max1(uint32_t a) { return a < 1 ? 1 : a; }

constexpr StateTables generate() {
    const Reachable r = reachable();
    StateTables t{};
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
        const uint32_t z = r.pairs[s].zeros, o = r.pairs[s].ones;
        StateInfo& info = t.states[s];
        if (z == 0) {
            info.n0 = 0;
            info.n1 = uint16_t(4 * o);
        } else if (o == 0) {
            info.n0 = uint16_t(4 * z);
            info.n1 = 0;
        } else {
            info.n0 = uint16_t(max1(z / o));
            info.n1 = uint16_t(max1(o / z));
        }
        const Successors next = successors(r.pairs[s]);
        for (int k = 0; k < 4; ++k) info.next[k] = uint8_t(r.find(next.next[k]));
        info.thr0 = climbThreshold(z);
        info.thr1 = climbThreshold(o);
        t.counts[s] = r.pairs[s];
    }
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
        const StateInfo& info = t.states[s];
        t.evidence[s] = uint32_t(info.n0) | uint32_t(info.n1) << 16;
        for (uint32_t bit = 0; bit < 2; ++bit) {
            StepInfo& step = t.steps[bit][s];
            step.climb = info.next[bit * 2 + 1];
            if (s < kFirstRandomState) {
                step.threshold = 0;
                step.stay = step.climb;
                step.draws = 0;
            } else {
                step.threshold = bit ? info.thr1 : info.thr0;
                step.stay = info.next[bit * 2];
                step.draws = 1;
            }
        }
    }
    return t;
}

static_assert(reachable().count == uint32_t(kStateCount), "the rule reaches exactly kStateCount pairs");

constexpr uint32_t maxEvidence(const StateTables& t) {
    uint32_t most = 0;
    for (const StateInfo& info : t.states) most = info.n0 + info.n1 > most ? info.n0 + info.n1 : most;
    return most;
}

}  // namespace

constexpr StateTables g_stateTables = generate();
static_assert(maxEvidence(g_stateTables) == kMaxStateEvidence, "the states' largest evidence");

}  // namespace zundle2
