#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) and runs each one
# briefly on a copy of its seed corpus. Exits non-zero when a target crashes,
# leaks or trips a sanitizer.
#   TAVIX_FUZZ_RUNS      inputs per target (default 20000)
#   TAVIX_FUZZ_SECONDS   time limit per target (default 60, at most 60)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
runs=${TAVIX_FUZZ_RUNS:-20000}
seconds=${TAVIX_FUZZ_SECONDS:-60}
if [ "$seconds" -gt 60 ]; then
  seconds=60
fi

for tool in clang-14 clang++-14; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz-smoke: $tool not found (Debian packages clang-14 and libclang-rt-14-dev)" >&2
    exit 1
  fi
done

# Only the core and the fuzz targets: no tests, no benchmarks.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_FUZZ=ON -DTAVIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

status=0
found=0
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  corpus="$work/${name#fuzz_}"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  if [ -d "$seeds" ]; then
    cp -R "$seeds"/. "$corpus"/
  fi
  echo "== $name: $runs runs, at most ${seconds}s =="
  if ! "$bin" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    echo "fuzz-smoke: $name FAILED; crash input in $artifacts" >&2
    tail -n 60 "$work/$name.log" >&2
    status=1
  else
    grep -E "^(stat::number_of_executed_units|Done)" "$work/$name.log" || true
  fi
done

if [ "$found" -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets were built" >&2
  exit 1
fi
exit $status
