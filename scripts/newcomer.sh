#!/usr/bin/env bash
# Tries the README as a newcomer would: clones the current commit into an
# empty scratch folder, with nothing beside it, and runs there the README's two
# commands exactly as the README writes them (the blocks after its "first
# command" and "second command" markers), so the README cannot drift from what
# is checked. Then configures once more as on a machine without GoogleTest: the
# configure must say that the tests are off and how to turn them on, and the
# library and the program must still build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zundle2-newcomer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The line of the sh block that follows each marker.
readme_commands() {
  awk '/^<!-- (first|second) command/ { want = 1; next }
       want && /^```sh/ { inside = 1; next }
       inside && /^```/ { inside = 0; want = 0; next }
       inside { print }' "$1"
}

git clone -q "$root" "$scratch/zundle2"
git -C "$scratch/zundle2" checkout -q "$(git -C "$root" rev-parse HEAD)"
cd "$scratch/zundle2"
mapfile -t commands < <(readme_commands README.md)
if [ ${#commands[@]} -ne 2 ]; then
  echo "newcomer: expected the README's two commands, found ${#commands[@]}" >&2
  exit 1
fi
for i in 0 1; do
  echo "newcomer: in $PWD: ${commands[$i]}"
  bash -eo pipefail -c "${commands[$i]}"
done

echo "newcomer: configure and build as without GoogleTest"
log=$(cmake -S . -B build-no-gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE 2>&1) || {
  printf '%s\n' "$log"; exit 1; }
if ! grep -q 'tests off.*apt-get install libgtest-dev' <<<"$log"; then
  printf '%s\n' "$log"
  echo "newcomer: configure without GoogleTest did not say the tests are off" >&2
  exit 1
fi
cmake --build build-no-gtest -j "${JOBS:-$(nproc)}" >/dev/null
test -x build-no-gtest/zundle2
echo "newcomer: the README's commands work in a fresh clone"
