/* zundle2_c.h - the zundle2 codec, for embedding from C and from any language
 * that can call C. Compiles as C99 and as C++; the C++ interface in
 * <zundle2/zundle2.h> runs the same code.
 *
 * A compressed file is a sequence of members. The usual file is one member:
 * the uncompressed length (4 bytes, little-endian), the arithmetic coder's
 * bytes, its 4 closing bytes and the trailer "ZUN2". An input longer than the
 * member size, or one compressed with the checksum option, becomes marked
 * members, which carry their coded length and a CRC-32C of their bytes
 * (docs/FORMAT.md). Files joined end to end decompress to their contents
 * joined. Every member is coded by a fresh model (about 124 MiB, freed before
 * the call returns), so equal inputs always give equal bytes, whichever call,
 * process, thread or thread count made them. Calls on different threads may
 * run at the same time.
 *
 * Nothing here prints, exits or lets an exception out: every function reports
 * through its zundle2_status, and zundle2_details (when asked for) adds the
 * byte counts and the system's error number. Pointers are never NULL unless a
 * parameter says it may be.
 *
 *   void* packed; size_t packed_size;
 *   if (zundle2_compress_buffer(data, size, &packed, &packed_size, NULL, NULL)
 *       != ZUNDLE2_OK) ...
 *   zundle2_free(packed);
 */
#ifndef ZUNDLE2_C_H
#define ZUNDLE2_C_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <zundle2/zundle2_version.h>

#if defined(__GNUC__) && !defined(_WIN32)
#define ZUNDLE2_API __attribute__((visibility("default")))
#else
#define ZUNDLE2_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest input one member's length field can describe; also the
 * default member size. */
#define ZUNDLE2_MAX_LENGTH 0x7FFFFFFFu

/* max_length for no cap. */
#define ZUNDLE2_NO_LENGTH_LIMIT UINT64_MAX

/* The memory one compression or decompression holds for its model. */
#define ZUNDLE2_MODEL_MEMORY 130229984u

/* The same codes, in the same order, as zundle2::Status; zundle2_describe
 * gives each one's text, the one that the C++ interface, the programs and
 * the Python module show. */
typedef enum zundle2_status {
    ZUNDLE2_OK = 0,
    /* Decompression: the decoder did not end on the coder's closing bytes,
     * or the 4 bytes after them are not "ZUN2". All n bytes were still
     * decoded and written; from the damage on they are wrong. */
    ZUNDLE2_TRAILER_MISMATCH = 1,
    /* Decompression: shorter than the 4-byte length field, or a first member
     * whose marked header cannot be true. */
    ZUNDLE2_NOT_COMPRESSED = 2,
    /* No longer returned by compression, which splits any input into
     * members. */
    ZUNDLE2_TOO_LARGE = 3,
    /* Compression: the input ended before the length measured at the start. */
    ZUNDLE2_INPUT_SHRANK = 4,
    ZUNDLE2_READ_ERROR = 5,
    ZUNDLE2_WRITE_ERROR = 6,
    /* A stream that cannot seek could not be copied to a temporary file. */
    ZUNDLE2_TEMP_FILE_ERROR = 7,
    /* The model's memory, or an output buffer, could not be obtained. */
    ZUNDLE2_NO_MEMORY = 8,
    /* Decompression: the coded data ended before the length in the header was
     * decoded. The bytes decoded before that point were written. */
    ZUNDLE2_TRUNCATED = 9,
    /* Decompression: the lengths in the headers exceed the options'
     * max_length. Nothing of the members concerned was decoded. */
    ZUNDLE2_TOO_LONG = 10,
    /* The progress callback returned non-zero. The model is freed. */
    ZUNDLE2_STOPPED = 11,
    /* Compression of a stream: it had more bytes than the length measured at
     * the start. The output is a valid compressed file of the first
     * bytes_in bytes. */
    ZUNDLE2_INPUT_GREW = 12,
    /* Path functions: the input cannot be opened, or is a folder
     * (system_error says why). Nothing was written. */
    ZUNDLE2_CANNOT_OPEN_INPUT = 13,
    /* Path functions: the output cannot be made (a missing folder, a name
     * too long, a write-protected file; system_error says why). Checked
     * before any coding; nothing was written. */
    ZUNDLE2_CANNOT_OPEN_OUTPUT = 14,
    /* Path functions: the output names the input file itself. Nothing was
     * written. */
    ZUNDLE2_SAME_FILE = 15,
    /* A buffer that the caller provides is too small for the output.
     * Nothing was written past its end. */
    ZUNDLE2_OUTPUT_TOO_SMALL = 16,
    /* Decompression: a marked member decoded to bytes whose CRC-32C differs
     * from the one it carries. Its bytes were written. */
    ZUNDLE2_CHECKSUM_MISMATCH = 17,
    /* Decompression: a marked member's header cannot be true (a coded length
     * below 4, a trailer not where the coded length puts it, more than 2^64
     * bytes in all); found before any of its run was decoded. */
    ZUNDLE2_BAD_MEMBER = 18,
    /* Not a status: the number of codes, one more than the highest, for
     * tables indexed by status. New codes come before it. */
    ZUNDLE2_STATUS_COUNT
} zundle2_status;

