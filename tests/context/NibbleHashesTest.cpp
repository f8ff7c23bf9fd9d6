#include "context/NibbleHashes.h"

#include <gtest/gtest.h>

#include <random>

#include "Cpu.h"
#include "context/HashedContextSet.h"
#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

// For a set of n contexts of different table sizes, dense or compact, looked
// up at random hashes: for every high nibble, the extended hashes are those
// of the lookup after the fourth bit, the offsets put each line where its
// table's prefetch asks, and the vector form gives what the plain one gives.
template <int n>
void checkSet(uint32_t maxBytes) {
    uint32_t bits[n];
    for (int k = 0; k < n; ++k) bits[k] = 8 + uint32_t(k % 4);
    test::resetState();
    const ByteHash& byteHash = test::state().byteHash;
    HashedContextSet<n> set(2, bits, maxBytes);
    const NibbleLanes<n> lanes = nibbleLanesOf<n>(&set[0]);
    std::mt19937 rng(20270104);
    for (int round = 0; round < 20; ++round) {
        uint32_t hashes[n];
        for (uint32_t& h : hashes) h = uint32_t(rng());
        set.lookUp(hashes);
        for (uint32_t nibble = 0; nibble < 16; ++nibble) {
            const uint32_t term = HashedContext::nibbleTerm(byteHash, nibble);
            constexpr int kLanes = 8 * NibbleLanes<n>::kGroups;
            uint32_t plain[kLanes], plainOffsets[kLanes], vector[kLanes], vectorOffsets[kLanes];
            nibbleHashesOneByOne(lanes, &set[0].hash, byteHash[1], term, plain, plainOffsets);
            if (useAvx2()) nibbleHashesAvx2(lanes, &set[0].hash, byteHash[1], term, vector, vectorOffsets);
            for (int k = 0; k < n; ++k) {
                SCOPED_TRACE(testing::Message() << "context " << k << ", nibble " << nibble);
                const uint32_t extended = hashes[k] ^ (term + byteHash[1][hashes[k] & 255]);
                EXPECT_EQ(plain[k], extended);
                EXPECT_EQ(lanes.bases[k] + plainOffsets[k], set[k].table.prefetchAddress(extended));
                if (!useAvx2()) continue;
                EXPECT_EQ(vector[k], plain[k]);
                EXPECT_EQ(vectorOffsets[k], plainOffsets[k]);
            }
        }
    }
}

TEST(NibbleHashes, AreThoseOfTheNibbleLookups) {
    for (const uint32_t maxBytes : {kAnyLength, uint32_t(1000)}) {
        SCOPED_TRACE(maxBytes == kAnyLength ? "dense" : "compact");
        checkSet<2>(maxBytes);
        checkSet<6>(maxBytes);
        checkSet<9>(maxBytes);
    }
}

}  // namespace
}  // namespace zundle2
