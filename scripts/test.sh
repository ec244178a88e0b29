#!/usr/bin/env bash
# Builds everything and runs all tests with ctest. Under CI (CI set) warnings
# are errors, the update checker's tests run again under Valgrind's memcheck,
# and the whole suite runs a second time under AddressSanitizer and
# UndefinedBehaviorSanitizer, followed by a short fuzzing smoke run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
werror=OFF
if [ -n "${CI:-}" ]; then
  werror=ON
fi

build_and_test() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DTAVIX_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

build_and_test "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ -n "${CI:-}" ]; then
  echo "== Memcheck pass (update check and download) =="
  # Memory freed and then used inside Qt's own code, as when an object is
  # deleted in its own signal, escapes the sanitizer, which does not
  # instrument Qt; memcheck watches every access. Any error it reports fails
  # the pass. The regular expression JIT is off: its generated code has no
  # symbols, and memcheck reports uninitialised values in it.
  rm -f "$root"/build/Testing/Temporary/MemoryChecker.*.log
  if ! QT_ENABLE_REGEXP_JIT=0 ctest --test-dir "$root/build" -T memcheck -R '^app_tst_update_checker$' \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --num-callers=40"; then
    cat "$root"/build/Testing/Temporary/MemoryChecker.*.log
    exit 1
  fi
  echo "== ThreadSanitizer pass (concurrency tests) =="
  # Only the two test programs that hold concurrency tests, without the app.
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DTAVIX_WERROR="$werror" -DCMAKE_BUILD_TYPE=Debug \
    -DTAVIX_SANITIZE=thread -DTAVIX_BUILD_APP=OFF >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs" --target test_interface test_bridge
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R Concurrency
  if [ -x "$root/scripts/fuzz-smoke.sh" ]; then
    echo "== Fuzzing smoke run =="
    "$root/scripts/fuzz-smoke.sh"
  fi
  echo "== Sanitizer pass (address, undefined) =="
  (
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
    export QT_QPA_PLATFORM=offscreen
    build_and_test "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTAVIX_SANITIZE=address,undefined
  )
fi
