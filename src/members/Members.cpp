// Members.cpp - the members of a compressed file: their headers, the pieces
// that members are compressed from, and the walk that decodes them.
#include "members/Members.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "coder/Archive.h"
#include "streams/ByteLoops.h"
#include "members/Crc32c.h"
#include "members/MemberRunner.h"
#include "streams/Spool.h"
#include "streams/ThreadCount.h"

#include <cerrno>

namespace zundle2 {
namespace {

// The rest of the one empty member without a mark: its coder's closing
// bytes and the trailer. Zeros after a file are not a member.
const uint8_t kEmptyRest[8] = {0xFF, 0xFF, 0xFF, 0xFF, 'Z', 'U', 'N', '2'};

// A marked member's coded length is at least its 4 closing bytes; more than
// 2^62 cannot be the length of any file.
constexpr uint64_t kMinCoded = 4;
constexpr uint64_t kMaxCoded = uint64_t(1) << 62;

// The marked members whose headers are read at once before they decode.
constexpr size_t kWalkBatch = 4096;

uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t getLe64(const uint8_t* p) { return getLe32(p) | uint64_t(getLe32(p + 4)) << 32; }

void putLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

struct Marked {
    uint64_t offset = 0;  // of the length field
    uint32_t length = 0;  // n
    uint64_t coded = 0;   // C
    uint32_t crc = 0;
    uint64_t end() const { return offset + kMarkedHeaderSize + coded + 4; }
};

Marked parseMarked(const uint8_t* h, uint64_t offset) {
    Marked m;
    m.offset = offset;
    m.length = getLe32(h) & ~kMarkBit;
    m.coded = getLe64(h + 4);
    m.crc = getLe32(h + 12);
    return m;
}

bool codedLengthPossible(uint64_t c) { return c >= kMinCoded && c <= kMaxCoded; }

// Reads up to `size` bytes at `offset`, as many as there are.
size_t readFully(RandomAccessInput& in, uint64_t offset, uint8_t* buf, size_t size, bool* failed) {
    size_t done = 0;
    while (done < size) {
        const std::ptrdiff_t k = in.readAt(offset + done, buf + done, size - done);
        if (k < 0) *failed = true;
        if (k <= 0) break;
        done += size_t(k);
    }
    return done;
}

// --- Compression.

class EncodeJob final : public MemberJob {
public:
    EncodeJob(uint32_t n, uint32_t threads) : n(n), threads(threads) {}

    Status run(const ChunkDone& chunkDone) override {
        Archive archive(coded);
        if (!archive.usable()) return Status::noMemory;
        const Status status = encodeStream(*source, n, archive, threads, &crc, chunkDone);
        if (status == Status::writeError) return Status::tempFileError;
        return status;
    }
    uint64_t size() const override { return n; }

    // Header, coded bytes, trailer.
    Status writeTo(ByteSink& out) {
        uint8_t h[kMarkedHeaderSize];
        putLe(h, kMarkBit | n, 4);
        putLe(h + 4, coded.size(), 8);
        putLe(h + 12, crc.value(), 4);
        if (!out.write(h, sizeof h)) return Status::writeError;
        const Status status = coded.copyTo(out);
        if (status != Status::ok) return status;
        return out.write(kTrailer, 4) ? Status::ok : Status::writeError;
    }

