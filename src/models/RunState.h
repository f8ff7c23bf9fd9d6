// RunState.h - the state that the models of one compression or
// decompression share: the history, the generator, the byte-hash table that
// its first draws fill, and the mixer. The Predictor owns one and hands it to
// every model step by reference, so that runs share nothing: a run may start
// another (from a progress or I/O callback, from another thread, from a
// static initialiser) and each gives the bytes of a fresh run.
#pragma once

#include "Cpu.h"
#include "context/History.h"
#include "context/Random.h"
#include "mixer/Mixer.h"

namespace zundle2 {

struct RunState {
    // The start-up state: the generator seeded, the byte-hash table filled
    // from its first 2048 draws, the history cleared (no buffer attached),
    // the mixer with 16 weight sets, every weight 1.
    RunState() { reset(); }
    void reset();

    History history;
    Random random;
    ByteHash byteHash = {};
    Mixer mixer;
    // The run's choice of paths (useAvx2 in Cpu.h), found once at reset, for
    // the deferred steps; the mixer keeps its own copy.
    bool avx2 = false;
};

}  // namespace zundle2
