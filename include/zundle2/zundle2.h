// zundle2.h - the zundle2 codec, for embedding.
//
// A compressed file is a sequence of members. The usual file is one member:
// the uncompressed length (4 bytes, little-endian), the arithmetic coder's
// bytes, its 4 closing bytes and the trailer "ZUN2". An input longer than the
// member size (2^31 - 1 bytes unless Options::memberSize says less), or one
// compressed with Options::checksum, becomes marked members, which carry
// their coded length and a CRC-32C of their bytes (docs/FORMAT.md). Files
// joined end to end decompress to their contents joined. Every member is
// coded by a fresh model (about 124 MiB, freed before the call returns), so
// equal inputs always give equal bytes, whichever call, process, thread or
// thread count made them. Calls on different threads may run at the same
// time.
//
// Nothing here prints, exits or throws: every function reports through its
// Status, and Details (when asked for) adds the byte counts and the system's
// error number. After an error other than trailerMismatch, truncated and
// inputGrew the output holds whatever was written before the error and is
// not a usable result.
//
//   std::vector<uint8_t> packed, restored;
//   if (zundle2::compress(data, packed) != zundle2::Status::ok) ...
//   if (zundle2::decompress(packed, restored) != zundle2::Status::ok) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <zundle2/zundle2_version.h>  // ZUNDLE2_VERSION_MAJOR, ..._STRING

// Everything declared here is seen from outside a shared libzundle2.
#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility push(default)
#endif

namespace zundle2 {

// The largest input one member's length field can describe.
constexpr uint64_t kMaxLength = 0x7FFFFFFF;

// The member size that Options::memberSize = 0 stands for: an input of up to
// this many bytes is one member.
constexpr uint64_t kDefaultMemberSize = kMaxLength;

// Options::maxLength for no cap.
constexpr uint64_t kNoLengthLimit = UINT64_MAX;

// The memory one compression or decompression holds for its model.
constexpr uint64_t kModelMemory = 130229984;

enum class Status {
    ok,
    // Decompression: the decoder did not end on the coder's closing bytes,
    // or the 4 bytes after them are not "ZUN2". All n bytes were still
    // decoded and written; from the damage on they are wrong. A damaged file
    // passes both checks only by a chance of about 2^-32.
    trailerMismatch,
    // Decompression: shorter than the 4-byte length field, or a first member
    // whose marked header cannot be true.
    notCompressed,
    // copyToTempFile: more than kMaxLength bytes arrived. (Compression splits
    // any input into members and no longer refuses one.)
    tooLarge,
    // Compression: the input ended before the length measured at the start
    // (it shrank while being read).
    inputShrank,
    readError,
    writeError,
    // A stream that cannot seek could not be copied to a temporary file.
    tempFileError,
    // The model's memory (kModelMemory bytes) could not be obtained.
    noMemory,
    // Decompression: the coded data ended before the length in the header was
    // decoded (a cut file, or one that is not compressed data at all): found
    // at the first byte missing, so garbage fails fast, or, for marked
    // members, before any of them is decoded, from a member that reaches past
    // the end of the file. The bytes decoded before that point were written;
    // of a file that was only cut, they are exactly the original's first
    // bytes.
    truncated,
    // Decompression: the lengths in the headers exceed Options::maxLength.
    // Nothing of the members concerned was decoded.
    tooLong,
    // A progress callback threw zundle2::Stop. The model is freed; the
    // output holds what was written before.
    stopped,
    // Compression of a stream: it had more bytes than the length measured at
    // the start (it grew while being read). The output is a valid compressed
    // file of the first Details::bytesIn bytes.
    inputGrew,
    // Path functions: the input cannot be opened, or is a folder
    // (Details::systemError says why). Nothing was written.
    cannotOpenInput,
    // Path functions: the output cannot be made (a missing folder, a name
    // too long, a write-protected file; Details::systemError says why).
    // Checked before any coding; nothing was written.
    cannotOpenOutput,
    // Path functions: the output names the input file itself (by any name or
    // link). Nothing was written.
    sameFile,
    // A buffer that the caller provides is too small for the output. Nothing
    // was written past its end.
    outputTooSmall,
    // Decompression: a marked member decoded to bytes whose CRC-32C differs
    // from the one it carries: the data is damaged. Its bytes were written.
    checksumMismatch,
    // Decompression: a marked member's header cannot be true (a coded length
    // below 4, a trailer not where the coded length puts it, lengths of more
    // than 2^64 bytes in all); found before any of its run was decoded.
    badMember,
};

// The number of statuses, one more than the last: describe()'s table and
// the C codes are checked against it, so a status added at the end must
// move it.
constexpr int kStatusCount = int(Status::badMember) + 1;

// What a call did, filled in whatever the Status.
struct Details {
    uint64_t bytesIn = 0;   // bytes taken from the input
    uint64_t bytesOut = 0;  // bytes handed to the output
    int systemError = 0;    // errno of a failed read, write or temporary file, or 0
    // Decompression: the bytes after the last member that cannot begin one
    // (fewer than 12, zeros, ...), read and left aside.
    uint64_t ignoredBytes = 0;
};

// Called with the bytes done so far and the total: every 64 KiB of
// uncompressed data and once at the end, on the calling thread.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Thrown by a progress callback to end the call early: the call then
// returns Status::stopped, with its model freed. Nothing else that a callback
// throws is caught.
struct Stop {};

struct Options {
    ProgressFn progress;  // may be empty
    // Decompression: the longest output accepted, all members together. A
    // header that names more is refused with Status::tooLong before that
    // member's work.
    uint64_t maxLength = kNoLengthLimit;
    // The threads a call may use, the calling thread included: 0 = automatic
    // (up to 4), 1 = the calling thread alone; never more than the processors
    // the process may run on. The output is the same whatever the count.
    // Compressing an input of more than 4096 bytes with 2 or more, one other
    // thread runs part of the model ahead of the calling thread; the rest
    // fault the model's memory in at the start of such an input, while the
    // calling thread codes. All end before the call returns; a thread that
    // cannot be started is done without (one that would run the model ahead:
    // the calling thread codes alone). A file of several members codes up to
    // this many members at once, in both directions, each with its own model
    // (fewer when memory for another model cannot be had); progress is then
    // reported every 100 ms instead of every 64 KiB.
    uint32_t threads = 0;
    // Compression: write even an input below the member size as one marked
    // member, with its coded length and the CRC-32C of its bytes. Off: such
    // an input gives the one-member file, without a check of its own.
    bool checksum = false;
    // Compression: the uncompressed bytes of each member; 0 =
    // kDefaultMemberSize, values above kMaxLength count as kMaxLength. A
    // longer input is split into members of this size (the last one shorter),
    // which compress and decompress in parallel at a small cost in ratio.
    uint64_t memberSize = 0;
};

// A short English text for a status, without the system's error text.
const char* describe(Status status);

// --- Between stdio streams, opened in binary mode by the caller, who also
// closes them. The output is flushed before the call returns.

// Compresses all of `in`, from its start. A stream that can seek (a regular
// file) is measured in place and its members read at their offsets; any
// other (a pipe, a terminal, a file that reports a size of 0 and has
// content, as in /proc) is read one member's piece at a time into a
// temporary file in $TMPDIR (or /tmp), which has no name and leaves nothing
// behind. A file with more bytes after the measured length than before (it
// grew) gives inputGrew, with a complete compressed file of the measured
// length in `out`.
Status compress(std::FILE* in, std::FILE* out, const Options& options = {},
                Details* details = nullptr);

// Restores the compressed data read from the current position of `in`: every
// member, in order. Reads ahead in `in`, so bytes after the trailer may be
// consumed too. Every decompress call (streams, buffers, functions) refuses
// a length above Options::maxLength before that member's work, stops at the
// first coder byte that the data lacks (truncated), checks the closing bytes
// and the trailer, and of a marked member its checksum. Bytes after the last
// member that cannot begin one are ignored (Details::ignoredBytes); a member
// that begins there but is damaged is an error like any other. From a
// stream that can seek, marked members decode at the same time.
Status decompress(std::FILE* in, std::FILE* out, const Options& options = {},
                  Details* details = nullptr);

// True when the length of `in` can be found by seeking (a regular file or a
// block device, but not a file that reports a size of 0 and still has
// content); compress copies other streams to a temporary file first.
bool isSeekable(std::FILE* in);

// Reads `in` to its end into a new temporary file, left at its start in
// *copy for the caller to close. tooLarge (with no copy) once more than
// kMaxLength bytes arrive. For callers that want to measure, or refuse, a
// pipe's data before they open their output.
Status copyToTempFile(std::FILE* in, std::FILE** copy, Details* details = nullptr);

// --- Between memory buffers. `out` is replaced (it may be `in` itself).

Status compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                const Options& options = {}, Details* details = nullptr);
Status decompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                  const Options& options = {}, Details* details = nullptr);

