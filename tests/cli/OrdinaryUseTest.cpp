// OrdinaryUseTest.cpp - what a user does with the tools they already know,
// through the real binary: standard output as the output, files that are not
// compressed files, interrupted runs, private files, TMPDIR, damaged files
// with standard error kept apart, failed runs onto an existing file, inputs
// that lie about their size or grow. Whatever happens, the data is right or
// the run says so, and no file is harmed or exposed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {


std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

struct ShellResult {
    Bytes out;
    std::string err;
    int status = -1;
};

// Runs `command` with /bin/sh, {bin} standing for the binary; its standard
// output goes to a file through `redirect` ("> FILE" or "| cat > FILE").
ShellResult shell(const ScratchDir& dir, std::string command, const std::string& redirect) {
    for (size_t at; (at = command.find("{bin}")) != std::string::npos;)
        command.replace(at, 5, quoted(binaryPath()));
    const std::string out = dir.path("stdout"), err = dir.path("stderr");
    const std::string line = "{ " + command + " " +
                             (redirect == "pipe" ? "| cat >" + quoted(out) : ">" + quoted(out)) +
                             "; } 2>" + quoted(err);
    const int w = std::system(line.c_str());
    ShellResult r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = readFile(out);
    r.err = text(readFile(err));
    return r;
}

// The first bytes of a corpus file.
Bytes corpusStart(const char* name, size_t size) {
    Bytes b = readFile(dataDir() + "/corpus/" + name);
    if (b.size() > size) b.resize(size);
    return b;
}

// Noise of 2 MiB: seconds of work, so a run can be caught in the middle.
Bytes noise() { return noiseBytes(2 << 20, 1); }

// --- Standard output as the output: it carries the data and nothing else,
// whether it is a file or a pipe; the console lines go to standard error.