    const uint32_t n;
    const uint32_t threads;
    std::unique_ptr<Spool> piece;  // the input, when it is not read by offset
    std::unique_ptr<ByteSource> source;
    Spool coded;
    Crc32c crc;
};

// Reads the next `n` bytes of `in` into a spool that keeps up to `memory`
// of them in memory (0: all in its temporary file, as a pipe's copy has);
// sets *status on failure.
std::unique_ptr<Spool> spoolPiece(ByteSource& in, uint64_t n, uint64_t* got, Status* status,
                                  int* tempError, size_t memory = 0) {
    std::unique_ptr<Spool> spool(new (std::nothrow) Spool(memory));
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[1 << 16]);
    *got = 0;
    if (!spool || !buf) {
        *status = Status::noMemory;
        return nullptr;
    }
    while (*got < n) {
        const size_t want = size_t(std::min<uint64_t>(1 << 16, n - *got));
        const size_t k = in.read(buf.get(), want);
        if (in.failed()) {
            *status = Status::readError;
            return nullptr;
        }
        if (k > 0 && !spool->write(buf.get(), k)) {
            *status = Status::tempFileError;
            *tempError = spool->error();
            return nullptr;
        }
        *got += k;
        if (k < want) break;
    }
    return spool;
}

// Runs the encode jobs that `next` makes and writes them in order.
Status runEncodes(uint32_t runners, const NextJob& next, ByteSink& out, const Options& options,
                  uint64_t total, uint64_t* bytesIn) {
    *bytesIn = 0;
    const Status status =
        runMembers(runners, options.progress, 0, total, next, [&](MemberJob& job, Status ran) {
            if (ran != Status::ok) return ran;
            *bytesIn += job.size();
            return static_cast<EncodeJob&>(job).writeTo(out);
        });
    if (status != Status::ok) return status;
    if (!out.finish()) return Status::writeError;
    return reportProgress(options.progress, *bytesIn, *bytesIn) ? Status::ok : Status::stopped;
}

// --- Decompression.

class DecodeJob final : public MemberJob {
public:
    // Decoded into a spool, or at `at` in `direct` when it is not null.
    DecodeJob(const Marked& m, RandomAccessInput& in, uint32_t threads, FileRandomOutput* direct,
              uint64_t at)
        : m(m), in(in), threads(threads), spoolSink(decoded) {
        if (direct) directSink = std::make_unique<OffsetSink>(*direct, at);
    }

    ByteSink& sink() { return directSink ? static_cast<ByteSink&>(*directSink) : spoolSink; }

    Status run(const ChunkDone& chunkDone) override {
        OffsetSource coded(in, m.offset + kMarkedHeaderSize, m.coded);
        Archive archive(coded);
        if (!archive.usable()) return Status::noMemory;
        Status status = decodeMarked(coded, archive, m, sink(), threads, chunkDone);
        if (status == Status::writeError && !directSink) return Status::tempFileError;
        if (status != Status::ok) return status;
        uint8_t trailer[4];
        bool failed = false;
        const size_t k = readFully(in, m.offset + kMarkedHeaderSize + m.coded, trailer, 4, &failed);
        if (failed) return Status::readError;
        return k == 4 && std::equal(trailer, trailer + 4, kTrailer) ? Status::ok
                                                                    : Status::trailerMismatch;
    }
    uint64_t size() const override { return m.length; }

    static Status decodeMarked(ByteSource& coded, Archive& archive, const Marked& m, ByteSink& out,
                               uint32_t threads, const ChunkDone& chunkDone) {
        Crc32c crc;
        bool closingBytesMatch = false;
        const Status status =
            decodeStream(coded, archive, m.length, out, threads, &crc, chunkDone, &closingBytesMatch);
        if (status != Status::ok) return status;
        // A sound member's decoder has read exactly its C coded bytes.
        const bool exact = archive.get() < 0;
        if (coded.failed()) return Status::readError;
        if (!closingBytesMatch || !exact) return Status::trailerMismatch;
        return crc.value() == m.crc ? Status::ok : Status::checksumMismatch;
    }

    const Marked m;
    RandomAccessInput& in;
    const uint32_t threads;
    Spool decoded;
    SpoolSink spoolSink;
    std::unique_ptr<OffsetSink> directSink;
};

class Decompressor {
public:
    Decompressor(ByteSource& raw, RandomAccessInput* random, ByteSink& out,
                 FileRandomOutput* direct, const Options& options)
        : in(raw), random(random), out(out), direct(direct), options(options) {}

