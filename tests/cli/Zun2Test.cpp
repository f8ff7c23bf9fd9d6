// Zun2Test.cpp - zun2, the conventional command line, through its real
// binary: the outputs it names and writes (the same bytes as zundle2's),
// filter mode, -c -o -f -t -l --rm -k, several files, its refusals and
// statuses, the unzun2 and zun2cat links, and tar -I.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zundle2/zundle2.h>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

// The links test cuts this path after its last slash to find zun2cat and unzun2 in the same
// folder. The tar test uses it in a shell script, between single quotes and after a cd, so it has
// to be an absolute path without a single quote in it.
const std::string kZun2 = ZUNDLE2_ZUN2;

// Takes the options by value and overrides their program, so a test can set up piped options once
// and reuse them for several runs.
RunResult zun2(const std::vector<std::string>& args, RunOptions o = {}) {
    o.program = kZun2;
    return runBinary(args, o);
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reference files end in .z, which zun2 -d refuses when it has to derive an output name. Tests
// here hand them to zun2 only where no name is needed: -t, -l and zun2cat.
std::string golden(const std::string& name) { return dataDir() + "/golden/" + name + ".z"; }
std::string corpus(const std::string& name) { return dataDir() + "/corpus/" + name; }

// Two corpus files both ways, as zundle2 writes them, and the name each way.
TEST(Zun2, WritesTheReferenceBytesUnderTheConventionalNames) {
    ScratchDir dir;
    for (const std::string name : {"alice29.txt", "fireworks.jpeg"}) {
        const std::string in = dir.path(name);
        writeFile(in, readFile(corpus(name)));
        RunResult r = zun2({in});
        EXPECT_EQ(r.status, 0) << r.err;
        // A successful run prints nothing on either stream; joining the two checks both at once
        // and shows whatever was printed.
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_TRUE(fileExists(in)) << "the input is kept";
        EXPECT_EQ(readFile(in + ".zun2"), readFile(golden(name)));
        // Decoding derives this same name by dropping .zun2. Without -f an existing output is
        // refused, so the original has to go first; that also proves the bytes read below came
        // from the decoder.
        ASSERT_EQ(unlink(in.c_str()), 0);
        r = zun2({"-d", in + ".zun2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(in), readFile(corpus(name)));
    }
}

TEST(Zun2, FilterStdoutAndOutputName) {
    ScratchDir dir;
    const Bytes text = corpusStart("alice29.txt", 4000);
    const std::string in = dir.path("in");
    writeFile(in, text);
    RunOptions piped;
    piped.stdinFromPipe = true;
    piped.stdinData = std::string(text.begin(), text.end());
    // With no arguments at all zun2 acts as a filter from standard input to standard output; the
    // decode below names standard input with a dash instead.
    RunResult r = zun2({}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(r.out), compressBytes(text));
    // The compressed output of the first run becomes the input of the second. A std::string
    // carries its length, so zero bytes in the data survive the trip.
    piped.stdinData = r.out;
    r = zun2({"-d", "-"}, piped);
    EXPECT_EQ(bytes(r.out), text);

    r = zun2({"-c", in});
    EXPECT_EQ(bytes(r.out), compressBytes(text));
    EXPECT_FALSE(fileExists(in + ".zun2"));
    r = zun2({"-o", dir.path("named.z"), in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.path("named.z")), compressBytes(text));
    // The .z suffix is accepted here because -c sends the result to standard output and no output
    // name has to be derived.
    r = zun2({"-dc", dir.path("named.z")});
    EXPECT_EQ(bytes(r.out), text);
}

TEST(Zun2, ExistingOutputNeedsForce) {
    ScratchDir dir;
    const std::string in = dir.path("in");
    writeFile(in, bytes("some text\n"));
    writeFile(in + ".zun2", bytes("old"));
    RunResult r = zun2({in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zun2: " + in + ".zun2: already exists; use -f to replace it\n");
    EXPECT_EQ(readFile(in + ".zun2"), bytes("old"));
    r = zun2({"-f", in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(in + ".zun2"), compressBytes(bytes("some text\n")));
}

// Each refusal: its status, its message, and nothing written.
struct Refusal {
    const char* name;
    std::vector<std::string> args;  // {dir} stands for the scratch folder
    std::string err;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Zun2Refuses : public ::testing::TestWithParam<Refusal> {};

std::string expand(std::string s, const ScratchDir& dir) {
    // Replaces the first mark until none is left; 5 is the length of the mark. The scratch
    // folder's own path must not contain the mark, or the loop would never end. Since the cases
    // write "{dir}plain" with no separator, they rely on dir.path("") ending in a slash.
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir.path(""));
    return s;
}

TEST_P(Zun2Refuses, WithStatusOneAndNothingWritten) {
    ScratchDir dir;
    // One file serves several cases: its name lacks the .zun2 suffix and its content is not
    // compressed data.
    writeFile(dir.path("plain"), bytes("plain\n"));
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(expand(a, dir));
    const RunResult r = zun2(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expand(GetParam().err, dir));
    // An exact list of names catches a stray output or temporary file as well as a removed input.
    EXPECT_EQ(namesIn(dir.path("")), std::vector<std::string>{"plain"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Zun2Refuses,
    ::testing::Values(
        Refusal{"missingInput", {"{dir}missing"}, "zun2: {dir}missing: No such file or directory\n"},
        Refusal{"unknownSuffix", {"-d", "{dir}plain"},
                "zun2: {dir}plain: unknown suffix (not .zun2), skipping; use -o or -c\n"},
        Refusal{"notCompressed", {"-d", "-o", "{dir}out", "{dir}plain"},
                "zun2: {dir}plain: the coded data ended before the length in the header\n"},
        Refusal{"folder", {"{dir}"}, "zun2: {dir}: Is a directory, skipping (use -r)\n"},
        Refusal{"unknownOption", {"--bogus"},
                "zun2: unknown option: --bogus\nTry 'zun2 --help' for more information.\n"},
        Refusal{"badThreads", {"-T", "x", "{dir}plain"},
                "zun2: --threads: \"x\" is not a number of threads from 0 to 1024 (0 = "
                "automatic)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compressed data is never written to a terminal, nor read from one.
TEST(Zun2, RefusesATerminal) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    // The other end can be opened only after grantpt and unlockpt have succeeded, and the master
    // stays open as long as it is in use.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    RunOptions o;
    o.stdoutFd = terminal;
    // Standard input is a pipe with data in it, so standard output is the one stream that can
    // cause the refusal.
    o.stdinFromPipe = true;
    o.stdinData = "text";
    EXPECT_EQ(zun2({}, o).err,
              "zun2: (stdout): compressed data will not be written to a terminal (use -f)\n");
    RunOptions in;
    in.stdinFd = terminal;
    const RunResult r = zun2({"-d"}, in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zun2: (stdin): compressed data will not be read from a terminal (use -f)\n");
    close(terminal);
    close(master);
}

TEST(Zun2, SeveralFilesGiveTheWorstStatusAndRemoveOnlyAfterSuccess) {
    ScratchDir dir;
    writeFile(dir.path("a"), bytes("first\n"));
    writeFile(dir.path("b"), bytes("second\n"));
    // The three inputs meet different ends: "a" succeeds, "b" finds its output name taken, and "c"
    // does not exist.
    writeFile(dir.path("b.zun2"), bytes("in the way"));
    const RunResult r = zun2({"--rm", dir.path("a"), dir.path("b"), dir.path("c")});
    EXPECT_EQ(r.status, 1);
    // --rm removes "a", whose output was written, while "b" has to survive because its run was
    // refused.
    EXPECT_FALSE(fileExists(dir.path("a")));
    EXPECT_EQ(readFile(dir.path("a.zun2")), compressBytes(bytes("first\n")));
    EXPECT_EQ(readFile(dir.path("b")), bytes("second\n"));
    EXPECT_EQ(readFile(dir.path("b.zun2")), bytes("in the way"));
    // The message for "c" shows that a refused file does not stop the run, and that messages
    // follow the order of the arguments.
    EXPECT_EQ(r.err, "zun2: " + dir.path("b.zun2") + ": already exists; use -f to replace it\n"
                     "zun2: " + dir.path("c") + ": No such file or directory\n");
}

TEST(Zun2, TestsAndLists) {
    ScratchDir dir;
    RunResult r = zun2({"-t", golden("alice29.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes damaged = readFile(golden("alice29.txt"));
    // Flipping one bit keeps the file's length, so this is damage inside the coded data and not a
    // missing end.
    damaged[damaged.size() / 2] ^= 1;
    writeFile(dir.path("bad.zun2"), damaged);
    r = zun2({"-t", dir.path("bad.zun2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zun2: " + dir.path("bad.zun2") +
                         ": damaged or truncated (the closing bytes or the trailer do not "
                         "match)\n");
    // A failed -t leaves no decoded file beside its input.
    EXPECT_EQ(namesIn(dir.path("")), std::vector<std::string>{"bad.zun2"});

    r = zun2({"-l", golden("alice29.txt")});
    EXPECT_EQ(r.status, 0);
    // The ratio is compressed size over uncompressed: 36.9 / 148.5 is about 0.2485. The printed
    // 24.86% differs slightly because the sizes shown are rounded.
    EXPECT_EQ(r.out,
              "Members    Compressed    Uncompressed    Ratio  Filename\n"
              "      1      36.9 KiB       148.5 KiB   24.86%  " + golden("alice29.txt") + "\n");
}

// Members on request: the same bytes as the library writes with those
// options, listed from their headers; bytes after the last member are a
// warning (status 2), as xz gives.
TEST(Zun2, MembersChecksumAndWarnings) {
    ScratchDir dir;
    // 5000 bytes in members of 2048 make three: 2048, 2048 and 904. The listing below is searched
    // for that 3.
    const Bytes text = corpusStart("lcet10.txt", 5000);
    const std::string in = dir.path("t");
    writeFile(in, text);
    RunResult r = zun2({"--member-size=2K", "--check", "-T", "2", in});
    EXPECT_EQ(r.status, 0) << r.err;
    // The -T 2 above has no counterpart here, so the comparison also shows that two threads give
    // the same bytes as the library with its default.
    Options o;
    o.memberSize = 2048;
    o.checksum = true;
    std::vector<uint8_t> expected;
    ASSERT_EQ(compress(text, expected, o), Status::ok);
    EXPECT_EQ(readFile(in + ".zun2"), expected);
    r = zun2({"-l", in + ".zun2"});
    // The newline and the padding tie the 3 to the first column of a row below the heading, so a 3
    // in a size or ratio cannot match.
    EXPECT_NE(r.out.find("\n      3 "), std::string::npos) << r.out;
    r = zun2({"-dc", in + ".zun2"});
    EXPECT_EQ(bytes(r.out), text);
    Bytes cut = readFile(in + ".zun2");
    // Losing 10 bytes damages the last member, and -l must report that even though it does not
    // decode.
    cut.resize(cut.size() - 10);
    writeFile(dir.path("cut.zun2"), cut);
    r = zun2({"-l", dir.path("cut.zun2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.path("cut.zun2") + ": "), std::string::npos) << r.err;

    Bytes tailed = readFile(in + ".zun2");
    tailed.insert(tailed.end(), {'x', 'y', 'z'});
    writeFile(dir.path("tailed.zun2"), tailed);
    r = zun2({"-t", dir.path("tailed.zun2")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zun2: " + dir.path("tailed.zun2") + ": ignored 3 bytes after the last member\n");
    // -q silences the warning but leaves status 2, so a script can still notice the extra bytes.
    r = zun2({"-q", "-t", dir.path("tailed.zun2")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    r = zun2({"--member-size=0", in});
    EXPECT_EQ(r.status, 1);
}

// A run ended by a signal leaves the old output and no other name, and ends
// with 128 + the signal, as zundle2's do.
TEST(Zun2, SignalLeavesTheOldOutputAlone) {
    ScratchDir dir;
    // One mebibyte of noise gives the run enough work to be caught while its output is under way.
    const Bytes noise = noiseBytes(1 << 20, 5);
    writeFile(dir.path("in"), noise);
    writeFile(dir.path("in.zun2"), bytes("old"));
    RunOptions o;
    o.program = kZun2;
    o.env = {kNoThreadLeakReports};
    // Because in.zun2 exists, the run would be refused at once without -f and there would be
    // nothing to interrupt.
    Child child({"-f", dir.path("in")}, o);
    // The signal must come after output has begun; sent sooner, it could find nothing to clean up
    // and the checks below would prove little.
    ASSERT_TRUE(waitForOutputUnderWay(child, dir.path("")));
    child.kill(SIGTERM);
    EXPECT_EQ(child.wait().status, 128 + SIGTERM);
    EXPECT_EQ(namesIn(dir.path("")), (std::vector<std::string>{"in", "in.zun2"}));
    EXPECT_EQ(readFile(dir.path("in.zun2")), bytes("old"));
}

TEST(Zun2, HelpVersionAndLinks) {
    RunResult r = zun2({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, which makes this a test of how the
    // text begins.
    EXPECT_EQ(r.out.rfind("Usage: zun2 [OPTION]... [FILE]...\n", 0), 0u);
    EXPECT_NE(r.out.find(".zun2"), std::string::npos);
    r = zun2({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("zun2 (zundle2) ", 0), 0u);

    // Keeps the slash, so a link's name can be appended directly.
    const std::string folder = kZun2.substr(0, kZun2.rfind('/') + 1);
    RunOptions o;
    // No option is passed: the name the binary is started under selects decoding to standard
    // output. As unzun2, below, it decodes to the input's name without .zun2.
    o.program = folder + "zun2cat";
    r = runBinary({golden("alice29.txt")}, o);
    EXPECT_EQ(bytes(r.out), readFile(corpus("alice29.txt")));
    ScratchDir dir;
    writeFile(dir.path("x.zun2"), compressBytes(bytes("linked\n")));
    o.program = folder + "unzun2";
    r = runBinary({dir.path("x.zun2")}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.path("x")), bytes("linked\n"));
}

// A folder of the test data through tar, both ways, as tar -I runs it.
TEST(Zun2, TarCreatesAndExtractsAFolder) {
    if (system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tar";
    ScratchDir dir;
    const std::string tree = dir.path("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    writeFile(tree + "/alice", corpusStart("alice29.txt", 30000));
    writeFile(tree + "/sub/pdf", corpusStart("paper-100k.pdf", 20000));
    writeFile(tree + "/sub/empty", {});
    // tar runs the program without arguments to create and with -d to extract. The steps are
    // joined by &&, so the first failure decides the status, and diff -r fails on a missing file
    // as well as on differing content.
    const std::string script = "cd '" + dir.path("") + "' && tar -I '" + kZun2 +
                               "' -cf t.tar.zun2 tree && mkdir out && tar --use-compress-program='" +
                               kZun2 + "' -xf t.tar.zun2 -C out && diff -r tree out/tree";
    EXPECT_EQ(system(script.c_str()), 0);
}

}  // namespace
}  // namespace zundle2::test
