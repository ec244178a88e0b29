#!/usr/bin/env bash
# Installs the Debian packages the build needs, builds the application and
# starts it. The program uses the system's libfido2 (TAVIX_FIDO2_DIR, when
# set, names another directory). Arguments are passed to the program.
set -euo pipefail

# Without a graphical session the toolkit could only fail after the build.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "TavixManager needs a graphical desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set); to try it on a virtual display (Debian package xvfb): xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target TavixManager
exec "$root/build/app/TavixManager" "$@"
