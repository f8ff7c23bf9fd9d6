/* _zundle2.c - the Python module's functions, written with the CPython C API
 * over the C interface <zundle2/zundle2_c.h>. Every call gives up the GIL
 * while it codes, so that threads compress at once; it takes the GIL back
 * every 64 KiB, for the caller's progress callable and to see Ctrl-C. Each
 * codec status other than ZUNDLE2_OK raises its own subclass of
 * zundle2.Error, whose message is the library's text of the status; an input
 * or output that cannot be opened raises the OSError that open() would.
 *
 * The module is initialised in phases and keeps its exception classes and
 * stream types in its own state, not in C globals, so that each interpreter
 * (and each import after the module was dropped) has its own. Options that
 * a call leaves at None come from the environment, as the programs take
 * them (ZUNDLE2_THREADS, ZUNDLE2_CHECK, ZUNDLE2_MEMBER_SIZE). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <pythread.h>
#include <zundle2/zundle2_c.h>

/* The module's state: its exception classes by status code ([0] is
 * zundle2.Error itself, NULL for the statuses that raise an OSError
 * instead) and its two stream types. */
typedef struct {
    PyObject* errors[ZUNDLE2_STATUS_COUNT];
    PyObject* decompressorType;
    PyObject* compressorType;
} ModuleState;

static ModuleState* moduleState(PyObject* module) { return (ModuleState*)PyModule_GetState(module); }

/* The exception class of each status, by code. What a status means is the
 * library's text (zundle2_describe), the class's doc; `more` adds what only
 * Python has. */
static const struct {
    const char* name; /* NULL: raised as the OSError of its errno */
    const char* more;
} errorNames[ZUNDLE2_STATUS_COUNT] = {
    {"Error", NULL},
    {"TrailerMismatchError", "The decoded bytes are in the exception's data attribute."},
    {"NotCompressedError", NULL},
    {"TooLargeError", "No longer raised by compress, which writes members."},
    {"InputShrankError", NULL},
    {"ReadError", NULL},
    {"WriteError", NULL},
    {"TempFileError", NULL},
    {"NoMemoryError", NULL},
    {"TruncatedError", NULL},
    {"TooLongError", NULL},
    {"StoppedError", NULL},
    {"InputGrewError", NULL},
    {NULL, NULL}, /* ZUNDLE2_CANNOT_OPEN_INPUT */
    {NULL, NULL}, /* ZUNDLE2_CANNOT_OPEN_OUTPUT */
    {"SameFileError", "Nothing was written."},
    {"OutputTooSmallError", NULL},
    {"ChecksumMismatchError", "The decoded bytes are in the exception's data attribute."},
    {"BadMemberError", NULL},
};

static int setNumber(PyObject* exc, const char* name, unsigned long long value) {
    PyObject* number = PyLong_FromUnsignedLongLong(value);
    int result = number ? PyObject_SetAttrString(exc, name, number) : -1;
    Py_XDECREF(number);
    return result;
}

/* A new exception of `status`, with status, bytes_in, bytes_out and errno
 * attributes; NULL (an exception set) if it cannot be made. */
static PyObject* newError(ModuleState* st, zundle2_status status,
                          const zundle2_details* details) {
    PyObject* cls = status > ZUNDLE2_OK && status < ZUNDLE2_STATUS_COUNT && st->errors[status]
                        ? st->errors[status]
                        : st->errors[0];
    PyObject* message = details->system_error
                            ? PyUnicode_FromFormat("%s: %s", zundle2_describe(status),
                                                   strerror(details->system_error))
                            : PyUnicode_FromString(zundle2_describe(status));
    PyObject* exc = message ? PyObject_CallFunctionObjArgs(cls, message, NULL) : NULL;
    Py_XDECREF(message);
    if (exc && (setNumber(exc, "status", (unsigned long long)status) < 0 ||
                setNumber(exc, "bytes_in", details->bytes_in) < 0 ||
                setNumber(exc, "bytes_out", details->bytes_out) < 0 ||
                setNumber(exc, "errno", (unsigned long long)details->system_error) < 0)) {
        Py_DECREF(exc);
        exc = NULL;
    }
    return exc;
}

/* Raises the exception of `status`; returns NULL. */
static PyObject* raise(ModuleState* st, zundle2_status status, const zundle2_details* details) {
    PyObject* exc = newError(st, status, details);
    if (exc) {
        PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
        Py_DECREF(exc);
    }
    return NULL;
}

/* The statuses after which every byte was decoded: their exception carries
 * the decoded bytes that the call has not returned, in its data attribute. */
static int keepsDecoded(zundle2_status status) {
    return status == ZUNDLE2_TRAILER_MISMATCH || status == ZUNDLE2_CHECKSUM_MISMATCH;
}

/* Raises the exception of `status` with `decoded` (a new reference, taken;
 * NULL: an exception is set already) as its data; returns NULL. */
static PyObject* raiseWithData(ModuleState* st, zundle2_status status,
                               const zundle2_details* details, PyObject* decoded) {
    PyObject* exc = decoded ? newError(st, status, details) : NULL;
    if (exc && PyObject_SetAttrString(exc, "data", decoded) == 0)
        PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
    Py_XDECREF(exc);
    Py_XDECREF(decoded);
    return NULL;
}

/* One call: the caller's progress callable and this thread's state while the
 * GIL is given up. */
