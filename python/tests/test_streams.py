"""The file objects and incremental objects: ZundleFile and open() read and
write the reference files, ZundleCompressor and ZundleDecompressor code data
given in pieces, the file functions take file objects, tar streams pass
through, shutil's .tar.zun2 format, the signatures and the type hints;
members and checksums written as they fill, the options that the environment
sets, and the decoded bytes kept when damage is found at the end."""

import inspect
import io
import os
import shutil
import subprocess
import sys
import tarfile

import pytest

import zundle2

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.environ.get("ZUNDLE2_DATA_DIR", os.path.join(ROOT, "tests", "data"))


def corpus(name):
    with open(os.path.join(DATA, "corpus", name), "rb") as f:
        return f.read()


def golden_path(name):
    return os.path.join(DATA, "golden", name + ".z")


def golden(name):
    with open(golden_path(name), "rb") as f:
        return f.read()


def test_reading_a_reference_file_line_by_line_and_seeking():
    text = corpus("alice29.txt")
    with zundle2.open(golden_path("alice29.txt")) as f:
        assert f.readable() and not f.writable() and f.seekable()
        lines = list(f)
        assert lines == text.splitlines(keepends=True)
        assert f.seek(100) == 100 and f.read(20) == text[100:120]  # backwards: decoded again
        assert f.seek(-10, io.SEEK_END) == len(text) - 10 and f.read() == text[-10:]
        f.seek(0)
        buf = bytearray(1000)
        assert f.readinto(buf) == 1000 and bytes(buf) == text[:1000]
    assert f.closed
    with pytest.raises(ValueError):
        f.read()


@pytest.mark.parametrize("target", ["path", "pathlike", "fileobj"])
def test_writing_gives_the_reference_file_byte_for_byte(tmp_path, target):
    data = corpus("html")
    out = tmp_path / "html.z"
    sink = io.BytesIO()
    file = {"path": str(out), "pathlike": out, "fileobj": sink}[target]
    with zundle2.open(file, "wb") as f:
        for i in range(0, len(data), 7000):
            assert f.write(data[i:i + 7000]) == len(data[i:i + 7000])
        assert f.tell() == len(data)
    written = sink.getvalue() if target == "fileobj" else out.read_bytes()
    assert written == golden("html")
    assert not sink.closed  # a file object is the caller's to close


def test_modes(tmp_path):
    path = tmp_path / "a.z"
    path.write_bytes(b"old")
    with pytest.raises(FileExistsError):
        zundle2.open(path, "xb")
    with zundle2.open(path, "ab") as f:
        f.write(b"abc")
    assert path.read_bytes() == b"old" + zundle2.compress(b"abc")
    with pytest.raises(ValueError):
        zundle2.open(path, "rt")
    with pytest.raises(TypeError):
        zundle2.open(3.5)
    with zundle2.open(path, "wb") as f, pytest.raises(io.UnsupportedOperation):
        f.read()


def test_decompressor_in_pieces_with_a_cap_on_each_call():
    packed = golden("geo.protodata")
    data = corpus("geo.protodata")
    d = zundle2.ZundleDecompressor()
    out = []
    # Fewer than 12 bytes after the last member cannot begin another: they
    # are read and ignored, which only the end of the input can show.
    stream = packed + b"after end"
    for i in range(0, len(stream), 3000):
        out.append(d.decompress(stream[i:i + 3000], max_length=10000))
        assert len(out[-1]) <= 10000
        while not d.needs_input:
            out.append(d.decompress(b"", max_length=10000))
    assert not d.eof
    out.append(d.finish())
    assert b"".join(out) == data
    assert d.eof and d.unused_data == b""
    with pytest.raises(EOFError):
        d.decompress(b"x")


@pytest.mark.parametrize("packed, error", [
    (zundle2.compress(b"abracadabra" * 100)[:-9], zundle2.TruncatedError),
    (b"\x17\x00", zundle2.NotCompressedError),
], ids=["cut", "short"])
def test_decompressor_finish_reports_an_incomplete_file(packed, error):
    d = zundle2.ZundleDecompressor()
    d.decompress(packed)
    assert not d.eof and d.needs_input
    with pytest.raises(error):
        d.finish()
    with pytest.raises(error), zundle2.open(io.BytesIO(packed)) as f:
        f.read()
    with pytest.raises(zundle2.TooLongError):
        zundle2.ZundleDecompressor(max_length=5).decompress(zundle2.compress(b"123456"))


