"""File objects over the streams: ZundleFile and open(), the file-object forms
of compress_file and decompress_file, and the .tar.zun2 format of shutil."""

import builtins
import io
import os

from ._zundle2 import (ChecksumMismatchError, TrailerMismatchError, ZundleCompressor,
                       ZundleDecompressor)

_MODE_READ = 1
_MODE_WRITE = 2
BUFFER_SIZE = 128 * 1024


# Damage found at the end, after every byte was decoded.
_DECODED_ERRORS = (TrailerMismatchError, ChecksumMismatchError)


class _Reader(io.RawIOBase):
    """The decoded bytes of a compressed file object, read forward; seek()
    backwards starts over from the file's start.

    Damage found at the end does not cost the bytes decoded before it: they
    are read first, then one read gives the end (so that a buffered read
    returns what it holds), and the read after it raises the error (or
    take_error() hands it over)."""

    def __init__(self, fp, decompressor_args):
        self._fp = fp
        self._args = decompressor_args
        self._start = fp.tell() if fp.seekable() else None
        self._pos = 0
        self.compressed = 0  # the compressed bytes read, less those after the end
        self._new()

    def _new(self):
        self._decompressor = ZundleDecompressor(**self._args)
        self._eof = False
        self._held = b""     # decoded bytes that came with the error
        self._error = None   # the error, raised once they are read
        self._ended = False  # the end was shown before the error

    def take_error(self):
        """The error found at the end, if it has not been raised; cleared."""
        error, self._error = self._error, None
        if error is not None:
            self._held = b""
        return error

    def _step(self, out):
        if self._decompressor.needs_input:
            raw = self._fp.read(BUFFER_SIZE)
            self.compressed += len(raw)
            if not raw:
                self._eof = True
                return self._decompressor.finish()
            return self._decompressor.decompress(raw, len(out))
        return self._decompressor.decompress(b"", len(out))

    def readable(self):
        return True

    def seekable(self):
        return self._start is not None

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as out:
            if self._held:
                n = min(len(out), len(self._held))
                out[:n] = self._held[:n]
                self._held = self._held[n:]
                self._pos += n
                return n
            if self._error is not None:
                if not self._ended:
                    self._ended = True
                    return 0
                error = self.take_error()
                error.data = b""
                raise error
            while not self._eof:
                try:
                    data = self._step(out)
                except _DECODED_ERRORS as e:
                    self._eof = True
                    self._held, self._error = e.data, e
                    return self.readinto(b)
                if self._decompressor.eof and not self._eof:
                    self._eof = True
                    self.compressed -= len(self._decompressor.unused_data)
                if data:
                    out[:len(data)] = data
                    self._pos += len(data)
                    return len(data)
            return 0

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            while self.read(BUFFER_SIZE):
                pass
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence (%r)" % whence)
        if offset < self._pos:
            if self._start is None:
                raise io.UnsupportedOperation("the underlying file cannot seek")
            self._fp.seek(self._start)
            self._pos = 0
            self.compressed = 0
            self._new()
        while self._pos < offset:
            if not self.read(min(BUFFER_SIZE, offset - self._pos)):
                break
        return self._pos


