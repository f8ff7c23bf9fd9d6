// UserFilesTest.cpp - setups in which a careless or hostile run could harm a
// file, through the real binary: a link planted in a shared sticky folder,
// a failed decode onto an existing file, a folder where no new file may be
// made, signals of every kind, outputs that cannot be made. Whatever
// happens, no file but the output's name changes, and that one only when
// the run succeeded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct stat statOf(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

// A folder that user nobody may enter: the scratch folder is private.
void openToOthers(const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0755), 0); }

// Root compresses a file of another user's in a shared sticky folder whose
// output name that user made a link to a file only root may write. The link
// is replaced by the new file; the file it led to stays as it was.
TEST(PlantedLink, InAStickyFolderIsReplacedNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act for another user";
    ScratchDir dir;
    openToOthers(dir.path(""));
    const std::string shared = dir.path("s");
    const std::string guarded = dir.path("root-only");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(guarded.c_str(), 0700), 0);
    const std::string victim = guarded + "/victim";
    writeFile(victim, bytes("root's own data\n"));
    const std::string log = shared + "/app.log";
    const std::string link = shared + "/app.log.z";
    writeFile(log, corpusStart("alice29.txt", 5000));
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(log.c_str(), nobodyUid(), nobodyGid()), 0);
    ASSERT_EQ(lchown(link.c_str(), nobodyUid(), nobodyGid()), 0);

    const RunResult r = runBinary({"c", log, link});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(victim), bytes("root's own data\n"));
    const struct stat st = statOf(victim);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const struct stat out = statOf(link);
    EXPECT_TRUE(S_ISREG(out.st_mode));
    EXPECT_EQ(readFile(link), compressBytes(readFile(log)));
}

// A dangling link as the output: a failed run creates nothing at its
// target, a complete run replaces the link.
TEST(PlantedLink, DanglingIsNeverGivenATarget) {
    ScratchDir dir;
    const std::string target = dir.path("nowhere");
    const std::string link = dir.path("out");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    writeFile(dir.path("bad.z"), bytes("not compressed at all"));
    RunResult r = runBinary({"d", dir.path("bad.z"), link});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(target));
    EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));

    writeFile(dir.path("in"), bytes("some text\n"));
    r = runBinary({"c", dir.path("in"), link});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fileExists(target));
    EXPECT_TRUE(S_ISREG(statOf(link).st_mode));
}

// --- A failed decode never replaces an existing file; the bytes it decoded
// are kept only under a new name, or go to standard output.

struct FailedDecode {
    const char* name;
    Bytes (*input)();  // what is decoded
    const char* reason;
};

void PrintTo(const FailedDecode& c, std::ostream* os) { *os << c.name; }

Bytes sample() { return corpusStart("alice29.txt", 20000); }
Bytes notCompressed() { return corpusStart("html", 20000); }
Bytes damaged() {
    Bytes packed = compressBytes(sample());
    packed[packed.size() / 2] ^= 0x10;
    return packed;
}
Bytes cut() {
    Bytes packed = compressBytes(sample());
    packed.resize(packed.size() / 2);
    return packed;
}

const char kTrailerReason[] =
    "damaged or truncated (the closing bytes or the trailer do not match)";
const char kCutReason[] = "the coded data ended before the length in the header";

class FailedDecodeOnto : public ::testing::TestWithParam<FailedDecode> {};

