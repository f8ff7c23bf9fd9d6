// ZUNDLE2_THREADS through the real binary: the values it takes, the error
// for any other (reported before a file is opened), and a run whose helper
// threads cannot be started, which still writes the reference file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

// Within this namespace it hides the constant of the same name in cli/Run.h.
const std::string kBanner = "zundle2 - context-mixing file compressor\n";

// The name becomes the last part of the test's name, where GoogleTest takes only letters, digits
// and underscores; the value goes into the variable unchanged.
struct EnvCase {
    const char* name;
    std::string value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of as raw
// bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class ThreadsCliValid : public ::testing::TestWithParam<EnvCase> {};

// 20,000 bytes: long enough for helpers, and the reference is a prefix's
// compression made without the variable.
TEST_P(ThreadsCliValid, WriteTheSameFileAsWithoutTheVariable) {
    ScratchDir dir;
    const Bytes text = readFile(dataDir() + "/corpus/alice29.txt");
    writeFile(dir.path("in"), Bytes(text.begin(), text.begin() + 20000));
    // The reference for the comparison below, hence the ASSERT: without it the rest says nothing.
    const RunResult plain = runBinary({"c", dir.path("in"), dir.path("plain.z")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunOptions o;
    o.env = {"ZUNDLE2_THREADS=" + GetParam().value};
    const RunResult c = runBinary({"c", dir.path("in"), dir.path("in.z")}, o);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(readFile(dir.path("in.z")), readFile(dir.path("plain.z")));
    // Decoding runs under the same setting, so both directions are covered for each value.
    const RunResult d = runBinary({"d", dir.path("in.z"), dir.path("out")}, o);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readFile(dir.path("out")), readFile(dir.path("in")));
}

// Takes in both ends of the accepted range, 0 and 1024, and a number written with a leading zero.
INSTANTIATE_TEST_SUITE_P(Values, ThreadsCliValid,
                         ::testing::Values(EnvCase{"one", "1"}, EnvCase{"two", "2"},
                                           EnvCase{"four", "4"}, EnvCase{"automatic", "0"},
                                           EnvCase{"moreThanProcessors", "1024"},
                                           EnvCase{"leadingZero", "04"}),
                         [](const auto& info) { return std::string(info.param.name); });

class ThreadsCliInvalid : public ::testing::TestWithParam<EnvCase> {};

// The input does not exist: were a file opened first, its error would show.
TEST_P(ThreadsCliInvalid, IsAnErrorBeforeAnyFileIsOpened) {
    ScratchDir dir;
    RunOptions o;
    o.env = {"ZUNDLE2_THREADS=" + GetParam().value};
    for (const char* command : {"c", "d"}) {
        const RunResult r = runBinary({command, dir.path("missing"), dir.path("out")}, o);
        EXPECT_EQ(r.status, 1) << command;
        // The banner alone: the run must stop before it announces a file.
        EXPECT_EQ(r.out, kBanner) << command;
        // The message quotes the value exactly, so blanks around a number remain visible.
        EXPECT_EQ(r.err, "zundle2: ZUNDLE2_THREADS: \"" + GetParam().value +
                             "\" is not a number of threads from 0 to 1024 (0 = automatic)\n")
            << command;
        EXPECT_FALSE(fileExists(dir.path("out"))) << command;
    }
}

// Several of these would pass a lenient parser: strtol skips a leading blank, takes a plus sign
// and stops quietly at the x of "4x". 1025 is one past the limit, and 4294967297 is 2^32 + 1,
// which cut to 32 bits would be an acceptable 1.
INSTANTIATE_TEST_SUITE_P(
    Values, ThreadsCliInvalid,
    ::testing::Values(EnvCase{"empty", ""}, EnvCase{"word", "four"}, EnvCase{"negative", "-1"},
                      EnvCase{"plusSign", "+2"}, EnvCase{"blankBefore", " 2"},
                      EnvCase{"blankAfter", "2 "}, EnvCase{"trailingLetter", "4x"},
                      EnvCase{"hex", "0x4"}, EnvCase{"tooMany", "1025"},
                      EnvCase{"overflows32Bits", "4294967297"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadsCli, ThreadsThatCannotStartAreDoneWithout) {
    // canFailReads answers for both filters, which are built under the same condition. Elsewhere
    // the child would exit with 126 before running the binary.
    if (!canFailReads()) GTEST_SKIP() << "thread starts can be made to fail on x86-64 only";
    ScratchDir dir;
    RunOptions o;
    o.failThreads = true;
    // Asks for helpers explicitly, so that the run does not depend on the number of processors.
    o.env = {"ZUNDLE2_THREADS=4"};
    const std::string original = dataDir() + "/corpus/html";
    const RunResult c = runBinary({"c", original, dir.path("html.z")}, o);
    EXPECT_EQ(c.status, 0) << c.err;
    // Falling back must also be silent: no warning on standard error.
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(readFile(dir.path("html.z")), readFile(dataDir() + "/golden/html.z"));
    // Decodes the stored reference instead of the file just written, so a fault in compression
    // cannot hide or cause one here.
    const RunResult d = runBinary({"d", dataDir() + "/golden/html.z", dir.path("html")}, o);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readFile(dir.path("html")), readFile(original));
}

}  // namespace
}  // namespace zundle2::test
