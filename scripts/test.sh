#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
# No library may include one above it; fails before the build does.
bash "$ROOT/scripts/check-layers.sh" "$ROOT"
"$ROOT/scripts/build.sh"
BUILD=${VANTLE_BUILD_DIR:-$ROOT/build}

# Window tests need an X server: start a private Xvfb on a free display.
XVFB_PID=
cleanup() { [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
    Xvfb ":$n" -noreset -screen 0 1920x1080x24 +extension RANDR >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    export VANTLE_TEST_X_DISPLAY=":$n"
    break
  fi
done

cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300