def test_compressor_with_and_without_a_length():
    data = corpus("geo.protodata")
    for c in (zundle2.ZundleCompressor(len(data)), zundle2.ZundleCompressor(memory_limit=10000),
              zundle2.ZundleCompressor(threads=1)):
        out = [c.compress(data[i:i + 4000]) for i in range(0, len(data), 4000)]
        out.append(c.flush())
        assert b"".join(out) == golden("geo.protodata")
    with pytest.raises(zundle2.InputGrewError):
        zundle2.ZundleCompressor(2).compress(b"abc")
    # Past the length field's limit the file is members, as compress() writes
    # it: the first member's piece is awaited, and found short.
    for length in (4, 2 ** 31, 2 ** 64 - 1):
        c = zundle2.ZundleCompressor(length)
        assert c.compress(b"abc") == b""
        with pytest.raises(zundle2.InputShrankError):
            c.flush()


def test_compressor_end_in_pieces():
    data = corpus("geo.protodata")
    c = zundle2.ZundleCompressor()
    c.compress(data)
    pieces = iter(lambda: c._flush_piece(1000), b"")
    out = list(pieces)
    assert max(map(len, out)) == 1000 and b"".join(out) == golden("geo.protodata")
    assert c._flush_piece(1000) == b""
    with pytest.raises(ValueError):
        c.compress(b"x")
    with pytest.raises(ValueError):
        c.flush()
    c = zundle2.ZundleCompressor(len(data) + 1)
    c.compress(data)
    for _ in range(2):
        with pytest.raises(zundle2.InputShrankError):
            while c._flush_piece(1000):
                pass


def test_file_functions_take_file_objects(tmp_path):
    data = corpus("html")
    packed = io.BytesIO()
    assert zundle2.compress_file(io.BytesIO(data), packed) == (len(data), len(golden("html")))
    assert packed.getvalue() == golden("html")
    restored = tmp_path / "restored"
    packed.seek(0)
    assert zundle2.decompress_file(packed, restored) == (len(golden("html")), len(data))
    assert restored.read_bytes() == data
    out = io.BytesIO()
    zundle2.decompress_file(golden_path("html"), out)
    assert out.getvalue() == data


def make_folder(root):
    (root / "sub").mkdir(parents=True)
    (root / "a.txt").write_bytes(corpus("alice29.txt")[:30000])
    (root / "sub" / "b.bin").write_bytes(bytes(range(256)) * 40)
    (root / "empty").write_bytes(b"")


def contents(root):
    return {str(p.relative_to(root)): p.read_bytes() if p.is_file() else None
            for p in sorted(root.rglob("*"))}


def test_tar_streams_both_ways(tmp_path):
    folder = tmp_path / "folder"
    make_folder(folder)
    packed = tmp_path / "folder.tar.zun2"
    with zundle2.open(packed, "wb") as z, tarfile.open(fileobj=z, mode="w|") as tar:
        tar.add(folder, arcname="folder")
    out = tmp_path / "out"
    with zundle2.open(packed) as z, tarfile.open(fileobj=z, mode="r|") as tar:
        tar.extractall(out)
    assert contents(out / "folder") == contents(folder)
    if shutil.which("tar") is None:
        return
    # The tar program's stream, through a file object, and back to the program.
    again = tmp_path / "again"
    again.mkdir()
    made = subprocess.run(["tar", "-cf", "-", "-C", str(tmp_path), "folder"],
                          stdout=subprocess.PIPE, check=True).stdout
    with zundle2.open(tmp_path / "cli.tar.zun2", "wb") as z:
        z.write(made)
    with zundle2.open(tmp_path / "cli.tar.zun2") as z:
        subprocess.run(["tar", "-xf", "-", "-C", str(again)], input=z.read(), check=True)
    assert contents(again / "folder") == contents(folder)


def test_shutil_archive_format(tmp_path):
    zundle2.register_shutil()
    zundle2.register_shutil()
    folder = tmp_path / "folder"
    make_folder(folder)
    name = shutil.make_archive(str(tmp_path / "arch"), "zun2tar", root_dir=tmp_path,
                               base_dir="folder")
    assert name.endswith("arch.tar.zun2")
    shutil.unpack_archive(name, tmp_path / "out")
    assert contents(tmp_path / "out" / "folder") == contents(folder)


def test_a_level_is_refused_with_the_keywords_named():
    with pytest.raises(TypeError, match="no compression levels.*progress="):
        zundle2.compress(b"data", 9)


def test_signatures():
    for name in zundle2.__all__:
        obj = getattr(zundle2, name)
        if callable(obj) and not (isinstance(obj, type) and issubclass(obj, Exception)):
            inspect.signature(obj)
    assert str(inspect.signature(zundle2.compress)) == (
        "(data, *, progress=None, checksum=None, member_size=None, threads=None)")
    assert "max_length" in str(inspect.signature(zundle2.ZundleDecompressor.decompress))


