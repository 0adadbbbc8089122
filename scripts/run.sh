#!/usr/bin/env bash
# Builds the program and starts it on the repository's ready home directory,
# with drive A on a demo diskette image (an all-zero image is an empty
# archive). Extra arguments go to the program, e.g. scripts/run.sh -Cblue
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# The same build tree as scripts/test.sh; its generator is kept once chosen.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build

image="$repo/build/demo/zol-a.img"
if [ ! -e "$image" ]; then
  mkdir -p "$(dirname "$image")"
  # 1228800 bytes: a 1.2 MB diskette of 80 cylinders, 2 heads, 15 sectors.
  head -c 1228800 /dev/zero > "$image"
  # Two sample files on it, written by the program itself, so that LIST and
  # READ have something to show: a NOTES text and a TRIGGER_SPEC text.
  printf '2\n%s\nwelcome\n2\ny\n2\n%s\ntrigger1\n12\ny\nq\n' \
    "$repo/demo/welcome.txt" "$repo/demo/trigger.txt" |
    MARLOCK_DRIVE_A="$image" "$repo/build/bin/marlock" -B -Da -H"$repo/home" >/dev/null
fi

MARLOCK_DRIVE_A="$image" exec "$repo/build/bin/marlock" -H"$repo/home" "$@"
