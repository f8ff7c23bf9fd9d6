// Pipeline.h - compression on two threads, with the bytes that one thread
// writes.
//
// The encoder knows every bit before it codes it, and no model reads
// anything that the mixer, the map or the coder changes. So the two halves
// of the step (BitStep.h) run on two threads: the models' half, CharModel
// and SparseModel with their 15 hashed contexts, which cost most, runs ahead
// on a thread of its own (the models' stage), while the calling thread (the
// coding stage) runs the coding half and the coder. For every bit the
// models' stage hands over a BitRecord: its 15 inputs for the mixer and how
// many draws it took.
//
// The history. Each stage keeps a History of its own, fed with the same
// bits. CharModel and SparseModel read the last seven bytes, the positions
// and the last positions of each byte value, nothing older; so the models'
// stage keeps only the last kShortHistory bytes, and the full buffer, which
// MatchModel reads anywhere in, belongs to the coding stage.
//
// The draws. Within one bit the run's one generator is drawn from by the
// mixer's learning step first, then by CharModel and SparseModel; the
// coding stage's models draw nothing. The mixer takes
// Mixer::drawsToLearn(kMixerInputs) draws when both weighted sums of the
// inputs it learns from are non-zero, that is on every bit but the first
// (which has no inputs): DefaultModel's input (1, 1), weighted by at least 1,
// makes both sums at least 49. Each
// stage runs a generator of its own over the same sequence: the models'
// stage skips the mixer's draws, the coding stage the models' draws, whose
// number comes with each record. Every draw then has the same value and the
// same consumer as on one thread.
//
// The handoff is a single-producer single-consumer ring of records, one
// cache line each. Each side makes its position known once per block of
// records (and before it waits), not per record, so that the line holding
// it changes cores once per block; the ring (RingSize) stays in the
// shared cache. A stage that finds the ring full (or empty) spins a few
// microseconds, then sleeps until half of it is free (or filled): a waiting
// stage then costs no processor time, and the other one pays a fence per
// block and a wake-up per half ring.
//
// Each stage owns its state: the models' stage its RunState (history,
// generator, byte-hash table; its mixer only holds its models' inputs), its
// models and their tables; the coding stage its own RunState (with the full
// history, the mixer and its generator), its models, the map and the coder.
// Only the records cross, and the bytes to code, which both read and the
// calling thread does not change until the models' stage has handed over all
// their records.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "coder/Archive.h"
#include "coder/ArithmeticCoder.h"
#include "coder/BitStep.h"
#include "coder/Predictor.h"
#include "context/TableFaulter.h"
#include "models/CharModel.h"
#include "models/RunState.h"
#include "models/SparseModel.h"

namespace zundle2 {

// One coded bit, from the models' stage to the coding stage: the inputs of
// CharModel and SparseModel for the next bit, and the draws they took.
struct alignas(64) BitRecord {
    static constexpr int kCharInputs = CharModel::kInputs;
    static constexpr int kInputs = CharModel::kInputs + SparseModel::kInputs;
    uint32_t inputs[kInputs];
    uint32_t draws;
};
static_assert(sizeof(BitRecord) == 64, "a record per cache line");
static_assert(ModelsHalf::kMaxDraws <= Random::kBlock, "a record's draws are skipped in one take");

// The ring's size and block, in records: powers of two, the block at least 8
// (one byte's records) and at most the ring (others are taken as the nearest
// such sizes below). A parameter of each run, so that a test can run a tiny
// ring, with every wrap and every full and empty ring, beside other runs.
struct RingSize {
    // 1 MiB of records, 2 KiB of input, made known in blocks of 64 bytes of
    // input. Measured, the stages then wait least: the cost of a byte in each
    // stage varies with the data, and with a ring of 256 bytes in blocks of 8
    // each stage spent a quarter to a third of its time waiting for the
    // other (and the coding stage read each line right after the models'
    // stage wrote it).
    uint32_t records = 16384;
    uint32_t block = 512;
};

class PipelinedEncoder {
public:
    // The bytes of history that the models' stage keeps (see above).
    static constexpr uint32_t kShortHistory = 64;

