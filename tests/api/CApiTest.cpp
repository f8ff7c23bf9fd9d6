// CApiTest.cpp - the C interface: its buffers, streams and callbacks give the
// bytes of the C++ interface; the header's length is read without decoding;
// the cap, a stopping progress callback and the caller's failures come back as
// codes with their details; the codes describe themselves as zundle2::Status
// does; the programs' environment variables fill the options.
#include <gtest/gtest.h>

#include <zundle2/zundle2.h>
#include <zundle2/zundle2_c.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

// Takes a result buffer of the C interface and frees it.
Bytes take(void* buffer, size_t size) {
    // The bytes are copied before the free, so the caller's pointer is dead once this returns. The
    // tests use that variable again only after giving it a new value or passing it as the output
    // of another call.
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    Bytes out(p, p + size);
    zundle2_free(buffer);
    return out;
}

// The input side of the callback calls. It borrows the bytes, which must outlive it, and pos
// carries over from call to call, so a second pass over the same data needs a new Reader.
struct Reader {
    const Bytes* data;
    size_t pos = 0;
    int failAtCall = 0;  // 0: never
    int calls = 0;
};

// Gives at most 777 bytes however many are asked for, so the library has to cope with short reads.
// 5000 bytes come as six pieces of 777 and one of 338, and then 0 marks the end.
ptrdiff_t readSome(void* context, uint8_t* buf, size_t size) {
    Reader& r = *static_cast<Reader*>(context);
    // Counting before comparing makes the first call number 1, so a failAtCall of 0 never matches.
    // errno carries the reason to the library, and the tests look for it in system_error.
    if (++r.calls == r.failAtCall) {
        errno = EIO;
        return -1;
    }
    // The bytes left are one of the bounds, so pos never passes the end of the data and an
    // exhausted reader returns 0.
    const size_t k = std::min({size, size_t(777), r.data->size() - r.pos});
    std::copy_n(r.data->begin() + long(r.pos), k, buf);
    r.pos += k;
    return ptrdiff_t(k);
}

// The output side of the callback calls: it gathers every accepted piece in order, and limit makes
// it act like a full disk.
struct Writer {
    Bytes data;
    size_t limit = SIZE_MAX;  // fails once more than this would be held
};

int writeAll(void* context, const uint8_t* buf, size_t size) {
    Writer& w = *static_cast<Writer*>(context);
    // Subtracting from the limit, rather than adding to the size held, can't overflow when limit
    // is SIZE_MAX. It can't wrap below zero either, since no accepted piece takes the data past
    // the limit. A piece that doesn't fit is refused whole: with 80 of 100 bytes held, one of 21
    // adds nothing.
    if (size > w.limit - w.data.size()) {
        errno = ENOSPC;
        return 1;
    }
    w.data.insert(w.data.end(), buf, buf + size);
    return 0;
}

TEST(CApiForms, BuffersStreamsAndCallbacksGiveTheCppBytes) {
    const Bytes input = corpusStart("alice29.txt", 150000);  // three progress steps
    Bytes expected;
    ASSERT_EQ(compress(input, expected), Status::ok);

    void* buffer = nullptr;
    size_t size = 0;
    zundle2_details details{};
    ASSERT_EQ(zundle2_compress_buffer(input.data(), input.size(), &buffer, &size, nullptr,
                                      &details),
              ZUNDLE2_OK);
    EXPECT_EQ(take(buffer, size), expected);
    EXPECT_EQ(details.bytes_in, input.size());
    EXPECT_EQ(details.bytes_out, expected.size());

    ASSERT_EQ(zundle2_decompress_buffer(expected.data(), expected.size(), &buffer, &size, nullptr,
                                        nullptr),
              ZUNDLE2_OK);
    EXPECT_EQ(take(buffer, size), input);

    Reader reader{&input};
    Writer writer;
    // Compression is told the input's length, as the header comes first in the output.
    // Decompression below takes no length, since the header holds it.
    ASSERT_EQ(zundle2_compress_callbacks(input.size(), readSome, &reader, writeAll, &writer,
                                         nullptr, nullptr),
              ZUNDLE2_OK);
    EXPECT_EQ(writer.data, expected);
    Reader packedReader{&expected};
    Writer restored;
    ASSERT_EQ(zundle2_decompress_callbacks(readSome, &packedReader, writeAll, &restored, nullptr,
                                           nullptr),
              ZUNDLE2_OK);
    EXPECT_EQ(restored.data, input);

    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in && out);
    std::fwrite(input.data(), 1, input.size(), in);
    // After the writes the stream stands at its end, and C requires a reposition between writing
    // and reading the same stream. The output file needs the same before it is read back.
    std::rewind(in);
    ASSERT_EQ(zundle2_compress_file(in, out, nullptr, nullptr), ZUNDLE2_OK);
    std::rewind(out);
    // One byte more than expected, so that an output that is too long shows up in the count fread
    // returns instead of being cut off unnoticed.
    Bytes fromStream(expected.size() + 1);
    EXPECT_EQ(std::fread(fromStream.data(), 1, fromStream.size(), out), expected.size());
    fromStream.resize(expected.size());
    EXPECT_EQ(fromStream, expected);
    std::fclose(in);
    std::fclose(out);
}

