#!/usr/bin/env bash
# Runs the README's "Using the host" examples as a newcomer would: a host
# without an X server on the shipped simulated display, with a settings
# folder of its own, then every ```sh block of that section in order in one
# shell. A line ending in "# → text" must print exactly that text.
# Usage: check-readme.sh <TavrixVantle> <folder of vantle-events>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST=$1
BIN=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vantle-readme.XXXXXX")
PID=
finish() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap finish EXIT

# Loopback ports nothing listens on now (the defaults may be a real host's).
listening() { awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && index($2, p) { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6; }
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! listening "$port" && [[ " ${TAKEN:-} " != *" $port "* ]]; then TAKEN="${TAKEN:-} $port"; echo "$port"; return; fi
  done
}
REST=$(free_port); EVENTS=$(free_port); LEGACY_WS=$(free_port); LEGACY_TCP=$(free_port)

export HOME=$WORK XDG_CONFIG_HOME=$WORK/config VANTLE_IPC_PATH=$WORK/driver.ipc
export VANTLE_FALLBACK_DISPLAYS=$ROOT/assets/simulated-displays.json
unset DISPLAY VANTLE_SIMULATED_DISPLAYS
mkdir -p "$XDG_CONFIG_HOME/Tavrix/Vantle"
cat > "$XDG_CONFIG_HOME/Tavrix/Vantle/settings.json" <<EOF
{"autostart_playlists": [], "legacy_tcp_port": $LEGACY_TCP, "legacy_websocket_port": $LEGACY_WS, "rest_port": $REST, "websocket_port": $EVENTS}
EOF

# The answers are checked here, not the teardown: a sanitized host's leak
# checking is the host suites'.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$HOST" > "$WORK/host.out" 2> "$WORK/host.err" &
PID=$!
for _ in $(seq 600); do
  grep -q '^Vantle log: ' "$WORK/host.out" && break
  kill -0 "$PID" 2>/dev/null || { cat "$WORK/host.err"; echo "the host ended at its start"; exit 1; }
  sleep 0.1
done
failed=0
for line in "Vantle legacy ws: ws://127.0.0.1:$LEGACY_WS/driver" "Vantle legacy ipc: ipc://$VANTLE_IPC_PATH" \
            "Vantle REST: http://127.0.0.1:$REST" "Vantle events: ws://127.0.0.1:$EVENTS/event_source"; do
  grep -qxF "$line" "$WORK/host.out" || { echo "the host did not say: $line"; failed=1; }
done
grep -q "^Vantle log: $XDG_CONFIG_HOME/Tavrix/Vantle 2.4.7/logs/Tavrix Vantle .*\.log$" "$WORK/host.out" ||
  { echo "the host did not name its log"; failed=1; }

# The section's sh blocks, on this host's ports and build folder.
awk '/^## /{inside = ($0 == "## Using the host")} inside && /^```sh$/{block=1; next} block && /^```$/{block=0; next} block' \
  "$ROOT/README.md" | sed -e "s|/tmp/|$WORK/|g" -e "s/33334/$REST/g" -e "s/9724/$EVENTS/g" \
  -e "s|build-release/bin/|$BIN/|g" > "$WORK/examples.sh"
[[ -s "$WORK/examples.sh" ]] || { echo "no examples found"; exit 1; }
{
  echo 'set -eo pipefail'
  echo 'expect() { if [[ "$2" != "$1" ]]; then echo "line $3: expected \"$1\", got \"$2\""; exit 1; fi; }'
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    if [[ "$line" == *"    # → "* ]]; then
      printf 'got=$(%s)\nexpect %q "$got" %d\n' "${line%%    # → *}" "${line##*    # → }" "$n"
    else
      printf '%s\n' "$line"
    fi
  done < "$WORK/examples.sh"
} > "$WORK/checked.sh"
(cd "$ROOT" && bash "$WORK/checked.sh") || { echo "an example failed:"; cat -n "$WORK/examples.sh"; failed=1; }

kill -TERM "$PID"
status=0
wait "$PID" || status=$?
PID=
[[ $status -eq 0 ]] || { echo "the host ended with status $status"; cat "$WORK/host.err"; failed=1; }
exit $failed
