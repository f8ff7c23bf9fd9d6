"""The zundle2 Python module as installed: round trips, the reference files byte
for byte, the errors, the length cap, progress, threads and the version.

The corpus and the reference files are the source tree's tests/data, or
ZUNDLE2_DATA_DIR."""

import importlib.metadata
import os
import re
import sys
import threading

import pytest

import zundle2

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.environ.get("ZUNDLE2_DATA_DIR", os.path.join(ROOT, "tests", "data"))


def corpus(name):
    with open(os.path.join(DATA, "corpus", name), "rb") as f:
        return f.read()


def golden(name):
    with open(os.path.join(DATA, "golden", name + ".z"), "rb") as f:
        return f.read()


WORKED = b"abracadabra abracadabra"
WORKED_Z = bytes.fromhex("17000000a8922a1733530450 52b9ab8fbc4e5a554e32".replace(" ", ""))
EMPTY_Z = bytes.fromhex("00000000ffffffff") + b"ZUN2"


def test_worked_file_and_empty_input():
    assert zundle2.compress(WORKED) == WORKED_Z
    assert zundle2.compress(b"") == EMPTY_Z
    assert zundle2.decompress(EMPTY_Z) == b""
    assert zundle2.decoded_length(WORKED_Z) == len(WORKED)
    with pytest.raises(zundle2.NotCompressedError):
        zundle2.decoded_length(WORKED_Z[:3])


@pytest.mark.parametrize("make", [
    lambda: b"A",
    lambda: bytearray(corpus("alice29.txt")[:20000]),
    lambda: memoryview(corpus("strace.elf"))[4096:24096],
], ids=["oneByte", "textBytearray", "binaryMemoryview"])
def test_round_trip(make):
    data = make()
    packed = zundle2.compress(data)
    assert zundle2.decoded_length(packed) == len(data)
    assert zundle2.decompress(packed) == bytes(data)


@pytest.mark.parametrize("name", ["html", "geo.protodata", "fireworks.jpeg"])
def test_reference_files_in_memory_and_on_disk(name, tmp_path):
    data = corpus(name)
    assert zundle2.compress(data) == golden(name)
    assert zundle2.decompress(golden(name)) == data

    packed, restored = tmp_path / "packed.z", tmp_path / "restored"
    assert zundle2.compress_file(os.path.join(DATA, "corpus", name), packed) \
        == (len(data), len(golden(name)))
    assert packed.read_bytes() == golden(name)
    zundle2.decompress_file(str(packed), str(restored))
    assert restored.read_bytes() == data
    assert sorted(os.listdir(tmp_path)) == ["packed.z", "restored"]  # no temporary left


def damaged_trailer():
    z = bytearray(zundle2.compress(WORKED))
    z[-1] ^= 1
    return bytes(z)


@pytest.mark.parametrize("data, error", [
    (b"", zundle2.NotCompressedError),
    (b"\x17\x00\x00", zundle2.NotCompressedError),
    (b"\x00\x00\x00\x80" + bytes(8), zundle2.NotCompressedError),
    (damaged_trailer(), zundle2.TrailerMismatchError),
    (b"hello\n", zundle2.TruncatedError),
    (zundle2.compress(WORKED)[:-9], zundle2.TruncatedError),
], ids=["empty", "threeBytes", "negativeLength", "damagedTrailer", "foreign", "cut"])
def test_decompress_errors(data, error):
    with pytest.raises(error) as info:
        zundle2.decompress(data)
    e = info.value
    assert isinstance(e, zundle2.Error)
    assert e.status == list(STATUSES).index(error.__name__) + 1
    assert str(e) and e.errno == 0
    if error is zundle2.TrailerMismatchError:
        assert e.data == WORKED  # every byte was still decoded


# The subclasses of zundle2.Error in the order of the status codes (from 1).
STATUSES = ["TrailerMismatchError", "NotCompressedError", "TooLargeError",
            "InputShrankError", "ReadError", "WriteError", "TempFileError", "NoMemoryError",
            "TruncatedError", "TooLongError", "StoppedError", "InputGrewError",
            "ChecksumMismatchError", "BadMemberError"]


def test_members_checksum_and_threads():
    data = bytes(range(256)) * 20
    plain = zundle2.compress(data)
    # Several members: the same bytes at every thread count.
    split = zundle2.compress(data, member_size=1000, threads=1)
    assert split[3] & 0x80 and split != plain
    assert zundle2.compress(data, member_size=1000, threads=4) == split
    assert zundle2.decompress(split, threads=3) == data
    assert zundle2.decoded_length(split) == len(data)
    # One marked member with its checksum; joined files decode to both.
    marked = zundle2.compress(data, checksum=True)
    assert marked[3] & 0x80 and zundle2.decompress(marked + plain) == data + data
    damaged = bytearray(marked)
    damaged[12] ^= 1  # the checksum itself
    with pytest.raises(zundle2.ChecksumMismatchError) as caught:
        zundle2.decompress(bytes(damaged))
    assert caught.value.data == data
    for keyword, value in [("member_size", -1), ("member_size", 2**31), ("threads", 1025)]:
        with pytest.raises(ValueError):
            zundle2.compress(data, **{keyword: value})


