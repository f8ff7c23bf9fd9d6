// CodingState.h - the state that every coding operation shares: the
// generator, the byte-hash table, the history and the mixer.
#pragma once

namespace zundle2 {

// Brings the shared state to its start-up value: seeds the generator, fills
// the byte-hash table (2048 draws), clears the history and resets the mixer.
// Every compression and decompression starts with it, so each one gives
// exactly what a fresh program run gives.
void initCodingState();

}  // namespace zundle2
