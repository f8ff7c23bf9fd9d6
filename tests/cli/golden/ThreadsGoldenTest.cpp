// Every reference file through the binary at 1, 2, 3 and 4 threads, in both
// directions, and corpus-x4 (past the history's wrap) at 4; and every one
// through zun2, whose files are zundle2's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

// The order matters: writeCorpusX4 joins the files in this order, and the result must match the
// input of the corpus-x4 reference. Adding a name changes that joined file, and needs a file under
// corpus and one under golden.
const std::vector<std::string> kCorpus = {
    "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",       "html_x_4",
    "kppkn.gtb",   "lcet10.txt",   "paper-100k.pdf", "plrabn12.txt",  "strace.elf", "urls.10K"};

struct Case {
    std::string name;
    int threads;
};

// Twelve files at four thread counts, plus corpus-x4 once, make 49 cases.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const std::string& name : kCorpus)
        for (int threads = 1; threads <= 4; ++threads) all.push_back({name, threads});
    all.push_back({"corpus-x4", 4});
    return all;
}

// The corpus in name order, four times over, as make-x4.sh builds it.
void writeCorpusX4(const std::string& path) {
    Bytes once;
    for (const std::string& name : kCorpus) {
        const Bytes part = readFile(dataDir() + "/corpus/" + name);
        once.insert(once.end(), part.begin(), part.end());
    }
    Bytes all;
    for (int i = 0; i < 4; ++i) all.insert(all.end(), once.begin(), once.end());
    writeFile(path, all);
}

class ThreadsGolden : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadsGolden, BothDirectionsGiveTheReferenceBytes) {
    const Case& c = GetParam();
    ScratchDir dir;
    std::string original = dataDir() + "/corpus/" + c.name;
    // This input is not read from the corpus folder but built in the scratch folder for the test.
    if (c.name == "corpus-x4") {
        original = dir.path("corpus-x4");
        writeCorpusX4(original);
    }
    const std::string golden = dataDir() + "/golden/" + c.name + ".z";
    RunOptions o;
    // The thread count goes in through the environment, as the c and d commands here are given
    // nothing but two names.
    o.env = {"ZUNDLE2_THREADS=" + std::to_string(c.threads)};
    const RunResult packed = runBinary({"c", original, dir.path("out.z")}, o);
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of large files.
    EXPECT_TRUE(readFile(dir.path("out.z")) == readFile(golden)) << "compressed file differs";
    // Decodes the reference file and not out.z, so a fault in compression cannot hide or cause one
    // here.
    const RunResult restored = runBinary({"d", golden, dir.path("out")}, o);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(readFile(dir.path("out")) == readFile(original)) << "restored file differs";
}

INSTANTIATE_TEST_SUITE_P(Corpus, ThreadsGolden, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: urls.10K at 3 threads becomes urls_10K_3.
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s + "_" + std::to_string(info.param.threads);
                         });

class Zun2Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Zun2Golden, WritesAndReadsTheReferenceBytes) {
    const std::string original = dataDir() + "/corpus/" + GetParam();
    const std::string golden = dataDir() + "/golden/" + GetParam() + ".z";
    RunOptions o;
    o.program = ZUNDLE2_ZUN2;
    // -c and -dc go through standard output, so no scratch folder is needed and the reference's .z
    // suffix is no obstacle.
    const RunResult packed = runBinary({"-c", original}, o);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(Bytes(packed.out.begin(), packed.out.end()) == readFile(golden))
        << "compressed file differs";
    const RunResult restored = runBinary({"-dc", golden}, o);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(Bytes(restored.out.begin(), restored.out.end()) == readFile(original))
        << "restored file differs";
}

INSTANTIATE_TEST_SUITE_P(Corpus, Zun2Golden, ::testing::ValuesIn(kCorpus),
                         [](const auto& info) {
                             std::string s = info.param;
                             // Replacement must leave the names distinct, since GoogleTest rejects
                             // duplicates.
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

}  // namespace
}  // namespace zundle2::test
