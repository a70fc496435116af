#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the host service.
# The host shows on the maker displays attached; while none is, it shows on
# the shipped simulated display (VANTLE_FALLBACK_DISPLAYS). Setting
# VANTLE_SIMULATED_DISPLAYS to a simulated-display file uses that file
# whatever is attached.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
VANTLE_BUILD_DIR=${VANTLE_BUILD_DIR:-$ROOT/build-release} VANTLE_BUILD_TYPE=Release "$ROOT/scripts/build.sh" -DBUILD_TESTING=OFF
BUILD=${VANTLE_BUILD_DIR:-$ROOT/build-release}
export VANTLE_FALLBACK_DISPLAYS=${VANTLE_FALLBACK_DISPLAYS:-$ROOT/assets/simulated-displays.json}
exec "$BUILD/bin/TavrixVantle" "$@"