TEST(CApiForms, EmptyInputFromANullPointer) {
    void* buffer = nullptr;
    size_t size = 1;
    ASSERT_EQ(zundle2_compress_buffer(nullptr, 0, &buffer, &size, nullptr, nullptr), ZUNDLE2_OK);
    const Bytes packed = take(buffer, size);
    EXPECT_EQ(packed, (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'Z', 'U', 'N', '2'}));
    ASSERT_EQ(zundle2_decompress_buffer(packed.data(), packed.size(), &buffer, &size, nullptr,
                                        nullptr),
              ZUNDLE2_OK);
    // Success with no bytes still gives a buffer to free, so a null pointer is left to mean that
    // there is no result.
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    zundle2_free(buffer);
}

TEST(CApiDecodedLength, ReadsTheHeaderOnly) {
    struct Case {
        Bytes header;
        zundle2_status status;
        uint64_t length;
    };
    // The length is the first four bytes, low byte first: 0x17 gives 23, and FF FF FF 7F gives
    // 0x7FFFFFFF, the largest accepted here. With the top bit set the header is refused, as are
    // fewer than four bytes.
    const Case cases[] = {
        {{}, ZUNDLE2_NOT_COMPRESSED, 0},
        {{0x17, 0, 0}, ZUNDLE2_NOT_COMPRESSED, 0},
        {{0x17, 0, 0, 0}, ZUNDLE2_OK, 23},  // no coder data needed
        {{0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, ZUNDLE2_OK, 0x7FFFFFFF},
        {{0, 0, 0, 0x80}, ZUNDLE2_NOT_COMPRESSED, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so the 0 of a refused header must have been written
        // by the call.
        uint64_t length = 99;
        EXPECT_EQ(zundle2_decoded_length(c.header.data(), c.header.size(), &length), c.status)
            << c.header.size() << " bytes";
        EXPECT_EQ(length, c.length) << c.header.size() << " bytes";
    }
}

// A cap below the header's length refuses the data before any work; one at
// the length takes it.
TEST(CApiCap, RefusesALongerHeaderBeforeDecoding) {
    const Bytes input = corpusStart("alice29.txt", 1000);
    Bytes packed;
    ASSERT_EQ(compress(input, packed), Status::ok);
    // The struct starts with indeterminate fields, so the init call has to come before any field
    // is set or the options are passed on.
    zundle2_options options;
    zundle2_options_init(&options);
    EXPECT_EQ(options.max_length, ZUNDLE2_NO_LENGTH_LIMIT);
    // The pointer, the size and the details start with junk, so the null and zeros checked after
    // the refusal must come from the call itself.
    void* buffer = &options;
    size_t size = 1;
    zundle2_details details{7, 7, 7, 7};
    // The cap is inclusive: 999 refuses these 1000 bytes, while 1000 lets them through below.
    options.max_length = input.size() - 1;
    EXPECT_EQ(zundle2_decompress_buffer(packed.data(), packed.size(), &buffer, &size, &options,
                                        &details),
              ZUNDLE2_TOO_LONG);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(details.bytes_out, 0u);
    options.max_length = input.size();
    ASSERT_EQ(zundle2_decompress_buffer(packed.data(), packed.size(), &buffer, &size, &options,
                                        nullptr),
              ZUNDLE2_OK);
    EXPECT_EQ(take(buffer, size), input);
}

struct ProgressLog {
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    size_t stopAt = SIZE_MAX;  // the call (from 0) that returns non-zero
};

int logProgress(void* context, uint64_t done, uint64_t total) {
    ProgressLog& log = *static_cast<ProgressLog*>(context);
    log.calls.emplace_back(done, total);
    // The call is logged before the test, so size() - 1 is its index from 0: a stopAt of 0 stops
    // at the very first call, which is still recorded.
    return log.calls.size() - 1 == log.stopAt ? 1 : 0;
}

TEST(CApiProgress, SeesEachStepAndStopsOnANonZeroReturn) {
    const Bytes input = corpusStart("alice29.txt", 150000);
    ProgressLog log;
    zundle2_options options;
    zundle2_options_init(&options);
    options.progress = logProgress;
    options.progress_context = &log;
    void* buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(zundle2_compress_buffer(input.data(), input.size(), &buffer, &size, &options,
                                      nullptr),
              ZUNDLE2_OK);
    const Bytes packed = take(buffer, size);
    const uint64_t n = input.size();
    // Steps of 65536 bytes: 150000 gives 65536, 131072 and then the remaining 18928, so the last
    // call has done equal to total.
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint64_t, uint64_t>>{
                             {65536, n}, {131072, n}, {n, n}}));

    for (const bool compressing : {true, false}) {
        // Assigned in place, so the progress_context set above still points to this log while its
        // calls start again from none.
        log = ProgressLog{};
        log.stopAt = 0;
        buffer = &log;
        const zundle2_status status =
            compressing ? zundle2_compress_buffer(input.data(), input.size(), &buffer, &size,
                                                  &options, nullptr)
                        : zundle2_decompress_buffer(packed.data(), packed.size(), &buffer, &size,
                                                    &options, nullptr);
        EXPECT_EQ(status, ZUNDLE2_STOPPED) << (compressing ? "compress" : "decompress");
        // A single entry shows that progress isn't called again once it has asked to stop.
        EXPECT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(buffer, nullptr);
    }
}

