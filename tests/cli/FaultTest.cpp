// FaultTest.cpp - the binary under faults and bad input: full disks and file
// size limits, read errors, inputs that are directories, pipes or
// the output itself, no memory for the model. Each run must report the fault
// on one line, exit with 1 and leave no incomplete output file behind, and
// never harm its input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"
#include "coder/Predictor.h"

namespace zundle2::test {
namespace {


// The input and its compressed form, a directory, links to the input and an
// empty file. The input is too long for
// compact tables, so that the memory limit meets the whole model.
constexpr size_t kInputBytes = 20000;
static_assert(kInputBytes > kCompactLength, "the input must need the dense model");

class Files {
public:
    Files() {
        Bytes text = readFile(dataDir() + "/corpus/alice29.txt");
        text.resize(kInputBytes);
        input = text;
        packed = compressBytes(text);
        writeFile(dir.path("in"), input);
        writeFile(dir.path("in.z"), packed);
        writeFile(dir.path("empty"), {});
        mkdir(dir.path("dir").c_str(), 0755);
        symlink(dir.path("in").c_str(), dir.path("link").c_str());
        link(dir.path("in").c_str(), dir.path("hard").c_str());
    }

    // Replaces {name} by the path of name in the folder.
    std::string expand(std::string s) const {
        for (size_t at; (at = s.find('{')) != std::string::npos;) {
            const size_t end = s.find('}', at);
            s.replace(at, end - at + 1, dir.path(s.substr(at + 1, end - at - 1)));
        }
        return s;
    }

    void expectInputsUnharmed() const {
        EXPECT_EQ(readFile(dir.path("in")), input);
        EXPECT_EQ(readFile(dir.path("in.z")), packed);
    }

    ScratchDir dir;
    Bytes input;
    Bytes packed;
};

enum class Limit { none, fileSize4k, memory, failReads };

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
    Limit limit = Limit::none;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

RunOptions optionsFor(Limit limit) {
    RunOptions o;
    if (limit == Limit::fileSize4k) o.fileSize = 4096;
    if (limit == Limit::memory) o.addressSpace = rlim_t(100000) * 1024;  // ulimit -v 100000
    if (limit == Limit::failReads) o.failReadsOn = 3;  // the input, the first file opened
    return o;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, IsReportedWithStatusOneAndNoOutputLeft) {
    const FaultCase& c = GetParam();
#ifdef ZUNDLE2_TEST_SANITIZER
    // A sanitizer reserves far more address space than the limit allows.
    if (c.limit == Limit::memory) GTEST_SKIP() << "not under a sanitizer";
#endif
    if (c.limit == Limit::failReads && !canFailReads()) GTEST_SKIP() << "needs x86-64 seccomp";
    Files files;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(files.expand(a));
    const RunResult r = runBinary(args, optionsFor(c.limit));
    EXPECT_EQ(r.out, kBanner + files.expand(c.out));
    EXPECT_EQ(r.err, files.expand(c.err));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(files.dir.path("out"))) << "incomplete output left behind";
    files.expectInputsUnharmed();
}

const std::string kNoMemory = ": cannot obtain 130229984 bytes of memory for the model\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Fault,
    ::testing::Values(
        // Write errors: a full device (left alone) and a file size limit.
        FaultCase{"compressToFullDevice", {"c", "{in}", "/dev/full"}, "compressing {in}...\n",
                  "zundle2: /dev/full: No space left on device\n"},
        FaultCase{"compressEmptyToFullDevice", {"c", "{empty}", "/dev/full"},
                  "compressing {empty}...\n", "zundle2: /dev/full: No space left on device\n"},
        FaultCase{"decompressToFullDevice", {"d", "{in.z}", "/dev/full"},
                  "decompressing {in.z}...\n", "zundle2: /dev/full: No space left on device\n"},
        FaultCase{"compressPastFileSizeLimit", {"c", "{in}", "{out}"}, "compressing {in}...\n",
                  "zundle2: {out}: File too large\n", Limit::fileSize4k},
        FaultCase{"decompressPastFileSizeLimit", {"d", "{in.z}", "{out}"},
                  "decompressing {in.z}...\n", "zundle2: {out}: File too large\n",
                  Limit::fileSize4k},
        // Read errors.
        FaultCase{"compressReadError", {"c", "{in}", "{out}"}, "compressing {in}...\n",
                  "zundle2: {in}: Input/output error\n", Limit::failReads},
        FaultCase{"decompressReadError", {"d", "{in.z}", "{out}"}, "decompressing {in.z}...\n",
                  "zundle2: {in.z}: Input/output error\n", Limit::failReads},
        FaultCase{"decompressProcMem", {"d", "/proc/self/mem", "{out}"},
                  "decompressing /proc/self/mem...\n",
                  "zundle2: /proc/self/mem: Input/output error\n"},
        FaultCase{"compressDirectory", {"c", "{dir}", "{out}"}, "compressing {dir}...\n",
                  "zundle2: {dir}: Is a directory\n"},
        FaultCase{"decompressDirectory", {"d", "{dir}", "{out}"}, "decompressing {dir}...\n",
                  "zundle2: {dir}: Is a directory\n"},
        // Inputs that the format cannot hold or that are not compressed files.
        FaultCase{"decompressEmptyFile", {"d", "{empty}", "{out}"}, "decompressing {empty}...\n",
                  "zundle2: {empty}: not a valid compressed file\n"},
        // The output is the input, by any name.
        FaultCase{"compressOntoItself", {"c", "{in}", "{in}"}, "compressing {in}...\n",
                  "zundle2: {in}: is the same file as the input\n"},
        FaultCase{"compressOntoHardLink", {"c", "{in}", "{hard}"}, "compressing {in}...\n",
                  "zundle2: {hard}: is the same file as the input\n"},
        FaultCase{"compressOntoSymbolicLink", {"c", "{in}", "{link}"}, "compressing {in}...\n",
                  "zundle2: {link}: is the same file as the input\n"},
        FaultCase{"decompressOntoItself", {"d", "{in.z}", "{dir}/../in.z"},
                  "decompressing {in.z}...\n",
                  "zundle2: {dir}/../in.z: is the same file as the input\n"},
        // No memory for the model.
        FaultCase{"compressWithoutMemory", {"c", "{in}", "{out}"}, "compressing {in}...\n",
                  "zundle2: {in}" + kNoMemory, Limit::memory},
        FaultCase{"decompressWithoutMemory", {"d", "{in.z}", "{out}"}, "decompressing {in.z}...\n",
                  "zundle2: {in.z}" + kNoMemory, Limit::memory}),
    [](const auto& info) { return std::string(info.param.name); });