/* The highest code of zundle2_status. */
#define ZUNDLE2_LAST_STATUS (ZUNDLE2_STATUS_COUNT - 1)

/* What a call did, filled in whatever the status. */
typedef struct zundle2_details {
    uint64_t bytes_in;  /* bytes taken from the input */
    uint64_t bytes_out; /* bytes handed to the output */
    int system_error;   /* errno of a failed read, write or temporary file, or 0 */
    /* Decompression: the bytes after the last member that cannot begin one,
     * read and left aside. */
    uint64_t ignored_bytes;
} zundle2_details;

/* Called with the bytes done so far and the total: every 64 KiB of
 * uncompressed data and once at the end, on the calling thread. A non-zero
 * return stops the call with ZUNDLE2_STOPPED. */
typedef int (*zundle2_progress_fn)(void* context, uint64_t done, uint64_t total);

typedef struct zundle2_options {
    zundle2_progress_fn progress; /* may be NULL */
    void* progress_context;       /* handed to progress as it is */
    /* Decompression: the longest output accepted, all members together. A
     * header that names more is refused with ZUNDLE2_TOO_LONG before that
     * member's work. */
    uint64_t max_length;
    /* The threads a call may use, the calling thread included: 0 = automatic
     * (up to 4, never more than the processors the process may run on), 1 =
     * the calling thread alone. A file of several members codes that many
     * members at once, in both directions. The output is the same for every
     * count. */
    uint32_t threads;
    /* Compression: non-zero writes even an input below the member size as one
     * marked member with the CRC-32C of its bytes. */
    int checksum;
    /* Compression: the uncompressed bytes of each member; 0 = the default
     * (ZUNDLE2_MAX_LENGTH), values above it count as it. */
    uint64_t member_size;
} zundle2_options;

/* Fills *options with the defaults: no progress callback, max_length
 * ZUNDLE2_NO_LENGTH_LIMIT, threads 0 (automatic), no checksum, member_size
 * 0. Every function takes NULL options for the same. */
ZUNDLE2_API void zundle2_options_init(zundle2_options* options);

/* A short English text for a status, without the system's error text; an
 * unknown code gives "unknown error". Never NULL; static storage. */
ZUNDLE2_API const char* zundle2_describe(zundle2_status status);

/* Sets the options' threads, checksum and member_size from the environment,
 * as the zundle2 and zun2 programs read it: ZUNDLE2_THREADS (0 to 1024, 0 =
 * automatic), ZUNDLE2_CHECK (1 or 0) and ZUNDLE2_MEMBER_SIZE (1 to
 * ZUNDLE2_MAX_LENGTH bytes, with an optional K, M or G for powers of 1024).
 * A variable that is not set leaves its option as it is. Returns 0, or -1
 * for the first variable whose value is not valid, leaving *options as it
 * was and writing a one-line message naming it into error (error_size bytes
 * at most, cut to fit and ended by a NUL; error may be NULL when error_size
 * is 0). */
ZUNDLE2_API int zundle2_options_from_environment(zundle2_options* options, char* error,
                                                 size_t error_size);

/* The library's version, which may differ from the ZUNDLE2_VERSION_* of the
 * headers a program was built with. */
ZUNDLE2_API unsigned zundle2_version_number(void);
ZUNDLE2_API const char* zundle2_version_string(void);

/* The uncompressed length that a compressed buffer's headers name, read
 * without decoding anything: the marked members from the start and the first
 * member without a mark, which ends what can be known (files joined after it
 * make the output longer). ZUNDLE2_NOT_COMPRESSED when src_size < 4 or the
 * first header cannot be true; ZUNDLE2_TRUNCATED or ZUNDLE2_BAD_MEMBER for a
 * marked member that does not fit the buffer. src may be NULL when src_size
 * is 0. */