typedef struct {
    PyObject* progress; /* NULL: none */
    PyThreadState* thread;
} Call;

/* Takes the GIL, runs the caller's callable and looks for signals (Ctrl-C in
 * the main thread); an exception from either stops the call and is raised
 * when it returns. */
static int onProgress(void* context, uint64_t done, uint64_t total) {
    Call* call = context;
    int stop = 0;
    PyEval_RestoreThread(call->thread);
    if (call->progress) {
        PyObject* result = PyObject_CallFunction(call->progress, "KK", (unsigned long long)done,
                                                 (unsigned long long)total);
        if (result)
            Py_DECREF(result);
        else
            stop = 1;
    }
    if (!stop && PyErr_CheckSignals() < 0) stop = 1;
    call->thread = PyEval_SaveThread();
    return stop;
}

/* A non-negative int (or None: leave *value) for the keyword `name`. */
static int unsignedOption(PyObject* value, const char* name, uint64_t limit, uint64_t* out) {
    unsigned long long n;
    if (!value || value == Py_None) return 0;
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or None", name);
        return -1;
    }
    n = PyLong_AsUnsignedLongLong(value);
    if (n == (unsigned long long)-1 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be from 0 to %llu", name, (unsigned long long)limit);
        return -1;
    }
    if (n > limit) {
        PyErr_Format(PyExc_ValueError, "%s must be from 0 to %llu", name, (unsigned long long)limit);
        return -1;
    }
    *out = n;
    return 0;
}

/* The threads= keyword: None for automatic, else a non-negative int. */
static int threadCount(PyObject* value, uint32_t* threads) {
    long n;
    if (!value || value == Py_None) return 0;
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "threads must be an int or None, not %.100s",
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    n = PyLong_AsLong(value);
    if (n == -1 && PyErr_Occurred()) return -1;
    if (n < 0 || n > 1024) {
        PyErr_SetString(PyExc_ValueError, "threads must be between 0 and 1024, or None");
        return -1;
    }
    *threads = (uint32_t)n;
    return 0;
}

/* threads=, checksum= and member_size= (NULL: not taken by the function):
 * the environment's values first, as the programs read them, then each
 * keyword that is given and not None. A variable that is set to a value the
 * programs refuse raises ValueError, naming it. */
static int setCoding(zundle2_options* options, PyObject* threads, PyObject* checksum,
                     PyObject* memberSize) {
    char error[512];
    uint64_t n = 0;
    if (zundle2_options_from_environment(options, error, sizeof error) < 0) {
        PyErr_SetString(PyExc_ValueError, error);
        return -1;
    }
    if (threadCount(threads, &options->threads) < 0) return -1;
    if (checksum && checksum != Py_None) {
        int on = PyObject_IsTrue(checksum);
        if (on < 0) return -1;
        options->checksum = on;
    }
    if (memberSize && memberSize != Py_None) {
        if (unsignedOption(memberSize, "member_size", ZUNDLE2_MAX_LENGTH, &n) < 0) return -1;
        options->member_size = n;
    }
    return 0;
}

static int setUp(Call* call, zundle2_options* options, PyObject* progress, PyObject* maxLength) {
    zundle2_options_init(options);
    options->progress = onProgress;
    options->progress_context = call;
    call->progress = NULL;
    if (progress && progress != Py_None) {
        if (!PyCallable_Check(progress)) {
            PyErr_SetString(PyExc_TypeError, "progress must be callable or None");
            return -1;
        }
        call->progress = progress;
    }
    if (maxLength && maxLength != Py_None) {
        int overflow = 0;
        long long n;
        /* A bool is an int to Python, but True as a length is a mistake. */
        if (!PyLong_Check(maxLength) || PyBool_Check(maxLength)) {
            PyErr_Format(PyExc_TypeError, "max_length must be an int or None, not %.100s",
                         Py_TYPE(maxLength)->tp_name);
            return -1;
        }
        n = PyLong_AsLongLongAndOverflow(maxLength, &overflow);
        if (n == -1 && PyErr_Occurred()) return -1;
        if (overflow < 0 || (overflow == 0 && n < 0)) {
            PyErr_SetString(PyExc_ValueError, "max_length must be a non-negative int or None");
            return -1;
        }
        /* Past what any header can name: no cap. */
        options->max_length = overflow > 0 ? ZUNDLE2_NO_LENGTH_LIMIT : (uint64_t)n;
    }
    return 0;
}

/* The status of a finished call: the callable's own exception when it
 * stopped the call, else the status's. */
static PyObject* failed(ModuleState* st, zundle2_status status, const zundle2_details* details) {
    if (status == ZUNDLE2_STOPPED && PyErr_Occurred()) return NULL;
    return raise(st, status, details);
}

/* compress(data, 9), the habit of zlib and bz2: a TypeError that says there
 * are no levels and names the keyword arguments (keywords[1] on). */
static PyObject* noLevels(char** keywords) {
    PyObject* names = PyUnicode_FromString("");
    int i;
    for (i = 1; names && keywords[i]; ++i) {
        PyObject* more = PyUnicode_FromFormat("%U%s%s=", names, i > 1 ? ", " : "", keywords[i]);
        Py_DECREF(names);
        names = more;
    }
    if (!names) return NULL;
    PyErr_Format(PyExc_TypeError,
                 "compress() takes one positional argument, the data: zundle2 has no "
                 "compression levels (every call codes the same way). Its options are "
                 "keyword arguments: %U",
                 names);
    Py_DECREF(names);
    return NULL;
}

