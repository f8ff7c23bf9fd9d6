/* _zundle2.c - the Python module's functions, written with the CPython C API
 * over the C interface <zundle2/zundle2_c.h>. Every call gives up the GIL
 * while it codes, so that threads compress at once; it takes the GIL back
 * every 64 KiB, for the caller's progress callable and to see Ctrl-C. Each
 * codec status other than ZUNDLE2_OK raises its own subclass of
 * zundle2.Error; an input or output that cannot be opened raises the OSError
 * that open() would. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zundle2/zundle2_c.h>

#define LAST_STATUS ZUNDLE2_SAME_FILE

/* The exception classes, by status code; [0] is zundle2.Error itself. NULL
 * for the statuses that raise an OSError instead. */
static PyObject* errors[LAST_STATUS + 1];

static const struct {
    const char* name; /* NULL: raised as the OSError of its errno */
    const char* doc;
} errorNames[LAST_STATUS + 1] = {
    {"Error", "A zundle2 call failed; the subclass names the status."},
    {"TrailerMismatchError",
     "The trailer after the coded data is not ZUN2: the data is damaged. "
     "The decoded bytes are in the exception's data attribute (decompress)."},
    {"NotCompressedError", "Shorter than the 4-byte length field, or a length of 2^31 or more."},
    {"TooLargeError", "The input is longer than MAX_LENGTH bytes."},
    {"InputShrankError", "The input ended before the length measured at the start."},
    {"ReadError", "Reading the input failed."},
    {"WriteError", "Writing the output failed."},
    {"TempFileError", "A temporary copy of the input could not be kept."},
    {"NoMemoryError", "The model's memory could not be obtained."},
    {"TruncatedError", "The coded data ended before the length in the header was decoded."},
    {"TooLongError", "The length in the header exceeds max_length."},
    {"StoppedError", "The call was stopped."},
    {"InputGrewError", "The input grew while it was read."},
    {NULL, NULL}, /* ZUNDLE2_CANNOT_OPEN_INPUT */
    {NULL, NULL}, /* ZUNDLE2_CANNOT_OPEN_OUTPUT */
    {"SameFileError", "The output names the input file itself; nothing was written."},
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
    PyObject* cls = status > ZUNDLE2_OK && status <= LAST_STATUS && errors[status]
                        ? errors[status]
                        : errors[0];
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
        options->max_length = overflow > 0 ? ZUNDLE2_MAX_LENGTH : (uint64_t)n;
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
    static char* keywords[] = {"data", "progress", NULL};
    Py_buffer data;
    PyObject* progress = NULL;
    PyObject* result;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    void* out = NULL;
    size_t size = 0;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|O:compress", keywords, &data, &progress))
        return NULL;
    if (setUp(&call, &options, progress, NULL) < 0) {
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
    static char* keywords[] = {"data", "max_length", "progress", NULL};
    Py_buffer data;
    PyObject* maxLength = NULL;
    PyObject* progress = NULL;
    PyObject* result;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    void* out = NULL;
    size_t size = 0;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|OO:decompress", keywords, &data,
                                     &maxLength, &progress))
        return NULL;
    if (setUp(&call, &options, progress, maxLength) < 0) {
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
    if (status == ZUNDLE2_TRAILER_MISMATCH) {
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
    static char* compressKeywords[] = {"src", "dst", "progress", NULL};
    static char* decompressKeywords[] = {"src", "dst", "max_length", "progress", NULL};
    int src, dst;
    PyObject* maxLength = NULL;
    PyObject* progress = NULL;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    FILE *in = NULL, *out = NULL;
    int inFd = -1, outFd = -1;
    int closeError = 0;
    int ok = compressing
                 ? PyArg_ParseTupleAndKeywords(args, kwargs, "ii|O:compress_fd", compressKeywords,
                                               &src, &dst, &progress)
                 : PyArg_ParseTupleAndKeywords(args, kwargs, "ii|OO:decompress_fd",
                                               decompressKeywords, &src, &dst, &maxLength,
                                               &progress);
    if (!ok || setUp(&call, &options, progress, maxLength) < 0) return NULL;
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

/* The status of a path function: an input or output that cannot be opened
 * raises the OSError subclass of its errno, naming the file as open() does;
 * every other status raises its zundle2.Error. */
static PyObject* pathFailed(zundle2_status status, const zundle2_details* details,
                            PyObject* src, PyObject* dst) {
    if ((status == ZUNDLE2_CANNOT_OPEN_INPUT || status == ZUNDLE2_CANNOT_OPEN_OUTPUT) &&
        details->system_error) {
        PyObject* name = PyOS_FSPath(status == ZUNDLE2_CANNOT_OPEN_INPUT ? src : dst);
        if (!name) return NULL;
        errno = details->system_error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        Py_DECREF(name);
        return NULL;
    }
    return failed(status, details);
}

/* compress_path / decompress_path: between two files named by paths (str,
 * bytes or os.PathLike), written whole or not at all as the zundle2 program
 * writes them. */
static PyObject* betweenPaths(PyObject* args, PyObject* kwargs, int compressing) {
    static char* compressKeywords[] = {"src", "dst", "progress", NULL};
    static char* decompressKeywords[] = {"src", "dst", "max_length", "progress", NULL};
    PyObject *src, *dst;
    PyObject *srcBytes = NULL, *dstBytes = NULL;
    PyObject* maxLength = NULL;
    PyObject* progress = NULL;
    PyObject* result = NULL;
    Call call;
    zundle2_options options;
    zundle2_details details;
    zundle2_status status;
    int ok = compressing
                 ? PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:compress_path",
                                               compressKeywords, &src, &dst, &progress)
                 : PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:decompress_path",
                                               decompressKeywords, &src, &dst, &maxLength,
                                               &progress);
    if (!ok || !PyUnicode_FSConverter(src, &srcBytes) || !PyUnicode_FSConverter(dst, &dstBytes) ||
        setUp(&call, &options, progress, maxLength) < 0)
        goto done;
    call.thread = PyEval_SaveThread();
    status = compressing ? zundle2_compress_path(PyBytes_AS_STRING(srcBytes),
                                                 PyBytes_AS_STRING(dstBytes), &options, &details)
                         : zundle2_decompress_path(PyBytes_AS_STRING(srcBytes),
                                                   PyBytes_AS_STRING(dstBytes), &options,
                                                   &details);
    PyEval_RestoreThread(call.thread);
    if (status != ZUNDLE2_OK)
        pathFailed(status, &details, src, dst);
    else
        result = Py_BuildValue("KK", (unsigned long long)details.bytes_in,
                               (unsigned long long)details.bytes_out);
done:
    Py_XDECREF(srcBytes);
    Py_XDECREF(dstBytes);
    return result;
}