TYPED_EXAMPLE = '''
import io
import zundle2

def roundtrip(data: bytes) -> bytes:
    sink = io.BytesIO()
    with zundle2.open(sink, "wb") as f:
        f.write(data)
    d = zundle2.ZundleDecompressor(max_length=1 << 20)
    out: bytes = d.decompress(sink.getvalue(), max_length=-1)
    assert d.eof and not d.unused_data
    c = zundle2.ZundleCompressor(len(data), threads=1)
    packed = c.compress(data) + c.flush()
    return out + zundle2.decompress(packed, max_length=None)
'''


def test_mypy_strict_on_a_typed_example(tmp_path):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("no mypy here")
    example = tmp_path / "example.py"
    example.write_text(TYPED_EXAMPLE)
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                             "--cache-dir", str(tmp_path / "cache"), str(example)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True, cwd=str(tmp_path))
    assert result.returncode == 0, result.stdout


@pytest.mark.parametrize("member_size, checksum", [
    (20000, None), (20000, True), (None, True), (0, None),
], ids=["members", "membersWithChecksum", "oneMarkedMember", "noMemberSize"])
def test_writing_with_members_and_checksum_gives_compress_bytes(member_size, checksum):
    data = corpus("geo.protodata")[:50000]
    once = zundle2.compress(data, member_size=member_size, checksum=checksum)
    out = io.BytesIO()
    with zundle2.open(out, "wb", member_size=member_size, checksum=checksum, threads=1) as z:
        for at in range(0, len(data), 7000):
            z.write(data[at:at + 7000])
        written_before_close = len(out.getvalue())
    assert out.getvalue() == once
    # With members, every full one is out before the file is closed.
    assert (written_before_close > 0) == bool(member_size)
    with zundle2.open(io.BytesIO(once)) as z:
        assert z.read() == data


def test_unset_options_come_from_the_environment(monkeypatch):
    data = corpus("geo.protodata")[:30000]
    monkeypatch.setenv("ZUNDLE2_MEMBER_SIZE", "10000")
    monkeypatch.setenv("ZUNDLE2_CHECK", "1")
    assert zundle2.compress(data) == zundle2.compress(data, member_size=10000, checksum=True)
    out = io.BytesIO()
    with zundle2.open(out, "wb") as z:
        z.write(data)
    assert out.getvalue() == zundle2.compress(data, member_size=10000, checksum=True)
    # A keyword given overrides its variable.
    overridden = zundle2.compress(data, member_size=0, checksum=False)
    monkeypatch.delenv("ZUNDLE2_MEMBER_SIZE")
    monkeypatch.delenv("ZUNDLE2_CHECK")
    assert overridden == zundle2.compress(data)
    monkeypatch.setenv("ZUNDLE2_THREADS", "many")
    for call in (lambda: zundle2.compress(data), lambda: zundle2.ZundleDecompressor(),
                 lambda: zundle2.open(io.BytesIO(), "wb")):
        with pytest.raises(ValueError, match="ZUNDLE2_THREADS"):
            call()


def damaged(data):
    z = bytearray(zundle2.compress(data))
    z[-1] ^= 1
    return bytes(z)


def test_damage_at_the_end_keeps_every_decoded_byte_on_every_path(tmp_path):
    data = corpus("alice29.txt")[:20000]
    bad = damaged(data)
    with zundle2.open(io.BytesIO(bad)) as z, pytest.raises(zundle2.TrailerMismatchError) as e:
        z.read()
    assert e.value.data == data
    lines = []
    with zundle2.open(io.BytesIO(bad)) as z, pytest.raises(zundle2.TrailerMismatchError) as e:
        for line in z:
            lines.append(line)
    assert b"".join(lines) + e.value.data == data
    d = zundle2.ZundleDecompressor()
    pieces = [d.decompress(bad[at:at + 1000]) for at in range(0, len(bad) - 1000, 1000)]
    with pytest.raises(zundle2.TrailerMismatchError) as e:
        pieces.append(d.decompress(bad[len(pieces) * 1000:]))
        pieces.append(d.finish())
    assert b"".join(pieces) + e.value.data == data
    out = io.BytesIO()
    with pytest.raises(zundle2.TrailerMismatchError):
        zundle2.decompress_file(io.BytesIO(bad), out)
    assert out.getvalue() == data


def test_errors_show_the_librarys_text_of_their_status():
    with pytest.raises(zundle2.TrailerMismatchError) as e:
        zundle2.decompress(damaged(b"some text"))
    assert "closing bytes" in str(e.value)
    assert zundle2.TrailerMismatchError.__doc__.startswith(str(e.value))
