// RunState.cpp - start-up of a run's shared state.
#include "models/RunState.h"

namespace zundle2 {

void RunState::reset() {
    random.seed();
    fillByteHash(byteHash, random);
    history.reset();
    mixer.reset(16);
    avx2 = useAvx2();
}

}  // namespace zundle2