static PyObject* compressPath(PyObject* self, PyObject* args, PyObject* kwargs) {
    (void)self;
    return betweenPaths(args, kwargs, 1);
}

static PyObject* decompressPath(PyObject* self, PyObject* args, PyObject* kwargs) {
    (void)self;
    return betweenPaths(args, kwargs, 0);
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
     "compress(data, progress=None) -> bytes\n\nThe compressed file of a bytes-like object."},
    {"decompress", (PyCFunction)(void (*)(void))decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=None, progress=None) -> bytes\n\n"
     "The data a compressed file restores; TooLongError, before any work, when its\n"
     "header names more than max_length bytes."},
    {"compress_fd", (PyCFunction)(void (*)(void))compressFd, METH_VARARGS | METH_KEYWORDS,
     "compress_fd(src, dst, progress=None) -> (bytes_in, bytes_out)"},
    {"decompress_fd", (PyCFunction)(void (*)(void))decompressFd, METH_VARARGS | METH_KEYWORDS,
     "decompress_fd(src, dst, max_length=None, progress=None) -> (bytes_in, bytes_out)"},
    {"compress_path", (PyCFunction)(void (*)(void))compressPath, METH_VARARGS | METH_KEYWORDS,
     "compress_path(src, dst, progress=None) -> (bytes_in, bytes_out)"},
    {"decompress_path", (PyCFunction)(void (*)(void))decompressPath,
     METH_VARARGS | METH_KEYWORDS,
     "decompress_path(src, dst, max_length=None, progress=None) -> (bytes_in, bytes_out)"},
    {"decoded_length", decodedLength, METH_O,
     "decoded_length(data) -> int\n\nThe uncompressed length that a compressed file's header "
     "names,\nread without decoding."},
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
    for (i = 0; i <= LAST_STATUS; ++i) {
        char qualified[64];
        if (!errorNames[i].name) continue;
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