class ZundleFile(io.BufferedIOBase):
    """A file object over a zundle2 file, as lzma.LZMAFile is over an xz file.

    ZundleFile(file, mode="rb", *, threads=None, member_size=None,
    checksum=None, max_length=None): file is a path (str, bytes,
    os.PathLike) or a binary file object. "rb" reads the decoded bytes
    (readinto, readline, iteration, and seek by decoding again from the
    start). "wb", "xb" and "ab" write the same bytes as compress() of all of
    the input, with the same checksum, member_size and threads (None: as
    the environment sets them, as for the zundle2 program). With a member
    size, each member is written as soon as its piece is in; without, the
    input is held and coded into the file when it is closed. Either way a
    piece is held up to 16 MiB in memory, beyond that in a nameless
    temporary file, so memory stays bounded whatever the size: the model
    (about 124 MiB) and 16 MiB for each member coded at once (threads=1:
    one; more threads code members at once, each with a model).

    Damage found at the end (TrailerMismatchError, ChecksumMismatchError)
    is raised by the read that reaches the end (read, readinto, readline,
    iteration): the error's data holds the bytes that this read would have
    returned, so no decoded byte is lost.
    """

    def __init__(self, file, mode="rb", *, threads=None, member_size=None, checksum=None,
                 max_length=None):
        self._fp = None
        self._closefp = False
        self._mode = 0
        if mode in ("r", "rb"):
            mode, self._mode = "rb", _MODE_READ
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode, self._mode = mode[0] + "b", _MODE_WRITE
        else:
            raise ValueError("invalid mode: %r (rb, wb, xb or ab)" % (mode,))
        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = builtins.open(file, mode)
            self._closefp = True
            self.name = os.fspath(file)
        elif hasattr(file, "read" if self._mode == _MODE_READ else "write"):
            self._fp = file
            self.name = getattr(file, "name", None)
        else:
            raise TypeError("file must be a str, bytes or os.PathLike, or a file object")
        if self._mode == _MODE_READ:
            raw = _Reader(self._fp, {"max_length": max_length, "threads": threads})
            self._buffer = io.BufferedReader(raw)
        else:
            self._compressor = ZundleCompressor(threads=threads, member_size=member_size,
                                                checksum=checksum)
            self._pos = 0

    def _check(self, mode):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if self._mode != mode:
            raise io.UnsupportedOperation("not open for %s" %
                                          ("reading" if mode == _MODE_READ else "writing"))

    @property
    def closed(self):
        return self._mode == 0

    @property
    def mode(self):
        return "rb" if self._mode == _MODE_READ else "wb"

    def close(self):
        if self._mode == 0:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            else:
                # In pieces: the file can be far larger than memory should hold.
                while True:
                    piece = self._compressor._flush_piece(BUFFER_SIZE)
                    if not piece:
                        break
                    self._fp.write(piece)
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = 0

    def fileno(self):
        self._check(self._mode)
        return self._fp.fileno()

    def readable(self):
        return not self.closed and self._mode == _MODE_READ

    def writable(self):
        return not self.closed and self._mode == _MODE_WRITE

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def read(self, size=-1):
        self._check(_MODE_READ)
        if size is not None and size >= 0:
            data = self._buffer.read(size)
            if len(data) < size:
                self._raise_pending(data)
            return data
        chunks = []
        while True:
            try:
                chunk = self._buffer.read1(BUFFER_SIZE)
            except _DECODED_ERRORS as e:
                e.data = b"".join(chunks) + e.data
                raise
            if not chunk:
                break
            chunks.append(chunk)
        self._raise_pending(b"".join(chunks))
        return b"".join(chunks)

    def _raise_pending(self, data=b""):
        """Raises the damage found at the end that no read has raised yet."""
        error = self._buffer.raw.take_error()
        if error is not None:
            error.data = data
            raise error

    def read1(self, size=-1):
        self._check(_MODE_READ)
        return self._buffer.read1(size if size >= 0 else BUFFER_SIZE)

    def readinto(self, b):
        self._check(_MODE_READ)
        n = self._buffer.readinto(b)
        with memoryview(b) as view:
            if n < view.nbytes:
                self._raise_pending(view.cast("B")[:n].tobytes())
        return n

    def readline(self, size=-1):
        self._check(_MODE_READ)
        line = self._buffer.readline(size)
        if not line.endswith(b"\n") and (size is None or size < 0 or len(line) < size):
            self._raise_pending(line)
        return line

    def peek(self, size=-1):
        self._check(_MODE_READ)
        return self._buffer.peek(size)

    def write(self, data):
        self._check(_MODE_WRITE)
        with memoryview(data) as view:
            n = view.nbytes
            self._fp.write(self._compressor.compress(view))
        self._pos += n
        return n

    def seek(self, offset, whence=io.SEEK_SET):
        self._check(_MODE_READ)
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check(self._mode)
        return self._buffer.tell() if self._mode == _MODE_READ else self._pos


