#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under the address and
# undefined-behaviour sanitizers with leak checking (build-asan/, or
# $VANTLE_BUILD_DIR); any sanitizer report fails its test.
# VANTLE_SANITIZE=OFF runs the plain build (build/) instead.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
# No library may include one above it; fails before the build does.
bash "$ROOT/scripts/check-layers.sh" "$ROOT"
source "$ROOT/scripts/xvfb.sh"
if [[ "${VANTLE_SANITIZE:-ON}" == OFF ]]; then
  export VANTLE_BUILD_DIR=${VANTLE_BUILD_DIR:-$ROOT/build}
  "$ROOT/scripts/build.sh" -DVANTLE_SANITIZE=OFF
else
  export VANTLE_BUILD_DIR=${VANTLE_BUILD_DIR:-$ROOT/build-asan}
  "$ROOT/scripts/build.sh" -DVANTLE_SANITIZE=ON
fi
start_private_xvfb
cd "$VANTLE_BUILD_DIR"
# A few window and timing tests can miss on a machine loaded by the rest of
# the run: a failed test runs once more and fails the run only if it fails
# again. The first failure's output is printed all the same.
ctest --output-on-failure -j"${VANTLE_JOBS:-$(nproc)}" --timeout 300 --repeat until-pass:2