TEST_P(FailedDecodeOnto, AnExistingFileLeavesItAsItWas) {
    ScratchDir dir;
    const std::string in = dir.path("in.z");
    const std::string out = dir.path("p.txt");
    writeFile(in, GetParam().input());
    writeFile(out, bytes("precious\n"));
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const RunResult r = runBinary({"d", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ARI ERROR!\n"), std::string::npos);
    EXPECT_EQ(r.err, "zundle2: " + in + ": " + GetParam().reason + "\nzundle2: " + out + ": " +
                         kLeftAsItWas + "\n");
    EXPECT_EQ(readFile(out), bytes("precious\n"));
    EXPECT_EQ(statOf(out).st_mode & 0777, 0640u);
    EXPECT_EQ(namesIn(dir.path("")), (std::vector<std::string>{"in.z", "p.txt"}));
}

TEST_P(FailedDecodeOnto, ANewNameOrStandardOutputGetsTheDecodedBytes) {
    ScratchDir dir;
    const std::string in = dir.path("in.z");
    writeFile(in, GetParam().input());
    RunResult r = runBinary({"d", in, dir.path("new")});
    EXPECT_EQ(r.status, 1);
    const Bytes kept = fileExists(dir.path("new")) ? readFile(dir.path("new")) : Bytes{};
    if (GetParam().input == cut) {
        const Bytes original = sample();
        ASSERT_GT(kept.size(), 0u);
        ASSERT_LT(kept.size(), original.size());
        EXPECT_EQ(kept, Bytes(original.begin(), original.begin() + kept.size()));
    }
    r = runBinary({"d", in, "/dev/stdout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bytes(r.out), kept);
    if (!kept.empty()) {
        EXPECT_NE(r.err.find("zundle2: /dev/stdout: received the " +
                             std::to_string(kept.size()) + " bytes decoded"),
                  std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedDecodeOnto,
                         ::testing::Values(FailedDecode{"foreign", notCompressed, kCutReason},
                                           FailedDecode{"damaged", damaged, kTrailerReason},
                                           FailedDecode{"cut", cut, kCutReason}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A folder where its user may make no new file, holding an output that
// user may write: the output changes only when a run succeeds.

class LockedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = cannotRunAsNobody();
        if (!why.empty()) GTEST_SKIP() << why;
        openToOthers(dir.path(""));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        writeFile(out, bytes("old content\n"));
        ASSERT_EQ(chown(out.c_str(), nobodyUid(), nobodyGid()), 0);
        as.uid = nobodyUid();
        as.gid = nobodyGid();
    }

    ScratchDir dir;
    const std::string folder = dir.path("locked");
    const std::string out = folder + "/out3.z";
    RunOptions as;
};

TEST_F(LockedFolder, FailedRunLeavesTheOutputAsItWas) {
    writeFile(dir.path("short.z"), {0x05, 0x00});
    const RunResult r = runBinary({"d", dir.path("short.z"), out}, as);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(out), bytes("old content\n"));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out3.z"});
}

TEST_F(LockedFolder, CompleteRunIsCopiedIn) {
    const Bytes input = sample();
    writeFile(dir.path("in"), input);
    const RunResult r = runBinary({"c", dir.path("in"), out}, as);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), compressBytes(input));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out3.z"});
}

TEST_F(LockedFolder, InterruptedRunLeavesTheOutputAsItWas) {
    const Bytes noise = noiseBytes(1 << 20, 7);
    writeFile(dir.path("in"), noise);
    // The run is coded into a nameless file in $TMPDIR.
    RunOptions o = as;
    o.env = {"TMPDIR=/tmp", kNoThreadLeakReports};
    Child child({"c", dir.path("in"), out}, o);
    ASSERT_TRUE(waitForOutputUnderWay(child, "/tmp"));
    child.kill(SIGTERM);
    EXPECT_EQ(child.wait().status, 128 + SIGTERM);
    EXPECT_EQ(readFile(out), bytes("old content\n"));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out3.z"});
}

// --- Every signal that ends a run leaves no name behind and the old output
// as it was.

class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, LeavesNothingBehind) {
    ScratchDir dir;
    const Bytes noise = noiseBytes(1 << 20, 3);
    writeFile(dir.path("in"), noise);
    writeFile(dir.path("out"), bytes("old"));
    RunOptions o;
    o.env = {kNoThreadLeakReports};
    Child child({"c", dir.path("in"), dir.path("out")}, o);
    ASSERT_TRUE(waitForOutputUnderWay(child, dir.path("")));
    child.kill(GetParam());
    EXPECT_EQ(child.wait().status, 128 + GetParam());
    EXPECT_EQ(namesIn(dir.path("")), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(readFile(dir.path("out")), bytes("old"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGKILL),
                         [](const auto& info) {
                             switch (info.param) {
                                 case SIGQUIT: return std::string("SIGQUIT");
                                 case SIGUSR1: return std::string("SIGUSR1");
                                 case SIGUSR2: return std::string("SIGUSR2");
                                 case SIGALRM: return std::string("SIGALRM");
                                 default: return std::string("SIGKILL");
                             }
                         });

// --- An output that cannot be made fails at once, with the system's line for
// its name, before any coding (no ratio is printed).

struct Unmakeable {
    const char* name;
    std::string (*output)(const ScratchDir&);
    const char* reason;
};

void PrintTo(const Unmakeable& c, std::ostream* os) { *os << c.name; }

class UnmakeableOutput : public ::testing::TestWithParam<Unmakeable> {};

TEST_P(UnmakeableOutput, FailsBeforeCoding) {
    ScratchDir dir;
    writeFile(dir.path("in"), sample());
    const std::string out = GetParam().output(dir);
    const RunResult r = runBinary({"c", dir.path("in"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "compressing " + dir.path("in") + "...\n");
    // The system's own line (perror), which leaves out an empty name.
    EXPECT_EQ(r.err, (out.empty() ? "" : out + ": ") + GetParam().reason + "\n");
    EXPECT_EQ(namesIn(dir.path("")), std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnmakeableOutput,
    ::testing::Values(
        Unmakeable{"missingFolder", [](const ScratchDir& d) { return d.path("no/out"); },
                   "No such file or directory"},
        Unmakeable{"emptyName", [](const ScratchDir&) { return std::string(); },
                   "No such file or directory"},
        Unmakeable{"nameTooLong",
                   [](const ScratchDir& d) { return d.path(std::string(300, 'x')); },
                   "File name too long"},
        Unmakeable{"folderName", [](const ScratchDir& d) { return d.path("") ; },
                   "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zundle2::test
