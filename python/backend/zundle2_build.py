"""The build backend of the zundle2 Python package (PEP 517), kept in this tree
and written with the standard library alone: pip's isolated build then needs
nothing from a package index, on a machine with no network.

It builds from the zundle2 source tree that holds python/: the library's
sources (as src/sources.txt lists them, the list that CMake reads), the
version (CMakeLists.txt's project() line) and
the version header made from cmake/zundle2_version.h.in, compiled with the C
and C++ compilers of the running Python (CC and CXX override them) into one
extension module, zundle2/_zundle2, which is imported in a fresh interpreter
before it is packed into a wheel: a module that cannot be loaded (a symbol
that no listed source defines) fails the build, not the user's import. There
is no source distribution: the package builds from the whole source tree.

Environment: CC, CXX, CFLAGS, CXXFLAGS, LDFLAGS, and ZUNDLE2_BUILD_JOBS (the
compilers run at once; default: the number of processors).
"""

import base64
import concurrent.futures
import hashlib
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # python/
ROOT = os.path.dirname(HERE)  # the source tree
NAME = "zundle2"
SUMMARY = "Lossless context-mixing compressor: bindings to the zundle2 codec"


def _read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def _cmake():
    return _read(os.path.join(ROOT, "CMakeLists.txt"))


def _version():
    m = re.search(r"project\(\s*zundle2\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", _cmake())
    if not m:
        raise RuntimeError("no project(zundle2 VERSION x.y.z) in %s/CMakeLists.txt" % ROOT)
    return m.groups()


SOURCE_LIST = os.path.join("src", "sources.txt")


def _library_sources():
    """The paths of src/sources.txt: one a line, # comments and blank lines skipped."""
    sources = []
    for line in _read(os.path.join(ROOT, SOURCE_LIST)).splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        path = os.path.join(ROOT, line)
        if not os.path.isfile(path):
            raise RuntimeError("%s names %s, which does not exist" % (SOURCE_LIST, line))
        sources.append(path)
    if not sources:
        raise RuntimeError("%s lists no sources" % SOURCE_LIST)
    return sources


def _tool(env, config):
    return shlex.split(os.environ.get(env) or sysconfig.get_config_var(config) or env.lower())


def _run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True)
    if result.returncode != 0:
        raise RuntimeError("%s\n%s" % (" ".join(command), result.stdout))


def _build_extension(work):
    """Compiles the library and the module in `work`; returns the module's path."""
    major, minor, patch = _version()
    include = os.path.join(work, "include", "zundle2")
    os.makedirs(include)
    header = _read(os.path.join(ROOT, "cmake", "zundle2_version.h.in"))
    for key, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                       ("PROJECT_VERSION_PATCH", patch),
                       ("PROJECT_VERSION", "%s.%s.%s" % (major, minor, patch))):
        header = header.replace("@%s@" % key, value)
    with open(os.path.join(include, "zundle2_version.h"), "w", encoding="utf-8") as f:
        f.write(header)

    includes = ["-I" + os.path.join(ROOT, "include"), "-I" + os.path.join(work, "include")]
    common = ["-O3", "-DNDEBUG", "-fPIC", "-fvisibility=hidden", "-pthread"]
    cxx = _tool("CXX", "CXX") + ["-std=c++17", "-fvisibility-inlines-hidden"] + common + \
        includes + ["-I" + os.path.join(ROOT, "src")] + shlex.split(os.environ.get("CXXFLAGS", ""))
    cc = _tool("CC", "CC") + ["-std=c99"] + common + includes + \
        ["-I" + sysconfig.get_paths()["include"]] + shlex.split(os.environ.get("CFLAGS", ""))

    jobs = []
    for i, source in enumerate(_library_sources()):
        obj = os.path.join(work, "%d-%s.o" % (i, os.path.basename(source)))
        jobs.append((cxx + ["-c", source, "-o", obj], obj))
    module_source = os.path.join(HERE, "src", "zundle2", "_zundle2.c")
    obj = os.path.join(work, "_zundle2.o")
    jobs.append((cc + ["-c", module_source, "-o", obj], obj))
    workers = int(os.environ.get("ZUNDLE2_BUILD_JOBS") or os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max(1, workers)) as pool:
        for future in [pool.submit(_run, command) for command, _ in jobs]:
            future.result()

    package = os.path.join(work, "package", NAME)
    os.makedirs(package)
    module = os.path.join(package, "_zundle2" + sysconfig.get_config_var("EXT_SUFFIX"))
    _run(_tool("CXX", "CXX") + ["-shared", "-pthread"] + [o for _, o in jobs] + ["-o", module] +
         shlex.split(os.environ.get("LDFLAGS", "")))
    _check_import(os.path.dirname(package))
    return module


def _check_import(folder):
    """Imports zundle2._zundle2 from `folder` in a fresh interpreter; raises with
    the interpreter's message when it cannot be loaded."""
    code = "import sys; sys.path.insert(0, sys.argv[1]); import zundle2._zundle2"
    # An empty package around the module: the package's own __init__ may
    # import more than the module.
    open(os.path.join(folder, NAME, "__init__.py"), "w").close()
    result = subprocess.run([sys.executable, "-I", "-c", code, folder], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True)
    if result.returncode != 0:
        lines = result.stdout.strip().splitlines()
        raise RuntimeError("the built module cannot be imported: %s\n(is a library source missing "
                           "from %s?)" % (lines[-1] if lines else "exit %d" % result.returncode,
                                          SOURCE_LIST))


def _tag():
    interpreter = "cp%d%d" % sys.version_info[:2]
    abi = interpreter + getattr(sys, "abiflags", "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (interpreter, abi, platform)


def _version_string():
    return ".".join(_version())


def _dist_info():
    return "%s-%s.dist-info" % (NAME, _version_string())


def _metadata():
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\n"
            "Requires-Python: >=3.8\n" % (NAME, _version_string(), SUMMARY))


def _wheel_file():
    return ("Wheel-Version: 1.0\nGenerator: zundle2_build\nRoot-Is-Purelib: false\n"
            "Tag: %s\n" % _tag())


# --- PEP 517 hooks


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    raise RuntimeError("zundle2 has no source distribution: the package builds from the whole "
                       "zundle2 source tree (the library in src/ and include/, beside python/). "
                       "Build a wheel from a checkout instead: pip install ./python, or "
                       "pip wheel ./python")


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = "%s-%s-%s.whl" % (NAME, _version_string(), _tag())
    with tempfile.TemporaryDirectory(prefix="zundle2-build-") as work:
        module = _build_extension(work)
        files = [("zundle2/" + os.path.basename(module), module)]
        package = os.path.join(HERE, "src", "zundle2")
        for name in sorted(os.listdir(package)):
            if name.endswith((".py", ".pyi")) or name == "py.typed":
                files.append(("zundle2/" + name, os.path.join(package, name)))
        entries = [(arcname, open(path, "rb").read()) for arcname, path in files]
        entries.append((_dist_info() + "/METADATA", _metadata().encode()))
        entries.append((_dist_info() + "/WHEEL", _wheel_file().encode()))
        record = []
        for arcname, data in entries:
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            record.append("%s,sha256=%s,%d" % (arcname, digest.decode(), len(data)))
        record.append(_dist_info() + "/RECORD,,")
        entries.append((_dist_info() + "/RECORD", ("\n".join(record) + "\n").encode()))
        path = os.path.join(wheel_directory, wheel_name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
            for arcname, data in entries:
                info = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
                info.external_attr = (0o755 if arcname.endswith(".so") else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
    return wheel_name