ZUNDLE2_API zundle2_status zundle2_decoded_length(const void* src, size_t src_size,
                                                  uint64_t* length);

/* --- Between memory buffers. The result is a new buffer from the library,
 * *dst (never NULL after ZUNDLE2_OK, even when *dst_size is 0), to be freed
 * with zundle2_free. After any other status *dst is NULL and *dst_size 0,
 * except ZUNDLE2_TRAILER_MISMATCH and ZUNDLE2_CHECKSUM_MISMATCH, which hand over the decoded
 * bytes. src may be NULL when src_size is 0. */
ZUNDLE2_API zundle2_status zundle2_compress_buffer(const void* src, size_t src_size, void** dst,
                                                   size_t* dst_size,
                                                   const zundle2_options* options,
                                                   zundle2_details* details);
ZUNDLE2_API zundle2_status zundle2_decompress_buffer(const void* src, size_t src_size,
                                                     void** dst, size_t* dst_size,
                                                     const zundle2_options* options,
                                                     zundle2_details* details);
/* Frees a buffer that zundle2_compress_buffer or zundle2_decompress_buffer
 * made; NULL is allowed. */
ZUNDLE2_API void zundle2_free(void* buffer);

/* --- Between stdio streams, opened in binary mode by the caller, who also
 * closes them. The output is flushed before the call returns. */

/* Compresses all of `in`, from its start. A stream that can seek (a regular
 * file) is measured in place; any other (a pipe) is read one member's piece
 * at a time into a temporary file. */
ZUNDLE2_API zundle2_status zundle2_compress_file(FILE* in, FILE* out,
                                                 const zundle2_options* options,
                                                 zundle2_details* details);
/* Restores the compressed data read from the current position of `in`.
 * Reads ahead in `in`, so bytes after the trailer may be consumed too. */
ZUNDLE2_API zundle2_status zundle2_decompress_file(FILE* in, FILE* out,
                                                   const zundle2_options* options,
                                                   zundle2_details* details);

/* --- Between files named by paths, as the zundle2 program runs them. The
 * output is written whole or not at all: a new file, linked in under the
 * output's name only once it is complete and synced, with the input's
 * permissions, times and (where allowed) owner. A symbolic link at the
 * output's name is replaced, never followed into its target, unless it leads
 * to a device or a pipe (/dev/stdout). Standard output, devices and pipes are
 * written directly. An existing file in a folder where no new file may be
 * made is written over, in place, only after the run succeeded. Damaged or
 * cut compressed data keeps the bytes decoded before the damage only under a
 * name that held no file before the call; an existing file is left exactly
 * as it was. */
ZUNDLE2_API zundle2_status zundle2_compress_path(const char* in_path, const char* out_path,
                                                 const zundle2_options* options,
                                                 zundle2_details* details);
ZUNDLE2_API zundle2_status zundle2_decompress_path(const char* in_path, const char* out_path,
                                                   const zundle2_options* options,
                                                   zundle2_details* details);

/* --- Through the caller's functions, each with its own context pointer.
 * zundle2_read_fn fills up to `size` bytes of `buf` and returns how many
 * (fewer is fine), 0 at the end, or -1 on an error (errno, if set, is kept in
 * the details). zundle2_write_fn takes all `size` bytes and returns 0, or
 * non-zero on an error. */
typedef ptrdiff_t (*zundle2_read_fn)(void* context, uint8_t* buf, size_t size);
typedef int (*zundle2_write_fn)(void* context, const uint8_t* buf, size_t size);

/* Compresses exactly `length` bytes from `read`, which is not asked for
 * more: ZUNDLE2_INPUT_SHRANK if it ends sooner. */
ZUNDLE2_API zundle2_status zundle2_compress_callbacks(uint64_t length, zundle2_read_fn read,
                                                      void* read_context, zundle2_write_fn write,
                                                      void* write_context,
                                                      const zundle2_options* options,
                                                      zundle2_details* details);
ZUNDLE2_API zundle2_status zundle2_decompress_callbacks(zundle2_read_fn read, void* read_context,
                                                        zundle2_write_fn write,
                                                        void* write_context,
                                                        const zundle2_options* options,
                                                        zundle2_details* details);

/* --- Into a buffer that the caller provides. */

