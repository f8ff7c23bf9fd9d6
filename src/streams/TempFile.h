// TempFile.h - a temporary file that leaves nothing behind, for the copies
// and spools of a run.
#pragma once

#include <cstdio>

namespace zundle2 {

// A new temporary file open for reading and writing in binary mode, removed
// when it is closed (or at once, where the system allows it); null, with
// errno, when it cannot be made.
std::FILE* openTempFile();

}  // namespace zundle2