static PyObject* compress(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", "progress", "checksum", "member_size", "threads", NULL};
    Py_buffer data;
    PyObject* progress = NULL;
    PyObject* checksum = NULL;
    PyObject* memberSize = NULL;
    PyObject* threads = NULL;
    PyObject* result;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    void* out = NULL;
    size_t size = 0;
    if (PyTuple_GET_SIZE(args) > 1) return noLevels(keywords);
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$OOOO:compress", keywords, &data, &progress,
                                     &checksum, &memberSize, &threads))
        return NULL;
    if (setUp(&call, &options, progress, NULL) < 0 ||
        setCoding(&options, threads, checksum, memberSize) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    call.thread = PyEval_SaveThread();
    status = zundle2_compress_buffer(data.buf, (size_t)data.len, &out, &size, &options, &details);
    PyEval_RestoreThread(call.thread);
    PyBuffer_Release(&data);
    if (status != ZUNDLE2_OK) return failed(moduleState(self), status, &details);
    result = PyBytes_FromStringAndSize(out, (Py_ssize_t)size);
    zundle2_free(out);
    return result;
}

static PyObject* decompress(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", "max_length", "progress", "threads", NULL};
    Py_buffer data;
    PyObject* maxLength = NULL;
    PyObject* progress = NULL;
    PyObject* threads = NULL;
    PyObject* result;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    void* out = NULL;
    size_t size = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|OO$O:decompress", keywords, &data,
                                     &maxLength, &progress, &threads))
        return NULL;
    if (setUp(&call, &options, progress, maxLength) < 0 ||
        setCoding(&options, threads, NULL, NULL) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    call.thread = PyEval_SaveThread();
    status = zundle2_decompress_buffer(data.buf, (size_t)data.len, &out, &size, &options, &details);
    PyEval_RestoreThread(call.thread);
    PyBuffer_Release(&data);
    if (status == ZUNDLE2_OK) {
        result = PyBytes_FromStringAndSize(out, (Py_ssize_t)size);
        zundle2_free(out);
        return result;
    }
    if (keepsDecoded(status)) {
        PyObject* decoded = PyBytes_FromStringAndSize(out, (Py_ssize_t)size);
        zundle2_free(out);
        return raiseWithData(moduleState(self), status, &details, decoded);
    }
    return failed(moduleState(self), status, &details);
}

/* compress_fd / decompress_fd: between two open file descriptors, which stay
 * open (the module works on its own duplicates). */
static PyObject* betweenFds(ModuleState* st, PyObject* args, PyObject* kwargs,
                            int compressing) {
    static char* compressKeywords[] = {"src", "dst", "progress", "checksum", "member_size",
                                       "threads", NULL};
    static char* decompressKeywords[] = {"src", "dst", "max_length", "progress", "threads", NULL};
    int src, dst;
    PyObject* maxLength = NULL;
    PyObject* progress = NULL;
    PyObject* checksum = NULL;
    PyObject* memberSize = NULL;
    PyObject* threads = NULL;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    FILE *in = NULL, *out = NULL;
    int inFd = -1, outFd = -1;
    int closeError = 0;
    int ok = compressing
                 ? PyArg_ParseTupleAndKeywords(args, kwargs, "ii|O$OOO:compress_fd",
                                               compressKeywords, &src, &dst, &progress, &checksum,
                                               &memberSize, &threads)
                 : PyArg_ParseTupleAndKeywords(args, kwargs, "ii|OO$O:decompress_fd",
                                               decompressKeywords, &src, &dst, &maxLength,
                                               &progress, &threads);
    if (!ok || setUp(&call, &options, progress, maxLength) < 0 ||
        setCoding(&options, threads, compressing ? checksum : NULL,
                  compressing ? memberSize : NULL) < 0)
        return NULL;
    inFd = dup(src);
    outFd = dup(dst);
    if (inFd >= 0) in = fdopen(inFd, "rb");
    if (outFd >= 0) out = fdopen(outFd, "wb");
    if (!in || !out) {
        PyErr_SetFromErrno(PyExc_OSError);
        if (in) fclose(in); else if (inFd >= 0) close(inFd);
        if (out) fclose(out); else if (outFd >= 0) close(outFd);
        return NULL;
    }
    call.thread = PyEval_SaveThread();
    status = compressing ? zundle2_compress_file(in, out, &options, &details)
                         : zundle2_decompress_file(in, out, &options, &details);
    fclose(in);
    if (fclose(out) != 0) closeError = errno;
    PyEval_RestoreThread(call.thread);
    if (status == ZUNDLE2_OK && closeError) {
        status = ZUNDLE2_WRITE_ERROR;
        details.system_error = closeError;
    }
    if (status != ZUNDLE2_OK) return failed(st, status, &details);
    return Py_BuildValue("KK", (unsigned long long)details.bytes_in,
                         (unsigned long long)details.bytes_out);
}

static PyObject* compressFd(PyObject* self, PyObject* args, PyObject* kwargs) {
    return betweenFds(moduleState(self), args, kwargs, 1);
}

