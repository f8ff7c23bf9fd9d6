// Units.h - sizes and ratios as zun2 prints them, in the form xz and zstd use.
#pragma once

#include <cstdint>
#include <string>

namespace zundle2 {

// Bytes below 1 KiB ("512 B"), then KiB, MiB, GiB or TiB with one decimal.
std::string humanSize(uint64_t n);

// `part` as a share of `whole` ("12.34%"); "---" when `whole` is 0.
std::string percent(uint64_t part, uint64_t whole);

}  // namespace zundle2