TEST(CApiErrors, TheCallersFailuresComeBackWithTheirDetails) {
    const Bytes input = corpusStart("alice29.txt", 5000);
    Bytes packed;
    ASSERT_EQ(compress(input, packed), Status::ok);

    zundle2_details details{};
    Reader failing{&input};
    // Two reads succeed before the third fails, so bytes_in must be 2 * 777 = 1554: what had
    // arrived, not the length announced.
    failing.failAtCall = 3;
    Writer sink;
    EXPECT_EQ(zundle2_compress_callbacks(input.size(), readSome, &failing, writeAll, &sink,
                                         nullptr, &details),
              ZUNDLE2_READ_ERROR);
    EXPECT_EQ(details.system_error, EIO);
    EXPECT_EQ(details.bytes_in, 2 * 777u);

    Reader reader{&packed};
    Writer full;
    full.limit = 100;
    EXPECT_EQ(zundle2_decompress_callbacks(readSome, &reader, writeAll, &full, nullptr, &details),
              ZUNDLE2_WRITE_ERROR);
    EXPECT_EQ(details.system_error, ENOSPC);

    Reader shortReader{&input};
    EXPECT_EQ(zundle2_compress_callbacks(input.size() + 1, readSome, &shortReader, writeAll,
                                         &sink, nullptr, &details),
              ZUNDLE2_INPUT_SHRANK);
    // Longer than one member: the members' first piece is read before any
    // output, and found short.
    EXPECT_EQ(zundle2_compress_callbacks(uint64_t(ZUNDLE2_MAX_LENGTH) + 1, readSome, &shortReader,
                                         writeAll, &sink, nullptr, &details),
              ZUNDLE2_INPUT_SHRANK);

    // A damaged trailer still hands over every decoded byte.
    packed.back() ^= 1;
    void* buffer = nullptr;
    size_t size = 0;
    EXPECT_EQ(zundle2_decompress_buffer(packed.data(), packed.size(), &buffer, &size, nullptr,
                                        nullptr),
              ZUNDLE2_TRAILER_MISMATCH);
    // Unlike the other failures here, a trailer mismatch leaves a filled buffer, which the caller
    // still has to free.
    EXPECT_EQ(take(buffer, size), input);
    // Three bytes can't hold the four of the length field, so this fails with no buffer at all.
    EXPECT_EQ(zundle2_decompress_buffer(packed.data(), 3, &buffer, &size, nullptr, nullptr),
              ZUNDLE2_NOT_COMPRESSED);
    EXPECT_EQ(buffer, nullptr);
}