static PyObject* decompressFd(PyObject* self, PyObject* args, PyObject* kwargs) {
    return betweenFds(moduleState(self), args, kwargs, 0);
}

/* The status of a path function: an input or output that cannot be opened
 * raises the OSError subclass of its errno, naming the file as open() does;
 * every other status raises its zundle2.Error. */
static PyObject* pathFailed(ModuleState* st, zundle2_status status,
                            const zundle2_details* details, PyObject* src, PyObject* dst) {
    if ((status == ZUNDLE2_CANNOT_OPEN_INPUT || status == ZUNDLE2_CANNOT_OPEN_OUTPUT) &&
        details->system_error) {
        PyObject* name = PyOS_FSPath(status == ZUNDLE2_CANNOT_OPEN_INPUT ? src : dst);
        if (!name) return NULL;
        errno = details->system_error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        Py_DECREF(name);
        return NULL;
    }
    return failed(st, status, details);
}

/* compress_path / decompress_path: between two files named by paths (str,
 * bytes or os.PathLike), written whole or not at all as the zundle2 program
 * writes them. */
static PyObject* betweenPaths(ModuleState* st, PyObject* args, PyObject* kwargs,
                              int compressing) {
    static char* compressKeywords[] = {"src",      "dst",         "progress", "checksum",
                                       "member_size", "threads", NULL};
    static char* decompressKeywords[] = {"src", "dst", "max_length", "progress", "threads", NULL};
    PyObject *src, *dst;
    PyObject *srcBytes = NULL, *dstBytes = NULL;
    PyObject* maxLength = NULL;
    PyObject* progress = NULL;
    PyObject* checksum = NULL;
    PyObject* memberSize = NULL;
    PyObject* threads = NULL;
    PyObject* result = NULL;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    int ok = compressing
                 ? PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O$OOO:compress_path",
                                               compressKeywords, &src, &dst, &progress, &checksum,
                                               &memberSize, &threads)
                 : PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO$O:decompress_path",
                                               decompressKeywords, &src, &dst, &maxLength,
                                               &progress, &threads);
    if (!ok || !PyUnicode_FSConverter(src, &srcBytes) || !PyUnicode_FSConverter(dst, &dstBytes) ||
        setUp(&call, &options, progress, maxLength) < 0 ||
        setCoding(&options, threads, compressing ? checksum : NULL,
                  compressing ? memberSize : NULL) < 0)
        goto done;
    call.thread = PyEval_SaveThread();
    status = compressing ? zundle2_compress_path(PyBytes_AS_STRING(srcBytes),
                                                 PyBytes_AS_STRING(dstBytes), &options, &details)
                         : zundle2_decompress_path(PyBytes_AS_STRING(srcBytes),
                                                   PyBytes_AS_STRING(dstBytes), &options,
                                                   &details);
    PyEval_RestoreThread(call.thread);
    if (status != ZUNDLE2_OK)
        pathFailed(st, status, &details, src, dst);
    else
        result = Py_BuildValue("KK", (unsigned long long)details.bytes_in,
                               (unsigned long long)details.bytes_out);
done:
    Py_XDECREF(srcBytes);
    Py_XDECREF(dstBytes);
    return result;
}

static PyObject* compressPath(PyObject* self, PyObject* args, PyObject* kwargs) {
    return betweenPaths(moduleState(self), args, kwargs, 1);
}

static PyObject* decompressPath(PyObject* self, PyObject* args, PyObject* kwargs) {
    return betweenPaths(moduleState(self), args, kwargs, 0);
}

static PyObject* decodedLength(PyObject* self, PyObject* arg) {
    Py_buffer data;
    uint64_t length = 0;
    zundle2_status status;
    zundle2_details details = {0, 0, 0, 0};
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
    status = zundle2_decoded_length(data.buf, (size_t)data.len, &length);
    PyBuffer_Release(&data);
    if (status != ZUNDLE2_OK) return raise(moduleState(self), status, &details);
    return PyLong_FromUnsignedLongLong(length);
}

/* --- Streams: ZundleCompressor and ZundleDecompressor, over the C
 * interface's streams. A call gives up the GIL while the stream codes; a
 * lock keeps two threads out of one object. */

typedef struct {
    PyObject_HEAD
    zundle2_stream* stream;
    PyThread_type_lock lock;
    int eof;
    int needsInput;
    int finished;
    int flushing;         /* the compressor's end is taken in pieces */
    PyObject* pending;    /* input not used yet (bytes), the decompressor's */
    PyObject* unusedData; /* the bytes after the end (bytes) */
} Stream;

/* The state of the module that made the stream's type. */
static ModuleState* streamState(Stream* self) {
    return (ModuleState*)PyType_GetModuleState(Py_TYPE(self));
}

static void streamDealloc(Stream* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (self->stream) {
        Py_BEGIN_ALLOW_THREADS
        zundle2_stream_free(self->stream);
        Py_END_ALLOW_THREADS
    }
    if (self->lock) PyThread_free_lock(self->lock);
    Py_XDECREF(self->pending);
    Py_XDECREF(self->unusedData);
    type->tp_free((PyObject*)self);
    /* Instances of a heap type hold a reference to it. */
    Py_DECREF(type);
}