/* An upper bound on the compressed size of any input of n bytes, for
 * n <= ZUNDLE2_MAX_LENGTH: the 12 bytes of the length field, the closing
 * bytes and the trailer, and 4 bytes for every coded bit, the most that the
 * arithmetic coder can write for one bit. It holds for every input, however
 * the model mispredicts it; real data comes nowhere near it (random bytes
 * grow by about 3% at 4 KiB and 0.2% at 1 MiB), so a caller who can retry
 * may try a smaller buffer first and take ZUNDLE2_OUTPUT_TOO_SMALL as the
 * sign to grow it. */
ZUNDLE2_API uint64_t zundle2_compress_bound(uint64_t n);

/* Compresses src into dst, which has room for dst_capacity bytes; sets
 * *dst_size to the compressed size. ZUNDLE2_OUTPUT_TOO_SMALL when it does
 * not fit: the coding stops at the first piece that would not fit, nothing
 * is written past dst_capacity, and *dst_size is 0. dst may be NULL when
 * dst_capacity is 0. */
ZUNDLE2_API zundle2_status zundle2_compress_into(const void* src, size_t src_size, void* dst,
                                                 size_t dst_capacity, size_t* dst_size,
                                                 const zundle2_options* options,
                                                 zundle2_details* details);
/* Restores src into dst, which has room for dst_capacity bytes; sets
 * *dst_size to the bytes written. A header that names more than
 * dst_capacity bytes is ZUNDLE2_OUTPUT_TOO_SMALL before any work (nothing
 * written). Otherwise as zundle2_decompress_buffer: after
 * ZUNDLE2_TRUNCATED and ZUNDLE2_TRAILER_MISMATCH, dst holds the *dst_size
 * bytes decoded. */
ZUNDLE2_API zundle2_status zundle2_decompress_into(const void* src, size_t src_size, void* dst,
                                                   size_t dst_capacity, size_t* dst_size,
                                                   const zundle2_options* options,
                                                   zundle2_details* details);

/* --- Streams: the caller pushes input in pieces of any size and takes the
 * output into buffers of its own, as with lzma_code or
 * ZSTD_decompressStream.
 *
 *   zundle2_stream* s = zundle2_decoder_create(NULL);
 *   for each piece (in, n) that arrives:
 *       do {
 *           status = zundle2_stream_process(s, in, n, &used, out, sizeof out,
 *                                           &written, &state);
 *           consume written bytes of out; in += used; n -= used;
 *       } while (state == ZUNDLE2_HAS_OUTPUT);
 *       if (state == ZUNDLE2_END) break;  (in, n) holds the bytes not used
 *   at the end of the input, while state != ZUNDLE2_END:
 *       status = zundle2_stream_finish(s, out, sizeof out, &written, &state);
 *   zundle2_stream_free(s);
 *
 * A stream runs its codec call on a thread of its own, which takes its input
 * from, and writes its output into, the buffers of the call in progress; the
 * calling thread waits meanwhile. A call returns once the stream needs more
 * input than it was given (ZUNDLE2_NEEDS_INPUT: all of src was used), has
 * more output than dst has room for (ZUNDLE2_HAS_OUTPUT: call again with
 * room), or has ended (ZUNDLE2_END). The status is ZUNDLE2_OK until the end;
 * at the end it is the status that the one-shot call would give, and every
 * later call gives it again, with state ZUNDLE2_END and nothing used or
 * written. A stream holds the model's memory from its first call that does
 * work until its end. One stream is used by one thread at a time; streams on
 * different threads run at the same time. The progress callback of the
 * options is not called. */
typedef struct zundle2_stream zundle2_stream;

typedef enum zundle2_stream_state {
    ZUNDLE2_NEEDS_INPUT = 0,
    ZUNDLE2_HAS_OUTPUT = 1,
    ZUNDLE2_END = 2
} zundle2_stream_state;

/* A stream of unknown length for zundle2_encoder_create. */
#define ZUNDLE2_UNKNOWN_LENGTH UINT64_MAX
/* The input that a stream of unknown length holds in memory before it moves
 * it to a temporary file. */
#define ZUNDLE2_SPOOL_MEMORY (16u << 20)

/* A decoding stream: it decodes the compressed file that its input holds,
 * every member in order, the bytes of the one-shot call with the same
 * status. Bytes after the last member that cannot begin one (fewer than 12,
 * or zeros) are used, as the one-shot call reads them, and counted in the
 * details' ignored_bytes; whether a member begins there is known only once
 * 12 bytes or the end of the input (zundle2_stream_finish) have come, so a
 * sound file ends at zundle2_stream_finish. A stream that ends sooner (on an
 * error) has used only the bytes that it read to find the error: the call
 * that ends it reports how many of its bytes were used. The options'
 * max_length is honoured before any work. NULL when its memory cannot be
 * obtained. */
