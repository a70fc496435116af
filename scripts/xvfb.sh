# Sourced by the test scripts. start_private_xvfb starts an Xvfb on a free
# display for the window tests, exports VANTLE_TEST_X_DISPLAY, and stops it
# when the script exits.
XVFB_PID=
stop_private_xvfb() { if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi; }
start_private_xvfb() {
  trap stop_private_xvfb EXIT
  local n
  for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
      Xvfb ":$n" -noreset -screen 0 1920x1080x24 +extension RANDR >/dev/null 2>&1 &
      XVFB_PID=$!
      for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
      export VANTLE_TEST_X_DISPLAY=":$n"
      return 0
    fi
  done
}
