/* _zundle2.c - the Python module's functions, written with the CPython C API
 * over the C interface <zundle2/zundle2_c.h>. Every call gives up the GIL
 * while it codes, so that threads compress at once; it takes the GIL back
 * every 64 KiB, for the caller's progress callable and to see Ctrl-C. Each
 * status other than ZUNDLE2_OK raises its own subclass of zundle2.Error. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zundle2/zundle2_c.h>

/* The exception classes, by status code; [0] is zundle2.Error itself. */
static PyObject* errors[ZUNDLE2_BAD_MEMBER + 1];

static const struct {
    const char* name;
    const char* doc;
} errorNames[ZUNDLE2_BAD_MEMBER + 1] = {
    {"Error", "A zundle2 call failed; the subclass names the status."},
    {"TrailerMismatchError",
     "The trailer after the coded data is not ZUN2: the data is damaged. "
     "The decoded bytes are in the exception's data attribute (decompress)."},
    {"NotCompressedError", "Shorter than the 4-byte length field, or a header that cannot be true."},
    {"TooLargeError", "More than MAX_LENGTH bytes for a temporary copy (no longer raised by compress)."},
    {"InputShrankError", "The input ended before the length measured at the start."},
    {"ReadError", "Reading the input failed."},
    {"WriteError", "Writing the output failed."},
    {"TempFileError", "A temporary copy of the input could not be kept."},
    {"NoMemoryError", "The model's memory could not be obtained."},
    {"TruncatedError", "The coded data ended before the length in the header was decoded."},
    {"TooLongError", "The length in the header exceeds max_length."},
    {"StoppedError", "The call was stopped."},
    {"InputGrewError", "The input grew while it was read."},
    {"ChecksumMismatchError",
     "A member's bytes do not match its checksum: the data is damaged. The decoded bytes "
     "are in the exception's data attribute (decompress)."},
    {"BadMemberError", "A member's header does not fit the file."},
};

static int setNumber(PyObject* exc, const char* name, unsigned long long value) {
    PyObject* number = PyLong_FromUnsignedLongLong(value);
    int result = number ? PyObject_SetAttrString(exc, name, number) : -1;
    Py_XDECREF(number);
    return result;
}

/* A new exception of `status`, with status, bytes_in, bytes_out and errno
 * attributes; NULL (an exception set) if it cannot be made. */
