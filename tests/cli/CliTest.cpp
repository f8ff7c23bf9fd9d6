// CliTest.cpp - the command line through the real binary: argument counts,
// command words, files that cannot be opened, the console lines of a run and
// round trips of corpus files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

// Compared with the whole of standard error, so any change to the wording or spacing of the usage
// text must be made here too.
const std::string kUsage =
    "usage: zundle2 command input output\n"
    "commands:\n"
    "  c = compress\n"
    "  d = decompress\n";

// Replaces {in}, {out} and {missing} by paths in the scratch folder.
std::string expand(std::string s, const ScratchDir& dir) {
    // {nodir} names a file in a folder that the test never creates, so opening it for output
    // fails.
    const std::pair<std::string, std::string> keys[] = {
        {"{in}", dir.path("in")}, {"{out}", dir.path("out")},
        {"{missing}", dir.path("missing")}, {"{nodir}", dir.path("nodir/out")}};
    // The search starts again at the front after each replacement, so a path must not contain its
    // own key, or the loop would not end.
    for (const auto& [key, value] : keys)
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

// Strings here may hold the placeholders of expand(), because the scratch folder's path is not
// known until the test runs.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
    int status;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CliCase> {};

// Each case gets its own folder with a 3-byte input and no output file, so an output found after a
// failed run was made by that run.
TEST_P(CommandLine, PrintsAndExitsAsDefined) {
    const CliCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir.path("in"), Bytes{'a', 'b', 'c'});
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir));
    const RunResult r = runBinary(args);
    // The banner is expected on standard output in every case, even when the arguments are
    // refused.
    EXPECT_EQ(r.out, kBanner + expand(c.out, dir));
    EXPECT_EQ(r.err, expand(c.err, dir));
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) {
        EXPECT_FALSE(fileExists(dir.path("out"))) << "an output was created";
    }
}

// "dx" and "compress" are taken as d and c, while "C" is unknown, so case matters. The empty word
// is reported as the four characters \x00, not as a zero byte. The ratio comes from "abc" packing
// to 14 bytes: 14 * 100 / 3 = 466.67.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CliCase{"noArguments", {}, "", kUsage, 1},
        CliCase{"twoArguments", {"c", "{in}"}, "", kUsage, 1},
        CliCase{"fourArguments", {"c", "{in}", "{out}", "x"}, "", kUsage, 1},
        CliCase{"upperCaseC", {"C", "{in}", "{out}"}, "", "unknown command: C\n", 1},
        CliCase{"emptyWord", {"", "{in}", "{out}"}, "", "unknown command: \\x00\n", 1},
        CliCase{"otherLetter", {"x", "{in}", "{out}"}, "", "unknown command: x\n", 1},
        CliCase{"missingInputCompress", {"c", "{missing}", "{out}"}, "compressing {missing}...\n",
                "{missing}: No such file or directory\n", 1},
        CliCase{"missingInputDecompress", {"dx", "{missing}", "{out}"},
                "decompressing {missing}...\n", "{missing}: No such file or directory\n", 1},
        CliCase{"outputInMissingFolder", {"compress", "{in}", "{nodir}"}, "compressing {in}...\n",
                "{nodir}: No such file or directory\n", 1},
        CliCase{"compressWord", {"compress", "{in}", "{out}"},
                "compressing {in}...\nratio = 466.67\nfinished\n", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The ratio line as the binary computes it: compressed size in per cent of the
// input's, from single-precision sizes.
std::string ratioLine(size_t inSize, size_t outSize) {
    char line[64];
    // An empty input would divide by zero, so it is given -1, printed as -1.00. The sizes pass
    // through float because it rounds above 2^24, and the expected digits must round the same way.
    const double r = inSize > 0 ? double(float(outSize)) * 100.0 / double(float(inSize)) : -1.0;
    std::snprintf(line, sizeof line, "ratio = %.2f\n", r);
    return line;
}

class CorpusRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusRoundTrip, RestoresTheFileWithTheDefinedConsoleLines) {
    ScratchDir dir;
    const std::string original = dataDir() + "/corpus/" + GetParam();
    const std::string packed = dir.path("packed.z");
    const std::string restored = dir.path("restored");

    // The run must come first: the expected ratio is worked out from the size of the packed file
    // it leaves behind.
    const RunResult c = runBinary({"c", original, packed});
    EXPECT_EQ(c.out, kBanner + "compressing " + original + "...\n" +
                         ratioLine(readFile(original).size(), readFile(packed).size()) +
                         "finished\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.status, 0);
    // A round trip alone would still pass if both directions changed together; the stored file
    // pins the format itself.
    EXPECT_EQ(readFile(packed), readFile(dataDir() + "/golden/" + GetParam() + ".z"));

    const RunResult d = runBinary({"d", packed, restored});
    EXPECT_EQ(d.out, kBanner + "decompressing " + packed + "...\nfinished\n");
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(readFile(restored), readFile(original));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip,
                         ::testing::Values("html", "geo.protodata", "fireworks.jpeg"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "geo.protodata" becomes "geo_protodata". The cast keeps
                             // negative char values away from isalnum, which is undefined for
                             // them.
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// With no data the file is only its frame: four length bytes of zero, four closing bytes of 0xFF
// and the four-letter trailer, 12 in all.
TEST(EmptyFile, CompressesToTwelveBytesAndBack) {
    ScratchDir dir;
    writeFile(dir.path("empty"), {});
    const RunResult c = runBinary({"c", dir.path("empty"), dir.path("empty.z")});
    EXPECT_EQ(c.out, kBanner + "compressing " + dir.path("empty") +
                         "...\nratio = -1.00\nfinished\n");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(readFile(dir.path("empty.z")),
              (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'Z', 'U', 'N', '2'}));

    // Decompresses the file just written, so a length of zero has to count as a valid member and
    // end with status 0.
    const RunResult d = runBinary({"d", dir.path("empty.z"), dir.path("empty.out")});
    EXPECT_EQ(d.out, kBanner + "decompressing " + dir.path("empty.z") + "...\nfinished\n");
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(readFile(dir.path("empty.out")).empty());
}

}  // namespace
}  // namespace zundle2::test