// The path functions: a round trip, and each way they refuse to start, with
// the system's error where there is one and nothing written.
TEST(CApiPaths, RoundTripAndRefusals) {
    const std::filesystem::path where =
        std::filesystem::temp_directory_path() /
        ("zundle2-capi-" + std::to_string(std::random_device{}()));
    // create_directory returns false for a folder that already exists, so a clash of names ends
    // the test before anything is written there or removed.
    ASSERT_TRUE(std::filesystem::create_directory(where));
    const std::string folder = where.string();
    const std::string in = folder + "/in";
    const std::string packed = folder + "/in.z";
    const std::string out = folder + "/out";
    const Bytes data = corpusStart("alice29.txt", 3000);
    writeFile(in, data);
    zundle2_details d;
    EXPECT_EQ(zundle2_compress_path(in.c_str(), packed.c_str(), nullptr, &d), ZUNDLE2_OK);
    EXPECT_EQ(readFile(packed), compressBytes(data));
    EXPECT_EQ(zundle2_decompress_path(packed.c_str(), out.c_str(), nullptr, &d), ZUNDLE2_OK);
    EXPECT_EQ(readFile(out), data);

    const std::string missing = folder + "/missing";
    EXPECT_EQ(zundle2_compress_path(missing.c_str(), out.c_str(), nullptr, &d),
              ZUNDLE2_CANNOT_OPEN_INPUT);
    EXPECT_EQ(d.system_error, ENOENT);
    // The input exists here, so ENOENT comes from the output's missing folder. The different
    // status tells the caller which of the two paths failed.
    EXPECT_EQ(zundle2_compress_path(in.c_str(), (missing + "/x").c_str(), nullptr, &d),
              ZUNDLE2_CANNOT_OPEN_OUTPUT);
    EXPECT_EQ(d.system_error, ENOENT);
    EXPECT_EQ(zundle2_compress_path(in.c_str(), in.c_str(), nullptr, &d), ZUNDLE2_SAME_FILE);
    // The refusal has to come before the output is opened for writing, which would have emptied
    // the input.
    EXPECT_EQ(readFile(in), data);
    // The checks since the folder was made are EXPECT, not ASSERT, so a failed one doesn't return
    // early and skip this removal.
    std::filesystem::remove_all(where);
}

TEST(CApiStatus, DescribesEachCodeAsTheCppStatus) {
    // The casts rely on both enums numbering their statuses alike and without gaps from
    // ZUNDLE2_OK. The count itself and -1 lie just outside that range and get the fallback text.
    for (int code = ZUNDLE2_OK; code < ZUNDLE2_STATUS_COUNT; ++code)
        EXPECT_STREQ(zundle2_describe(zundle2_status(code)), describe(Status(code))) << code;
    EXPECT_STREQ(zundle2_describe(ZUNDLE2_STATUS_COUNT), "unknown error");
    EXPECT_STREQ(zundle2_describe(zundle2_status(-1)), "unknown error");
}

void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so null means unset on either platform.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// The environment that the programs read, for other front ends: set
// variables fill their options, unset ones leave them, and the first bad
// value leaves all of them, with a message cut to the room given.
TEST(CApiEnvironment, ReadsTheProgramsVariables) {
    struct Case {
        const char* name;
        const char* threads;
        const char* check;
        const char* memberSize;
        int result;
        zundle2_options expected;  // progress fields unused
    };
    // These values differ from those of the allSet row, so a field that was wrongly filled or left
    // alone shows up. The 5 is max_length, which no variable sets.
    const zundle2_options before = {nullptr, nullptr, 5, 3, 1, 7};
    // 64K is 64 * 1024 = 65536. In badMemberSize the first two values are good, yet threads must
    // stay 3 and not become 2: nothing is stored unless all the values parse.
    const Case cases[] = {
        {"noneSet", nullptr, nullptr, nullptr, 0, before},
        {"allSet", "2", "0", "64K", 0, {nullptr, nullptr, 5, 2, 0, 65536}},
        {"badThreads", "many", "0", "64K", -1, before},
        {"badMemberSize", "2", "1", "0", -1, before},
        {"badCheck", nullptr, "yes", nullptr, -1, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setVariable("ZUNDLE2_THREADS", c.threads);
        setVariable("ZUNDLE2_CHECK", c.check);
        setVariable("ZUNDLE2_MEMBER_SIZE", c.memberSize);
        zundle2_options options = before;
        char error[16] = "unchanged";
        EXPECT_EQ(zundle2_options_from_environment(&options, error, sizeof error), c.result);
        EXPECT_EQ(options.threads, c.expected.threads);
        EXPECT_EQ(options.checksum, c.expected.checksum);
        EXPECT_EQ(options.member_size, c.expected.member_size);
        EXPECT_EQ(options.max_length, before.max_length);
        if (c.result == 0) {
            EXPECT_STREQ(error, "unchanged");
        } else {
            // The messages are longer than the room, so each is cut to 15 characters and a
            // terminator, and it must still begin with a variable's prefix.
            EXPECT_EQ(std::strlen(error), sizeof error - 1);
            EXPECT_EQ(std::string(error).rfind("ZUNDLE2_", 0), 0u) << error;
        }
    }
    // The environment belongs to the whole process, so the variables are removed before other
    // tests run in it.
    for (const char* name : {"ZUNDLE2_THREADS", "ZUNDLE2_CHECK", "ZUNDLE2_MEMBER_SIZE"})
        setVariable(name, nullptr);
}

}  // namespace
}  // namespace zundle2::test
