#!/usr/bin/env bash
# Builds the threaded suites with the thread sanitizer (build-tsan/, or
# $VANTLE_TSAN_BUILD_DIR) and runs them; any report fails the run. Run it
# before landing a change to how threads share state.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VANTLE_TSAN_BUILD_DIR:-$ROOT/build-tsan}
SUITES=(core_tests epc_tests framesources_tests orchestration_tests orchestration_window_tests snorvel_tests
        windows_tests nvvantle_tests nvvantle_nodriver_tests nvvantle_audio_tests nvvantle_endtoend_tests)
"$ROOT/scripts/setup.sh"
source "$ROOT/scripts/xvfb.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_TSAN=ON "$@" >/dev/null
cmake --build "$BUILD" -j"${VANTLE_JOBS:-$(nproc)}" --target "${SUITES[@]}"
start_private_xvfb
cd "$BUILD"
# Only the threaded suites were built; each test is labelled with its suite.
ctest --output-on-failure -j"${VANTLE_JOBS:-$(nproc)}" --timeout 600 -L "^($(IFS='|'; echo "${SUITES[*]}"))\$"
