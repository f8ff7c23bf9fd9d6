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

/* The same codes, in the same order, as zundle2::Status. */
typedef enum zundle2_status {
    ZUNDLE2_OK = 0,
    /* Decompression: the 4 bytes after the coder data are not "ZUN2". All n
     * bytes were still decoded and written; from the damage on they are
     * wrong. */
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
    /* Decompression: a marked member decoded to bytes whose CRC-32C differs
     * from the one it carries. Its bytes were written. */
    ZUNDLE2_CHECKSUM_MISMATCH = 13,
    /* Decompression: a marked member's header cannot be true (a coded length
     * below 4, a trailer not where the coded length puts it, more than 2^64
     * bytes in all); found before any of its run was decoded. */
    ZUNDLE2_BAD_MEMBER = 14
} zundle2_status;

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

#ifdef __cplusplus
}
#endif

#endif