static Stream* newStream(PyTypeObject* type) {
    Stream* self = (Stream*)type->tp_alloc(type, 0);
    if (!self) return NULL;
    self->needsInput = 1;
    self->lock = PyThread_allocate_lock();
    self->pending = PyBytes_FromStringAndSize(NULL, 0);
    self->unusedData = PyBytes_FromStringAndSize(NULL, 0);
    if (!self->lock || !self->pending || !self->unusedData) {
        Py_DECREF(self);
        return NULL;
    }
    return self;
}

static PyObject* streamError(Stream* self, zundle2_status status) {
    zundle2_details details;
    zundle2_stream_details(self->stream, &details);
    return raise(streamState(self), status, &details);
}

/* Runs the stream over `in` (finish: its end) into a bytes object of at most
 * `limit` bytes (-1: all there is), growing it as it fills. Sets *used and
 * *state; NULL with an exception set on an error status, which after damage
 * found at the end carries this call's output as its data. */
static PyObject* runStream(Stream* self, const uint8_t* in, size_t inSize, size_t* used,
                           Py_ssize_t limit, int finish, zundle2_stream_state* state) {
    Py_ssize_t size = limit >= 0 && limit < 65536 ? limit : 65536;
    Py_ssize_t filled = 0;
    zundle2_status status = ZUNDLE2_OK;
    PyObject* out = PyBytes_FromStringAndSize(NULL, size);
    *used = 0;
    if (!out) return NULL;
    for (;;) {
        size_t usedNow = 0, written = 0;
        char* buf = PyBytes_AS_STRING(out) + filled;
        size_t room = (size_t)(size - filled);
        Py_BEGIN_ALLOW_THREADS
        if (finish)
            status = zundle2_stream_finish(self->stream, buf, room, &written, state);
        else
            status = zundle2_stream_process(self->stream, in + *used, inSize - *used, &usedNow,
                                            buf, room, &written, state);
        Py_END_ALLOW_THREADS
        *used += usedNow;
        filled += (Py_ssize_t)written;
        if (*state == ZUNDLE2_END || *state == ZUNDLE2_NEEDS_INPUT) break;
        if (filled == size) {
            if (limit >= 0 && size >= limit) break;
            size = limit >= 0 && size * 2 > limit ? limit : size * 2;
            if (_PyBytes_Resize(&out, size) < 0) return NULL;
        }
    }
    if (*state == ZUNDLE2_END) self->eof = 1;
    if (status != ZUNDLE2_OK && keepsDecoded(status)) {
        zundle2_details details;
        zundle2_stream_details(self->stream, &details);
        if (_PyBytes_Resize(&out, filled) < 0) return NULL;
        return raiseWithData(streamState(self), status, &details, out);
    }
    if (status != ZUNDLE2_OK) {
        Py_DECREF(out);
        return streamError(self, status);
    }
    if (_PyBytes_Resize(&out, filled) < 0) return NULL;
    return out;
}

static int lockStream(Stream* self) {
    if (!PyThread_acquire_lock(self->lock, 0)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(self->lock, 1);
        Py_END_ALLOW_THREADS
    }
    return 0;
}

static int decompressorInit(Stream* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"max_length", "threads", NULL};
    PyObject* maxLength = NULL;
    PyObject* threads = NULL;
    Call call;
    zundle2_options options;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OO:ZundleDecompressor", keywords,
                                     &maxLength, &threads) ||
        setUp(&call, &options, NULL, maxLength) < 0 ||
        setCoding(&options, threads, NULL, NULL) < 0)
        return -1;
    options.progress = NULL;
    if (self->stream) zundle2_stream_free(self->stream);
    self->stream = zundle2_decoder_create(&options);
    if (!self->stream) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static PyObject* decompressorNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)args;
    (void)kwargs;
    return (PyObject*)newStream(type);
}

static PyObject* decompressorDecompress(Stream* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", "max_length", NULL};
    Py_buffer data;
    Py_ssize_t limit = -1;
    PyObject* result = NULL;
    PyObject* input = NULL;
    size_t used = 0;
    zundle2_stream_state state = ZUNDLE2_NEEDS_INPUT;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &limit))
        return NULL;
    if (!self->stream) {
        PyErr_SetString(PyExc_ValueError, "ZundleDecompressor.__init__ was not called");
        PyBuffer_Release(&data);
        return NULL;
    }
    lockStream(self);
    if (self->eof || self->finished) {
        PyErr_SetString(PyExc_EOFError, "End of stream already reached");
        goto done;
    }
    /* The input not used before, then this call's. */
    if (PyBytes_GET_SIZE(self->pending) == 0)
        input = PyBytes_FromStringAndSize(data.buf, data.len);
    else {
        input = PyBytes_FromStringAndSize(NULL, PyBytes_GET_SIZE(self->pending) + data.len);
        if (input) {
            memcpy(PyBytes_AS_STRING(input), PyBytes_AS_STRING(self->pending),
                   (size_t)PyBytes_GET_SIZE(self->pending));
            memcpy(PyBytes_AS_STRING(input) + PyBytes_GET_SIZE(self->pending), data.buf,
                   (size_t)data.len);
        }
    }
    if (!input) goto done;
    result = runStream(self, (const uint8_t*)PyBytes_AS_STRING(input),
                       (size_t)PyBytes_GET_SIZE(input), &used, limit, 0, &state);
    {
        PyObject* rest = PyBytes_FromStringAndSize(PyBytes_AS_STRING(input) + used,
                                                   PyBytes_GET_SIZE(input) - (Py_ssize_t)used);
        if (!rest) {
            Py_CLEAR(result);
            goto done;
        }
        if (self->eof) {
            Py_SETREF(self->unusedData, rest);
            Py_SETREF(self->pending, PyBytes_FromStringAndSize(NULL, 0));
        } else {
            Py_SETREF(self->pending, rest);
        }
    }
    self->needsInput = !self->eof && state == ZUNDLE2_NEEDS_INPUT;
