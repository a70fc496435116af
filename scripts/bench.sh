#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/, or $VANTLE_BENCH_BUILD_DIR),
# runs every one of bench/ and prints one table: each figure beside its
# target. Figures are ratios or costs measured in the same run as their
# baseline, as the benches print them; their whole output is kept in
# build-bench/bench-logs/. Run it on a quiet machine: other load moves every
# figure.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VANTLE_BENCH_BUILD_DIR:-$ROOT/build-bench}
LOGS=$BUILD/bench-logs
BENCHES=(render_pacing_bench source_clock_bench readback_bench lenticular_bench image_bench video_bench
         nvv_decode epc_bench epc_event_bench process_objects_bench)

"$ROOT/scripts/setup.sh"
source "$ROOT/scripts/xvfb.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j"${VANTLE_JOBS:-$(nproc)}" --target "${BENCHES[@]}"
start_private_xvfb
mkdir -p "$LOGS"

# The benches run with settings, logs and caches of their own.
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"; stop_private_xvfb' EXIT
export HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/config XDG_CACHE_HOME=$HOME_DIR/cache
export SDL_AUDIODRIVER=dummy VANTLE_TELEMETRY_ENDPOINT= VANTLE_CRASH_REPORT_DSN=
export VANTLE_SIMULATED_DISPLAYS=${VANTLE_SIMULATED_DISPLAYS:-$ROOT/assets/simulated-displays.json}
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

run() {
  local name=$1
  local exe
  exe=$(find "$BUILD/bench" -type f -name "$name" -perm -u+x | head -1)
  echo "running $name" >&2
  if [[ -z "$exe" ]] || ! (cd "$BUILD" && timeout 900 "$exe" >"$LOGS/$name.txt" 2>&1); then
    echo "  $name did not finish; see $LOGS/$name.txt" >&2
  fi
}
for b in "${BENCHES[@]}"; do run "$b"; done

# A Google Benchmark counter of the first line matching the pattern, suffixes
# (k, M, m, u) taken out: counter <bench> <line pattern> <counter>.
counter() {
  awk -v pat="$2" -v key="$3" '
    $0 ~ pat {
      for (i = 1; i <= NF; ++i) if (index($i, key "=") == 1) {
        v = substr($i, length(key) + 2); m = 1
        if (v ~ /k$/) m = 1e3; else if (v ~ /M$/) m = 1e6; else if (v ~ /m$/) m = 1e-3; else if (v ~ /u$/) m = 1e-6
        sub(/[kMmu]$/, "", v); printf "%.6g", v * m; exit
      }
    }' "$LOGS/$1.txt" 2>/dev/null
}
# The number after a label on the first (or nth) line that holds it.
after() {
  awk -v label="$2" -v nth="${3:-1}" '
    { p = index($0, label) }
    p && ++seen == nth { s = substr($0, p + length(label)); if (match(s, /-?[0-9.]+/)) print substr(s, RSTART, RLENGTH); exit }
  ' "$LOGS/$1.txt" 2>/dev/null
}
# Wall time of a Google Benchmark line, in ms.
wall_ms() { awk -v pat="$2" '$0 ~ pat { print $2; exit }' "$LOGS/$1.txt" 2>/dev/null; }

ROWS=()
# row <bench> <figure> <value> <op> <target>; op is >=, <= or - (no target).
row() {
  local verdict=-
  if [[ -z "$3" ]]; then
    verdict="no figure"
  elif [[ "$4" != - ]]; then
    verdict=$(awk -v v="$3" -v t="$5" -v op="$4" 'BEGIN { ok = op == ">=" ? v >= t : v <= t; print ok ? "met" : "missed" }')
  fi
  ROWS+=("$1|$2|${3:--}|$([[ "$4" == - ]] && echo - || echo "$4 $5")|$verdict")
}

pq='coarse_wait:0/all_cores_loaded:0'
cq='coarse_wait:1/all_cores_loaded:0'
pl='coarse_wait:0/all_cores_loaded:1'
row render_pacing "wait CPU per frame, us" "$(counter render_pacing_bench "$pq" wait_cpu_us_per_frame)" "<=" 500
row render_pacing "lateness p99, us (spinning wait: $(counter render_pacing_bench "$cq" late_p99_us))" \
  "$(counter render_pacing_bench "$pq" late_p99_us)" "<=" "$(counter render_pacing_bench "$cq" late_p99_us)"
row render_pacing "lateness p99 with every core loaded, us" "$(counter render_pacing_bench "$pl" late_p99_us)" - -
row render_pacing "wait CPU per frame with every core loaded, us" "$(counter render_pacing_bench "$pl" wait_cpu_us_per_frame)" - -
row source_clock "CPU per tick, us" "$(counter source_clock_bench BM_ cpu_us_per_tick)" - -
row source_clock "lateness p99, us" "$(counter source_clock_bench BM_ late_p99_us)" - -
for size in 1920/1080 3840/2160; do
  row readback "place ratio to glReadPixels, ${size/\//x}" "$(counter readback_bench "height:${size#*/}" place_ratio)" ">=" 0.9
  row readback "encoder ratio to glReadPixels, ${size/\//x}" "$(counter readback_bench "height:${size#*/}" encoder_ratio)" ">=" 0.9
  row readback "still window ratio to glReadPixels, ${size/\//x}" \
    "$(counter readback_bench "height:${size#*/}/still:1" place_ratio)" ">=" 0.9
done
while read -r line; do
  mode=$(awk '{ print $1 }' <<<"$line")
  row lenticular "frame time over the copy net's, ${mode#*/}" "$(counter lenticular_bench "^$mode " ratio_to_copy)" - -
done < <(grep '^BM_' "$LOGS/lenticular_bench.txt" 2>/dev/null || true)
row image "JPEG decode time over a direct decode" "$(counter image_bench BM_ ratio_to_direct)" - -
row video "decode rate over the ffmpeg tool's" "$(after video_bench 'ratio')" ">=" 0.95
row nvv_decode "like-for-like rate over libavcodec (stand-in driver)" "$(after nvv_decode 'ratio like for like:')" - -
row epc "REST rate over the bare server, 1 client" "$(after epc_bench 'ratio' 1)" ">=" 0.8
row epc "REST rate over the bare server, 4 clients" "$(after epc_bench 'ratio' 2)" ">=" 0.8
row epc "event delivery p99, us" "$(awk '/event server/ { for (i = 1; i < NF; ++i) if ($i == "p99") { print $(i + 1); exit } }' \
  "$LOGS/epc_event_bench.txt" 2>/dev/null)" "<=" 5000
row process_objects "host stop after SIGTERM, ms" "$(wall_ms process_objects_bench BM_HostStopsAfterSigterm)" "<=" 1000

echo
{
  echo "benchmark|figure|value|target|result"
  printf '%s\n' "${ROWS[@]}"
} | awk -F'|' '
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END { for (r = 1; r <= NR; ++r) { for (i = 1; i <= 5; ++i) printf "%-*s  ", w[i], cell[r, i]; print "" } }'
