#!/usr/bin/env bash
# Runs the README's "Using the host" examples as a newcomer would: a host on
# the shipped simulated displays, with a settings folder of its own, then
# every ```sh block of that section in order in one shell. A line ending in
# "# → text" must print exactly that text. It does so twice at once: without
# an X server, and under a private X screen of a common desktop's size
# (1920 × 1080), beside which the simulated lenticular display lies.
# Usage: check-readme.sh <TavrixVantle> <folder of vantle-events>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST=$1
BIN=$2
WORKS=()
PIDS=()
finish() {
  local pid work
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  stop_private_xvfb
  for work in "${WORKS[@]}"; do rm -rf "$work"; done
}
source "$ROOT/scripts/xvfb.sh"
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

# One run in its own folder, on its own ports, with DISPLAY as given (empty:
# no X server); what it says goes to $WORK/check.out.
run_examples() {
  local WORK=$1 X=$2 REST EVENTS LEGACY_WS LEGACY_TCP PID line failed=0 status=0
  REST=$(free_port); EVENTS=$(free_port); LEGACY_WS=$(free_port); LEGACY_TCP=$(free_port)
  export HOME=$WORK XDG_CONFIG_HOME=$WORK/config VANTLE_IPC_PATH=$WORK/driver.ipc
  export VANTLE_FALLBACK_DISPLAYS=$ROOT/assets/simulated-displays.json
  unset VANTLE_SIMULATED_DISPLAYS DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
  if [[ -n "$X" ]]; then export DISPLAY=$X; else unset DISPLAY; fi
  mkdir -p "$XDG_CONFIG_HOME/Tavrix/Vantle"
  cat > "$XDG_CONFIG_HOME/Tavrix/Vantle/settings.json" <<EOF
{"autostart_playlists": [], "legacy_tcp_port": $LEGACY_TCP, "legacy_websocket_port": $LEGACY_WS, "rest_port": $REST, "websocket_port": $EVENTS}
EOF

  # The answers are checked here, not the teardown: a sanitized host's leak
  # checking is the host suites'.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$HOST" > "$WORK/host.out" 2> "$WORK/host.err" &
  PID=$!
  echo "$PID" > "$WORK/host.pid"
  for _ in $(seq 600); do
    grep -q '^Vantle log: ' "$WORK/host.out" && break
    kill -0 "$PID" 2>/dev/null || { cat "$WORK/host.err"; echo "the host ended at its start"; return 1; }
    sleep 0.1
  done
  for line in "Vantle legacy ws: ws://127.0.0.1:$LEGACY_WS/driver" "Vantle legacy ipc: ipc://$VANTLE_IPC_PATH" \
              "Vantle REST: http://127.0.0.1:$REST" "Vantle events: ws://127.0.0.1:$EVENTS/event_source"; do
    grep -qxF "$line" "$WORK/host.out" || { echo "the host did not say: $line"; failed=1; }
  done
  grep -q "^Vantle log: $XDG_CONFIG_HOME/Tavrix/Vantle 2.4.7/logs/Tavrix Vantle .*\.log$" "$WORK/host.out" ||
    { echo "the host did not name its log"; failed=1; }

  # The section's sh blocks, on this host's ports and build folder.
  awk '/^## /{inside = ($0 == "## Using the host")} inside && /^```sh$/{block=1; next} block && /^```$/{block=0; next} block' \
    "$ROOT/README.md" | sed -e "s|/tmp/|$WORK/|g" -e "s/33334/$REST/g" -e "s/9724/$EVENTS/g" \
    -e "s|build-release/bin/|$BIN/|g" -e "s|build-release/|$BIN/../|g" > "$WORK/examples.sh"
  [[ -s "$WORK/examples.sh" ]] || { echo "no examples found"; return 1; }
  {
    echo 'set -eo pipefail'
    echo 'expect() { if [[ "$2" != "$1" ]]; then echo "line $3: expected \"$1\", got \"$2\""; exit 1; fi; }'
    local n=0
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
  wait "$PID" || status=$?
  [[ $status -eq 0 ]] || { echo "the host ended with status $status"; cat "$WORK/host.err"; failed=1; }
  return $failed
}

# vantle-events names the address it could not reach.
said=$("$BIN/vantle-events" '{00000000-0000-0000-0000-000000000000}' "$(free_port)" 1 2>&1) && status=0 || status=$?
[[ $status -eq 1 && "$said" == "vantle-events: cannot connect to ws://127.0.0.1:"*"/event_source: Connection refused" ]] ||
  { echo "vantle-events on a closed port said (status $status): $said"; exit 1; }

start_private_xvfb
trap finish EXIT
[[ -n "${VANTLE_TEST_X_DISPLAY:-}" ]] || { echo "no Xvfb started"; exit 1; }
names=("without X" "under a 1920x1080 X screen")
displays=("" "$VANTLE_TEST_X_DISPLAY")
for i in 0 1; do
  WORKS+=("$(mktemp -d "${TMPDIR:-/tmp}/vantle-readme.XXXXXX")")
  ( run_examples "${WORKS[$i]}" "${displays[$i]}" > "${WORKS[$i]}/check.out" 2>&1 ) &
  PIDS+=($!)
done
failed=0
for i in 0 1; do
  status=0
  wait "${PIDS[$i]}" || status=$?
  # The host of a run that stopped short is still up.
  [[ -s "${WORKS[$i]}/host.pid" ]] && PIDS+=("$(cat "${WORKS[$i]}/host.pid")")
  if [[ $status -ne 0 ]]; then
    echo "--- ${names[$i]}: failed"
    cat "${WORKS[$i]}/check.out"
    failed=1
  else
    echo "--- ${names[$i]}: every example printed what the README says"
  fi
done
exit $failed
