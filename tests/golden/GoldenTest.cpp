// Every reference compressed file, byte for byte, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

// The corpus files in byte order (the C locale's), as make-x4.sh joins them.
// Named here rather than listed from the folder, so that listing the tests
// reads no data; CorpusIsComplete checks the folder against this list.
const std::vector<std::string>& corpusNames() {
    static const std::vector<std::string> names = {
        "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata",
        "html",        "html_x_4",     "kppkn.gtb",      "lcet10.txt",
        "paper-100k.pdf", "plrabn12.txt", "strace.elf",  "urls.10K"};
    return names;
}

std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "README.md") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The corpus concatenated in name order, four times over: larger than the
// history buffer, so it wraps and old match pointers read overwritten cells.
Bytes corpusX4() {
    Bytes once;
    for (const std::string& name : corpusNames()) {
        const Bytes part = readFile(dataDir() + "/corpus/" + name);
        once.insert(once.end(), part.begin(), part.end());
    }
    Bytes all;
    for (int i = 0; i < 4; ++i) all.insert(all.end(), once.begin(), once.end());
    return all;
}

Bytes original(const std::string& name) {
    return name == "corpus-x4" ? corpusX4() : readFile(dataDir() + "/corpus/" + name);
}

std::vector<std::string> goldenNames() {
    std::vector<std::string> names = corpusNames();
    names.push_back("corpus-x4");
    return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

::testing::AssertionResult sameBytes(const Bytes& got, const Bytes& want) {
    const size_t n = std::min(got.size(), want.size());
    const size_t at = size_t(std::mismatch(got.begin(), got.begin() + long(n), want.begin()).first -
                             got.begin());
    if (at == n && got.size() == want.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first difference at offset " << at << " (sizes "
                                         << got.size() << " and " << want.size() << ")";
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, CompressesToTheReference) {
    const std::string name = GetParam();
    EXPECT_TRUE(sameBytes(compressBytes(original(name)),
                          readFile(dataDir() + "/golden/" + name + ".z")));
}

TEST_P(Golden, ReferenceDecompressesToTheOriginal) {
    const std::string name = GetParam();
    bool trailerOk = false;
    const Bytes restored = decompressBytes(readFile(dataDir() + "/golden/" + name + ".z"), &trailerOk);
    EXPECT_TRUE(trailerOk);
    EXPECT_TRUE(sameBytes(restored, original(name)));
}

INSTANTIATE_TEST_SUITE_P(Corpus, Golden, ::testing::ValuesIn(goldenNames()), testName);

TEST(Golden, CorpusIsComplete) {
    EXPECT_EQ(folderNames(dataDir() + "/corpus"), corpusNames()) << "in " << dataDir() << "/corpus";
}

}  // namespace
}  // namespace zundle2::test
