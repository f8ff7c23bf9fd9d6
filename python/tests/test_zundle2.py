"""The zundle2 Python module as installed: round trips, the reference files byte
for byte, the errors, the length cap, progress, threads, the version, and what
the file functions do to an output's name (devices, links, existing files,
attributes, a killed interpreter).

The corpus and the reference files are the source tree's tests/data, or
ZUNDLE2_DATA_DIR."""

import importlib.metadata
import os
import pathlib
import re
import signal
import stat
import subprocess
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


# The subclasses of zundle2.Error in the order of the status codes (from 1);
# None where the status raises an OSError (an input or output that cannot be
# opened).
STATUSES = ["TrailerMismatchError", "NotCompressedError", "TooLargeError",
            "InputShrankError", "ReadError", "WriteError", "TempFileError", "NoMemoryError",
            "TruncatedError", "TooLongError", "StoppedError", "InputGrewError", None, None,
            "SameFileError", "OutputTooSmallError", "ChecksumMismatchError", "BadMemberError"]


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
    for name in filter(None, STATUSES):
        cls = getattr(zundle2, name)
        assert issubclass(cls, zundle2.Error) and cls.__module__ == "zundle2"
    named = list(filter(None, STATUSES))
    assert len({getattr(zundle2, n) for n in named}) == len(named)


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


@pytest.mark.parametrize("src, dst, error, named", [
    ("missing", "out", FileNotFoundError, "src"),
    ("folder", "out", IsADirectoryError, "src"),
    ("input", "no/such/folder/out", FileNotFoundError, "dst"),
    ("input", "folder", IsADirectoryError, "dst"),
    ("input", "", FileNotFoundError, "dst"),
    ("input", "n" * 300, OSError, "dst"),
], ids=["missingInput", "folderInput", "missingFolder", "folderOutput", "emptyName",
        "nameTooLong"])
def test_what_cannot_be_opened_raises_the_oserror_of_open_before_any_work(
        tmp_path, monkeypatch, src, dst, error, named):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "input").write_bytes(corpus("alice29.txt"))
    (tmp_path / "folder").mkdir()
    calls = []
    with pytest.raises(error) as info:
        zundle2.compress_file(src, dst, progress=lambda d, t: calls.append(d))
    assert info.value.filename == {"src": src, "dst": dst}[named]
    assert info.value.errno and calls == []
    assert sorted(os.listdir(tmp_path)) == ["folder", "input"]


def test_bad_arguments():
    with pytest.raises(TypeError):
        zundle2.compress("text, not bytes")
    with pytest.raises(TypeError):
        zundle2.compress(b"x", progress=5)


@pytest.mark.parametrize("cap, error", [(True, TypeError), (1.5, TypeError), ("23", TypeError),
                                        (-1, ValueError)])
def test_max_length_is_an_int_that_is_not_a_bool(tmp_path, cap, error):
    packed = tmp_path / "w.z"
    packed.write_bytes(WORKED_Z)
    with pytest.raises(error):
        zundle2.decompress(WORKED_Z, max_length=cap)
    with pytest.raises(error):
        zundle2.decompress_file(packed, tmp_path / "out", max_length=cap)
    assert os.listdir(tmp_path) == ["w.z"]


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


def test_device_output_is_written_not_replaced(tmp_path):
    source = tmp_path / "src"
    source.write_bytes(corpus("html"))
    before = os.stat("/dev/null")
    assert zundle2.compress_file(source, "/dev/null") == (102400, len(golden("html")))
    after = os.stat("/dev/null")
    assert stat.S_ISCHR(after.st_mode) and after.st_rdev == before.st_rdev
    assert after.st_ino == before.st_ino
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    with pytest.raises(zundle2.WriteError) as info:
        zundle2.compress_file(source, "/dev/full")
    assert info.value.filename == "/dev/full" and info.value.errno != 0
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode)


def test_output_gets_the_inputs_mode_and_times(tmp_path):
    source, packed, restored = tmp_path / "src", tmp_path / "src.z", tmp_path / "restored"
    source.write_bytes(WORKED)
    os.chmod(source, 0o600)
    os.utime(source, ns=(1_000_000_000_123, 1_500_000_000_456_789_000))
    zundle2.compress_file(source, packed)
    made = os.stat(packed)
    assert stat.S_IMODE(made.st_mode) == 0o600
    assert made.st_mtime_ns == 1_500_000_000_456_789_000
    os.chmod(packed, 0o640)
    zundle2.decompress_file(packed, restored)
    made = os.stat(restored)
    assert stat.S_IMODE(made.st_mode) == 0o640
    assert made.st_mtime_ns == 1_500_000_000_456_789_000


