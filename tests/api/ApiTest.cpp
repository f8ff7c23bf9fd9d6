// ApiTest.cpp - the public API: its three forms (streams, buffers, callbacks)
// give the same bytes; repeated and concurrent calls give what a fresh run
// gives; every error comes back as a Status, without printing; the progress
// hook sees the data in 64 KiB steps.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestUtil.h"

namespace zundle2 {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Status. Failed comparisons then show the description instead of raw bytes.
static void PrintTo(Status s, std::ostream* os) { *os << describe(s); }
}  // namespace zundle2

namespace zundle2::test {
namespace {

Bytes corpusPart(const char* name, size_t offset, size_t size) {
    const Bytes all = readFile(dataDir() + "/corpus/" + name);
    const size_t from = std::min(offset, all.size());
    // Both ends are clamped to the file: from a file of 100 bytes, offset 80 and size 50 give the
    // last 20 bytes, and an offset past the end gives an empty buffer.
    return Bytes(all.begin() + long(from), all.begin() + long(std::min(all.size(), from + size)));
}

Bytes streamContents(std::FILE* f) {
    std::rewind(f);
    Bytes out;
    // `c` is an int so that a byte of 0xFF stays distinct from EOF; in a char the two could be
    // confused and binary output would be cut short.
    for (int c; (c = std::getc(f)) != EOF;) out.push_back(uint8_t(c));
    return out;
}

std::FILE* streamWith(const Bytes& data) {
    std::FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::rewind(f);
    return f;
}

// The output is collected whatever the status, so a caller can also look at what a failed call
// wrote.
Status compressStreams(const Bytes& input, Bytes* packed) {
    std::FILE* in = streamWith(input);
    std::FILE* out = std::tmpfile();
    const Status s = compress(in, out);
    *packed = streamContents(out);
    std::fclose(in);
    std::fclose(out);
    return s;
}

Status decompressStreams(const Bytes& packed, Bytes* restored) {
    std::FILE* in = streamWith(packed);
    std::FILE* out = std::tmpfile();
    const Status s = decompress(in, out);
    *restored = streamContents(out);
    std::fclose(in);
    std::fclose(out);
    return s;
}

// Callbacks over buffers, in pieces of `step` bytes so that short reads and
// many small writes are exercised.
ReadFn reader(const Bytes& data, size_t step) {
    // The position sits behind a shared pointer because a ReadFn may be copied: all copies then go
    // on from the same place. The data itself is held by reference and must outlive the callback.
    auto pos = std::make_shared<size_t>(0);
    return [&data, pos, step](uint8_t* buf, size_t size) -> std::ptrdiff_t {
        // With 2500 bytes and a step of 1000 the calls give 1000, 1000 and 500 bytes, then 0 for
        // the end.
        const size_t k = std::min({size, step, data.size() - *pos});
        std::copy_n(data.begin() + long(*pos), k, buf);
        *pos += k;
        return std::ptrdiff_t(k);
    };
}

WriteFn writer(Bytes& data) {
    return [&data](const uint8_t* buf, size_t size) {
        // Appends without clearing first, so the target should start out empty. It is held by
        // reference and must outlive the callback.
        data.insert(data.end(), buf, buf + size);
        return true;
    };
}

// The data is read when the test runs, never while the tests are listed.
struct Sample {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table below capture nothing.
    Bytes (*make)();
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }

class ApiForms : public ::testing::TestWithParam<Sample> {};

TEST_P(ApiForms, StreamsBuffersAndCallbacksGiveTheSameBytes) {
    const Bytes input = GetParam().make();
    Bytes fromMemory, fromStreams, fromCallbacks;
    ASSERT_EQ(compress(input, fromMemory), Status::ok);
    ASSERT_EQ(compressStreams(input, &fromStreams), Status::ok);
    ASSERT_EQ(compress(input.size(), reader(input, 1000), writer(fromCallbacks)), Status::ok);
    EXPECT_EQ(fromStreams, fromMemory);
    EXPECT_EQ(fromCallbacks, fromMemory);
    EXPECT_EQ(fromMemory, compressBytes(input));

    Bytes backFromMemory, backFromStreams, backFromCallbacks;
    EXPECT_EQ(decompress(fromMemory, backFromMemory), Status::ok);
    EXPECT_EQ(decompressStreams(fromMemory, &backFromStreams), Status::ok);
    // Seven bytes a read is less than even the 12-byte file of an empty input, so every sample
    // arrives in several pieces and the decoder has to join them itself.
    EXPECT_EQ(decompress(reader(fromMemory, 7), writer(backFromCallbacks)), Status::ok);
    EXPECT_EQ(backFromMemory, input);
    EXPECT_EQ(backFromStreams, input);
    EXPECT_EQ(backFromCallbacks, input);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ApiForms,
    ::testing::Values(Sample{"empty", [] { return Bytes{}; }},
                      Sample{"oneByte", [] { return Bytes{0x41}; }},
                      Sample{"text", [] { return corpusPart("alice29.txt", 0, 70000); }},
                      Sample{"binary", [] { return corpusPart("strace.elf", 4096, 20000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiKnownBytes, WorkedFileAndEmptyInput) {
    const std::string text = "abracadabra abracadabra";
    Bytes packed;
    ASSERT_EQ(compress(Bytes(text.begin(), text.end()), packed), Status::ok);
    EXPECT_EQ(packed, (Bytes{0x17, 0x00, 0x00, 0x00, 0xA8, 0x92, 0x2A, 0x17, 0x33, 0x53, 0x04,
                             0x50, 0x52, 0xB9, 0xAB, 0x8F, 0xBC, 0x4E, 0x5A, 0x55, 0x4E, 0x32}));
    Details details;
    ASSERT_EQ(compress(Bytes{}, packed, {}, &details), Status::ok);
    EXPECT_EQ(packed, (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'Z', 'U', 'N', '2'}));
    EXPECT_EQ(details.bytesIn, 0u);
    EXPECT_EQ(details.bytesOut, 12u);
    // With no input there is nothing to divide by; -1.0 is the value expected in place of a ratio.
    EXPECT_EQ(ratio(0, 12), -1.0);
}

// Each call starts from a fresh model: a file compressed after other work in
// the same process is the reference file of a fresh run.
TEST(ApiRepeatedCalls, GiveWhatAFreshRunGives) {
    const Bytes html = readFile(dataDir() + "/corpus/html");
    Bytes packed, scratch;
    // This round trip is there to leave traces of other data in the process; the html file
    // compressed after it must still match its reference.
    ASSERT_EQ(compress(corpusPart("strace.elf", 0, 30000), scratch), Status::ok);
    ASSERT_EQ(decompress(scratch, scratch), Status::ok);  // in and out the same buffer
    ASSERT_EQ(scratch, corpusPart("strace.elf", 0, 30000));
    ASSERT_EQ(compress(html, packed), Status::ok);
    EXPECT_EQ(packed, readFile(dataDir() + "/golden/html.z"));
    ASSERT_EQ(compress(html, scratch), Status::ok);
    EXPECT_EQ(scratch, packed);
}

// Four calls at once, each on its own thread, against the same work done one
// after the other.
TEST(ApiThreads, FourConcurrentCallsMatchSequentialResults) {
    const std::vector<Bytes> inputs = {
        corpusPart("alice29.txt", 0, 60000), corpusPart("strace.elf", 0, 60000),
        corpusPart("geo.protodata", 0, 60000), corpusPart("fireworks.jpeg", 0, 60000)};
    std::vector<Bytes> sequential(inputs.size());
    // These results are complete before any thread starts. The threads only read them, both as
    // input to decompress and as the measure for their own output.
    for (size_t i = 0; i < inputs.size(); ++i)
        ASSERT_EQ(compress(inputs[i], sequential[i]), Status::ok);

    // The result vectors get their full size up front. Each thread then writes only the elements
    // at its own index, so nothing is reallocated and no lock is needed.
    std::vector<Bytes> packed(inputs.size()), restored(inputs.size());
    std::vector<Status> packStatus(inputs.size()), unpackStatus(inputs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] {
            // The status is only stored here and is checked after the joins, where the failing
            // index can be named.
            packStatus[i] = compress(inputs[i], packed[i]);
            unpackStatus[i] = decompress(sequential[i], restored[i]);
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(packStatus[i], Status::ok) << "thread " << i;
        EXPECT_EQ(packed[i], sequential[i]) << "thread " << i;
        EXPECT_EQ(unpackStatus[i], Status::ok) << "thread " << i;
        EXPECT_EQ(restored[i], inputs[i]) << "thread " << i;
    }
}

// Runs `call` with standard output and standard error sent to a scratch file
// and returns what it printed.
template <typename Call>
std::string printedBy(Call call) {
    // Text still buffered from before the call has to go to the real output now, or it would land
    // in the scratch file and count as printed by the call.
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* sink = std::tmpfile();
    // The redirection works on descriptors 1 and 2, not on the streams, so it also catches writes
    // that bypass stdio. These duplicates are what the real outputs are restored from.
    const int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(sink), 1);
    dup2(fileno(sink), 2);
    call();
    // Flushed while the descriptors still point to the scratch file; after the restore, the same
    // text would reach the real output and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    // The duplicated descriptors share one file position, which now stands after the printed text,
    // so the rewind in streamContents is needed to see it.
    const Bytes printed = streamContents(sink);
    std::fclose(sink);
    return std::string(printed.begin(), printed.end());
}

struct ErrorCase {
    const char* name;
    // Runs the call and returns its status, with the details it filled in.
    std::function<Status(Details*)> call;
    Status expected;
    // The errno value that the details must carry, or 0 where no system error was reported to the
    // call.
    int systemError;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Read on first use, when a test runs.
const Bytes& text() {
    // Initialized once, on the first call, so the reference stays valid for the rest of the run
    // and the callbacks can hold on to it.
    static const Bytes bytes = corpusPart("alice29.txt", 0, 5000);
    return bytes;
}

// Compresses anew for each call, so a case can damage its copy without touching another's.
Bytes packedText() {
    Bytes z;
    compress(text(), z);
    return z;
}

class ApiErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApiErrors, ComeBackAsAStatusAndPrintNothing) {
    Status status = Status::ok;
    Details details;
    // The call runs inside printedBy, so its status leaves through the captured variable. Any
    // output at all, on either descriptor, fails the comparison with the empty string.
    EXPECT_EQ(printedBy([&] { status = GetParam().call(&details); }), "");
    EXPECT_EQ(status, GetParam().expected) << describe(status);
    EXPECT_EQ(details.systemError, GetParam().systemError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiErrors,
    ::testing::Values(
        ErrorCase{"emptyBuffer",
                  [](Details* d) {
                      Bytes out;
                      return decompress(Bytes{}, out, {}, d);
                  },
                  Status::notCompressed, 0},
        ErrorCase{"threeBytes",
                  [](Details* d) {
                      Bytes out;
                      return decompress(Bytes{1, 0, 0}, out, {}, d);
                  },
                  Status::notCompressed, 0},
        ErrorCase{"negativeLength",
                  [](Details* d) {
                      Bytes z = packedText(), out;
                      // Sets the top bit of the fourth byte, the sign bit when the first four are
                      // read as a little-endian 32-bit length.
                      z[3] = 0x80;
                      return decompress(z, out, {}, d);
                  },
                  Status::notCompressed, 0},
        ErrorCase{"damagedTrailer",
                  [](Details* d) {
                      Bytes z = packedText(), out;
                      z.back() ^= 1;
                      const Status s = decompress(z, out, {}, d);
                      // Cases with a second condition use this pattern: if the condition fails
                      // they return ok, which differs from the expected status and so fails the
                      // test.
                      return out == text() ? s : Status::ok;  // all n bytes still restored
                  },
                  Status::trailerMismatch, 0},
        ErrorCase{"closingByteChanged",
                  [](Details* d) {
                      Bytes z = packedText(), out;
                      // Changes the byte just before the last four. In a file of 22 bytes that is
                      // index 17, with the trailer at 18 to 21.
                      z[z.size() - 5] ^= 1;
                      return decompress(z, out, {}, d);
                  },
                  Status::trailerMismatch, 0},
        ErrorCase{"cutInCoderData",
                  [](Details* d) {
                      Bytes z = packedText(), out;
                      z.resize(z.size() / 2);
                      const Status s = decompress(z, out, {}, d);
                      // The bytes before the cut are the original's first.
                      const bool prefix = !out.empty() && out.size() < text().size() &&
                                          std::equal(out.begin(), out.end(), text().begin());
                      // Three things must hold together: some but not all of the text came out, it
                      // matches the start of the original, and bytesOut counts exactly those
                      // bytes.
                      return prefix && d->bytesOut == out.size() ? s : Status::ok;
                  },
                  Status::truncated, 0},
        ErrorCase{"lengthAboveMaxLength",
                  [](Details* d) {
                      const Bytes z = packedText();
                      Options o;
                      // One less than the real length, so the smallest possible excess must be
                      // refused, and before the write callback is called even once.
                      o.maxLength = text().size() - 1;
                      bool written = false;
                      const Status s = decompress(reader(z, 4096),
                                                  [&](const uint8_t*, size_t) { return written = true; },
                                                  o, d);
                      return written ? Status::ok : s;
                  },
                  Status::tooLong, 0},
        ErrorCase{"lengthAtMaxLength",
                  [](Details* d) {
                      Bytes out;
                      Options o;
                      // The limit is inclusive: a length equal to it is accepted.
                      o.maxLength = text().size();
                      return decompress(packedText(), out, o, d);
                  },
                  Status::ok, 0},
        // Longer than one member: the first piece is read before any output.
        ErrorCase{"longerThanOneMemberEndsEarly",
                  [](Details* d) {
                      bool written = false;
                      // Declares one byte more than kMaxLength while the reader reports the end on
                      // its first call. A single write would turn the result into ok and fail the
                      // case.
                      const Status s = compress(
                          kMaxLength + 1, [&](uint8_t*, size_t) { return std::ptrdiff_t(0); },
                          [&](const uint8_t*, size_t) { written = true; return true; }, {}, d);
                      return written ? Status::ok : s;
                  },
                  Status::inputShrank, 0},
        ErrorCase{"inputEndsEarly",
                  [](Details* d) {
                      Bytes out;
                      // Promises 5001 bytes where the reader has 5000, so the shortfall shows only
                      // at the very last byte.
                      return compress(text().size() + 1, reader(text(), 512), writer(out), {}, d);
                  },
                  Status::inputShrank, 0},
        ErrorCase{"readFails",
                  [](Details* d) {
                      Bytes out;
                      int calls = 0;
                      return compress(
                          text().size(),
                          [&](uint8_t* buf, size_t size) -> std::ptrdiff_t {
                              // Two reads give at most 100 bytes each, far less than the declared
                              // length, so a third is needed and fails. The errno set here must
                              // reach the details.
                              if (++calls == 3) {
                                  errno = EIO;
                                  return -1;
                              }
                              std::fill_n(buf, std::min<size_t>(size, 100), 'x');
                              return std::ptrdiff_t(std::min<size_t>(size, 100));
                          },
                          writer(out), {}, d);
                  },
                  Status::readError, EIO},
        ErrorCase{"readThrows",
                  [](Details* d) {
                      Bytes out;
                      // The exception must not leave the call: it comes back as a read error, with
                      // 0 as the system error because no errno was given.
                      return decompress(
                          [](uint8_t*, size_t) -> std::ptrdiff_t { throw std::runtime_error("x"); },
                          writer(out), {}, d);
                  },
                  Status::readError, 0},
        ErrorCase{"writeFails",
                  [](Details* d) {
                      return compress(text().size(), reader(text(), 4096),
                                      [](const uint8_t*, size_t) {
                                          errno = ENOSPC;
                                          return false;
                                      },
                                      {}, d);
                  },
                  Status::writeError, ENOSPC},
        ErrorCase{"decompressWriteFails",
                  [](Details* d) {
                      const Bytes z = packedText();
                      // Fails without setting errno, unlike the case before it, so the details
                      // must show 0 and not a stale value.
                      return decompress(reader(z, 100), [](const uint8_t*, size_t) { return false; },
                                        {}, d);
                  },
                  Status::writeError, 0},
        ErrorCase{"fullDevice",
                  [](Details* d) {
                      std::FILE* in = streamWith(text());
                      // On Linux this device opens normally and fails writes with ENOSPC. As the
                      // stream is buffered, a small output may fail only when flushed, and the
                      // call still has to report it.
                      std::FILE* out = std::fopen("/dev/full", "wb");
                      const Status s = compress(in, out, {}, d);
                      std::fclose(in);
                      std::fclose(out);
                      return s;
                  },
                  Status::writeError, ENOSPC}),
    [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)  // pipe() is POSIX
TEST(ApiStreams, PipeIsCopiedToATemporaryFileFirst) {
    const Bytes input = corpusPart("alice29.txt", 0, 3000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Written from a thread of its own, so the test doesn't depend on the pipe holding all the
    // input before anyone reads.
    std::thread feeder([&] {
        ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
        // Closing the write end is what gives the reader its end of file; without it, compress
        // would wait for more input forever.
        close(fds[1]);
    });
    std::FILE* in = fdopen(fds[0], "rb");
    EXPECT_FALSE(isSeekable(in));
    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(isSeekable(out));
    Details details;
    EXPECT_EQ(compress(in, out, {}, &details), Status::ok);
    feeder.join();
    EXPECT_EQ(streamContents(out), compressBytes(input));
    EXPECT_EQ(details.bytesIn, input.size());
    std::fclose(in);
    std::fclose(out);
}
#endif

// A progress hook that throws Stop ends the call with Status::stopped, in
// either direction and at the end too; the next call is a fresh one.
TEST(ApiProgress, StopEndsTheCallCleanly) {
    const Bytes input = corpusPart("lcet10.txt", 0, 200000);
    Bytes packed, restored;
    ASSERT_EQ(compress(input, packed), Status::ok);
    // 65536 is the first progress report of a 200000-byte run and 200000 the last, so the stop is
    // tried both midway and when all data is done.
    for (uint64_t stopAt : {uint64_t(65536), uint64_t(200000)}) {
        Options options;
        options.progress = [stopAt](uint64_t done, uint64_t) {
            if (done == stopAt) throw Stop();
        };
        Bytes out;
        EXPECT_EQ(compress(input, out, options), Status::stopped) << stopAt;
        EXPECT_EQ(decompress(packed, out, options), Status::stopped) << stopAt;
    }
    Bytes again;
    EXPECT_EQ(compress(input, again), Status::ok);
    EXPECT_EQ(again, packed);
    EXPECT_EQ(decompress(packed, restored), Status::ok);
    EXPECT_EQ(restored, input);
}

#if !defined(_WIN32)
// A file that grows while it is compressed: the result is a sound file of
// the length measured at the start, and the call says that there was more.
TEST(ApiStreams, InputThatGrowsIsReported) {
    const Bytes input = corpusPart("lcet10.txt", 0, 100000);
    char name[] = "/tmp/zundle2-grow-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    writeFile(name, input);
    std::FILE* in = std::fopen(name, "rb");
    // Append mode puts each write at the current end of the file, whatever the reader has
    // consumed.
    std::FILE* appender = std::fopen(name, "ab");  // a file position of its own
    // The name can go once both streams are open; the file itself lives until they are closed, and
    // nothing stays behind if the test fails.
    unlink(name);
    std::FILE* out = std::tmpfile();
    Options options;
    options.progress = [&](uint64_t, uint64_t) {
        std::fputs("more", appender);
        // Without the flush the added bytes would sit in the appender's buffer and the file would
        // not grow during the call.
        std::fflush(appender);
    };
    Details details;
    EXPECT_EQ(compress(in, out, options, &details), Status::inputGrew);
    EXPECT_EQ(details.bytesIn, input.size());
    EXPECT_EQ(streamContents(out), compressBytes(input));
    std::fclose(appender);
    std::fclose(in);
    std::fclose(out);
}

// Files of /proc report a size of 0 and have content: they are read like a
// pipe.
TEST(ApiStreams, FileThatClaimsToBeEmptyIsNotSeekable) {
    std::FILE* proc = std::fopen("/proc/version", "rb");
    ASSERT_NE(proc, nullptr);
    EXPECT_FALSE(isSeekable(proc));
    std::fclose(proc);
    std::FILE* empty = std::tmpfile();
    // A truly empty regular file also has size 0 but must still count as seekable, so the size
    // alone can't decide.
    EXPECT_TRUE(isSeekable(empty));
    std::fclose(empty);
}
#endif

// Progress comes between chunks of 64 KiB and once at the end, with the
// uncompressed length as the total in both directions.
TEST(ApiProgress, ReportsEvery64KiBAndTheEnd) {
    const Bytes input = corpusPart("lcet10.txt", 0, 200000);
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    Options options;
    options.progress = [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
    // Three full chunks reach 196608; the remaining 3392 bytes are covered by the closing report
    // at 200000.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}};

    Bytes packed, restored;
    ASSERT_EQ(compress(input, packed, options), Status::ok);
    EXPECT_EQ(calls, expected);
    // Both runs add to the same list, so the compression's reports have to go before decompression
    // is compared.
    calls.clear();
    ASSERT_EQ(decompress(packed, restored, options), Status::ok);
    EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace zundle2::test
