#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the host service.
# Without a maker display attached it runs on the shipped simulated display.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
VANTLE_BUILD_DIR=${VANTLE_BUILD_DIR:-$ROOT/build-release} VANTLE_BUILD_TYPE=Release "$ROOT/scripts/build.sh" -DBUILD_TESTING=OFF
BUILD=${VANTLE_BUILD_DIR:-$ROOT/build-release}
if [[ -z "${VANTLE_SIMULATED_DISPLAYS:-}" && -f "$ROOT/assets/simulated-displays.json" ]]; then
  export VANTLE_SIMULATED_DISPLAYS="$ROOT/assets/simulated-displays.json"
fi
exec "$BUILD/bin/TavrixVantle" "$@"
