#!/usr/bin/env bash
# Installs the Python module with pip into a fresh virtual environment of
# Debian's python3 (/usr/bin/python3, not whatever python3 comes first on
# PATH) and runs its tests with pytest.
#   scripts/python_tests.sh
# Installs what a fresh Debian 12 machine lacks with apt-get (the venv module,
# the Python headers, pytest, mypy, the compilers). Nothing is downloaded by pip:
# the package's build backend is in python/backend and needs only the
# standard library (pip runs with --no-index to show it). VENV_DIR (default
# build-python/venv) is made anew.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3
venv=${VENV_DIR:-build-python/venv}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
need=()
for pkg in python3 python3-venv python3-dev python3-pytest mypy gcc g++; do
  installed "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  scripts/apt-get.sh update -qq
  scripts/apt-get.sh install -y -qq "${need[@]}"
fi

rm -rf "$venv"
mkdir -p "$(dirname "$venv")"
# The system's site-packages stay visible for Debian's pytest; zundle2 itself
# is installed into the environment.
"$python" -m venv --system-site-packages "$venv"
venv=$(cd "$venv" && pwd)
"$venv/bin/python" -m pip install --no-index --no-cache-dir --disable-pip-version-check ./python

# From a folder outside python/, so that the installed package is the one
# imported, not its sources.
cd "$venv"
"$venv/bin/python" -c "
import sys, zundle2
data = open(sys.argv[1], 'rb').read()
assert zundle2.compress(data) == open(sys.argv[2], 'rb').read(), 'reference file differs'
print('zundle2', zundle2.__version__, 'from', zundle2.__file__, 'reproduces', sys.argv[2])
" "$root/tests/data/corpus/html" "$root/tests/data/golden/html.z"
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
