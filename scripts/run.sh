#!/usr/bin/env bash
# Installs the Debian packages the build needs, builds the application and
# starts it. The program uses the system's libfido2 (TAVIX_FIDO2_DIR, when
# set, names another directory). Arguments are passed to the program.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target TavixManager
exec "$root/build/app/TavixManager" "$@"
