// DifferentialTest.cpp - the Predictor against the plain ReferenceModel, bit
// by bit, on slices of every kind of data in the corpus; and both against
// the per-bit traces in tests/data/golden/traces. A failure names the first
// bit whose pr differs: its index, the byte offset in the file and the bit
// within the byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "TestUtil.h"
#include "coder/Predictor.h"
#include "reference/ReferenceModel.h"

namespace zundle2 {
namespace {

using reference::ReferenceModel;
using test::Bytes;

struct Slice {
    const char* file;
    size_t offset;
    size_t size;
};

Bytes sliceOf(const Slice& s) {
    const Bytes all = test::readFile(test::dataDir() + "/corpus/" + s.file);
    EXPECT_GE(all.size(), s.offset + s.size) << s.file;
    if (all.size() < s.offset + s.size) return {};
    return Bytes(all.begin() + long(s.offset), all.begin() + long(s.offset + s.size));
}

// Where bit `bit` of the slice lies, for a failure message.
std::string place(const Slice& s, uint64_t bit) {
    return "bit " + std::to_string(bit) + " (" + s.file + " byte offset " + std::to_string(s.offset + bit / 8) +
           ", bit " + std::to_string(bit % 8) + " from the top)";
}

// Codes the slice with both models; returns the place of the first pr that
// differs, or "".
template <class A, class B>
std::string firstDifference(const Slice& s, const Bytes& data, A& a, B& b) {
    for (size_t i = 0; i < data.size(); ++i)
        for (int k = 7; k >= 0; --k) {
            const uint64_t bit = uint64_t(i) * 8 + uint64_t(7 - k);
            if (a.pr != b.pr)
                return place(s, bit) + ": " + std::to_string(a.pr) + " against " + std::to_string(b.pr);
            const uint32_t y = (data[i] >> k) & 1;
            a.update(y);
            b.update(y);
        }
    return "";
}

TEST(Differential, PredictorMatchesTheReferenceModel) {
    // One slice per kind: English text, HTML, a protocol buffer, JPEG, x86
    // code, a chess table, PDF, URLs. 4096 bytes or fewer build the
    // Predictor's compact tables, more its dense ones; the reference model
    // always builds compact ones.
    const Slice slices[] = {
        {"alice29.txt", 0, 20000},    {"html", 10000, 12000},       {"geo.protodata", 0, 4096},
        {"fireworks.jpeg", 5000, 8000}, {"strace.elf", 575776, 12000}, {"kppkn.gtb", 30000, 4000},
        {"paper-100k.pdf", 40000, 6000}, {"urls.10K", 0, 3000},
    };
    for (const Slice& s : slices) {
        SCOPED_TRACE(s.file);
        const Bytes data = sliceOf(s);
        ASSERT_FALSE(data.empty());
        auto predictor = std::make_unique<Predictor>(uint32_t(data.size()));
        auto model = std::make_unique<ReferenceModel>(uint32_t(data.size()));
        const std::string difference = firstDifference(s, data, *predictor, *model);
        EXPECT_EQ(difference, "") << "Predictor against the reference model";
    }
}

// A trace holds pr for every bit of its input, 16-bit little-endian.
struct Trace {
    const char* name;
    Slice input;
};

template <class Model>
std::string firstTraceDifference(const Trace& t, const Bytes& data, const Bytes& trace, Model& model) {
    for (size_t i = 0; i < data.size(); ++i)
        for (int k = 7; k >= 0; --k) {
            const uint64_t bit = uint64_t(i) * 8 + uint64_t(7 - k);
            const int32_t expected = int32_t(trace[2 * bit] | trace[2 * bit + 1] << 8);
            if (model.pr != expected)
                return place(t.input, bit) + ": " + std::to_string(model.pr) + ", trace " + std::to_string(expected);
            model.update((data[i] >> k) & 1);
        }
    return "";
}

TEST(Differential, BothModelsFollowTheTraces) {
    const Trace traces[] = {
        {"alice29-64k.pr", {"alice29.txt", 0, 65536}},
        {"strace-text-64k.pr", {"strace.elf", 0x8c920, 65536}},
    };
    for (const Trace& t : traces) {
        SCOPED_TRACE(t.name);
        const Bytes data = sliceOf(t.input);
        const Bytes trace = test::readFile(test::dataDir() + "/golden/traces/" + t.name);
        ASSERT_EQ(trace.size(), 16 * data.size());
        auto model = std::make_unique<ReferenceModel>(uint32_t(data.size()));
        EXPECT_EQ(firstTraceDifference(t, data, trace, *model), "") << "reference model";
        auto predictor = std::make_unique<Predictor>(uint32_t(data.size()));
        EXPECT_EQ(firstTraceDifference(t, data, trace, *predictor), "") << "Predictor";
    }
}

}  // namespace
}  // namespace zundle2
