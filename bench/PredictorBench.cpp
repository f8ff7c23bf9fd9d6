// PredictorBench.cpp - Google Benchmark timings of the model and the coder on
// fixed data.
//
//   build-bench/bench/zundle2_bench [--benchmark_filter=Update] [--benchmark_repetitions=5]
//
// Samples are 1 MiB: "corpus" is the start of the benchmark corpus in name
// order (prose, a JPEG, protocol buffers, HTML), "x86" the start of strace.elf
// (the call-target model at work). They are read from ZUNDLE2_DATA_DIR (the
// environment variable, else the folder configured at build time); without the
// corpus a fixed synthetic text stands in, and the label says so.
//
// Each iteration starts from a fresh model, so every iteration does the same
// work; building the model is left out of the time, except in ModelSetup.
// At roughly 1 to 2 MB/s an iteration takes about a second, so Google
// Benchmark runs few: use --benchmark_repetitions for a spread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coder/Encoder.h"
#include "coder/Predictor.h"
#include "streams/ByteStreams.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSampleBytes = size_t(1) << 20;

enum class Sample { corpus, x86 };

struct Data {
    Bytes bytes;
    std::string label;
};

std::string dataDir() {
    const char* env = std::getenv("ZUNDLE2_DATA_DIR");
    return env && *env ? env : ZUNDLE2_DATA_DIR;
}

// Appends up to `limit` bytes of the file; false when it cannot be read.
bool appendFile(const std::string& path, Bytes& out, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() > limit) all.resize(limit);
    out.insert(out.end(), all.begin(), all.end());
    return true;
}

// Words drawn by a fixed linear congruential generator: text-like data that
// is the same on every machine.
Bytes syntheticText(size_t n) {
    static const char* const kWords[] = {
        "the", "of", "and", "a", "to", "in", "is", "was", "that", "it",
        "for", "on", "with", "as", "his", "they", "be", "at", "one", "have",
        "this", "from", "or", "had", "by", "word", "but", "what", "some", "we",
        "can", "out", "other", "were", "all", "there", "when", "up", "use", "your",
        "how", "said", "an", "each", "she", "which", "do", "their", "time", "if"};
    Bytes out;
    out.reserve(n);
    uint32_t x = 12345;
    size_t sentence = 0;
    while (out.size() < n) {
        x = x * 1664525u + 1013904223u;
        const char* w = kWords[(x >> 8) % (sizeof(kWords) / sizeof(kWords[0]))];
        for (const char* p = w; *p && out.size() < n; ++p) out.push_back(uint8_t(*p));
        if (out.size() < n) out.push_back(++sentence % 11 == 0 ? '\n' : ' ');
    }
    return out;
}

Data load(Sample which) {
    const std::string corpus = dataDir() + "/corpus/";
    Data d;
    if (which == Sample::x86) {
        if (appendFile(corpus + "strace.elf", d.bytes, kSampleBytes)) d.label = "strace.elf, first 1 MiB";
    } else {
        // The corpus files in C-locale name order, as corpus-x4 puts them.
        static const char* const kFiles[] = {
            "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",
            "html_x_4", "kppkn.gtb", "lcet10.txt", "paper-100k.pdf", "plrabn12.txt",
            "strace.elf", "urls.10K"};
        for (const char* f : kFiles) {
            if (d.bytes.size() >= kSampleBytes) break;
            if (!appendFile(corpus + f, d.bytes, kSampleBytes - d.bytes.size())) {
                d.bytes.clear();
                break;
            }
        }
        if (!d.bytes.empty()) d.label = "corpus in name order, first 1 MiB";
    }
    if (d.bytes.size() != kSampleBytes) {
        d.bytes = syntheticText(kSampleBytes);
        d.label = "synthetic text, 1 MiB (no corpus)";
    }
    return d;
}

const Data& sample(Sample which) {
    static const Data corpus = load(Sample::corpus);
    static const Data x86 = load(Sample::x86);
    return which == Sample::x86 ? x86 : corpus;
}