    // The model for a run of `length` bytes (dense tables: longer than
    // kCompactLength) writing to `archive`, with its models' thread started
    // and up to `helpers` threads faulting the tables in, its stages meeting
    // in a ring of `ring`'s size. Null when the thread cannot be started, for
    // the caller to code on one thread; throws std::bad_alloc when the memory
    // cannot be obtained.
    static std::unique_ptr<PipelinedEncoder> start(Archive& archive, uint32_t length, uint32_t helpers,
                                                   RingSize ring = RingSize());

    // Stops the models' thread, wherever it is, and waits for it.
    ~PipelinedEncoder();
    PipelinedEncoder(const PipelinedEncoder&) = delete;
    PipelinedEncoder& operator=(const PipelinedEncoder&) = delete;

    // Codes n bytes; returns once all are coded (the bytes may change then).
    void encodeBytes(const uint8_t* bytes, size_t n);
    // Writes the coder's 4 closing bytes.
    void flush();

private:
    PipelinedEncoder(Archive& archive, RingSize ring);
    uint32_t faultTablesIn(uint32_t length, uint32_t helpers);

    // The models' stage.
    void runModels();
    bool modelsCode(const uint8_t* bytes, size_t n);
    bool waitForRoom();
    void publishWritten();
    uint64_t wakeShare() const;
    template <uint32_t i>
    void modelBit(uint32_t c, uint32_t next, BitRecord& r);
    // The coding stage.
    void codeBytes(const uint8_t* bytes, size_t n);
    void waitForRecords(uint64_t last);
    void publishRead();
    template <uint32_t i>
    void codeBit(uint32_t c, const BitRecord& r);

    // The ring, fixed at construction: only read after it.
    struct RingFree {
        void operator()(BitRecord* p) const;
    };
    std::unique_ptr<BitRecord[], RingFree> ring;
    uint32_t ringMask = 0;
    uint32_t blockMask = 0;

    // The models' stage's own.
    struct Models : ModelsHalf {
        Models();
        RunState state;
        uint8_t history[kShortHistory] = {};
        uint32_t mixerDraws = 0;  // the draws of the mixer's coming learning step
        uint64_t written = 0;     // records written
        uint64_t roomUpTo = 0;    // records that may be written before looking at `consumed`
    };
    alignas(64) Models models;

    // The coding stage's own.
    struct Coder : CodingHalf {
        explicit Coder(Archive& archive);
        RunState state;
        HistoryBuffer history;
        Archive& archive;
        ArithmeticCoder arithmetic;
        uint64_t read = 0;      // records coded
        uint64_t readable = 0;  // records known to be written
    };
    alignas(64) Coder coder;

    // Each written by one stage only, on a line of its own.
    alignas(64) std::atomic<uint64_t> published{0};  // records written, made known
    alignas(64) std::atomic<uint64_t> consumed{0};   // records coded, made known
    alignas(64) std::atomic<bool> stopping{false};

    // Where a stage that has spun a while sleeps, until the other stage's
    // count (published or consumed) reaches what it waits for; that stage
    // looks at `asleep` each time it makes its count known, once a block.
    struct alignas(64) Bell {
        std::atomic<uint32_t> rings{0};  // the futex word: one more at each wake-up
        std::atomic<bool> asleep{false};
        std::atomic<uint64_t> wanted{0};
#if !defined(__linux__)
        std::mutex lock;
        std::condition_variable rung;
#endif
        template <class Ready>
        void sleepUntil(uint64_t count, Ready ready);
        void notify(uint64_t count);
        void sleep(uint32_t seen);
        void wake();
    };
    Bell roomBell;     // the models' stage waits for room
    Bell recordsBell;  // the coding stage waits for records

    // The bytes to code, handed to the models' stage under the lock.
    std::mutex lock;
    std::condition_variable wake;
    const uint8_t* work = nullptr;
    size_t workSize = 0;
    uint64_t workNumber = 0;
    bool quit = false;
    std::thread thread;
    // Last, so that its helpers are stopped before any table is freed.
    TableFaulter faulter;

    // The tests look at the stages' tables.
    friend struct PipelineTables;
};

}  // namespace zundle2