done:
    Py_XDECREF(input);
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

/* The end of the input: the rest of the output, or the error of a file that
 * is not complete. */
static PyObject* streamFinish(Stream* self, PyObject* unused) {
    PyObject* out;
    PyObject* more;
    size_t used = 0;
    zundle2_stream_state state = ZUNDLE2_NEEDS_INPUT;
    (void)unused;
    if (!self->stream) {
        PyErr_SetString(PyExc_ValueError, "__init__ was not called");
        return NULL;
    }
    lockStream(self);
    if (self->finished) {
        PyThread_release_lock(self->lock);
        PyErr_SetString(PyExc_ValueError, "finish() was already called");
        return NULL;
    }
    /* A decompressor's pending input goes in first. */
    out = runStream(self, (const uint8_t*)PyBytes_AS_STRING(self->pending),
                    (size_t)PyBytes_GET_SIZE(self->pending), &used, -1, 0, &state);
    if (out && state != ZUNDLE2_END) {
        more = runStream(self, NULL, 0, &used, -1, 1, &state);
        if (more) {
            PyBytes_ConcatAndDel(&out, more);
        } else {
            Py_CLEAR(out);
        }
    }
    self->finished = 1;
    self->needsInput = 0;
    PyThread_release_lock(self->lock);
    return out;
}

/* The compressor's end, one piece at a time, so that a caller writing the
 * file need not hold all of it: the next piece of at most max_length bytes,
 * b"" once the file is complete. The first call ends the input, as flush()
 * does; the stream's error, if any, is raised by the call that meets it and
 * by every one after. */
static PyObject* compressorFlushPiece(Stream* self, PyObject* arg) {
    PyObject* out = NULL;
    size_t used = 0;
    zundle2_stream_state state = ZUNDLE2_NEEDS_INPUT;
    Py_ssize_t limit = PyLong_AsSsize_t(arg);
    if (limit == -1 && PyErr_Occurred()) return NULL;
    if (limit <= 0) {
        PyErr_SetString(PyExc_ValueError, "max_length must be positive");
        return NULL;
    }
    if (!self->stream) {
        PyErr_SetString(PyExc_ValueError, "ZundleCompressor.__init__ was not called");
        return NULL;
    }
    lockStream(self);
    if (self->finished && !self->flushing)
        PyErr_SetString(PyExc_ValueError, "flush() was already called");
    else {
        self->finished = 1;
        self->flushing = 1;
        self->needsInput = 0;
        out = runStream(self, NULL, 0, &used, limit, 1, &state);
    }
    PyThread_release_lock(self->lock);
    return out;
}

