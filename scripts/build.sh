#!/usr/bin/env bash
# Configures and builds into build/ (or $VANTLE_BUILD_DIR).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VANTLE_BUILD_DIR:-$ROOT/build}
TYPE=${VANTLE_BUILD_TYPE:-RelWithDebInfo}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$TYPE" "$@" >/dev/null
cmake --build "$BUILD" -j"${VANTLE_JOBS:-$(nproc)}"