ZUNDLE2_API zundle2_stream* zundle2_decoder_create(const zundle2_options* options);

/* An encoding stream for an input of `length` bytes: the same compressed
 * file as the one-shot call, written as the input arrives (about every
 * 64 KiB). Input offered beyond `length` is not used, and the end status is
 * then ZUNDLE2_INPUT_GREW (the output a valid file of the first `length`
 * bytes); an input that ends sooner is ZUNDLE2_INPUT_SHRANK. A length above
 * the member size (options' member_size, else ZUNDLE2_MAX_LENGTH) is written
 * as members, as the one-shot call writes it: each member's piece is held in
 * a nameless temporary file until it is full, so the first output comes once
 * the first piece is in.
 *
 * With ZUNDLE2_UNKNOWN_LENGTH the stream holds its input, up to
 * ZUNDLE2_SPOOL_MEMORY bytes in memory and beyond that in a temporary file
 * without a name (in $TMPDIR or /tmp; nothing is left behind), and writes
 * the compressed file once zundle2_stream_finish is called: the same bytes
 * as the one-shot call on the whole input (members, for more than
 * ZUNDLE2_MAX_LENGTH bytes); ZUNDLE2_TEMP_FILE_ERROR when the temporary
 * file fails.
 *
 * With ZUNDLE2_UNKNOWN_LENGTH and the options' member_size set, the input
 * is instead taken one member's piece at a time (up to ZUNDLE2_SPOOL_MEMORY
 * bytes of each piece in memory, the rest in a nameless temporary file), and
 * each member is coded and written as soon as its piece is full, so the
 * memory stays bounded by the thread count however long the input: about
 * ZUNDLE2_MODEL_MEMORY plus a piece for each member coded at once (threads
 * 1: one). The output is again the one-shot call's on the whole input, for
 * any length (an input that fits one member, without checksum, is the
 * one-member file). NULL when its memory cannot be obtained. */
ZUNDLE2_API zundle2_stream* zundle2_encoder_create(uint64_t length,
                                                   const zundle2_options* options);
/* As zundle2_encoder_create(ZUNDLE2_UNKNOWN_LENGTH, options), with at most
 * memory_limit bytes of input (of each member's piece, with a member size)
 * held in memory instead of ZUNDLE2_SPOOL_MEMORY. */
ZUNDLE2_API zundle2_stream* zundle2_encoder_create_spooled(size_t memory_limit,
                                                           const zundle2_options* options);

/* Feeds src_size bytes of src (src may be NULL when src_size is 0) and
 * writes up to dst_capacity bytes into dst (NULL when dst_capacity is 0).
 * Sets *src_used, *dst_written and *state (see above). After
 * zundle2_stream_finish, input is no longer used. */
ZUNDLE2_API zundle2_status zundle2_stream_process(zundle2_stream* stream, const void* src,
                                                  size_t src_size, size_t* src_used, void* dst,
                                                  size_t dst_capacity, size_t* dst_written,
                                                  zundle2_stream_state* state);
/* Tells the stream that its input has ended and writes up to dst_capacity
 * bytes of output; call it again while *state is ZUNDLE2_HAS_OUTPUT. A
 * decoding stream whose file is not complete then ends with the one-shot
 * call's status for the same bytes (ZUNDLE2_TRUNCATED,
 * ZUNDLE2_NOT_COMPRESSED), with one exception: reading in order, it cannot
 * see before decoding that a first marked member reaches past the end of the
 * data, which the one-shot call refuses as ZUNDLE2_NOT_COMPRESSED; the stream
 * fails later instead, at the cut, the length cap, the end checks or the
 * checksum, with what it decoded before written. */
ZUNDLE2_API zundle2_status zundle2_stream_finish(zundle2_stream* stream, void* dst,
                                                 size_t dst_capacity, size_t* dst_written,
                                                 zundle2_stream_state* state);
/* The bytes the stream has used and written so far, and at its end the
 * system's error number of a failed temporary file and, of a decoding
 * stream, the bytes it ignored after the last member. */
ZUNDLE2_API void zundle2_stream_details(const zundle2_stream* stream,
                                        zundle2_details* details);
/* Frees a stream at any point, stopping its work; NULL is allowed. */
ZUNDLE2_API void zundle2_stream_free(zundle2_stream* stream);

#ifdef __cplusplus
}
#endif

#endif