    Status run(uint64_t* ignored) {
        *ignored = 0;
        Status status = Status::ok;
        for (bool first = true;; first = false) {
            uint8_t h[kMarkedHeaderSize];
            const size_t k = in.read(h, first ? 4 : kPlainMemberMinimum);
            if (in.failed()) return Status::readError;
            if (first && k < 4) return Status::notCompressed;
            if (!first && k == 0) break;
            if (!first && k < kPlainMemberMinimum) {
                *ignored = k;
                break;
            }
            const uint32_t field = getLe32(h);
            if (!(field & kMarkBit)) {
                if (!first && field == 0 && !std::equal(h + 4, h + 12, kEmptyRest)) {
                    *ignored = k + in.skip(UINT64_MAX);
                    if (in.failed()) return Status::readError;
                    break;
                }
                if (!first) in.unread(h + 4, k - 4);
                status = plainMember(field);
            } else {
                const size_t have = first ? 4 : kPlainMemberMinimum;
                const size_t more = in.read(h + have, kMarkedHeaderSize - have);
                if (in.failed()) return Status::readError;
                if (have + more < kMarkedHeaderSize)
                    return first ? Status::notCompressed : Status::truncated;
                const Marked m = parseMarked(h, in.consumed() - kMarkedHeaderSize);
                if (!codedLengthPossible(m.coded))
                    return first ? Status::notCompressed : Status::badMember;
                status = random ? markedRun(m, first) : markedMember(m);
            }
            if (status != Status::ok) break;
        }
        const bool kept = status == Status::ok || status == Status::trailerMismatch ||
                          status == Status::checksumMismatch || status == Status::truncated;
        if (!kept) return status;
        if (!out.finish()) return Status::writeError;
        if (status == Status::truncated) return status;
        if (!reportProgress(options.progress, total, total)) return Status::stopped;
        return status;
    }

private:
    // Adds a member's length to the total decoded, within the caller's cap.
    Status count(uint32_t n) {
        if (total + n < total) return Status::badMember;
        if (total + n > options.maxLength) return Status::tooLong;
        return Status::ok;
    }

    ChunkDone progressFrom(uint64_t before, uint64_t n) {
        return [this, before, n](uint64_t done) {
            return reportProgress(options.progress, before + done, before + n);
        };
    }

    Status plainMember(uint32_t n) {
        Status status = count(n);
        if (status != Status::ok) return status;
        Archive archive(in);
        if (!archive.usable()) return Status::noMemory;
        status = decodePlainMember(in, archive, n, out, options.threads, progressFrom(total, n));
        // The decoder read ahead: the next member starts where its data ended.
        in.unread(archive.unreadBytes(), archive.unreadSize());
        total += n;
        return status;
    }

    // A marked member read in order (no random access).
    Status markedMember(const Marked& m) {
        Status status = count(m.length);
        if (status != Status::ok) return status;
        LimitedSource coded(in, m.coded);
        Archive archive(coded);
        if (!archive.usable()) return Status::noMemory;
        status = DecodeJob::decodeMarked(coded, archive, m, out, options.threads,
                                         progressFrom(total, m.length));
        total += m.length;
        if (status != Status::ok) return status;
        uint8_t trailer[4];
        const size_t k = in.read(trailer, 4);
        if (in.failed()) return Status::readError;
        return k == 4 && std::equal(trailer, trailer + 4, kTrailer) ? Status::ok
                                                                    : Status::trailerMismatch;
    }

    // Reads the marked headers from `offset` on, up to `limit` members, into
    // `found` (when not null); stops before the first member without a mark
    // or the first bytes that cannot be one. Every header is checked: its
    // coded length possible, the member within the file with its trailer
    // where C says, the total within 2^64 and the caller's cap.
    Status walk(uint64_t offset, uint64_t totalBefore, size_t limit, std::vector<Marked>* found,
                uint64_t* end) {
        const uint64_t size = random->size();
        uint64_t sum = totalBefore;
        for (size_t count = 0; count < limit; ++count) {
            uint8_t h[kMarkedHeaderSize];
            bool failed = false;
            const size_t k = readFully(*random, offset, h, sizeof h, &failed);
            if (failed) return Status::readError;
            if (k < kPlainMemberMinimum || !(getLe32(h) & kMarkBit)) break;
            if (k < kMarkedHeaderSize) return Status::truncated;
            const Marked m = parseMarked(h, offset);
            if (!codedLengthPossible(m.coded)) return Status::badMember;
            if (m.end() > size) return Status::truncated;
            uint8_t trailer[4];
            readFully(*random, m.end() - 4, trailer, 4, &failed);
            if (failed) return Status::readError;
            if (!std::equal(trailer, trailer + 4, kTrailer)) return Status::badMember;
            if (sum + m.length < sum) return Status::badMember;
            sum += m.length;
            if (sum > options.maxLength) return Status::tooLong;
            if (found) found->push_back(m);
            offset = m.end();
        }
        *end = offset;
        return Status::ok;
    }