static int compressorInit(Stream* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"length", "threads", "memory_limit", "checksum", "member_size",
                               NULL};
    PyObject* length = Py_None;
    PyObject* threads = NULL;
    PyObject* checksum = NULL;
    PyObject* memberSize = NULL;
    Py_ssize_t memoryLimit = ZUNDLE2_SPOOL_MEMORY;
    zundle2_options options;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$OnOO:ZundleCompressor", keywords, &length,
                                     &threads, &memoryLimit, &checksum, &memberSize))
        return -1;
    zundle2_options_init(&options);
    if (setCoding(&options, threads, checksum, memberSize) < 0) return -1;
    if (memoryLimit < 0) {
        PyErr_SetString(PyExc_ValueError, "memory_limit must not be negative");
        return -1;
    }
    if (self->stream) zundle2_stream_free(self->stream);
    if (length == Py_None) {
        self->stream = zundle2_encoder_create_spooled((size_t)memoryLimit, &options);
    } else {
        unsigned long long n;
        if (!PyLong_Check(length) || PyBool_Check(length)) {
            PyErr_Format(PyExc_TypeError, "length must be an int or None, not %.100s",
                         Py_TYPE(length)->tp_name);
            return -1;
        }
        n = PyLong_AsUnsignedLongLong(length);
        if (n == (unsigned long long)-1 && PyErr_Occurred()) return -1;
        /* 2^64 - 1 would stand for an unknown length; no input reaches either,
         * so the one below it gives the same end. */
        if (n == ZUNDLE2_UNKNOWN_LENGTH) n -= 1;
        self->stream = zundle2_encoder_create(n, &options);
    }
    if (!self->stream) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static PyObject* compressorCompress(Stream* self, PyObject* arg) {
    Py_buffer data;
    PyObject* result = NULL;
    size_t used = 0;
    zundle2_stream_state state = ZUNDLE2_NEEDS_INPUT;
    if (!self->stream) {
        PyErr_SetString(PyExc_ValueError, "ZundleCompressor.__init__ was not called");
        return NULL;
    }
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
    lockStream(self);
    if (self->finished)
        PyErr_SetString(PyExc_ValueError, "compress() after flush()");
    else
        result = runStream(self, data.buf, (size_t)data.len, &used, -1, 0, &state);
    /* Input beyond a stated length: the file is complete without it. */
    if (result && used < (size_t)data.len) {
        Py_CLEAR(result);
        streamError(self, ZUNDLE2_INPUT_GREW);
    }
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

static PyObject* streamGetUnusedData(Stream* self, void* closure) {
    (void)closure;
    Py_INCREF(self->unusedData);
    return self->unusedData;
}

static PyObject* streamGetEof(Stream* self, void* closure) {
    (void)closure;
    return PyBool_FromLong(self->eof);
}

static PyObject* streamGetNeedsInput(Stream* self, void* closure) {
    (void)closure;
    return PyBool_FromLong(self->needsInput);
}

static PyGetSetDef decompressorGetSet[] = {
    {"eof", (getter)streamGetEof, NULL, "True once the end of the compressed file was reached.",
     NULL},
    {"unused_data", (getter)streamGetUnusedData, NULL,
     "The input that the decoding did not use when it ended (bytes after the last\n"
     "member are read and ignored, not kept here).", NULL},
    {"needs_input", (getter)streamGetNeedsInput, NULL,
     "False when decompress() held back output for max_length: call it again with b\"\".",
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyMethodDef decompressorMethods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decompressorDecompress,
     METH_VARARGS | METH_KEYWORDS,
     "decompress($self, /, data, max_length=-1)\n--\n\n"
     "Decodes data, with the input that earlier calls left, and returns what it gives;\n"
     "at most max_length bytes when max_length is not negative (needs_input is then\n"
     "False while more is held back). Bytes after the last member that cannot begin\n"
     "one are read and ignored, so a sound file ends at finish(). A call after the end\n"
     "raises EOFError; damaged data raises the zundle2.Error of its status."},
    {"finish", (PyCFunction)streamFinish, METH_NOARGS,
     "finish($self, /)\n--\n\n"
     "Declares the input ended and returns the output left. A file that is not complete\n"
     "raises its error (TruncatedError, NotCompressedError)."},
    {NULL, NULL, 0, NULL},
};

static PyMethodDef compressorMethods[] = {
    {"compress", (PyCFunction)compressorCompress, METH_O,
     "compress($self, data, /)\n--\n\n"
     "Takes more input; returns the compressed bytes ready so far (with a length\n"
     "given, about every 64 KiB; without, none before flush())."},
    {"flush", (PyCFunction)streamFinish, METH_NOARGS,
     "flush($self, /)\n--\n\n"
     "Ends the input and returns the rest of the compressed file. InputShrankError when\n"
     "a length was given and fewer bytes came."},
    {"_flush_piece", (PyCFunction)compressorFlushPiece, METH_O,
     "_flush_piece($self, max_length, /)\n--\n\n"
     "flush() in pieces: the next piece of at most max_length bytes of the rest of the\n"
     "compressed file, b\"\" once it is complete."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot decompressorSlots[] = {
    {Py_tp_doc,
     "ZundleDecompressor(*, max_length=None, threads=None)\n--\n\n"
     "Decodes a compressed file given in pieces, every member in order, as\n"
     "lzma.LZMADecompressor does. max_length caps the length that the header may\n"
     "name (TooLongError before any work). Damage found at the end raises\n"
     "TrailerMismatchError or ChecksumMismatchError, with the output of that call\n"
     "as its data."},
    {Py_tp_new, decompressorNew},
    {Py_tp_init, decompressorInit},
    {Py_tp_dealloc, streamDealloc},
    {Py_tp_methods, decompressorMethods},
    {Py_tp_getset, decompressorGetSet},
    {0, NULL},
};

static PyType_Spec decompressorSpec = {
    "zundle2.ZundleDecompressor", sizeof(Stream), 0, Py_TPFLAGS_DEFAULT, decompressorSlots,
};

static PyType_Slot compressorSlots[] = {
    {Py_tp_doc,
     "ZundleCompressor(length=None, *, threads=None, memory_limit=16777216,\n"
     "                 checksum=None, member_size=None)\n--\n\n"
     "Compresses an input given in pieces into the same file as compress() gives for\n"
     "all of it. With its length given, the output comes as the input does. Without,\n"
     "but with a member size, each member comes once its piece is in (up to\n"
     "memory_limit bytes of each piece in memory, beyond that in a temporary file\n"
     "without a name); with neither, the input is held in the same way and coded by\n"
     "flush(). checksum, member_size and threads as for compress()."},
    {Py_tp_new, decompressorNew},
    {Py_tp_init, compressorInit},
    {Py_tp_dealloc, streamDealloc},
    {Py_tp_methods, compressorMethods},
    {0, NULL},
};

static PyType_Spec compressorSpec = {
    "zundle2.ZundleCompressor", sizeof(Stream), 0, Py_TPFLAGS_DEFAULT, compressorSlots,
};

static PyMethodDef methods[] = {
    {"compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS,
     "compress($module, /, data, *, progress=None, checksum=None, member_size=None,\n"
     "         threads=None)\n--\n\n"
     "The compressed file of a bytes-like object, as bytes. There are no levels:\n"
     "every call codes the same way. checksum=True writes even a short input as one\n"
     "marked member with a CRC-32C; member_size splits a longer input into members of\n"
     "that many bytes; threads counts the threads (0: automatic). Each option left\n"
     "at None is taken, as the zundle2 program takes it, from ZUNDLE2_CHECK,\n"
     "ZUNDLE2_MEMBER_SIZE or ZUNDLE2_THREADS when set (a bad value raises ValueError),\n"
     "else off, 2^31 - 1 bytes and automatic."},
    {"decompress", (PyCFunction)(void (*)(void))decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress($module, /, data, max_length=None, progress=None, *, threads=None)\n--\n\n"
     "The data a compressed file restores, every member; TooLongError, before the work,\n"
     "when its headers name more than max_length bytes."},
    {"compress_fd", (PyCFunction)(void (*)(void))compressFd, METH_VARARGS | METH_KEYWORDS,
     "compress_fd(src, dst, progress=None, *, checksum=None, member_size=None, threads=None)"
     " -> (bytes_in, bytes_out)"},
    {"decompress_fd", (PyCFunction)(void (*)(void))decompressFd, METH_VARARGS | METH_KEYWORDS,
     "decompress_fd(src, dst, max_length=None, progress=None, *, threads=None)"
     " -> (bytes_in, bytes_out)"},
    {"compress_path", (PyCFunction)(void (*)(void))compressPath, METH_VARARGS | METH_KEYWORDS,
     "compress_path(src, dst, progress=None, *, checksum=None, member_size=None, threads=None)"
     " -> (bytes_in, bytes_out)"},
    {"decompress_path", (PyCFunction)(void (*)(void))decompressPath,
     METH_VARARGS | METH_KEYWORDS,
     "decompress_path(src, dst, max_length=None, progress=None, *, threads=None)"
     " -> (bytes_in, bytes_out)"},
    {"decoded_length", decodedLength, METH_O,
     "decoded_length($module, data, /)\n--\n\nThe uncompressed length that a compressed file's "
     "headers name,\nread without decoding: the marked members from the start and the first\n"
     "member without a mark, after which files joined to it may follow."},
    {NULL, NULL, 0, NULL},
};

/* Fills the module's state: the exception classes, each documented by the
 * library's text of its status, and the stream types. */
static int moduleExec(PyObject* m) {
    ModuleState* st = moduleState(m);
    int i;
    for (i = 0; i < ZUNDLE2_STATUS_COUNT; ++i) {
        char qualified[64];
        PyObject* doc;
        PyObject* cls;
        if (!errorNames[i].name) continue;
        snprintf(qualified, sizeof qualified, "zundle2.%s", errorNames[i].name);
        if (i == 0)
            doc = PyUnicode_FromString("A zundle2 call failed; the subclass names the status.");
        else if (errorNames[i].more)
            doc = PyUnicode_FromFormat("%s. %s", zundle2_describe((zundle2_status)i),
                                       errorNames[i].more);
        else
            doc = PyUnicode_FromFormat("%s.", zundle2_describe((zundle2_status)i));
        if (!doc) return -1;
        cls = PyErr_NewExceptionWithDoc(qualified, PyUnicode_AsUTF8(doc),
                                        i == 0 ? NULL : st->errors[0], NULL);
        Py_DECREF(doc);
        if (!cls) return -1;
        st->errors[i] = cls;
        if (PyModule_AddObjectRef(m, errorNames[i].name, cls) < 0) return -1;
    }
    st->decompressorType = PyType_FromModuleAndSpec(m, &decompressorSpec, NULL);
    if (!st->decompressorType ||
        PyModule_AddObjectRef(m, "ZundleDecompressor", st->decompressorType) < 0)
        return -1;
    st->compressorType = PyType_FromModuleAndSpec(m, &compressorSpec, NULL);
    if (!st->compressorType ||
        PyModule_AddObjectRef(m, "ZundleCompressor", st->compressorType) < 0)
        return -1;
    if (PyModule_AddStringConstant(m, "version", zundle2_version_string()) < 0 ||
        PyModule_AddIntConstant(m, "MAX_LENGTH", ZUNDLE2_MAX_LENGTH) < 0 ||
        PyModule_AddIntConstant(m, "MODEL_MEMORY", ZUNDLE2_MODEL_MEMORY) < 0)
        return -1;
    return 0;
}

static int moduleTraverse(PyObject* m, visitproc visit, void* arg) {
    ModuleState* st = moduleState(m);
    int i;
    for (i = 0; i < ZUNDLE2_STATUS_COUNT; ++i) Py_VISIT(st->errors[i]);
    Py_VISIT(st->decompressorType);
    Py_VISIT(st->compressorType);
    return 0;
}

static int moduleClear(PyObject* m) {
    ModuleState* st = moduleState(m);
    int i;
    for (i = 0; i < ZUNDLE2_STATUS_COUNT; ++i) Py_CLEAR(st->errors[i]);
    Py_CLEAR(st->decompressorType);
    Py_CLEAR(st->compressorType);
    return 0;
}

static void moduleFree(void* m) { moduleClear((PyObject*)m); }

static PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, moduleExec},
    {0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "zundle2._zundle2",
    "The zundle2 codec (see the zundle2 package).",
    sizeof(ModuleState),
    methods,
    moduleSlots,
    moduleTraverse,
    moduleClear,
    moduleFree,
};

PyMODINIT_FUNC PyInit__zundle2(void) { return PyModuleDef_Init(&module); }