// The eight steps of byte c, most significant bit first, each built for its
// position, as the coder runs them.
template <uint32_t... i>
void updateByte(zundle2::Predictor& predictor, uint32_t c, std::integer_sequence<uint32_t, i...>) {
    (predictor.updateAt<zundle2::stepFor((i + 1) & 7)>((c >> (7 - i)) & 1), ...);
}

// Predictor::update for every bit of the sample, as the coder calls it.
void BM_PredictorUpdate(benchmark::State& state, Sample which) {
    const Data& data = sample(which);
    std::unique_ptr<zundle2::Predictor> predictor;
    for (auto _ : state) {
        state.PauseTiming();
        predictor.reset();
        predictor = std::make_unique<zundle2::Predictor>();
        state.ResumeTiming();
        for (uint8_t c : data.bytes) updateByte(*predictor, c, std::make_integer_sequence<uint32_t, 8>());
        benchmark::DoNotOptimize(predictor->pr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bytes.size()));
    state.SetLabel(data.label);
}
BENCHMARK_CAPTURE(BM_PredictorUpdate, corpus, Sample::corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PredictorUpdate, x86, Sample::x86)->Unit(benchmark::kMillisecond);

// The coded form of `bytes`, into memory.
Bytes encode(const Bytes& bytes) {
    Bytes packed;
    zundle2::MemorySink sink(packed);
    zundle2::Archive archive(static_cast<zundle2::ArchiveSink&>(sink));
    {
        auto coder = std::make_unique<zundle2::TZundle2>(zundle2::Mode::compress, archive);
        for (uint8_t c : bytes) coder->encodeByte(c);
        coder->flush();
    }
    archive.flush();
    return packed;
}

// The whole coder: encodeByte for every byte, then flush, into memory.
void BM_Encode(benchmark::State& state, Sample which) {
    const Data& data = sample(which);
    std::unique_ptr<zundle2::TZundle2> coder;
    Bytes packed;
    for (auto _ : state) {
        state.PauseTiming();
        coder.reset();
        zundle2::MemorySink sink(packed);
        zundle2::Archive archive(static_cast<zundle2::ArchiveSink&>(sink));
        coder = std::make_unique<zundle2::TZundle2>(zundle2::Mode::compress, archive);
        state.ResumeTiming();
        for (uint8_t c : data.bytes) coder->encodeByte(c);
        coder->flush();
        archive.flush();
        state.PauseTiming();
        coder.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bytes.size()));
    state.SetLabel(data.label);
}
BENCHMARK_CAPTURE(BM_Encode, corpus, Sample::corpus)->Unit(benchmark::kMillisecond);

// decodeByte for every byte of the sample, from its coded form made once
// beforehand; the result is checked against the sample.
void BM_Decode(benchmark::State& state, Sample which) {
    const Data& data = sample(which);
    const Bytes packed = encode(data.bytes);
    Bytes decoded(data.bytes.size());
    std::unique_ptr<zundle2::TZundle2> coder;
    for (auto _ : state) {
        state.PauseTiming();
        coder.reset();
        zundle2::MemorySource source(packed);
        zundle2::Archive archive(static_cast<zundle2::ArchiveSource&>(source));
        coder = std::make_unique<zundle2::TZundle2>(zundle2::Mode::decompress, archive);
        state.ResumeTiming();
        for (uint8_t& c : decoded) c = uint8_t(coder->decodeByte());
        state.PauseTiming();
        coder.reset();
        state.ResumeTiming();
    }
    if (decoded != data.bytes) state.SkipWithError("decoded bytes differ from the sample");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bytes.size()));
    state.SetLabel(data.label);
}
BENCHMARK_CAPTURE(BM_Decode, corpus, Sample::corpus)->Unit(benchmark::kMillisecond);

// Start-up cost of one run: the shared state and the construction of the
// whole model (about 124 MiB of zeroed tables), then its release.
void BM_ModelSetup(benchmark::State& state) {
    for (auto _ : state) {
        auto predictor = std::make_unique<zundle2::Predictor>();
        benchmark::DoNotOptimize(predictor->pr);
    }
}
BENCHMARK(BM_ModelSetup)->Unit(benchmark::kMillisecond);

}  // namespace
