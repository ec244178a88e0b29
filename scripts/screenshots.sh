#!/usr/bin/env bash
# Pictures of the application as a user sees it, on a virtual X server
# (xvfb-run) with the xcb platform and real fonts:
#  - every app test program (build/tests/app/tst_*) runs once; they save PNGs of
#    the screens they reach into <build>/screenshots;
#  - the real TavixManager runs against scenarios of simulated keys
#    (tests/simfido/scenarios) and its main window is captured.
# Everything ends up in one folder (default <build>/screenshots), whose old
# PNGs are removed first.
#
#   scripts/screenshots.sh [-b build-dir] [-o output-dir]
#
# Installs what it needs with apt-get when it is missing. Exit status 1 when a
# test program failed or a window could not be captured (the pictures made are
# kept).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
out=

while getopts "b:o:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
out=${out:-$build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "${TAVIX_SCREENSHOTS_INNER:-}" ]; then
  "$root/scripts/install-deps.sh" imagemagick xdotool x11-utils fonts-noto-cjk
  if [ ! -x "$build/app/TavixManager" ] || [ ! -e "$build/simfido/libfido2.so.1" ]; then
    echo "screenshots: build first (cmake --build $build)" >&2
    exit 1
  fi
  export TAVIX_SCREENSHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" "$0" -b "$build" -o "$out"
fi

# ---- on the virtual display ----
export QT_QPA_PLATFORM=xcb
export TAVIX_FIDO2_DIR=$build/simfido
unset QT_QPA_FONTDIR QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
scenarios=$root/tests/simfido/scenarios
tests_dir=$build/screenshots  # TAVIX_SCREENSHOT_DIR of the app tests
status=0

find "$out" -maxdepth 1 -name '*.png' -delete
[ "$tests_dir" = "$out" ] || find "$tests_dir" -maxdepth 1 -name '*.png' -delete 2>/dev/null || true

shopt -s nullglob
for program in "$build"/tests/app/tst_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name=$(basename "$program")
  if "$program" >"$out/$name.log" 2>&1; then
    echo "ran   $name"
    rm -f "$out/$name.log"
  else
    echo "FAILED $name (see $out/$name.log)"
    status=1
  fi
done
if [ "$tests_dir" != "$out" ] && [ -d "$tests_dir" ]; then
  for png in "$tests_dir"/*.png; do cp "$png" "$out/"; done
fi

# The real program against a scenario, in a given theme (its stored choice, in
# a settings folder of its own), with the core's settings (the test maker's by
# default): the main window once its keys are listed.
config_home=$(mktemp -d)
trap 'rm -rf "$config_home"' EXIT
capture() {
  local scenario=$1 theme=$2 picture=$3 core_settings=${4:-$scenarios/core-settings.json} pid wid
  mkdir -p "$config_home/$theme/Tavix"
  printf '[General]\nTavixManager.Theme=%s\n' "$theme" >"$config_home/$theme/Tavix/TavixManager.conf"
  XDG_CONFIG_HOME=$config_home/$theme \
    SIMFIDO_SCENARIO=$scenarios/$scenario.json TAVIX_CORE_SETTINGS=$core_settings \
    "$build/app/TavixManager" >"$out/$picture.log" 2>&1 &
  pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
  if [ -n "$wid" ]; then
    sleep "${SCREENSHOT_SETTLE_SECONDS:-4}"  # the first polls and the touch checks
    import -window "$wid" "$out/$picture.png"
    echo "shot  $picture.png (TavixManager, $scenario, $theme)"
    rm -f "$out/$picture.log"
  else
    echo "FAILED no window of TavixManager with $scenario (see $out/$picture.log)"
    status=1
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
capture two-maker-keys light app-two-maker-keys
capture two-maker-keys dark app-two-maker-keys-dark
capture empty light app-empty
capture empty dark app-empty-dark
# A settings file the core refuses: the window says so instead of "no key".
printf '{ "TrustedKey1": ' >"$config_home/refused-core-settings.json"
capture two-maker-keys light app-refused-settings "$config_home/refused-core-settings.json"
capture two-maker-keys dark app-refused-settings-dark "$config_home/refused-core-settings.json"

count=$(find "$out" -maxdepth 1 -name '*.png' | wc -l)
echo "$count pictures in $out"
exit $status
