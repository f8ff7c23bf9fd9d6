# bench-builds.sh - sourced by bench.sh and bench-instructions.sh: the
# zundle2 binary of a commit, checked out with `git worktree` into the
# scratch folder and built there once (kept in WORK/bin by commit).
#
# The sourcing script sets root, work, jobs and build_flags (extra CMake
# arguments, an array) and defines die and say; it calls remove_worktrees
# from its exit trap.

worktrees=()
remove_worktrees() {
  local w
  for w in "${worktrees[@]}"; do
    git -C "$root" worktree remove --force "$w" 2>/dev/null || true
  done
  [ ${#worktrees[@]} -eq 0 ] || git -C "$root" worktree prune 2>/dev/null || true
}

# build_tree SRC BUILD LOG: a Release build of the zundle2 binary only.
build_tree() {
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DZUNDLE2_TESTS=OFF "${build_flags[@]}" &&
         cmake --build "$2" --target zundle2 -j "$jobs"; } > "$3" 2>&1; then
    tail -n 30 "$3" >&2
    die "build of $1 failed (log: $3)"
  fi
}

# build_commit REV: sets SHA (REV's commit) and BIN (its zundle2).
build_commit() {
  SHA=$(git -C "$root" rev-parse --verify --quiet "$1^{commit}") || die "not a commit: $1"
  BIN=$work/bin/zundle2-$SHA
  [ -x "$BIN" ] && return
  local src=$work/src-${SHA:0:10}
  say "building $1 (${SHA:0:10}) in $src"
  git -C "$root" worktree remove --force "$src" 2>/dev/null || true
  rm -rf "$src"
  git -C "$root" worktree add --detach -q "$src" "$SHA"
  worktrees+=("$src")
  build_tree "$src" "$work/build-${SHA:0:10}" "$work/logs/build-${SHA:0:10}.log"
  cp "$work/build-${SHA:0:10}/zundle2" "$BIN.part" && mv "$BIN.part" "$BIN"
}