def open(file, mode="rb", *, threads=None, member_size=None, checksum=None, max_length=None):
    """open(file, mode="rb", *, threads=None, member_size=None, checksum=None, max_length=None)

    A ZundleFile over file (a path or a binary file object), in mode "rb",
    "wb", "xb" or "ab", as lzma.open opens an xz file."""
    return ZundleFile(file, mode, threads=threads, member_size=member_size, checksum=checksum,
                      max_length=max_length)


def is_path(obj):
    return isinstance(obj, (str, bytes, os.PathLike))


def copy_stream(src, dst):
    """Copies the file object src into the file object dst; returns the bytes
    copied."""
    n = 0
    while True:
        block = src.read(BUFFER_SIZE)
        if not block:
            return n
        dst.write(block)
        n += len(block)


class _Counter:
    """A binary file object's writes, counted."""

    def __init__(self, fp):
        self.fp = fp
        self.count = 0

    def write(self, data):
        self.count += len(data)
        return self.fp.write(data)


def _opened(obj, mode):
    return builtins.open(obj, mode) if is_path(obj) else None


def compress_objects(src, dst, progress=None, checksum=None, member_size=None, threads=None):
    """compress_file where src or dst is a file object: src read to its end,
    the compressed file written to dst."""
    in_file = _opened(src, "rb")
    out_file = _opened(dst, "wb")
    try:
        counter = _Counter(out_file or dst)
        with ZundleFile(counter, "wb", checksum=checksum, member_size=member_size,
                        threads=threads) as z:
            n = copy_stream(in_file or src, z)
        return n, counter.count
    finally:
        for f in (in_file, out_file):
            if f:
                f.close()


def decompress_objects(src, dst, max_length=None, progress=None, threads=None):
    """decompress_file where src or dst is a file object. Damage found at the
    end is raised once every decoded byte is written to dst."""
    in_file = _opened(src, "rb")
    out_file = _opened(dst, "wb")
    try:
        with ZundleFile(in_file or src, "rb", max_length=max_length, threads=threads) as z:
            try:
                n = copy_stream(z, out_file or dst)
            except _DECODED_ERRORS as e:
                (out_file or dst).write(e.data)
                raise
            return z._buffer.raw.compressed, n
    finally:
        for f in (in_file, out_file):
            if f:
                f.close()


ARCHIVE_FORMAT = "zun2tar"


def _make_tarball(base_name, base_dir, owner=None, group=None, dry_run=False, logger=None,
                  **kwargs):
    import tarfile
    name = base_name + ".tar.zun2"
    if logger is not None:
        logger.info("Creating tar archive %s", name)
    if not dry_run:
        with ZundleFile(name, "wb") as z, tarfile.open(fileobj=z, mode="w|") as tar:
            tar.add(base_dir)
    return name


def _unpack_tarball(filename, extract_dir, **kwargs):
    import tarfile
    with ZundleFile(filename, "rb") as z, tarfile.open(fileobj=z, mode="r|") as tar:
        if hasattr(tarfile, "data_filter"):
            tar.extractall(extract_dir, filter=kwargs.get("filter") or "data")
        else:
            tar.extractall(extract_dir)


def register_shutil():
    """Registers the "zun2tar" archive format (.tar.zun2) with shutil, for
    make_archive and unpack_archive. Both stream through the tar file: the
    archive is never held in memory whole. Registering again does nothing."""
    import shutil
    if ARCHIVE_FORMAT not in dict(shutil.get_archive_formats()):
        shutil.register_archive_format(ARCHIVE_FORMAT, _make_tarball, [],
                                       "zundle2-compressed tar file")
    if ARCHIVE_FORMAT not in [f[0] for f in shutil.get_unpack_formats()]:
        shutil.register_unpack_format(ARCHIVE_FORMAT, [".tar.zun2"], _unpack_tarball, [],
                                      "zundle2-compressed tar file")
