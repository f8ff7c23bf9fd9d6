// SignalCleanup.h - what the programs do when a signal ends a run: remove
// the temporary output, if one has a name, and end with 128 + the signal's
// number. Only a file system without nameless files gives the temporary
// output a name; elsewhere nothing is left to remove.
#pragma once

#include "files/OutputFile.h"

namespace zundle2 {

// Catches every signal that would end the process (a signal that the caller
// ignores, as nohup does, stays ignored). Call once, before any run.
void catchEndingSignals();

// The watch to hand to runFiles: it tells the handler the temporary
// output's name while it has one. nullptr where there are no such signals.
OutputFile::NameWatch* signalCleanup();

}  // namespace zundle2
