"""The package's build backend (python/backend) on a copy of the source tree
with its source list spoiled: each build must fail before a wheel is written,
naming the cause, and a source distribution is refused with the way to build.

The library is compiled without optimisation here (CXXFLAGS=-O0): only
whether the module loads matters."""

import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def tree(tmp_path):
    """A copy of what the backend reads: the library, the version, python/."""
    copy = tmp_path / "tree"
    for part in ("src", "include", "cmake"):
        shutil.copytree(os.path.join(ROOT, part), str(copy / part))
    shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), str(copy))
    for part in ("backend", "src"):
        shutil.copytree(os.path.join(ROOT, "python", part), str(copy / "python" / part))
    return copy


def backend(tree, hook, out):
    """Runs a hook of the copied backend in a fresh interpreter; returns it."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import zundle2_build; "
            "print(getattr(zundle2_build, sys.argv[2])(sys.argv[3]))")
    env = dict(os.environ, CXXFLAGS="-O0")
    return subprocess.run([sys.executable, "-c", code, str(tree / "python" / "backend"), hook, str(out)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                          env=env)


def edit_list(tree, edit):
    path = tree / "src" / "sources.txt"
    path.write_text(edit(path.read_text()))


@pytest.mark.parametrize("edit, message", [
    # A source left out of the list: the module links, but cannot be loaded.
    (lambda text: text.replace("src/api/CApi.cpp\n", ""), "undefined symbol: zundle2_"),
    # A source listed that is not there.
    (lambda text: text + "src/api/Gone.cpp\n", "names src/api/Gone.cpp, which does not exist"),
], ids=["missing", "nonexistent"])
def test_a_spoiled_source_list_fails_the_build(tree, tmp_path, edit, message):
    edit_list(tree, edit)
    wheels = tmp_path / "wheels"
    wheels.mkdir()
    result = backend(tree, "build_wheel", wheels)
    assert result.returncode != 0
    assert message in result.stdout
    assert "src/sources.txt" in result.stdout
    assert os.listdir(str(wheels)) == []


def test_a_source_distribution_is_refused_with_the_way_to_build(tree, tmp_path):
    result = backend(tree, "build_sdist", tmp_path)
    assert result.returncode != 0
    assert "pip install ./python" in result.stdout
