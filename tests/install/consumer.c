/* consumer.c - a C99 program outside the zundle2 tree, built with the C
 * compiler alone against an installed zundle2 and its C header. It checks the
 * library's version against the one given, round-trips a buffer whose
 * compressed bytes are known, compresses a corpus file through stdio streams
 * into its reference file's bytes, and restores it through callbacks.
 *   consumer VERSION CORPUS_FILE REFERENCE_FILE */
#include <zundle2/zundle2_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, zundle2_status status) {
    fprintf(stderr, "c consumer: %s: %s\n", what, zundle2_describe(status));
    return 1;
}

/* The whole of a file in a new buffer, or NULL. */
static unsigned char* slurp(FILE* f, size_t* size) {
    size_t capacity = 1 << 16;
    unsigned char* data = malloc(capacity);
    *size = 0;
    while (data) {
        size_t k = fread(data + *size, 1, capacity - *size, f);
        *size += k;
        if (k == 0) break;
        if (*size == capacity) {
            unsigned char* grown = realloc(data, capacity *= 2);
            if (!grown) free(data);
            data = grown;
        }
    }
    return data;
}

static unsigned char* readFile(const char* name, size_t* size) {
    FILE* f = fopen(name, "rb");
    unsigned char* data = f ? slurp(f, size) : NULL;
    if (f) fclose(f);
    if (!data) fprintf(stderr, "c consumer: cannot read %s\n", name);
    return data;
}

struct Reader {
    const unsigned char* data;
    size_t size, pos;
};

/* Hands out at most 1000 bytes a call, so that short reads happen. */
static ptrdiff_t readSome(void* context, uint8_t* buf, size_t size) {
    struct Reader* r = context;
    size_t k = r->size - r->pos;
    if (k > size) k = size;
    if (k > 1000) k = 1000;
    memcpy(buf, r->data + r->pos, k);
    r->pos += k;
    return (ptrdiff_t)k;
}

struct Comparer {
    const unsigned char* expected;
    size_t size, pos;
};

/* Fails as soon as a written byte differs from the expected file. */
static int compareSome(void* context, const uint8_t* buf, size_t size) {
    struct Comparer* c = context;
    if (size > c->size - c->pos || memcmp(buf, c->expected + c->pos, size) != 0) return 1;
    c->pos += size;
    return 0;
}

static int progressCalls;
static int countProgress(void* context, uint64_t done, uint64_t total) {
    (void)context;
    if (done > total) return 1;
    ++progressCalls;
    return 0;
}

int main(int argc, char** argv) {
    static const char text[] = "abracadabra abracadabra";
    static const unsigned char expected[] = {0x17, 0x00, 0x00, 0x00, 0xA8, 0x92, 0x2A, 0x17,
                                             0x33, 0x53, 0x04, 0x50, 0x52, 0xB9, 0xAB, 0x8F,
                                             0xBC, 0x4E, 0x5A, 0x55, 0x4E, 0x32};
    void* packed = NULL;
    void* restored = NULL;
    size_t packedSize = 0, restoredSize = 0, corpusSize = 0, referenceSize = 0;
    uint64_t length = 0;
    zundle2_status status;
    zundle2_options options;
    zundle2_details details;
    unsigned char *corpus, *reference, *written;
    size_t writtenSize = 0;
    FILE *in, *out;
    struct Reader reader;
    struct Comparer comparer;

    if (argc != 4) {
        fprintf(stderr, "usage: consumer VERSION CORPUS_FILE REFERENCE_FILE\n");
        return 2;
    }
    if (strcmp(zundle2_version_string(), argv[1]) != 0 ||
        strcmp(ZUNDLE2_VERSION_STRING, argv[1]) != 0 ||
        zundle2_version_number() != ZUNDLE2_VERSION_NUMBER) {
        fprintf(stderr, "c consumer: version %s (header %s), expected %s\n",
                zundle2_version_string(), ZUNDLE2_VERSION_STRING, argv[1]);
        return 1;
    }

    /* 1. A buffer with known compressed bytes, there and back. */
    status = zundle2_compress_buffer(text, sizeof text - 1, &packed, &packedSize, NULL, NULL);
    if (status != ZUNDLE2_OK) return fail("compress a buffer", status);
    if (packedSize != sizeof expected || memcmp(packed, expected, packedSize) != 0)
        return fail("compressed bytes differ from the worked file", status);
    status = zundle2_decoded_length(packed, packedSize, &length);
    if (status != ZUNDLE2_OK || length != sizeof text - 1)
        return fail("decoded length of the header", status);
    status = zundle2_decompress_buffer(packed, packedSize, &restored, &restoredSize, NULL, NULL);
    if (status != ZUNDLE2_OK) return fail("decompress a buffer", status);
    if (restoredSize != sizeof text - 1 || memcmp(restored, text, restoredSize) != 0)
        return fail("restored bytes differ from the input", status);
    zundle2_free(packed);
    zundle2_free(restored);

    /* 2. A corpus file through stdio streams: the reference file's bytes. */
    corpus = readFile(argv[2], &corpusSize);
    reference = readFile(argv[3], &referenceSize);
    if (!corpus || !reference) return 1;
    in = fopen(argv[2], "rb");
    out = tmpfile();
    if (!in || !out) return fail("open the streams", ZUNDLE2_OK);
    zundle2_options_init(&options);
    options.progress = countProgress;
    status = zundle2_compress_file(in, out, &options, &details);
    if (status != ZUNDLE2_OK) return fail("compress a stream", status);
    rewind(out);
    written = slurp(out, &writtenSize);
    if (!written || writtenSize != referenceSize || memcmp(written, reference, writtenSize) != 0)
        return fail("compressed stream differs from the reference file", status);
    if (details.bytes_in != corpusSize || details.bytes_out != referenceSize || progressCalls < 1)
        return fail("details or progress of the stream", status);
    fclose(in);
    fclose(out);
    free(written);

    /* 3. The reference file back through callbacks: the corpus file. */
    reader.data = reference;
    reader.size = referenceSize;
    reader.pos = 0;
    comparer.expected = corpus;
    comparer.size = corpusSize;
    comparer.pos = 0;
    status = zundle2_decompress_callbacks(readSome, &reader, compareSome, &comparer, NULL, NULL);
    if (status != ZUNDLE2_OK || comparer.pos != corpusSize)
        return fail("restore the reference file through callbacks", status);

    printf("c consumer: zundle2 %s, buffer and %s restored, reference file reproduced\n",
           zundle2_version_string(), argv[2]);
    free(corpus);
    free(reference);
    return 0;
}
