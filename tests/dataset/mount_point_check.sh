#!/usr/bin/env bash
# A dataset folder as users have them: a file system of its own (a mount
# point) under a read-only parent. `talvo-unseal bids` builds the sample
# study's dataset there, adds to it again, and `report` reports it: nothing
# is staged outside the dataset, so no rename crosses a device and the
# parent is never written. In a mount namespace of its own (unshare); exit
# 77 (skipped) where this host does not allow one.
#   mount_point_check.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/probe/inner"
if ! unshare -m sh -c "mount --bind '$work/probe' '$work/probe' && mount -o remount,ro,bind '$work/probe' &&
    mount -t tmpfs none '$work/probe/inner'" 2>/dev/null; then
  echo "skipped: no mount namespace here (unshare -m and mount need privileges)"
  exit 77
fi
"$bin/talvo-sample-suite" "$work/drives" >/dev/null
TALVO_DRIVES=$work/drives "$bin/talvo-export" --batch AB12 CD34 EF56 >"$work/archives.txt"
mapfile -t archives <"$work/archives.txt"
printf 'dm7q\n' >"$work/key.txt"
mkdir -p "$work/parent/ds"
export bin work
unshare -m bash -euo pipefail -c '
  mount --bind "$work/parent" "$work/parent"
  mount -o remount,ro,bind "$work/parent"
  mount -t tmpfs none "$work/parent/ds"
  ! touch "$work/parent/probe" 2>/dev/null || { echo "the parent is not read-only"; exit 1; }
  key=(--study "Demo Study" --key-file "$work/key.txt")
  "$bin/talvo-unseal" bids "$@" --out "$work/parent/ds" "${key[@]}" 2>"$work/err.txt" ||
    { echo "bids on a mount point under a read-only parent:"; cat "$work/err.txt"; exit 1; }
  "$bin/talvo-unseal" bids "$@" --out "$work/parent/ds" "${key[@]}" --report >"$work/out.txt" 2>"$work/err.txt" ||
    { echo "bids again, with --report:"; cat "$work/err.txt"; exit 1; }
  test -f "$work/parent/ds/derivatives/talvo-report/index.html"
  leftovers=$(find "$work/parent/ds" -name ".add.*" -o -name "*.part")
  [ -z "$leftovers" ] || { echo "work left in the dataset: $leftovers"; exit 1; }
  echo "dataset on a mount point under a read-only parent: $(find "$work/parent/ds" -name "*.edf" | wc -l) EDF+ files, added to again and reported"
' check "${archives[@]}"