// An output name that is a symbolic link: a failed run leaves the link and
// its target as they were; a complete run replaces the link by the new file
// and never writes the target.
TEST(FaultOutput, LinkAndItsTargetStayAfterAWriteError) {
    Files files;
    const std::string target = files.dir.path("target");
    writeFile(target, {1, 2, 3});
    symlink(target.c_str(), files.dir.path("outlink").c_str());
    RunOptions o;
    o.fileSize = 4096;
    RunResult r = runBinary({"c", files.dir.path("in"), files.dir.path("outlink")}, o);
    EXPECT_EQ(r.err, "zundle2: " + files.dir.path("outlink") + ": File too large\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fileExists(files.dir.path("outlink")));
    EXPECT_EQ(readFile(target), (Bytes{1, 2, 3}));

    r = runBinary({"c", files.dir.path("in"), files.dir.path("outlink")});
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(lstat(files.dir.path("outlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(files.dir.path("outlink")), files.packed);
    EXPECT_EQ(readFile(target), (Bytes{1, 2, 3}));
}

// A pipe cannot be measured by seeking: it is read in full first, and gives
// exactly the file that the same bytes on disk give.
TEST(PipeInput, CompressesAsTheSameBytesOnDisk) {
    Files files;
    RunOptions o;
    o.stdinFromPipe = true;
    o.stdinData.assign(files.input.begin(), files.input.end());
    const RunResult r = runBinary({"c", "/dev/stdin", files.dir.path("out")}, o);
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "ratio = %.2f\n",
                  double(float(files.packed.size())) * 100.0 / double(float(files.input.size())));
    EXPECT_EQ(r.out, kBanner + "compressing /dev/stdin...\n" + ratio + "finished\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(files.dir.path("out")), files.packed);
}

TEST(PipeInput, DecompressesFromAPipe) {
    Files files;
    RunOptions o;
    o.stdinFromPipe = true;
    o.stdinData.assign(files.packed.begin(), files.packed.end());
    const RunResult r = runBinary({"d", "/dev/stdin", files.dir.path("out")}, o);
    EXPECT_EQ(r.out, kBanner + "decompressing /dev/stdin...\nfinished\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(files.dir.path("out")), files.input);
}

TEST(PipeInput, TemporaryCopyPastTheFileSizeLimitIsReported) {
    Files files;
    RunOptions o;
    o.stdinFromPipe = true;
    o.stdinData.assign(files.input.begin(), files.input.end());
    o.fileSize = 4096;
    const RunResult r = runBinary({"c", "/dev/stdin", files.dir.path("out")}, o);
    EXPECT_EQ(r.err,
              "zundle2: /dev/stdin: cannot keep a temporary copy of the input: File too large\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(files.dir.path("out")));
}

// A file cut short while it is being compressed: the run notices the early
// end instead of coding it, and removes its output.
TEST(ShrinkingInput, IsReportedAndTheOutputRemoved) {
    ScratchDir dir;
    const std::string in = dir.path("in");
    const std::string out = dir.path("out");
    const Bytes noise = noiseBytes(2 << 20, 1);
    writeFile(in, noise);
    Child child({"c", in, out});
    // Once the temporary output appears the length has been measured; coding
    // 2 MiB of noise takes seconds, so the cut lands long before the end.
    EXPECT_TRUE(waitForOutputUnderWay(child, dir.path("")));
    truncate(in.c_str(), 1000);
    const RunResult r = child.wait();
    EXPECT_EQ(r.out, kBanner + "compressing " + in + "...\n");
    EXPECT_EQ(r.err, "zundle2: " + in + ": the input shrank while it was read\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(namesIn(dir.path("")), std::vector<std::string>{"in"});
}

}  // namespace
}  // namespace zundle2::test