// --- Through the caller's functions.
// ReadFn fills up to `size` bytes of `buf` and returns how many (fewer is
// fine), 0 at the end, or -1 on an error (errno, if set, is kept in Details).
// WriteFn takes all `size` bytes and returns false on an error.
using ReadFn = std::function<std::ptrdiff_t(uint8_t* buf, std::size_t size)>;
using WriteFn = std::function<bool(const uint8_t* buf, std::size_t size)>;

// Compresses exactly `length` bytes from `read`, which is not asked for more;
// inputShrank if it ends sooner.
Status compress(uint64_t length, const ReadFn& read, const WriteFn& write,
                const Options& options = {}, Details* details = nullptr);
Status decompress(const ReadFn& read, const WriteFn& write, const Options& options = {},
                  Details* details = nullptr);

// --- Between files named by paths, as the zundle2 program runs them. The
// output is written whole or not at all: a new file, linked in under the
// output's name only once it is complete and synced, with the input's
// permissions, times and (where allowed) owner. A symbolic link at the
// output's name is replaced, never followed into its target, unless it leads
// to a device or a pipe (/dev/stdout). Standard output, devices and pipes
// are written directly. An existing file in a folder where no new file may
// be made is written over, in place, only after the run succeeded.
//
// Damaged or cut compressed data (trailerMismatch, truncated) keeps the
// bytes decoded before the damage only under a name that held no file
// before the call; an existing file is left exactly as it was. A pipe given
// as the input of compressPath is spooled as compress(FILE*) does.
Status compressPath(const char* inPath, const char* outPath, const Options& options = {},
                    Details* details = nullptr);
Status decompressPath(const char* inPath, const char* outPath, const Options& options = {},
                      Details* details = nullptr);

// The compressed size in per cent of the uncompressed size, as the command
// line prints it; -1 for an empty input.
double ratio(uint64_t uncompressed, uint64_t compressed);

}  // namespace zundle2

#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility pop
#endif
