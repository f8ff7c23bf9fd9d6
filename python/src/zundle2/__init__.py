"""zundle2: a lossless context-mixing compressor.

    import zundle2
    packed = zundle2.compress(data)
    assert zundle2.decompress(packed) == data
    zundle2.compress_file("notes.txt", "notes.txt.z")

Every call builds a fresh model (about 124 MiB, freed before it returns), so
equal inputs always give equal bytes, the same as the zundle2 program writes.
Calls give up the GIL while they code: threads compress at the same time.

progress, where a function takes it, is called as progress(done, total) every
64 KiB of uncompressed data and once at the end; an exception it raises stops
the call and comes out of it. Failures of the codec raise a subclass of
zundle2.Error, one per status (zundle2.TooLongError, zundle2.ReadError, ...),
with the attributes status, bytes_in, bytes_out and errno.
"""

import os

from ._zundle2 import (
    MAX_LENGTH,
    MODEL_MEMORY,
    BadMemberError,
    ChecksumMismatchError,
    Error,
    InputGrewError,
    InputShrankError,
    NoMemoryError,
    NotCompressedError,
    ReadError,
    StoppedError,
    TempFileError,
    TooLargeError,
    TooLongError,
    TrailerMismatchError,
    TruncatedError,
    WriteError,
    compress,
    compress_fd as _compress_fd,
    decoded_length,
    decompress,
    decompress_fd as _decompress_fd,
    version as __version__,
)

__all__ = [
    "MAX_LENGTH", "MODEL_MEMORY", "BadMemberError", "ChecksumMismatchError", "Error", "InputGrewError", "InputShrankError",
    "NoMemoryError", "NotCompressedError", "ReadError", "StoppedError", "TempFileError",
    "TooLargeError", "TooLongError", "TrailerMismatchError", "TruncatedError", "WriteError",
    "compress", "compress_file", "decoded_length", "decompress", "decompress_file",
]

# The errors that concern the output file; every other one concerns the input.
_OUTPUT_ERRORS = (WriteError, TempFileError)


def _between_files(code, src, dst, **options):
    """Runs code(src_fd, dst_fd, ...) into a new file beside dst, which
    replaces dst only once the call succeeded: a failed call leaves dst as it
    was. A codec failure names the file it concerns."""
    src = os.fspath(src)
    dst = os.fspath(dst)
    folder = os.path.dirname(os.path.abspath(dst))
    with open(src, "rb") as source:
        for attempt in range(100):
            temp = os.path.join(folder, ".%s.%d.%d.tmp" % (os.path.basename(dst), os.getpid(),
                                                           attempt))
            try:
                fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                             | getattr(os, "O_BINARY", 0), 0o666)
                break
            except FileExistsError:
                continue
        else:
            raise FileExistsError("no free name for a temporary file in %s" % folder)
        try:
            try:
                counts = code(source.fileno(), fd, **options)
            finally:
                os.close(fd)
            os.replace(temp, dst)
            return counts
        except BaseException as e:
            try:
                os.unlink(temp)
            except OSError:
                pass
            if isinstance(e, Error):
                name = dst if isinstance(e, _OUTPUT_ERRORS) else src
                e.filename = name
                e.args = ("%s: %s" % (name, e.args[0]),)
            raise


def compress_file(src, dst, progress=None):
    """Compresses the file src into the file dst (created, or replaced once the
    compression succeeded). Returns (bytes read, bytes written)."""
    return _between_files(_compress_fd, src, dst, progress=progress)


def decompress_file(src, dst, max_length=None, progress=None):
    """Restores the compressed file src into the file dst (created, or replaced
    once the decompression succeeded); TooLongError, before any work, when the
    header names more than max_length bytes. Returns (bytes read, bytes
    written)."""
    return _between_files(_decompress_fd, src, dst, max_length=max_length, progress=progress)
