// Residency.h - which pages of a block of memory are resident (Linux), for
// the tests of the helpers that fault the model's tables in.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <vector>

namespace zundle2::test {

constexpr size_t kPage = 4096;

// For each page of [p, p + n): resident or not.
inline std::vector<bool> residency(const void* p, size_t n) {
    std::vector<unsigned char> v((n + kPage - 1) / kPage);
    EXPECT_EQ(mincore(const_cast<void*>(p), n, v.data()), 0);
    std::vector<bool> resident(v.size());
    for (size_t i = 0; i < v.size(); ++i) resident[i] = (v[i] & 1) != 0;
    return resident;
}

// The pages of [p, p + n) that are not resident.
inline size_t absentPages(const void* p, size_t n) {
    size_t absent = 0;
    for (bool r : residency(p, n)) absent += !r;
    return absent;
}

}  // namespace zundle2::test
