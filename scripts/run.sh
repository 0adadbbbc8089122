#!/usr/bin/env bash
# Builds the program and starts it on a copy of the repository's ready home,
# in a working folder under the build tree, so that nothing it does (READ,
# ADD, REMOVE, PACK ...) writes into the source tree. Drive A is a demo
# diskette image there unless MARLOCK_DRIVE_A names another. Extra arguments
# go to the program, e.g. scripts/run.sh -Cblue
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# The same build tree as scripts/test.sh; its generator is kept once chosen.
# Only the two programs are built: running needs no test library.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build --target marlock marlock-cmd

run="$repo/build/run"
home="$run/home"
work="$run/work"
mkdir -p "$work"
# The ready home is copied once; what the user changes in it stays there.
if [ ! -f "$home/ftinit" ]; then
  mkdir -p "$home"
  cp "$repo/home/ftinit" "$repo/home/drives" "$home/"
fi

image="${MARLOCK_DRIVE_A:-$run/zol-a.img}"
if [ -z "${MARLOCK_DRIVE_A:-}" ] && [ ! -e "$image" ]; then
  # 1228800 bytes: a 1.2 MB diskette of 80 cylinders, 2 heads, 15 sectors.
  head -c 1228800 /dev/zero > "$image.new"
  # Two sample files on it, written by the program itself, so that LIST and
  # READ have something to show: a NOTES text and a TRIGGER_SETUP text.
  printf '2\n%s\nwelcome\n2\ny\n2\n%s\ntrigger1\n12\ny\nq\n' \
    "$repo/demo/welcome.txt" "$repo/demo/trigger.txt" |
    MARLOCK_DRIVE_A="$image.new" "$repo/build/bin/marlock" -B -Da -H"$home" >/dev/null
  mv "$image.new" "$image"
fi

cd "$work"
MARLOCK_DRIVE_A="$image" exec "$repo/build/bin/marlock" -H"$home" "$@"
