#include "models/SparseModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::SmallHistory;

// At a byte boundary the model takes the hashes that a prefetch before the
// byte's end found, when that prefetch was the last since the boundary
// before and was made for the byte that came; otherwise it finds its own.
// Either way they are the hashes of the boundary.
TEST(SparseModel, BoundaryHashesWhateverThePrefetchesBefore) {
    struct Prefetch {
        uint32_t byte;  // the byte in progress, during which it is made
        uint32_t bit;   // after this many of its bits
        uint32_t c;     // the byte it is made for
    };
    struct Case {
        const char* name;
        std::vector<Prefetch> prefetches;
    };
    const std::vector<uint32_t> data = {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'};
    const uint32_t last = uint32_t(data.size()) - 1;
    const Case cases[] = {
        {"none", {}},
        {"the byte that came", {{last, 3, 'a'}}},
        {"another byte", {{last, 3, 'b'}}},
        {"the byte, then another", {{last, 2, 'a'}, {last, 5, 'b'}}},
        {"another, then the byte", {{last, 2, 'b'}, {last, 7, 'a'}}},
        // Made for the byte before, with the value of the last byte: it
        // holds for a boundary that has passed.
        {"during the byte before", {{last - 1, 4, 'a'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetState();
        SmallHistory history;
        SparseModel model(0);
        RunState& s = test::state();
        for (uint32_t t = 0; t < data.size(); ++t) {
            for (uint32_t bit = 0; bit < 8; ++bit) {
                for (const Prefetch& p : c.prefetches)
                    if (p.byte == t && p.bit == bit) model.prefetchNextByte(s, p.c);
                s.mixer.nInputs = 0;
                test::history().record((data[t] >> (7 - bit)) & 1);
                model.update(s);
            }
            uint32_t expected[SparseModel::kHashedContexts];
            SparseModel::boundaryHashes<0>(s, test::history().c1(), expected);
            for (int i = 0; i < SparseModel::kHashedContexts; ++i)
                ASSERT_EQ(model.nextHashes[i], expected[i]) << "byte " << t << ", context " << i;
        }
    }
}

}  // namespace
}  // namespace zundle2
