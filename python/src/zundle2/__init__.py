"""zundle2: a lossless context-mixing compressor.

    import zundle2
    packed = zundle2.compress(data)
    assert zundle2.decompress(packed) == data
    zundle2.compress_file("notes.txt", "notes.txt.z")
    with zundle2.open("notes.txt.z") as f:
        for line in f:
            ...

ZundleFile (from open()) reads and writes compressed files as file objects;
ZundleCompressor and ZundleDecompressor code data given in pieces, as the
lzma module's classes do; register_shutil() adds the .tar.zun2 format to
shutil.make_archive and shutil.unpack_archive.

Every call builds a fresh model (about 124 MiB, freed before it returns), so
equal inputs always give equal bytes, the same as the zundle2 program writes.
Calls give up the GIL while they code: threads compress at the same time.

threads, checksum and member_size, where a function takes them, come from
ZUNDLE2_THREADS, ZUNDLE2_CHECK and ZUNDLE2_MEMBER_SIZE when left at None, as
the zundle2 program reads them.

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
    OutputTooSmallError,
    ReadError,
    SameFileError,
    StoppedError,
    TempFileError,
    TooLargeError,
    TooLongError,
    TrailerMismatchError,
    TruncatedError,
    WriteError,
    ZundleCompressor,
    ZundleDecompressor,
    compress,
    compress_path as _compress_path,
    decoded_length,
    decompress,
    decompress_path as _decompress_path,
    version as __version__,
)
from ._streams import ZundleFile, open, register_shutil
from . import _streams

__all__ = [
    "MAX_LENGTH", "MODEL_MEMORY", "BadMemberError", "ChecksumMismatchError", "Error",
    "InputGrewError", "InputShrankError", "NoMemoryError", "NotCompressedError", "ReadError",
    "SameFileError", "StoppedError", "TempFileError", "TooLargeError", "TooLongError",
    "TrailerMismatchError", "TruncatedError", "WriteError", "compress", "compress_file",
    "decoded_length", "decompress", "decompress_file", "OutputTooSmallError",
    "ZundleCompressor", "ZundleDecompressor", "ZundleFile", "open", "register_shutil",
]

# The errors that concern the output file; every other one concerns the input.
_OUTPUT_ERRORS = (WriteError, TempFileError, SameFileError)


def _between_files(code, src, dst, **options):
    """Runs code(src, dst, ...); a codec failure names the file it concerns,
    in its message and its filename attribute."""
    try:
        return code(src, dst, **options)
    except Error as e:
        name = os.fspath(dst if isinstance(e, _OUTPUT_ERRORS) else src)
        e.filename = name
        e.args = ("%s: %s" % (os.fsdecode(name), e.args[0]),)
        raise


def compress_file(src, dst, progress=None, *, checksum=None, member_size=None, threads=None):
    """Compresses the file src into dst, as the zundle2 program does; src and
    dst are str, bytes or os.PathLike, or binary file objects. Returns (bytes
    read, bytes written). A file object is read from its position to its end,
    or written at its position, and left open (progress is then not called);
    the rules below are those of two paths.

    A new file is written without a name and linked in as dst only once it is
    complete and synced, with src's permissions, times and (where allowed)
    owner: a failed or killed call leaves dst as it was and no temporary file
    behind (InputGrewError alone keeps a valid file of the first bytes). A
    symbolic link at dst is replaced, never followed into its target. A device or a pipe (/dev/null) is written directly. dst naming
    src itself raises SameFileError; an input or output that cannot be opened
    raises the OSError that open() would, before any work. checksum,
    member_size and threads are those of compress()."""
    if not (_streams.is_path(src) and _streams.is_path(dst)):
        return _streams.compress_objects(src, dst, progress=progress, checksum=checksum,
                                         member_size=member_size, threads=threads)
    return _between_files(_compress_path, src, dst, progress=progress, checksum=checksum,
                          member_size=member_size, threads=threads)


def decompress_file(src, dst, max_length=None, progress=None, *, threads=None):
    """Restores the compressed file src into dst, written as compress_file
    writes it. Returns (bytes read, bytes written). TooLongError, before any
    work, when the header names more than max_length bytes (an int, or None
    for no cap). Damaged or cut data raises TrailerMismatchError or
    TruncatedError; the bytes decoded before the damage are kept in dst only
    where dst named no file before the call, and an existing file is left
    exactly as it was. src and dst may be binary file objects, as in
    compress_file."""
    if not (_streams.is_path(src) and _streams.is_path(dst)):
        return _streams.decompress_objects(src, dst, max_length=max_length, progress=progress,
                                           threads=threads)
    return _between_files(_decompress_path, src, dst, max_length=max_length, progress=progress,
                          threads=threads)