struct StdoutCase {
    const char* name;
    char command;
    const char* outName;
    const char* redirect;  // "file" or "pipe"
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class StandardOutput : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(StandardOutput, CarriesOnlyTheData) {
    const StdoutCase& c = GetParam();
    ScratchDir dir;
    const Bytes original = readFile(dataDir() + "/corpus/html");
    const Bytes packed = readFile(dataDir() + "/golden/html.z");
    const std::string in = c.command == 'c' ? dir.path("html") : dir.path("html.z");
    writeFile(in, c.command == 'c' ? original : packed);
    const ShellResult r = shell(
        dir, std::string("{bin} ") + c.command + " " + quoted(in) + " " + c.outName, c.redirect);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.command == 'c' ? packed : original);
    const std::string lines = c.command == 'c' ? "compressing " + in + "...\nratio = 9.98\n"
                                               : "decompressing " + in + "...\n";
    EXPECT_EQ(r.err, kBanner + lines + "finished\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOutput,
    ::testing::Values(StdoutCase{"decompressToFile", 'd', "/dev/stdout", "file"},
                      StdoutCase{"decompressToPipe", 'd', "/dev/stdout", "pipe"},
                      StdoutCase{"compressToFile", 'c', "/dev/stdout", "file"},
                      StdoutCase{"compressToPipe", 'c', "/dev/stdout", "pipe"},
                      StdoutCase{"procNameToPipe", 'd', "/proc/self/fd/1", "pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same file by its own name (`zundle2 d x.z out > out`) counts as well;
// an output elsewhere leaves standard output the console's.
TEST(StandardOutputByName, TheRedirectedFileItselfAndAnOtherFile) {
    ScratchDir dir;
    const Bytes packed = readFile(dataDir() + "/golden/html.z");
    writeFile(dir.path("html.z"), packed);
    const std::string out = dir.path("stdout");
    ShellResult r = shell(dir, "{bin} d " + quoted(dir.path("html.z")) + " " + quoted(out), "file");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readFile(dataDir() + "/corpus/html"));
    EXPECT_EQ(r.err, kBanner + "decompressing " + dir.path("html.z") + "...\nfinished\n");

    r = shell(dir, "{bin} d " + quoted(dir.path("html.z")) + " " + quoted(dir.path("other")),
              "pipe");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.out), kBanner + "decompressing " + dir.path("html.z") + "...\nfinished\n");
    EXPECT_EQ(r.err, "");
}

// --- Files that are not compressed files: refused at once, since their
// coded data runs out long before the length their first 4 bytes name. What
// was decoded before that is kept, as of any cut file; a file of 4 to 7 bytes
// gives nothing, and then an existing output stays.

struct ForeignCase {
    const char* name;
    Bytes content;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, IsRefusedAtOnce) {
    ScratchDir dir;
    const std::string in = dir.path("in");
    writeFile(in, GetParam().content);
    writeFile(dir.path("out"), {'k', 'e', 'e', 'p'});
    const RunResult r = runBinary({"d", in, dir.path("out")});
    EXPECT_EQ(r.out, kBanner + "decompressing " + in + "...\nARI ERROR!\n");
    EXPECT_EQ(r.err, "zundle2: " + in + ": the coded data ended before the length in the header\n"
                     "zundle2: " + dir.path("out") + ": " + kLeftAsItWas + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(namesIn(dir.path("")), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(readFile(dir.path("out")), (Bytes{'k', 'e', 'e', 'p'}));
}

// xz's own output for "hello\n".
const Bytes kXzHello = {
    0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46, 0x02, 0x00, 0x21,
    0x01, 0x16, 0x00, 0x00, 0x00, 0x74, 0x2f, 0xe5, 0xa3, 0x01, 0x00, 0x05, 0x68, 0x65, 0x6c,
    0x6c, 0x6f, 0x0a, 0x00, 0x00, 0x00, 0xa5, 0x60, 0x97, 0xf1, 0x94, 0xf6, 0xfd, 0xe0, 0x00,
    0x01, 0x1e, 0x06, 0xc1, 0x2f, 0xa4, 0x1d, 0x1f, 0xb6, 0xf3, 0x7d, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x04, 0x59, 0x5a};

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignFile,
    ::testing::Values(ForeignCase{"largestLength", {0xff, 0xff, 0xff, 0x7f}},
                      ForeignCase{"helloText", {'h', 'e', 'l', 'l', 'o', '\n'}},
                      ForeignCase{"xzFile", kXzHello},
                      ForeignCase{"elfStart", corpusStart("strace.elf", 512)},
                      ForeignCase{"pdfStart", corpusStart("paper-100k.pdf", 512)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Interrupted runs: the temporary output goes, an existing output stays,
// and the status tells the signal.

class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, RemovesTheTemporaryOutputAndKeepsTheOldOne) {
    ScratchDir dir;
    writeFile(dir.path("in"), noise());
    writeFile(dir.path("out"), {'o', 'l', 'd'});
    // The signal ends the run at once, its helper threads still running: a
    // ThreadSanitizer build would take them for leaked threads.
    RunOptions o;
    o.env = {"TSAN_OPTIONS=halt_on_error=1 report_thread_leaks=0"};
    Child child({"c", dir.path("in"), dir.path("out")}, o);
    ASSERT_TRUE(waitForOutputUnderWay(child, dir.path("")));
    child.kill(GetParam());
    const RunResult r = child.wait();
    EXPECT_EQ(r.status, 128 + GetParam());
    EXPECT_EQ(namesIn(dir.path("")), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(readFile(dir.path("out")), (Bytes{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

// --- The output has the input's permissions and times, in both directions.

TEST(OutputAttributes, FollowTheInput) {
    ScratchDir dir;
    const std::string in = dir.path("private"), packed = dir.path("private.z"),
                      back = dir.path("back");
    writeFile(in, corpusStart("alice29.txt", 1000));
    ASSERT_EQ(chmod(in.c_str(), 0600), 0);
    const struct timespec times[2] = {{1500000000, 0}, {1577934245, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0);

    ASSERT_EQ(runBinary({"c", in, packed}).status, 0);
    ASSERT_EQ(chmod(packed.c_str(), 0640), 0);
    ASSERT_EQ(runBinary({"d", packed, back}).status, 0);
    struct stat s;
    ASSERT_EQ(stat(packed.c_str(), &s), 0);
    EXPECT_EQ(s.st_mtim.tv_sec, 1577934245);
    EXPECT_EQ(s.st_mtim.tv_nsec, 123456789);
    ASSERT_EQ(stat(back.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640u);
    EXPECT_EQ(s.st_mtim.tv_sec, 1577934245);
    EXPECT_EQ(readFile(back), corpusStart("alice29.txt", 1000));

    // The first run's output, checked before the second changed it.
    writeFile(dir.path("again"), corpusStart("alice29.txt", 10));
    ASSERT_EQ(chmod(dir.path("again").c_str(), 0600), 0);
    ASSERT_EQ(runBinary({"c", dir.path("again"), dir.path("again.z")}).status, 0);
    ASSERT_EQ(stat(dir.path("again.z").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
}

// --- The copy of a pipe goes to TMPDIR, and nothing of it stays.

TEST(PipeSpool, HonoursTmpdirAndLeavesNothing) {
    ScratchDir dir;
    mkdir(dir.path("tmp").c_str(), 0700);
    const Bytes input = corpusStart("alice29.txt", 1000);
    RunOptions o;
    o.stdinFromPipe = true;
    o.stdinData = text(input);
    o.env = {"TMPDIR=" + dir.path("missing")};
    RunResult r = runBinary({"c", "/dev/stdin", dir.path("out.z")}, o);
    EXPECT_EQ(r.err, "zundle2: /dev/stdin: cannot keep a temporary copy of the input: "
                     "No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir.path("out.z")));

    o.env = {"TMPDIR=" + dir.path("tmp")};
    r = runBinary({"c", "/dev/stdin", dir.path("out.z")}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.path("out.z")), compressBytes(input));
    EXPECT_TRUE(namesIn(dir.path("tmp")).empty());
}

// --- A damaged file says so on standard error too, so that `2>errors.log`
// keeps the reason; and damage that the trailer alone let through (the
// single-bit flips in the coder data near the end that the first versions
// took for sound files) is caught.

struct FlipCase {
    const char* name;
    size_t fromEnd;  // the damaged byte's distance from the file's end
    int bit;
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class DamagedSmallFile : public ::testing::TestWithParam<FlipCase> {};

TEST_P(DamagedSmallFile, IsReportedOnStandardErrorWithStatusOne) {
    ScratchDir dir;
    const Bytes original = corpusStart("alice29.txt", 1000);
    Bytes z = compressBytes(original);
    ASSERT_EQ(z.size(), 465u);
    z[z.size() - GetParam().fromEnd] ^= uint8_t(1 << GetParam().bit);
    const std::string in = dir.path("damaged.z");
    writeFile(in, z);
    const RunResult r = runBinary({"d", in, dir.path("out")});
    EXPECT_EQ(r.out, kBanner + "decompressing " + in + "...\nARI ERROR!\nfinished\n");
    EXPECT_EQ(r.err, "zundle2: " + in +
                         ": damaged or truncated (the closing bytes or the trailer do not match)\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Flips, DamagedSmallFile,
    ::testing::Values(FlipCase{"trailer", 1, 0}, FlipCase{"coderData422FromEnd", 422, 5},
                      FlipCase{"coderData188FromEnd", 188, 7},
                      FlipCase{"coderData9FromEnd", 9, 0},
                      FlipCase{"closingByte", 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A failed run onto an existing output leaves that file as it was.

struct ExistingCase {
    const char* name;
    char command;
    Bytes input;
    rlim_t addressSpace;
    std::string err;  // after "zundle2: INPUT: "
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

class ExistingOutput : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingOutput, StaysWhenTheRunFails) {
    const ExistingCase& c = GetParam();
#ifdef ZUNDLE2_TEST_SANITIZER
    if (c.addressSpace != RLIM_INFINITY) GTEST_SKIP() << "not under a sanitizer";
#endif
    ScratchDir dir;
    const std::string in = dir.path("in");
    writeFile(in, c.input);
    const Bytes old = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    writeFile(dir.path("out"), old);
    RunOptions o;
    o.addressSpace = c.addressSpace;
    const RunResult r = runBinary({std::string(1, c.command), in, dir.path("out")}, o);
    EXPECT_EQ(r.err, "zundle2: " + in + ": " + c.err + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.path("out")), old);
    EXPECT_EQ(namesIn(dir.path("")), (std::vector<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingOutput,
    ::testing::Values(
        ExistingCase{"twoByteInput", 'd', {1, 2}, RLIM_INFINITY, "not a valid compressed file"},
        ExistingCase{"noMemory", 'c', corpusStart("alice29.txt", 20000), rlim_t(50000) * 1024,
                     "cannot obtain 130229984 bytes of memory for the model"},
        ExistingCase{"noMemoryCompact", 'c', corpusStart("alice29.txt", 1000),
                     rlim_t(15000) * 1024, "cannot obtain the memory for the model"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Inputs that lie about their size.

// /proc/version says it is empty, and is not.
TEST(LyingInput, FileThatReportsSizeZeroIsReadInFull) {
    ScratchDir dir;
    std::ifstream f("/proc/version", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    RunResult r = runBinary({"c", "/proc/version", dir.path("v.z")});
    EXPECT_EQ(r.status, 0);
    r = runBinary({"d", dir.path("v.z"), dir.path("v")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(readFile(dir.path("v"))), content);
}

// A file that grows while it is compressed (a log being written): the output
// is a sound file of the length measured at the start, and the run says so.
TEST(LyingInput, FileThatGrowsIsReportedAndItsFirstBytesKept) {
    ScratchDir dir;
    const Bytes start = noise();
    const std::string in = dir.path("log"), out = dir.path("log.z");
    writeFile(in, start);
    Child child({"c", in, out});
    ASSERT_TRUE(waitForOutputUnderWay(child, dir.path("")));
    {
        std::ofstream more(in, std::ios::binary | std::ios::app);
        more << "one more line\n";
    }
    const RunResult r = child.wait();
    EXPECT_EQ(r.err, "zundle2: " + in + ": the input grew while it was read; only its first " +
                         std::to_string(start.size()) + " bytes were compressed\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(runBinary({"d", out, dir.path("back")}).status, 0);
    EXPECT_EQ(readFile(dir.path("back")), start);
}

}  // namespace
}  // namespace zundle2::test
