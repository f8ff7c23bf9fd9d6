// EnvironmentOptions.h - the options that the environment sets for the
// command line (and for any front end that wants the same):
//   ZUNDLE2_THREADS      a thread count, 0 to 1024 (0 = automatic)
//   ZUNDLE2_CHECK        1: a checksum even for one member; 0: none
//   ZUNDLE2_MEMBER_SIZE  bytes per member, 1 to 2^31 - 1, with an optional
//                        K, M or G suffix (powers of 1024)
// A variable that is not set leaves its option as it is; one that is set
// must hold a valid value (the empty string is none).
#pragma once

#include <string>

#include <zundle2/zundle2.h>

namespace zundle2 {

// The largest thread count that ZUNDLE2_THREADS takes; any count is cut down
// to the processors the process may run on.
constexpr uint32_t kMaxEnvironmentThreads = 1024;

// Reads the three variables into `options`. False, with a one-line message
// (no "zundle2: " in front, no newline) in *error, for the first one whose
// value is not valid; `options` is then left as it was.
bool optionsFromEnvironment(Options& options, std::string* error);

// The same for one value: a member size as ZUNDLE2_MEMBER_SIZE writes it.
bool parseMemberSize(const char* text, uint64_t* bytes);

}  // namespace zundle2
