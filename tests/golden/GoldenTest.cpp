// Every reference compressed file, byte for byte, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

std::vector<std::string> corpusNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir((sharedDir() + "/corpus").c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "README.md") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());  // byte order, as in the C locale
    return names;
}

// The corpus concatenated in name order, four times over: larger than the
// history buffer, so it wraps and old match pointers read overwritten cells.
Bytes corpusX4() {
    Bytes once;
    for (const std::string& name : corpusNames()) {
        const Bytes part = readFile(sharedDir() + "/corpus/" + name);
        once.insert(once.end(), part.begin(), part.end());
    }
    Bytes all;
    for (int i = 0; i < 4; ++i) all.insert(all.end(), once.begin(), once.end());
    return all;
}

Bytes original(const std::string& name) {
    return name == "corpus-x4" ? corpusX4() : readFile(sharedDir() + "/corpus/" + name);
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
                          readFile(sharedDir() + "/golden/" + name + ".z")));
}

TEST_P(Golden, ReferenceDecompressesToTheOriginal) {
    const std::string name = GetParam();
    bool trailerOk = false;
    const Bytes restored = decompressBytes(readFile(sharedDir() + "/golden/" + name + ".z"), &trailerOk);
    EXPECT_TRUE(trailerOk);
    EXPECT_TRUE(sameBytes(restored, original(name)));
}

INSTANTIATE_TEST_SUITE_P(Corpus, Golden, ::testing::ValuesIn(goldenNames()), testName);

TEST(Golden, CorpusIsPresent) {
    ASSERT_EQ(corpusNames().size(), 12u) << "expected the 12 corpus files in " << sharedDir();
}

}  // namespace
}  // namespace zundle2::test
