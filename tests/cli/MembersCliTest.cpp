// MembersCliTest.cpp - files of several members through the real binary:
// ZUNDLE2_MEMBER_SIZE and ZUNDLE2_CHECK (their values and the error for any
// other, before a file is opened), joined files, the notice for ignored
// bytes, a damaged second member, and too little memory for every thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

struct EnvCase {
    const char* name;
    std::string variable;
    std::string value;
    std::string message;  // empty: valid
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

const std::string kSizeError =
    "\" is not a member size from 1 to 2147483647 bytes (a number with an optional K, M or G "
    "for 1024, 1024^2 or 1024^3)\n";
const std::string kCheckError =
    "\" is neither 1 (a checksum in every file) nor 0 (none below the member size)\n";

class MembersCliEnvironment : public ::testing::TestWithParam<EnvCase> {};

// A valid value round-trips a pipe's input at one and at four threads, with
// the same file; an invalid one fails before the input (which does not
// exist) is opened.
TEST_P(MembersCliEnvironment, TakesValidValuesAndRefusesTheRest) {
    const EnvCase& c = GetParam();
    ScratchDir dir;
    RunOptions o;
    o.env = {c.variable + "=" + c.value};
    if (!c.message.empty()) {
        for (const char* command : {"c", "d"}) {
            const RunResult r = runBinary({command, dir.path("missing"), dir.path("out")}, o);
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_EQ(r.out, kBanner) << command;
            EXPECT_EQ(r.err, "zundle2: " + c.variable + ": \"" + c.value + c.message) << command;
            EXPECT_FALSE(fileExists(dir.path("out"))) << command;
        }
        return;
    }
    const Bytes text = corpusStart("alice29.txt", 5000);
    o.stdinFromPipe = true;
    o.stdinData.assign(text.begin(), text.end());
    o.env.push_back("ZUNDLE2_THREADS=1");
    RunResult r = runBinary({"c", "/dev/stdin", dir.path("one.z")}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    o.env.back() = "ZUNDLE2_THREADS=4";
    r = runBinary({"c", "/dev/stdin", dir.path("four.z")}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.path("one.z")), readFile(dir.path("four.z")));
    o.stdinFromPipe = false;
    r = runBinary({"d", dir.path("four.z"), dir.path("out")}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir.path("out")), text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MembersCliEnvironment,
    ::testing::Values(EnvCase{"bytes", "ZUNDLE2_MEMBER_SIZE", "1500", ""},
                      EnvCase{"kibibytes", "ZUNDLE2_MEMBER_SIZE", "2K", ""},
                      EnvCase{"lowerCase", "ZUNDLE2_MEMBER_SIZE", "1k", ""},
                      EnvCase{"largest", "ZUNDLE2_MEMBER_SIZE", "2147483647", ""},
                      EnvCase{"checkOn", "ZUNDLE2_CHECK", "1", ""},
                      EnvCase{"checkOff", "ZUNDLE2_CHECK", "0", ""},
                      EnvCase{"zero", "ZUNDLE2_MEMBER_SIZE", "0", kSizeError},
                      EnvCase{"empty", "ZUNDLE2_MEMBER_SIZE", "", kSizeError},
                      EnvCase{"twoGibibytes", "ZUNDLE2_MEMBER_SIZE", "2G", kSizeError},
                      EnvCase{"pastTheLimit", "ZUNDLE2_MEMBER_SIZE", "2147483648", kSizeError},
                      EnvCase{"overflows64Bits", "ZUNDLE2_MEMBER_SIZE", "18446744073709551617",
                              kSizeError},
                      EnvCase{"unknownSuffix", "ZUNDLE2_MEMBER_SIZE", "64T", kSizeError},
                      EnvCase{"twoSuffixes", "ZUNDLE2_MEMBER_SIZE", "1KK", kSizeError},
                      EnvCase{"suffixAlone", "ZUNDLE2_MEMBER_SIZE", "M", kSizeError},
                      EnvCase{"blank", "ZUNDLE2_MEMBER_SIZE", "64 M", kSizeError},
                      EnvCase{"negative", "ZUNDLE2_MEMBER_SIZE", "-1", kSizeError},
                      EnvCase{"checkWord", "ZUNDLE2_CHECK", "yes", kCheckError},
                      EnvCase{"checkTwo", "ZUNDLE2_CHECK", "2", kCheckError},
                      EnvCase{"checkEmpty", "ZUNDLE2_CHECK", "", kCheckError}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes join(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// cat a.z b.z; a tail of zeros or of 5 bytes; a damaged second member.
TEST(MembersCli, JoinedFilesTailsAndDamage) {
    ScratchDir dir;
    const Bytes a = corpusStart("alice29.txt", 3000);
    const Bytes b = corpusStart("lcet10.txt", 2000);
    const Bytes az = compressBytes(a);
    const Bytes bz = compressBytes(b);
    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;  // empty: an error
        std::string err;
    };
    Bytes damaged = join(az, bz);
    damaged[az.size() + 20] ^= 0x04;
    const std::string in = dir.path("in.z");
    const Case cases[] = {
        {"joined", join(az, bz), join(a, b), ""},
        {"zeros", join(az, Bytes(512, 0)), a,
         "zundle2: " + in + ": ignored 512 bytes after the last member\n"},
        {"fiveBytes", join(join(az, bz), Bytes{1, 2, 3, 4, 5}), join(a, b),
         "zundle2: " + in + ": ignored 5 bytes after the last member\n"},
        {"damagedSecond", damaged, {},
         "zundle2: " + in +
             ": damaged or truncated (the closing bytes or the trailer do not match)\n"},
    };
    for (const Case& c : cases) {
        writeFile(in, c.file);
        std::remove(dir.path("out").c_str());  // each case decodes to a new name
        const RunResult r = runBinary({"d", in, dir.path("out")});
        EXPECT_EQ(r.err, c.err) << c.name;
        if (c.expected.empty()) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, kBanner + "decompressing " + in + "...\nARI ERROR!\nfinished\n")
                << c.name;
        } else {
            EXPECT_EQ(r.status, 0) << c.name;
            EXPECT_EQ(r.out, kBanner + "decompressing " + in + "...\nfinished\n") << c.name;
            EXPECT_EQ(readFile(dir.path("out")), c.expected) << c.name;
        }
    }
}

// Memory for fewer models than threads: fewer members run at once, and the
// file is the same, both ways.
TEST(MembersCli, FewerAtOnceWhenMemoryIsShort) {
#if defined(ZUNDLE2_TEST_SANITIZER)
    GTEST_SKIP() << "not under a sanitizer";
#endif
    ScratchDir dir;
    const Bytes text = corpusStart("alice29.txt", 40000);  // 5 members, dense tables
    writeFile(dir.path("in"), text);
    RunOptions o;
    o.env = {"ZUNDLE2_MEMBER_SIZE=8K", "ZUNDLE2_THREADS=1"};
    ASSERT_EQ(runBinary({"c", dir.path("in"), dir.path("one.z")}, o).status, 0);
    o.env.back() = "ZUNDLE2_THREADS=4";
    // ulimit -v 450000: room for one to three models beside the threads' stacks
    // and heaps, not for four.
    o.addressSpace = rlim_t(450000) * 1024;
    RunResult r = runBinary({"c", dir.path("in"), dir.path("four.z")}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.path("four.z")), readFile(dir.path("one.z")));
    r = runBinary({"d", dir.path("four.z"), dir.path("out")}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.path("out")), text);
}

}  // namespace
}  // namespace zundle2::test
