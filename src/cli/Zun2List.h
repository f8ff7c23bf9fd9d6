// Zun2List.h - zun2 -l: the members, sizes and ratio of compressed files, from
// their headers alone. Marked members carry their coded length, so they are
// walked; a member without a mark ends the walk, since only decoding finds
// where it ends (files joined after it are found by -t, not counted here).
#pragma once

#include <string>
#include <vector>

#include "cli/Zun2Settings.h"

namespace zundle2 {

// Prints the table on standard output (with a line of totals for more than
// one file) and each file that cannot be listed to `outcome`.
void listFiles(const std::vector<std::string>& files, Zun2Outcome& outcome);

}  // namespace zundle2