    // The marked members from m on, checked first and then decoded at the
    // same time, a batch of headers at a time.
    Status markedRun(const Marked& m, bool first) {
        uint64_t end = 0;
        Status status = walk(m.offset, total, SIZE_MAX, nullptr, &end);
        // A first member that does not fit the file: not a file of members
        // at all (a plain file's length field with its top bit changed).
        if (first && (status == Status::truncated || status == Status::badMember) &&
            walk(m.offset, total, 1, nullptr, &end) != Status::ok)
            return Status::notCompressed;
        if (status != Status::ok) return status;
        const uint32_t threads = threadsFor(options.threads);
        for (uint64_t at = m.offset; at < end;) {
            std::vector<Marked> batch;
            uint64_t batchEnd = 0;
            status = walk(at, total, kWalkBatch, &batch, &batchEnd);
            if (status != Status::ok) return status;
            uint64_t batchBytes = 0;
            for (const Marked& b : batch) batchBytes += b.length;
            // A regular output takes each member at its offset; any other
            // gets them in order through spools.
            const uint64_t batchTotal = total;
            uint64_t start = 0;
            uint64_t sizeBefore = 0;
            if (direct) {
                if (!direct->position(&start)) {
                    out.failBeside(errno);
                    return Status::writeError;
                }
                sizeBefore = direct->size();
            }
            const uint32_t each = batch.size() == 1 ? options.threads : 1;
            size_t next = 0;
            uint64_t offset = start;
            status = runMembers(
                uint32_t(std::min<size_t>(threads, batch.size())), options.progress, total,
                total + batchBytes,
                [&](Status*) -> std::unique_ptr<MemberJob> {
                    if (next == batch.size()) return nullptr;
                    const Marked& b = batch[next++];
                    auto job = std::make_unique<DecodeJob>(b, *random, each, direct, offset);
                    offset += b.length;
                    return job;
                },
                [&](MemberJob& job, Status ran) {
                    DecodeJob& d = static_cast<DecodeJob&>(job);
                    if (!direct) {
                        const Status copied = d.decoded.copyTo(out);
                        total += d.decoded.size();
                        return copied != Status::ok ? copied : ran;
                    }
                    const uint64_t written = d.sink().count();
                    out.countBeside(written);
                    if (d.sink().failed()) out.failBeside(d.sink().systemError());
                    total += written;
                    return ran;
                });
            // A failed run ends the output after the bytes of the members
            // finished, the failed one's own included. The members after it
            // may have been written already, and may still be writing until
            // runMembers returns, so the cut waits for that.
            if (status != Status::ok && direct)
                direct->cutAt(start + (total - batchTotal), sizeBefore);
            if (status != Status::ok) return status;
            if (direct && !direct->moveTo(start + batchBytes)) {
                out.failBeside(errno);
                return Status::writeError;
            }
            at = batchEnd;
        }
        // The stream reads on after the run; its first header is read already.
        const uint64_t rest = end - m.offset - kMarkedHeaderSize;
        if (in.skip(rest) < rest) return in.failed() ? Status::readError : Status::truncated;
        return Status::ok;
    }

    PushbackSource in;
    RandomAccessInput* random;
    ByteSink& out;
    FileRandomOutput* direct;
    const Options& options;
    uint64_t total = 0;
};

}  // namespace

uint32_t memberSizeFor(const Options& options) {
    if (options.memberSize == 0 || options.memberSize > kMaxLength) return uint32_t(kMaxLength);
    return uint32_t(options.memberSize);
}

bool writesMembers(uint64_t length, const Options& options) {
    return options.checksum || length > memberSizeFor(options);
}

Status compressMembers(ByteSource& in, RandomAccessInput* random, uint64_t length, ByteSink& out,
                       const Options& options, uint64_t* bytesIn, int* tempError) {
    *tempError = 0;
    const uint64_t size = memberSizeFor(options);
    const uint64_t members = length == 0 ? 1 : (length - 1) / size + 1;
    // One member takes every thread (the pipelined coder); several take one each.
    const uint32_t each = members == 1 ? options.threads : 1;
    const uint32_t runners = uint32_t(std::min<uint64_t>(threadsFor(options.threads), members));
    uint64_t k = 0;
    return runEncodes(
        runners,
        [&](Status* status) -> std::unique_ptr<MemberJob> {
            if (k == members) return nullptr;
            const uint64_t offset = k * size;
            const uint32_t n = uint32_t(std::min(size, length - offset));
            auto job = std::make_unique<EncodeJob>(n, each);
            if (random) {
                job->source = std::make_unique<OffsetSource>(*random, offset, n);
            } else {
                uint64_t got = 0;
                job->piece = spoolPiece(in, n, &got, status, tempError);
                if (!job->piece) return nullptr;
                if (got < n) {
                    *status = Status::inputShrank;
                    return nullptr;
                }
                job->source = job->piece->reader();
                if (!job->source) {
                    *status = Status::tempFileError;
                    return nullptr;
                }
            }
            ++k;
            return job;
        },
        out, options, length, bytesIn);
}

