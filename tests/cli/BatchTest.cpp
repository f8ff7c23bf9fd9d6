// BatchTest.cpp - many files at once with standard tools: the README's
// xargs commands, 4 runs at a time, over a folder of 8 files (one name with a
// blank, one in a subfolder), and what a failed run does to the batch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

// The README's commands, run from the scratch folder with the built binary
// first on the PATH.
const char kCompressAll[] =
    "find data -type f ! -name '*.z' -print0 | xargs -0 -P 4 -I{} zundle2 c {} {}.z";
const char kDecompressAll[] =
    "find data -name '*.z' -print0 | xargs -0 -P 4 -n 1 sh -c 'zundle2 d \"$1\" \"${1%.z}\"' sh";

const char* const kFiles[][2] = {
    {"alice29.txt", "alice29.txt"},       {"asyoulik.txt", "asyoulik.txt"},
    {"fireworks.jpeg", "fireworks.jpeg"}, {"geo.protodata", "geo.protodata"},
    {"html", "html"},                     {"kppkn.gtb", "kppkn.gtb"},
    {"paper-100k.pdf", "paper 100k.pdf"}, {"urls.10K", "sub/urls.10K"},
};
constexpr size_t kSliceSize = 48 << 10;  // of each corpus file: the batch takes seconds

std::string binaryFolder() {
    const std::string bin = binaryPath();
    return bin.substr(0, bin.rfind('/'));
}

struct ShellResult {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs `command` with /bin/sh in `dir`.
ShellResult shell(const ScratchDir& dir, const std::string& command) {
    // The recipes run each compressor on one thread (ZUNDLE2_THREADS=1).
    const std::string line = "cd '" + dir.path("") + "' && PATH='" + binaryFolder() +
                             "':\"$PATH\" && export ZUNDLE2_THREADS=1 && { " + command +
                             "; } >out.log 2>err.log";
    const int w = std::system(line.c_str());
    ShellResult r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    const Bytes out = readFile(dir.path("out.log")), err = readFile(dir.path("err.log"));
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
    return n;
}

Bytes slice(const char* corpusName) {
    Bytes b = readFile(dataDir() + "/corpus/" + corpusName);
    b.resize(std::min(b.size(), kSliceSize));
    return b;
}

TEST(Batch, EightFilesFourAtATimeRoundTrip) {
    ScratchDir dir;
    mkdir(dir.path("data").c_str(), 0777);
    mkdir(dir.path("data/sub").c_str(), 0777);
    for (const auto& f : kFiles) writeFile(dir.path("data/") + f[1], slice(f[0]));

    const ShellResult c = shell(dir, kCompressAll);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(count(c.out, "\nfinished\n"), 8u) << c.out;
    for (const auto& f : kFiles) {
        const std::string name = std::string("data/") + f[1];
        EXPECT_EQ(count(c.out, "\ncompressing " + name + "...\nratio = "), 1u) << name;
        // Gone, so that only decompression can bring it back.
        EXPECT_EQ(std::remove(dir.path(name).c_str()), 0) << name << " was not there";
    }

    const ShellResult d = shell(dir, kDecompressAll);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(count(d.out, "\nfinished\n"), 8u) << d.out;
    for (const auto& f : kFiles) {
        const std::string name = std::string("data/") + f[1];
        EXPECT_EQ(count(d.out, "\ndecompressing " + name + ".z...\nfinished\n"), 1u) << name;
        ASSERT_TRUE(fileExists(dir.path(name))) << name;
        EXPECT_EQ(readFile(dir.path(name)), slice(f[0])) << name;
    }
}

// xargs goes on with the other files and ends with 123 when any run failed.
TEST(Batch, AFailedRunFailsTheBatchButNotTheOthers) {
    ScratchDir dir;
    mkdir(dir.path("data").c_str(), 0777);
    for (const auto& f : kFiles) writeFile(dir.path("data/") + f[0], slice(f[0]));
    ASSERT_EQ(shell(dir, kCompressAll).status, 0);
    for (const auto& f : kFiles) std::remove(dir.path(std::string("data/") + f[0]).c_str());
    writeFile(dir.path("data/bad.z"), Bytes{0x01, 0x02});

    const ShellResult d = shell(dir, kDecompressAll);
    EXPECT_EQ(d.status, 123);
    EXPECT_EQ(d.err, "zundle2: data/bad.z: not a valid compressed file\n");
    EXPECT_FALSE(fileExists(dir.path("data/bad")));
    for (const auto& f : kFiles)
        EXPECT_EQ(readFile(dir.path(std::string("data/") + f[0])), slice(f[0])) << f[0];
}

}  // namespace
}  // namespace zundle2::test
