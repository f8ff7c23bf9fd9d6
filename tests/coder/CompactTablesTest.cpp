// Compact tables (runs of at most kCompactLength bytes) against dense ones:
// the same coded bytes in both directions, and the table form chosen from the
// run's length alone.
#include <gtest/gtest.h>

#include "context/SharedStateHelpers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "coder/Encoder.h"

namespace zundle2 {
namespace {

using test::Bytes;

class MemoryArchive final : public ArchiveSink, public ArchiveSource {
public:
    bool write(const uint8_t* bytes, size_t size) override {
        data.insert(data.end(), bytes, bytes + size);
        return true;
    }
    size_t read(uint8_t* bytes, size_t size) override {
        size_t k = 0;
        for (; k < size && at < data.size(); ++k) bytes[k] = data[at++];
        return k;
    }
    Bytes data;
    size_t at = 0;
};

bool isCompact(const Predictor& p) {
    return p.charModel.contexts[5].table.compact() && p.sparseModel.contexts[0].table.compact() &&
           p.matchModel.mapBits != 0;
}

// Codes `input` with a model built for `length` bytes.
Bytes compress(const Bytes& input, uint32_t length, bool compact) {
    MemoryArchive out;
    {
        Archive archive(static_cast<ArchiveSink&>(out));
        test::resetState();
        Encoder coder(Mode::compress, archive, length);
        EXPECT_EQ(isCompact(coder), compact);
        for (uint8_t b : input) coder.encodeByte(b);
        coder.flush();
        archive.flush();
    }
    return out.data;
}

Bytes decompress(const Bytes& packed, size_t n, uint32_t length) {
    MemoryArchive in;
    in.data = packed;
    Archive archive(static_cast<ArchiveSource&>(in));
    test::resetState();
    Encoder coder(Mode::decompress, archive, length);
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(coder.decodeByte()));
    return out;
}

Bytes corpusPrefix(const char* name, size_t n) {
    Bytes b = test::readFile(test::dataDir() + "/corpus/" + name);
    b.resize(n);
    return b;
}

Bytes randomBytes(size_t n) {
    Bytes b(n);
    uint32_t seed = 2463534242u;
    for (uint8_t& c : b) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = uint8_t(seed >> 24);
    }
    return b;
}

struct Case {
    std::string name;
    Bytes input;
};

// Random bytes claim nearly two new buckets per byte in every context and a
// new match entry per byte, the most a compact table is made for; text and the
// repeated block revisit buckets and follow matches. The golden files' inputs
// are all longer than compact runs, so their prefixes stand for them here.
TEST(CompactTables, CodeAsTheDenseOnesInBothDirections) {
    Bytes repeated = randomBytes(300);
    const Bytes copy = repeated;
    repeated.insert(repeated.end(), copy.begin(), copy.end());
    const Case cases[] = {
        {"empty", {}},
        {"oneByte", {0x41}},
        {"text", corpusPrefix("alice29.txt", 1000)},
        {"binary", corpusPrefix("strace.elf", 3000)},
        {"random", randomBytes(kCompactLength)},
        {"repeatedBlock", repeated},
        {"goldenPrefixAtTheLimit", corpusPrefix("html", kCompactLength)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = uint32_t(c.input.size());
        const Bytes dense = compress(c.input, kAnyLength, false);
        const Bytes compact = compress(c.input, n, true);
        EXPECT_EQ(compact, dense);
        EXPECT_EQ(decompress(dense, n, n), c.input);
    }
}

// One byte more than kCompactLength builds the dense model; the decoder,
// which knows only the length, chooses alike.
TEST(CompactTables, ChosenFromTheLengthAlone) {
    const Bytes input = corpusPrefix("alice29.txt", kCompactLength + 1);
    const uint32_t n = uint32_t(input.size());
    const Bytes packed = compress(input, n, false);
    EXPECT_EQ(packed, compress(input, kAnyLength, false));
    EXPECT_EQ(decompress(packed, n, n), input);
}

}  // namespace
}  // namespace zundle2
