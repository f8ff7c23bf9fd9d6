// Pipeline.cpp - the two stages of the pipelined compressor and their ring.
#include "coder/Pipeline.h"

#include <cassert>
#include <cstring>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#include <new>
#include <system_error>
#include <vector>

#include "Compiler.h"

namespace zundle2 {

namespace {

static_assert(CharModel::kFirstInput == 1 && MatchModel::kFirstInput == 7 && SparseModel::kFirstInput == 8 &&
                  CallTargetModel::kFirstInput == 17,
              "the record's inputs are the mixer's 1 to 6 and 8 to 16");

// How long a stage spins, in pauses (some microseconds), before it sleeps:
// long enough for the waits of a ring that the other stage is about to free
// or fill, short next to a block of the other stage's work.
constexpr uint32_t kSpins = 256;

// A sleeping stage wakes once a quarter of the ring (512 bytes of input) is
// free or filled: the other stage then still has three quarters of the ring's
// work while the sleeper gets a processor back, which on a loaded machine
// takes longer than the half that a wake-up per half ring left it.
constexpr uint32_t kWakeShift = 2;

inline void pauseOnce() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

#if defined(__linux__)
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own");

void PipelinedEncoder::Bell::sleep(uint32_t seen) {
    syscall(SYS_futex, &rings, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void PipelinedEncoder::Bell::wake() {
    rings.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &rings, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
void PipelinedEncoder::Bell::sleep(uint32_t seen) {
    std::unique_lock<std::mutex> hold(lock);
    while (rings.load(std::memory_order_acquire) == seen) rung.wait(hold);
}
void PipelinedEncoder::Bell::wake() {
    rings.fetch_add(1, std::memory_order_release);
    { std::lock_guard<std::mutex> hold(lock); }
    rung.notify_one();
}
#endif

// The waiting side: says what it waits for, then looks once more, so that
// either this look sees the other stage's new count or the other stage sees
// the sleeper (each side's fence comes between its store and its load).
template <class Ready>
void PipelinedEncoder::Bell::sleepUntil(uint64_t count, Ready ready) {
    for (;;) {
        const uint32_t seen = rings.load(std::memory_order_acquire);
        wanted.store(count, std::memory_order_relaxed);
        asleep.store(true, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (ready()) break;
        sleep(seen);
    }
    asleep.store(false, std::memory_order_relaxed);
}

// The other side, after it stored `count`: rings only for a sleeper that
// waits for no more than that, so a sleeper is woken once per share of the
// ring (wakeShare).
inline void PipelinedEncoder::Bell::notify(uint64_t count) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (asleep.load(std::memory_order_acquire) && count >= wanted.load(std::memory_order_relaxed)) wake();
}

namespace {

// Asks for a cache line to be written soon.
ZUN_FORCE_INLINE void prefetchForWrite(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// Copies n words one by one: the models have just stored them one by one,
// and a wider load of several such stores waits until they reach the cache
// (measured: with a vector copy, its loads held a fifth of the samples of
// the models' stage).
ZUN_FORCE_INLINE void copyWords(uint32_t* to, const uint32_t* from, int n) {
    for (int k = 0; k < n; ++k) {
        uint32_t v = from[k];
        __asm__("" : "+r"(v));  // keeps the compiler from joining the loads
        to[k] = v;
    }
}

// The models' stage asks for the lines of the records this far ahead (eight
// bytes) of those it writes: the coding stage read them about a ring ago.
constexpr uint32_t kWriteAhead = 64;

// The models' stage knows the bytes to come, so it asks for the lines of
// the hashed contexts' lookups a byte earlier than the encoder's schedule
// (PrefetchSchedule.h): without the mixer's work between its steps, a bit
// takes half the time, and lines asked for four bits ahead would arrive
// late. At the start of byte c: the lines of the lookups at its end; from
// its middle: those of the next byte's lookups after its high nibble, with
// the hashes that its end will set. Each group a bit apart, as there.
//
// The contexts' hashes of the boundary after byte c (`after`, as the model
// finds them), mixed with the high nibble of `next`.
template <int n>
void prefetchNibbles(const HashedContextSet<n>& contexts, const ByteHash& byteHash, const uint32_t (&after)[n],
                     uint32_t next) {
    const uint32_t term = HashedContext::nibbleTerm(byteHash, next >> 4);
    for (int i = 0; i < n; ++i) contexts[i].table.prefetch(after[i] ^ (term + byteHash[1][after[i] & 255]));
}
void prefetchCharNibbles(const CharModel& m, const RunState& s, uint32_t c, uint32_t next) {
    uint32_t h[CharModel::kHashedContexts];
    m.nextByteHashes(s, c, h);
    prefetchNibbles(m.contexts, s.byteHash, h, next);
}
void prefetchSparseNibbles(const SparseModel& m, const RunState& s, uint32_t c, uint32_t next) {
    uint32_t h[SparseModel::kHashedContexts];
    SparseModel::boundaryHashes<1>(s, c, h);
    prefetchNibbles(m.contexts, s.byteHash, h, next);
}

// The records whose lines the coding stage asks for ahead of reading them.
constexpr uint32_t kReadAhead = 32;

// The largest power of two at most n (n > 0).
uint32_t powerOfTwoBelow(uint32_t n) {
    while ((n & (n - 1)) != 0) n &= n - 1;
    return n;
}

}  // namespace

void PipelinedEncoder::RingFree::operator()(BitRecord* p) const { ::operator delete[](p, std::align_val_t(64)); }

PipelinedEncoder::Models::Models() : ModelsHalf(g_level, kAnyLength) {
    state.history.attach(history, kShortHistory);
}

PipelinedEncoder::Coder::Coder(Archive& a)
    : CodingHalf(g_level, kAnyLength), history(state.history, g_level), archive(a) {}

PipelinedEncoder::PipelinedEncoder(Archive& archive, RingSize size) : coder(archive) {
    const uint32_t block = size.block < 8 ? 8 : powerOfTwoBelow(size.block);
    const uint32_t records = size.records < block ? block : powerOfTwoBelow(size.records);
    ring.reset(static_cast<BitRecord*>(::operator new[](sizeof(BitRecord) * records, std::align_val_t(64))));
    ringMask = records - 1;
    blockMask = block - 1;
}

std::unique_ptr<PipelinedEncoder> PipelinedEncoder::start(Archive& archive, uint32_t length, uint32_t helpers,
                                                          RingSize ring) {
    std::unique_ptr<PipelinedEncoder> p(new PipelinedEncoder(archive, ring));
    try {
        p->thread = std::thread([q = p.get()] { q->runModels(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    p->faultTablesIn(length, helpers);
    return p;
}

// As Predictor::faultTablesIn, over both stages' tables.
uint32_t PipelinedEncoder::faultTablesIn(uint32_t length, uint32_t helpers) {
    if (helpers == 0) return 0;
    return faulter.start(tablesToFault(models, coder, coder.history, length), helpers);
}

PipelinedEncoder::~PipelinedEncoder() {
    stopping.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (roomBell.asleep.load(std::memory_order_acquire)) roomBell.wake();
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
}

// --- The models' stage.

void PipelinedEncoder::runModels() {
    uint64_t done = 0;
    for (;;) {
        const uint8_t* bytes;
        size_t n;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return quit || workNumber != done; });
            if (quit) return;
            bytes = work;
            n = workSize;
            done = workNumber;
        }
        if (!modelsCode(bytes, n)) return;
    }
}

bool PipelinedEncoder::waitForRoom() {
    Models& m = models;
    // Whatever is written becomes known first, so that the coding stage never
    // waits for records that this one holds back.
    publishWritten();
    const auto room = [&] {
        m.roomUpTo = consumed.load(std::memory_order_acquire) + ringMask + 1;
        return m.roomUpTo - m.written >= 8;
    };
    for (uint32_t spins = 0; spins < kSpins; ++spins) {
        if (room()) return true;
        if (stopping.load(std::memory_order_relaxed)) return false;
        pauseOnce();
    }
    // Asleep, until a share of the ring is free (or the run stops).
    const uint64_t share = wakeShare();
    roomBell.sleepUntil(m.written + share - (ringMask + 1), [&] {
        return stopping.load(std::memory_order_relaxed) ||
               consumed.load(std::memory_order_acquire) + ringMask + 1 - m.written >= share;
    });
    if (stopping.load(std::memory_order_relaxed)) return false;
    room();
    return true;
}

// The records a sleeping stage waits for: a share of the ring, a whole byte at
// least. The smaller the share, the more wake-ups (each a system call of the
// stage that rings); the larger, the less the sleeper's own work left to the
// other stage while it wakes up.
inline uint64_t PipelinedEncoder::wakeShare() const {
    const uint64_t share = (uint64_t(ringMask) + 1) >> kWakeShift;
    return share < 8 ? 8 : share;
}

inline void PipelinedEncoder::publishWritten() {
    published.store(models.written, std::memory_order_release);
    recordsBell.notify(models.written);
}

inline void PipelinedEncoder::publishRead() {
    consumed.store(coder.read, std::memory_order_release);
    roomBell.notify(coder.read);
}

// The models' half of the step for bit i (0: the top) of the byte c, after
// the mixer's draws of step 2 are skipped and the bit is recorded (step 3),
// with the prefetches of the encoder's schedule (PrefetchSchedule.h) for
// these models.
template <uint32_t i>
ZUN_FORCE_INLINE void PipelinedEncoder::modelBit(uint32_t c, uint32_t next, BitRecord& r) {
    constexpr uint32_t kBitPos = stepFor((i + 1) & 7);
    Models& m = models;
    RunState& s = m.state;
    if constexpr (i == 0) m.charModel.prefetchNextByte(s, c);
    if constexpr (i == 1) m.sparseModel.prefetchNextByte(s, c);
    if constexpr (i == 4) if (next < 256) prefetchCharNibbles(m.charModel, s, c, next);
    if constexpr (i == 5) if (next < 256) prefetchSparseNibbles(m.sparseModel, s, c, next);
    if (m.mixerDraws != 0) s.random.take(int(m.mixerDraws));
    m.mixerDraws = Mixer::drawsToLearn(kMixerInputs);
    const uint64_t before = s.random.draws();
    s.history.recordAt<kBitPos>((c >> (7 - i)) & 1);
    m.stepModelsAt<kBitPos>(s);
    r.draws = uint32_t(s.random.draws() - before);
    copyWords(r.inputs, s.mixer.inputs + CharModel::kFirstInput, CharModel::kInputs);
    copyWords(r.inputs + BitRecord::kCharInputs, s.mixer.inputs + SparseModel::kFirstInput, SparseModel::kInputs);
}

bool PipelinedEncoder::modelsCode(const uint8_t* bytes, size_t n) {
    Models& m = models;
    BitRecord* const records = ring.get();
    const uint32_t mask = ringMask, block = blockMask;
    // The first byte's nibble lines, which no byte before asked for.
    m.charModel.contexts.prefetchNibbles(m.state.byteHash, uint32_t(bytes[0]) >> 4);
    m.sparseModel.contexts.prefetchNibbles(m.state.byteHash, uint32_t(bytes[0]) >> 4);
    for (size_t k = 0; k < n; ++k) {
        if (m.roomUpTo - m.written < 8 && !waitForRoom()) return false;
        const uint32_t c = bytes[k];
        const uint32_t next = k + 1 < n ? bytes[k + 1] : 256;
        const uint64_t at = m.written;
        // A byte's eight records fill eight lines.
        BitRecord* const ahead = records + ((at + kWriteAhead) & mask);
        for (int j = 0; j < 8; ++j) prefetchForWrite(ahead + j);
        modelBit<0>(c, next, records[(at + 0) & mask]);
        modelBit<1>(c, next, records[(at + 1) & mask]);
        modelBit<2>(c, next, records[(at + 2) & mask]);
        modelBit<3>(c, next, records[(at + 3) & mask]);
        modelBit<4>(c, next, records[(at + 4) & mask]);
        modelBit<5>(c, next, records[(at + 5) & mask]);
        modelBit<6>(c, next, records[(at + 6) & mask]);
        modelBit<7>(c, next, records[(at + 7) & mask]);
        m.written = at + 8;
        if ((m.written & block) == 0) publishWritten();
    }
    publishWritten();
    return true;
}

// --- The coding stage.

void PipelinedEncoder::encodeBytes(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        work = bytes;
        workSize = n;
        ++workNumber;
    }
    wake.notify_one();
    codeBytes(bytes, n);
}

void PipelinedEncoder::waitForRecords(uint64_t last) {
    Coder& k = coder;
    publishRead();
    // The models' stage makes whole bytes known.
    const auto readable = [&] { return (k.readable = published.load(std::memory_order_acquire)) - k.read >= 8; };
    for (uint32_t spins = 0; spins < kSpins; ++spins) {
        if (readable()) return;
        pauseOnce();
    }
    // Asleep, until a share of the ring's records is there, or the last of these
    // bytes' records.
    const uint64_t share = wakeShare();
    const uint64_t until = k.read + share < last ? k.read + share : last;
    recordsBell.sleepUntil(until, [&] { return published.load(std::memory_order_acquire) >= until; });
    readable();
}

// The coding half of the step for bit i of the byte c, in the coder as
// Encoder::encodeBitAt runs it, with the models' half's inputs from the
// record and its draws skipped after the mixer's.
template <uint32_t i>
ZUN_FORCE_INLINE void PipelinedEncoder::codeBit(uint32_t c, const BitRecord& r) {
    constexpr uint32_t kBitPos = stepFor((i + 1) & 7);
    Coder& k = coder;
    RunState& s = k.state;
    const uint32_t y = (c >> (7 - i)) & 1;
    if constexpr (i == 3) k.matchModel.prefetchNextByte(c & 255);
    k.arithmetic.encode(y, k.pr);
    ApmBin* const apmRow = k.learnAt<kBitPos>(s, y, 0);
    assert(s.mixer.drawsTaken() == (k.read != 0));
    k.stepModelsAt<kBitPos>(s);
    std::memcpy(s.mixer.inputs + CharModel::kFirstInput, r.inputs, sizeof(uint32_t) * CharModel::kInputs);
    std::memcpy(s.mixer.inputs + SparseModel::kFirstInput, r.inputs + BitRecord::kCharInputs,
                sizeof(uint32_t) * SparseModel::kInputs);
    k.predict(s, apmRow);
    if (r.draws != 0) s.random.take(int(r.draws));
    k.arithmetic.shiftOut(k.archive);
    ++k.read;
}

void PipelinedEncoder::codeBytes(const uint8_t* bytes, size_t n) {
    Coder& k = coder;
    const BitRecord* const records = ring.get();
    const uint32_t mask = ringMask, block = blockMask;
    const uint64_t last = k.read + 8 * uint64_t(n);
    for (size_t j = 0; j < n; ++j) {
        if (k.readable - k.read < 8) waitForRecords(last);
        const uint32_t c = bytes[j];
        const uint64_t at = k.read;
        // The lines of records written but not yet read are in the other
        // core's cache: asked for a few bytes ahead, they arrive in time.
        if (k.readable - at >= kReadAhead + 8)
            for (uint32_t line = 0; line < 8; ++line) ZUN_PREFETCH(records + ((at + kReadAhead + line) & mask));
        codeBit<0>(c, records[(at + 0) & mask]);
        codeBit<1>(c, records[(at + 1) & mask]);
        codeBit<2>(c, records[(at + 2) & mask]);
        codeBit<3>(c, records[(at + 3) & mask]);
        codeBit<4>(c, records[(at + 4) & mask]);
        codeBit<5>(c, records[(at + 5) & mask]);
        codeBit<6>(c, records[(at + 6) & mask]);
        codeBit<7>(c, records[(at + 7) & mask]);
        if ((k.read & block) == 0) publishRead();
    }
    publishRead();
}

void PipelinedEncoder::flush() { coder.arithmetic.flush(coder.archive); }

}  // namespace zundle2