def test_one_error_class_per_status():
    for code, name in enumerate(STATUSES, 1):
        cls = getattr(zundle2, name)
        assert issubclass(cls, zundle2.Error) and cls.__module__ == "zundle2"
    assert len({getattr(zundle2, n) for n in STATUSES}) == len(STATUSES)


def test_file_errors_name_the_file_and_leave_the_output_alone(tmp_path):
    keep = tmp_path / "keep"
    keep.write_bytes(b"the user's file")
    bad = tmp_path / "bad.z"
    bad.write_bytes(b"\x17\x00")
    with pytest.raises(zundle2.NotCompressedError, match=re.escape(str(bad))) as info:
        zundle2.decompress_file(bad, keep)
    assert info.value.filename == str(bad)
    with pytest.raises(FileNotFoundError):
        zundle2.compress_file(tmp_path / "missing", keep)
    assert keep.read_bytes() == b"the user's file"
    assert sorted(os.listdir(tmp_path)) == ["bad.z", "keep"]


def test_bad_arguments():
    with pytest.raises(TypeError):
        zundle2.compress("text, not bytes")
    with pytest.raises(TypeError):
        zundle2.compress(b"x", progress=5)
    with pytest.raises(ValueError):
        zundle2.decompress(WORKED_Z, max_length=-1)


def test_cap_refuses_a_longer_header_before_any_work(tmp_path):
    calls = []
    with pytest.raises(zundle2.TooLongError):
        zundle2.decompress(WORKED_Z, max_length=len(WORKED) - 1,
                           progress=lambda d, t: calls.append(d))
    assert calls == []
    assert zundle2.decompress(WORKED_Z, max_length=len(WORKED)) == WORKED
    assert zundle2.decompress(WORKED_Z, max_length=2**70) == WORKED


def test_cap_on_files_leaves_the_output_alone(tmp_path):
    packed, out = tmp_path / "w.z", tmp_path / "out"
    packed.write_bytes(WORKED_Z)
    out.write_bytes(b"old")
    with pytest.raises(zundle2.TooLongError):
        zundle2.decompress_file(packed, out, max_length=10)
    assert out.read_bytes() == b"old"


class Halt(Exception):
    pass


def test_progress_sees_each_step_and_an_exception_stops_the_call(tmp_path):
    data = corpus("alice29.txt")[:150000]
    n = len(data)
    calls = []
    packed = zundle2.compress(data, progress=lambda d, t: calls.append((d, t)))
    assert calls == [(65536, n), (131072, n), (n, n)]

    def halt(done, total):
        raise Halt(done)

    with pytest.raises(Halt):
        zundle2.compress(data, progress=halt)
    with pytest.raises(Halt):
        zundle2.decompress(packed, progress=halt)
    source, out = tmp_path / "src", tmp_path / "out"
    source.write_bytes(data)
    out.write_bytes(b"old")
    with pytest.raises(Halt):
        zundle2.compress_file(source, out, progress=halt)
    assert out.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["out", "src"]


def test_two_threads_at_once_give_the_reference_files():
    names = ["html", "geo.protodata"]
    results = {}
    both_running = threading.Barrier(2, timeout=120)

    def work(name):
        def progress(done, total):
            if done < total and done == 65536:
                both_running.wait()  # both calls are in the middle of their data
        results[name] = zundle2.compress(corpus(name), progress=progress)

    threads = [threading.Thread(target=work, args=(n,)) for n in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name in names:
        assert results[name] == golden(name)


def test_the_gil_is_given_up_while_coding():
    # With a switch interval this long a thread that held the GIL while it
    # coded would never let the main thread run before its call ended; a call
    # that gives it up lets the main thread run between two progress steps.
    data = corpus("alice29.txt")
    first_step = threading.Event()
    main_ran = []
    seen = []

    def progress(done, total):
        seen.append(bool(main_ran))
        first_step.set()

    worker = threading.Thread(target=lambda: zundle2.compress(data, progress=progress))
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker.start()
        first_step.wait(120)
        main_ran.append(True)
        worker.join()
    finally:
        sys.setswitchinterval(old)
    assert len(seen) == 3 and seen[-1]


def test_version_is_the_projects():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        project = re.search(r"project\(zundle2 VERSION ([0-9.]+)", f.read()).group(1)
    assert zundle2.__version__ == project
    assert importlib.metadata.version("zundle2") == project
