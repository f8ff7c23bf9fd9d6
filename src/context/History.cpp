// History.cpp - the reset of the history.
#include "context/History.h"

namespace zundle2 {

void History::reset() { *this = History(); }

}  // namespace zundle2
