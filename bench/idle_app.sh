#!/usr/bin/env bash
# Idle cost of the real program: starts TavixManager (offscreen platform) with
# the simulated keys of the two-maker-keys scenario, lets it settle, then lets
# it poll for IDLE_SECONDS (default 60) and reports the CPU time it used in that
# time as a share of one core, and its peak resident memory. Targets: idle CPU
# below 0.5 % of a core, peak memory below 80 MB. It only reports: the exit
# status is 0 whatever the figures (1 only when the program cannot be run).
#
#   bench/idle_app.sh [build-dir]
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || { echo "idle_app: no build directory ${1:-$root/build}" >&2; exit 1; }
program=$build/app/TavixManager
scenarios=$root/tests/simfido/scenarios
idle_seconds=${IDLE_SECONDS:-60}
settle_seconds=${SETTLE_SECONDS:-5}

if [ ! -x "$program" ] || [ ! -e "$build/simfido/libfido2.so.1" ]; then
  echo "idle_app: build $program and the simulated keys first (cmake --build $build)" >&2
  exit 1
fi

ticks=$(getconf CLK_TCK)
# utime + stime of the process, in clock ticks (fields 14 and 15 of stat; the
# command name in field 2 has no spaces here).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
now_ns() { date +%s%N; }

TAVIX_FIDO2_DIR=$build/simfido \
SIMFIDO_SCENARIO=$scenarios/two-maker-keys.json \
TAVIX_CORE_SETTINGS=$scenarios/core-settings.json \
QT_QPA_PLATFORM=offscreen \
  "$program" >/dev/null 2>"$build/idle_app.stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

still_running() {
  kill -0 "$pid" 2>/dev/null && return
  echo "idle_app: TavixManager ended $1; its output:" >&2
  cat "$build/idle_app.stderr" >&2
  exit 1
}

sleep "$settle_seconds"
still_running "during start-up"
start_cpu=$(cpu_ticks "$pid")
start_ns=$(now_ns)
sleep "$idle_seconds"
still_running "while idle"
end_cpu=$(cpu_ticks "$pid")
end_ns=$(now_ns)
peak_kb=$(status_kb "$pid" VmHWM)
threads=$(status_kb "$pid" Threads)

awk -v cpu=$((end_cpu - start_cpu)) -v ticks="$ticks" -v ns=$((end_ns - start_ns)) -v peak="$peak_kb" \
    -v startcpu="$start_cpu" -v threads="$threads" -v settle="$settle_seconds" '
  BEGIN {
    seconds = ns / 1e9
    share = 100 * (cpu / ticks) / seconds
    mb = peak / 1024
    printf "TavixManager idle, two maker keys, offscreen\n"
    printf "  start-up CPU (first %d s):  %.2f s\n", settle, startcpu / ticks
    printf "  idle CPU over %.1f s:      %.3f %% of one core (%.2f s)   target < 0.5 %%: %s\n",
           seconds, share, cpu / ticks, share < 0.5 ? "met" : "NOT met"
    printf "  peak resident memory:       %.1f MB                     target < 80 MB: %s\n",
           mb, mb < 80 ? "met" : "NOT met"
    printf "  threads at the end:         %d\n", threads
  }'
exit 0
