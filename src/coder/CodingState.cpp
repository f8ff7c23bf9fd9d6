// CodingState.cpp - start-up of the shared coding state.
#include "coder/CodingState.h"

#include "context/History.h"
#include "context/Random.h"
#include "mixer/Mixer.h"

namespace zundle2 {

void initCodingState() {
    g_random.seed();
    fillByteHash();
    resetHistory();
    g_mixer.reset(16);
}

}  // namespace zundle2