static PyObject* newError(zundle2_status status, const zundle2_details* details) {
    PyObject* cls = status > ZUNDLE2_OK && status <= ZUNDLE2_BAD_MEMBER ? errors[status] : errors[0];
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
static PyObject* raise(zundle2_status status, const zundle2_details* details) {
    PyObject* exc = newError(status, details);
    if (exc) {
        PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
        Py_DECREF(exc);
    }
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

/* threads=, checksum= and member_size= (NULL: not taken by the function). */
static int setCoding(zundle2_options* options, PyObject* threads, PyObject* checksum,
                     PyObject* memberSize) {
    uint64_t n = 0;
    if (unsignedOption(threads, "threads", 1024, &n) < 0) return -1;
    options->threads = (uint32_t)n;
    if (checksum) {
        int on = PyObject_IsTrue(checksum);
        if (on < 0) return -1;
        options->checksum = on;
    }
    n = 0;
    if (unsignedOption(memberSize, "member_size", ZUNDLE2_MAX_LENGTH, &n) < 0) return -1;
    options->member_size = n;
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
        long long n = PyLong_Check(maxLength) ? PyLong_AsLongLongAndOverflow(maxLength, &overflow)
                                              : -1;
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
static PyObject* failed(zundle2_status status, const zundle2_details* details) {
    if (status == ZUNDLE2_STOPPED && PyErr_Occurred()) return NULL;
    return raise(status, details);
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
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|O$OOO:compress", keywords, &data, &progress,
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
    if (status != ZUNDLE2_OK) return failed(status, &details);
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
    (void)self;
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
    if (status == ZUNDLE2_TRAILER_MISMATCH || status == ZUNDLE2_CHECKSUM_MISMATCH) {
        /* Every byte was decoded: the exception carries them. */
        PyObject* decoded = PyBytes_FromStringAndSize(out, (Py_ssize_t)size);
        PyObject* exc = decoded ? newError(status, &details) : NULL;
        zundle2_free(out);
        if (exc && PyObject_SetAttrString(exc, "data", decoded) == 0)
            PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
        Py_XDECREF(exc);
        Py_XDECREF(decoded);
        return NULL;
    }
    return failed(status, &details);
}

/* compress_fd / decompress_fd: between two open file descriptors, which stay
 * open (the module works on its own duplicates). */
static PyObject* betweenFds(PyObject* args, PyObject* kwargs, int compressing) {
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
    if (status != ZUNDLE2_OK) return failed(status, &details);
    return Py_BuildValue("KK", (unsigned long long)details.bytes_in,
                         (unsigned long long)details.bytes_out);
}

static PyObject* compressFd(PyObject* self, PyObject* args, PyObject* kwargs) {
    (void)self;
    return betweenFds(args, kwargs, 1);
}

static PyObject* decompressFd(PyObject* self, PyObject* args, PyObject* kwargs) {
    (void)self;
    return betweenFds(args, kwargs, 0);
}

static PyObject* decodedLength(PyObject* self, PyObject* arg) {
    Py_buffer data;
    uint64_t length = 0;
    zundle2_status status;
    zundle2_details details = {0, 0, 0};
    (void)self;
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
    status = zundle2_decoded_length(data.buf, (size_t)data.len, &length);
    PyBuffer_Release(&data);
    if (status != ZUNDLE2_OK) return raise(status, &details);
    return PyLong_FromUnsignedLongLong(length);
}

static PyMethodDef methods[] = {
    {"compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS,
     "compress(data, progress=None, *, checksum=False, member_size=None, threads=None) -> bytes\n\n"
     "The compressed file of a bytes-like object. checksum=True writes even a short input as\n"
     "one marked member with a CRC-32C; member_size splits a longer input into members of\n"
     "that many bytes; threads as ZUNDLE2_THREADS (None or 0: automatic)."},
    {"decompress", (PyCFunction)(void (*)(void))decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=None, progress=None, *, threads=None) -> bytes\n\n"
     "The data a compressed file restores, every member; TooLongError, before the work,\n"
     "when its headers name more than max_length bytes."},
    {"compress_fd", (PyCFunction)(void (*)(void))compressFd, METH_VARARGS | METH_KEYWORDS,
     "compress_fd(src, dst, progress=None, *, checksum=False, member_size=None, threads=None)"
     " -> (bytes_in, bytes_out)"},
    {"decompress_fd", (PyCFunction)(void (*)(void))decompressFd, METH_VARARGS | METH_KEYWORDS,
     "decompress_fd(src, dst, max_length=None, progress=None, *, threads=None)"
     " -> (bytes_in, bytes_out)"},
    {"decoded_length", decodedLength, METH_O,
     "decoded_length(data) -> int\n\nThe uncompressed length that a compressed file's headers "
     "name,\nread without decoding: the marked members from the start and the first member\n"
     "without a mark, after which files joined to it may follow."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "zundle2._zundle2", "The zundle2 codec (see the zundle2 package).",
    -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__zundle2(void) {
    int i;
    PyObject* m = PyModule_Create(&module);
    if (!m) return NULL;
    for (i = 0; i <= ZUNDLE2_BAD_MEMBER; ++i) {
        char qualified[64];
        snprintf(qualified, sizeof qualified, "zundle2.%s", errorNames[i].name);
        errors[i] = PyErr_NewExceptionWithDoc(qualified, errorNames[i].doc,
                                              i == 0 ? NULL : errors[0], NULL);
        Py_XINCREF(errors[i]);
        if (!errors[i] || PyModule_AddObject(m, errorNames[i].name, errors[i]) < 0) {
            Py_DECREF(m);
            return NULL;
        }
    }
    if (PyModule_AddStringConstant(m, "version", zundle2_version_string()) < 0 ||
        PyModule_AddIntConstant(m, "MAX_LENGTH", ZUNDLE2_MAX_LENGTH) < 0 ||
        PyModule_AddIntConstant(m, "MODEL_MEMORY", ZUNDLE2_MODEL_MEMORY) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