Status compressStream(ByteSource& in, ByteSink& out, const Options& options, uint64_t* bytesIn,
                      int* tempError, size_t pieceMemory) {
    *bytesIn = 0;
    *tempError = 0;
    const uint64_t size = memberSizeFor(options);
    PushbackSource source(in);
    Status status = Status::ok;
    uint64_t got = 0;
    std::unique_ptr<Spool> first = spoolPiece(source, size, &got, &status, tempError, pieceMemory);
    if (!first) return status;
    uint8_t peek;
    const size_t more = source.read(&peek, 1);
    if (source.failed()) return Status::readError;
    if (more == 0 && !options.checksum) {
        // The whole input fits one member: the one-member file.
        std::unique_ptr<ByteSource> reader = first->reader();
        if (!reader) return Status::tempFileError;
        status = compressLoop(*reader, uint32_t(got), out, options);
        *bytesIn = reader->count();
        return status;
    }
    if (more) source.unread(&peek, 1);
    const uint32_t each = more == 0 ? options.threads : 1;
    const uint32_t runners = more == 0 ? 1 : threadsFor(options.threads);
    bool done = false;
    return runEncodes(
        runners,
        [&](Status* st) -> std::unique_ptr<MemberJob> {
            if (done) return nullptr;
            std::unique_ptr<Spool> piece;
            uint64_t n = 0;
            if (first) {
                piece = std::move(first);
                n = got;
            } else {
                piece = spoolPiece(source, size, &n, st, tempError, pieceMemory);
                if (!piece || n == 0) return nullptr;
            }
            if (n < size) done = true;
            auto job = std::make_unique<EncodeJob>(uint32_t(n), each);
            job->piece = std::move(piece);
            job->source = job->piece->reader();
            if (!job->source) {
                *st = Status::tempFileError;
                return nullptr;
            }
            return job;
        },
        out, options, 0, bytesIn);
}

Status decompressMembers(ByteSource& in, RandomAccessInput* random, ByteSink& out,
                         FileRandomOutput* direct, const Options& options, uint64_t* ignored) {
    Decompressor d(in, random, out, direct, options);
    return d.run(ignored);
}

Status listMembers(RandomAccessInput& in, MemberListing* listing) {
    MemberListing& l = *listing;
    l = MemberListing{};
    const uint64_t size = in.size();
    auto count = [&l](uint32_t length) {
        if (l.length + length < l.length) return false;
        ++l.members;
        l.length += length;
        l.largest = std::max(l.largest, length);
        return true;
    };
    for (uint64_t offset = 0;;) {
        uint8_t h[kMarkedHeaderSize];
        bool failed = false;
        const size_t k = readFully(in, offset, h, sizeof h, &failed);
        if (failed) return Status::readError;
        const bool first = offset == 0;
        if (first && k < 4) return Status::notCompressed;
        if (!first && k < kPlainMemberMinimum) break;
        const uint32_t field = getLe32(h);
        if (!(field & kMarkBit)) {
            if (!first && field == 0 && !std::equal(h + 4, h + 12, kEmptyRest)) break;
            if (!count(field)) return Status::badMember;
            break;
        }
        if (k < kMarkedHeaderSize) return first ? Status::notCompressed : Status::truncated;
        const Marked m = parseMarked(h, offset);
        if (!codedLengthPossible(m.coded)) return first ? Status::notCompressed : Status::badMember;
        l.largest = std::max(l.largest, m.length);  // a cut member still sizes a model
        if (m.end() > size) return Status::truncated;
        if (!count(m.length)) return Status::badMember;
        offset = m.end();
    }
    return Status::ok;
}

Status decodedLength(RandomAccessInput& in, uint64_t* length) {
    MemberListing l;
    const Status status = listMembers(in, &l);
    *length = status == Status::ok ? l.length : 0;
    return status;
}

}  // namespace zundle2
