#!/usr/bin/env bash
# Bounded fuzzing of the archive engine: a clang build with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz, a seed corpus
# of small archives made here, then the target for FUZZ_SECONDS (default 60).
# Exits non-zero when the fuzzer reports a crash, a hang or a sanitizer error.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ not found; fuzzing skipped" >&2
  exit 0
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DMARLOCK_FUZZ=ON -DMARLOCK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target engine_fuzz -j"$(nproc 2>/dev/null || echo 2)"

# Seeds: each input is one mode byte (bits 0-1: 0 = 360 KB diskette,
# 1 = 1.2 MB diskette, 2 or 3 = PC-file archive; bit 2: text conversion;
# bit 3: write-protected diskette) and then the medium's content.
corpus="$build/corpus"
rm -rf "$corpus" "$build/seed-src"
mkdir -p "$corpus" "$build/seed-src"
python3 - "$build/seed-src" "$corpus" <<'PY'
import io, os, sys, tarfile

src, corpus = sys.argv[1], sys.argv[2]

def archive(members, fmt=tarfile.USTAR_FORMAT):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as t:
        for name, data, kind in members:
            info = tarfile.TarInfo(name)
            info.mtime = 567993600
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue().rstrip(b"\0") + bytes(1024)

def header(name, size, multi=0, volume=0, volumes=0):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"   666 \0"
    h[108:116] = b"     0 \0"
    h[116:124] = b"     0 \0"
    h[124:136] = b"%11o " % size
    h[136:148] = b"%11o " % 567993600
    h[156] = ord("0")
    h[257:260] = bytes([multi, volume, volumes])
    h[148:156] = b" " * 8
    total = sum(b - 256 if b > 127 else b for b in h)
    h[148:156] = b"%6o \0" % total
    return bytes(h)

text = b"line one\nline two\r\nend"
plain = archive([("WAVE/a", b"", "file"), ("WAVE/b", bytes(range(256)) * 3, "file"),
                 ("SETUP/c", b"x" * 9000, "file"), ("n", text, "file")])
dirs = archive([("d/", b"", "dir"), ("d/e/", b"", "dir"), ("../up/", b"", "dir"),
                ("/abs/", b"", "dir"), ("NOTE/t", text * 40, "file")])
block19 = archive([("A/front", b"f" * (18 * 512), "file"), ("A/nineteen", b"n" * 700, "file"),
                   ("A/after", b"z" * 3000, "file")])
volume1 = header(b"DATA/big", 719 * 512 * 2, 1, 1, 2) + b"v" * 4096
volume2 = header(b"DATA/big", 719 * 512 * 2, 1, 2, 2) + b"w" * 4096
seeds = {
    "plain-360k": bytes([0]) + plain,
    "plain-file": bytes([2]) + plain,
    "plain-text": bytes([4]) + plain,
    "dirs-file": bytes([6]) + dirs,
    "block19-1200k": bytes([1]) + block19,
    "block19-protected": bytes([8]) + block19,
    "volume1": bytes([0]) + volume1,
    "volume2-text": bytes([4]) + volume2,
    "empty-archive": bytes([2]) + bytes(1024),
}
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
PY

echo "fuzz.sh: running engine_fuzz for ${seconds}s"
log="$build/fuzz.log"
# The target works in a scratch directory of its own: paths given to it are absolute.
here=$(pwd)
if ! ASAN_OPTIONS=detect_leaks=1 "$build/bin/engine_fuzz" "$here/$corpus" -max_total_time="$seconds" \
      -max_len=40000 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$here/$build/" >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "fuzz.sh: the fuzzer found a problem (see $log and the crash-* or timeout-* file in $build)" >&2
  exit 1
fi
tail -n 12 "$log"
