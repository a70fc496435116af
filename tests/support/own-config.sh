#!/usr/bin/env bash
# Runs a test program through env(1) with its assignments, giving the process
# a roaming folder of its own below the shared one ($1): test processes run
# side by side, and one log file or settings file among them would mix their
# lines.
set -euo pipefail
shared=$1
shift
own=$(mktemp -d "$shared/run.XXXXXX")
args=()
while [[ $# -gt 0 && "$1" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
  if [[ "$1" == "XDG_CONFIG_HOME=$shared" ]]; then
    args+=("XDG_CONFIG_HOME=$own")
  else
    args+=("$1")
  fi
  shift
done
exec /usr/bin/env "${args[@]}" "$@"
