/* zundle2_c.h - the zundle2 codec, for embedding from C and from any language
 * that can call C. Compiles as C99 and as C++; the C++ interface in
 * <zundle2/zundle2.h> runs the same code.
 *
 * A compressed file is the uncompressed length (4 bytes, little-endian), the
 * arithmetic coder's bytes, its 4 closing bytes and the trailer "ZUN2". Every
 * call builds a fresh model (about 124 MiB, freed before it returns), so equal
 * inputs always give equal bytes, whichever call, process or thread made them.
 * Calls on different threads may run at the same time.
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

/* The largest input the 4-byte length field can describe. */
#define ZUNDLE2_MAX_LENGTH 0x7FFFFFFFu

/* The memory one compression or decompression holds for its model. */
#define ZUNDLE2_MODEL_MEMORY 130229984u

/* The same codes, in the same order, as zundle2::Status. */
typedef enum zundle2_status {
    ZUNDLE2_OK = 0,
    /* Decompression: the 4 bytes after the coder data are not "ZUN2". All n
     * bytes were still decoded and written; from the damage on they are
     * wrong. */
    ZUNDLE2_TRAILER_MISMATCH = 1,
    /* Decompression: shorter than the 4-byte length field, or a length of
     * 2^31 or more (the top bit set). */
    ZUNDLE2_NOT_COMPRESSED = 2,
    /* Compression: the input is longer than ZUNDLE2_MAX_LENGTH. Nothing was
     * written. */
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
    /* Decompression: the length in the header exceeds the options'
     * max_length. Nothing was decoded. */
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
    ZUNDLE2_SAME_FILE = 15
} zundle2_status;

/* What a call did, filled in whatever the status. */
typedef struct zundle2_details {
    uint64_t bytes_in;  /* bytes taken from the input */
    uint64_t bytes_out; /* bytes handed to the output */
    int system_error;   /* errno of a failed read, write or temporary file, or 0 */
} zundle2_details;

/* Called with the bytes done so far and the total: every 64 KiB of
 * uncompressed data and once at the end, on the calling thread. A non-zero
 * return stops the call with ZUNDLE2_STOPPED. */
typedef int (*zundle2_progress_fn)(void* context, uint64_t done, uint64_t total);

typedef struct zundle2_options {
    zundle2_progress_fn progress; /* may be NULL */
    void* progress_context;       /* handed to progress as it is */
    /* Decompression: the longest output accepted. A header that names more
     * is refused with ZUNDLE2_TOO_LONG before any work. */
    uint64_t max_length;
    /* The threads a call may use, the calling thread included: 0 = automatic
     * (up to 4, never more than the processors the process may run on), 1 =
     * the calling thread alone. The output is the same for every count. */
    uint32_t threads;
} zundle2_options;

/* Fills *options with the defaults: no progress callback, max_length
 * ZUNDLE2_MAX_LENGTH, threads 0 (automatic). Every function takes NULL
 * options for the same. */
ZUNDLE2_API void zundle2_options_init(zundle2_options* options);

/* A short English text for a status, without the system's error text; an
 * unknown code gives "unknown error". Never NULL; static storage. */
ZUNDLE2_API const char* zundle2_describe(zundle2_status status);

/* The library's version, which may differ from the ZUNDLE2_VERSION_* of the
 * headers a program was built with. */
ZUNDLE2_API unsigned zundle2_version_number(void);
ZUNDLE2_API const char* zundle2_version_string(void);

/* The uncompressed length that a compressed buffer's header names, read
 * without decoding anything: ZUNDLE2_NOT_COMPRESSED when src_size < 4 or the
 * length is 2^31 or more. src may be NULL when src_size is 0. */
ZUNDLE2_API zundle2_status zundle2_decoded_length(const void* src, size_t src_size,
                                                  uint64_t* length);

/* --- Between memory buffers. The result is a new buffer from the library,
 * *dst (never NULL after ZUNDLE2_OK, even when *dst_size is 0), to be freed
 * with zundle2_free. After any other status *dst is NULL and *dst_size 0,
 * except ZUNDLE2_TRAILER_MISMATCH, which still hands over all n decoded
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
 * file) is measured in place; any other (a pipe) is first read to its end
 * into a temporary file. ZUNDLE2_TOO_LARGE before anything is written. */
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
 * more: ZUNDLE2_INPUT_SHRANK if it ends sooner, ZUNDLE2_TOO_LARGE if
 * `length` exceeds ZUNDLE2_MAX_LENGTH. */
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