def test_the_same_file_is_refused_and_left_alone(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    pathlib.Path("same.bin").write_bytes(WORKED_Z)
    os.link("same.bin", "hard")
    os.symlink("same.bin", "soft")
    for code in (zundle2.compress_file, zundle2.decompress_file):
        for dst in ["same.bin", "./same.bin", str(tmp_path / "same.bin"), "hard", "soft"]:
            with pytest.raises(zundle2.SameFileError) as info:
                code("same.bin", dst)
            e = info.value
            assert isinstance(e, zundle2.Error) and e.filename == dst
            assert e.status == STATUSES.index("SameFileError") + 1
    assert pathlib.Path("same.bin").read_bytes() == WORKED_Z
    assert os.readlink("soft") == "same.bin"
    assert sorted(os.listdir()) == ["hard", "same.bin", "soft"]


def test_bytes_and_pathlike_paths_and_a_name_near_the_length_limit(tmp_path):
    long_name = tmp_path / ("n" * 250)
    (tmp_path / "src").write_bytes(WORKED)
    assert zundle2.compress_file(os.fsencode(tmp_path / "src"), long_name) == (23, 22)
    assert long_name.read_bytes() == WORKED_Z
    restored = tmp_path / ("r" * 250)
    zundle2.decompress_file(long_name, os.fsencode(restored))
    assert restored.read_bytes() == WORKED
    assert len(os.listdir(tmp_path)) == 3
    with pytest.raises(zundle2.TooLongError) as info:
        zundle2.decompress_file(os.fsencode(long_name), tmp_path / "x", max_length=1)
    assert info.value.filename == os.fsencode(long_name)


@pytest.mark.parametrize("data, error", [
    (damaged_trailer(), zundle2.TrailerMismatchError),
    (zundle2.compress(WORKED)[:-9], zundle2.TruncatedError),
    (corpus("alice29.txt")[:4000], zundle2.TruncatedError),
], ids=["damagedTrailer", "cut", "foreign"])
def test_damaged_data_never_replaces_an_existing_file(tmp_path, data, error):
    packed, existing, new = tmp_path / "bad.z", tmp_path / "precious", tmp_path / "new"
    packed.write_bytes(data)
    existing.write_bytes(b"precious\n")
    with pytest.raises(error):
        zundle2.decompress_file(packed, existing)
    assert existing.read_bytes() == b"precious\n"
    # A name that held nothing keeps what was decoded before the damage.
    with pytest.raises(error):
        zundle2.decompress_file(packed, new)
    assert new.exists()
    if error is zundle2.TrailerMismatchError:
        assert new.read_bytes() == WORKED
    assert sorted(os.listdir(tmp_path)) == ["bad.z", "new", "precious"]


@pytest.mark.parametrize("target_exists", [True, False], ids=["toAFile", "dangling"])
def test_a_link_at_the_output_name_is_replaced_not_followed(tmp_path, target_exists):
    source, link, target = tmp_path / "src", tmp_path / "src.z", tmp_path / "victim"
    source.write_bytes(WORKED)
    if target_exists:
        target.write_bytes(b"someone else's file")
    link.symlink_to(target)
    zundle2.compress_file(source, link)
    assert not link.is_symlink() and link.read_bytes() == WORKED_Z
    if target_exists:
        assert target.read_bytes() == b"someone else's file"
    else:
        assert not target.exists()


KILLED_CHILD = """
import sys, zundle2
def progress(done, total):
    if done == 65536:
        print("under way", flush=True)
zundle2.compress_file(sys.argv[1], sys.argv[2], progress=progress)
"""


def test_a_killed_interpreter_leaves_no_temporary_file(tmp_path):
    source, out = tmp_path / "src", tmp_path / "out.z"
    source.write_bytes(corpus("strace.elf") * 2)
    out.write_bytes(b"old")
    child = subprocess.Popen([sys.executable, "-c", KILLED_CHILD, str(source), str(out)],
                             stdout=subprocess.PIPE)
    try:
        assert child.stdout.readline() == b"under way\n"
        child.send_signal(signal.SIGTERM)
        assert child.wait(60) == -signal.SIGTERM
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
    assert out.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["out.z", "src"]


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
