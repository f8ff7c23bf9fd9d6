// DamageTest.cpp - real compressed files, damaged in each region (length,
// coder data, closing bytes, trailer), cut short and extended, decompressed
// by the binary. Any damage ends with "ARI ERROR!", a reason on standard
// error and status 1: either the header's length of bytes was decoded and the
// closing bytes or the trailer do not match, or the coded data ran out first
// and only the bytes decoded before that are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {


enum class Outcome {
    intact,         // the original, status 0
    caught,         // the original, but a mismatch: "ARI ERROR!" and status 1
    wrong,          // the header's length of other bytes, a mismatch
    cut,            // the data ran out: a part of the original, or no file
    damaged,        // a mismatch or a cut, whichever the damage leads to
    notCompressed,  // refused, no output
};

struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    Outcome outcome;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Offsets within a file of 12 + S bytes: coder data from 4, closing bytes
// from size - 8, trailer from size - 4.
const Damage kDamages[] = {
    {"lengthLowBit", [](Bytes& z) { z[0] ^= 0x01; }, Outcome::damaged},
    {"lengthZero", [](Bytes& z) { std::fill(z.begin(), z.begin() + 4, 0); }, Outcome::wrong},
    {"lengthTopBit", [](Bytes& z) { z[3] ^= 0x80; }, Outcome::notCompressed},
    {"firstCoderByte", [](Bytes& z) { z[4] ^= 0x01; }, Outcome::damaged},
    {"middleCoderByte", [](Bytes& z) { z[4 + (z.size() - 12) / 2] ^= 0xFF; }, Outcome::damaged},
    // The closing bytes are the coder's final high bound, which the decoder
    // ends with too: a change there no longer goes unnoticed.
    {"firstClosingByte", [](Bytes& z) { z[z.size() - 8] ^= 0xFF; }, Outcome::damaged},
    {"lastClosingByte", [](Bytes& z) { z[z.size() - 5] ^= 0x01; }, Outcome::damaged},
    {"trailerByte", [](Bytes& z) { z[z.size() - 1] ^= 0xFF; }, Outcome::caught},
    {"cutInLength", [](Bytes& z) { z.resize(2); }, Outcome::notCompressed},
    {"cutAfterLength", [](Bytes& z) { z.resize(4); }, Outcome::cut},
    {"cutInCoderData", [](Bytes& z) { z.resize(4 + (z.size() - 12) / 2); }, Outcome::cut},
    {"cutInClosingBytes", [](Bytes& z) { z.resize(z.size() - 6); }, Outcome::cut},
    {"cutInTrailer", [](Bytes& z) { z.resize(z.size() - 2); }, Outcome::caught},
    {"trailerRemoved", [](Bytes& z) { z.resize(z.size() - 4); }, Outcome::caught},
    // Bytes after the file that cannot begin a member are set aside, with a
    // notice.
    {"bytesAppended", [](Bytes& z) { z.insert(z.end(), {'Z', 'U', 'N', '2', 0, 7}); },
     Outcome::intact},
};

uint32_t lengthField(const Bytes& z) {
    return uint32_t(z[0]) | uint32_t(z[1]) << 8 | uint32_t(z[2]) << 16 | uint32_t(z[3]) << 24;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class DamagedFile : public ::testing::TestWithParam<std::tuple<const char*, Damage>> {};

TEST_P(DamagedFile, IsReportedAndKeepsOnlyWhatCouldBeDecoded) {
    const auto& [file, damage] = GetParam();
    const Bytes original = readFile(dataDir() + "/corpus/" + file);
    Bytes z = readFile(dataDir() + "/golden/" + file + ".z");
    damage.apply(z);
    ScratchDir dir;
    const std::string in = dir.path("in.z");
    const std::string out = dir.path("out");
    writeFile(in, z);

    const RunResult r = runBinary({"d", in, out});
    const std::string start = kBanner + "decompressing " + in + "...\n";
    if (damage.outcome == Outcome::notCompressed) {
        EXPECT_EQ(r.out, start);
        EXPECT_EQ(r.err, "zundle2: " + in + ": not a valid compressed file\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fileExists(out));
        return;
    }
    if (damage.outcome == Outcome::intact) {
        EXPECT_EQ(r.out, start + "finished\n");
        const size_t appended = z.size() - readFile(dataDir() + "/golden/" + file + ".z").size();
        EXPECT_EQ(r.err, appended ? "zundle2: " + in + ": ignored " + std::to_string(appended) +
                                        " bytes after the last member\n"
                                  : "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readFile(out), original);
        return;
    }
    EXPECT_EQ(r.status, 1);
    const uint32_t n = lengthField(z);
    const bool cut =
        r.err == "zundle2: " + in + ": the coded data ended before the length in the header\n";
    if (cut) {
        EXPECT_TRUE(damage.outcome == Outcome::cut || damage.outcome == Outcome::damaged);
        EXPECT_EQ(r.out, start + "ARI ERROR!\n");
        // Nothing decoded, no file; else fewer bytes than the header says.
        const Bytes restored = fileExists(out) ? readFile(out) : Bytes{};
        EXPECT_EQ(fileExists(out), !restored.empty());
        EXPECT_LT(restored.size(), n);
        if (damage.outcome == Outcome::cut) {
            EXPECT_TRUE(isPrefix(restored, original));
        }
        return;
    }
    EXPECT_EQ(r.err, "zundle2: " + in +
                         ": damaged or truncated (the closing bytes or the trailer do not match)\n");
    EXPECT_EQ(r.out, start + "ARI ERROR!\nfinished\n");
    EXPECT_NE(damage.outcome, Outcome::cut);
    const Bytes restored = readFile(out);
    ASSERT_EQ(restored.size(), n);
    // The coder reads the same bytes as before up to the damage, so a changed
    // length still begins with the original's bytes.
    if (std::string(damage.name).rfind("length", 0) == 0) {
        const size_t common = std::min<size_t>(n, original.size());
        EXPECT_TRUE(std::equal(restored.begin(), restored.begin() + common, original.begin()));
    }
    if (damage.outcome == Outcome::caught) {
        EXPECT_EQ(restored, original);
    }
    if (damage.outcome == Outcome::wrong) {
        EXPECT_NE(restored, original);
    }
}

std::string caseName(const ::testing::TestParamInfo<DamagedFile::ParamType>& info) {
    std::string n = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    std::replace(n.begin(), n.end(), '.', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Golden, DamagedFile,
                         ::testing::Combine(::testing::Values("html", "geo.protodata",
                                                              "fireworks.jpeg"),
                                            ::testing::ValuesIn(kDamages)),
                         caseName);

}  // namespace
}  // namespace zundle2::test
