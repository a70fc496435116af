#!/usr/bin/env bash
# Writes assets/simulated-displays.json: an ordinary desk monitor and one of
# our displays (type 5, "TVX-A"), with EDIDs from the EDID maker.
#   scripts/make-simulated-displays.sh [path/to/edid_maker]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MAKER=${1:-${VANTLE_BUILD_DIR:-$ROOT/build}/tools/edid_maker/edid_maker}
[[ -x "$MAKER" ]] || { echo "no edid_maker at $MAKER (run scripts/build.sh first)" >&2; exit 1; }
ORDINARY=$("$MAKER" --ordinary --name "Desk Monitor" --serial SN0000001 --size 1920x1080)
TAVRIX=$("$MAKER" --type 5 --unit 000123)
cat > "$ROOT/assets/simulated-displays.json" <<JSON
{"monitors": [
  {"name": "SIM-DESK-1",
   "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
   "refresh": 60, "rotation": 0, "bit_depth": 32, "dpi_scale": 100, "primary": true,
   "edid": "$ORDINARY"},
  {"name": "SIM-TVX-A",
   "rect": {"x": 1920, "y": 0, "width": 3840, "height": 2160},
   "refresh": 60, "rotation": 0, "bit_depth": 32, "dpi_scale": 100,
   "edid": "$TAVRIX"}
]}
JSON
echo "wrote $ROOT/assets/simulated-displays.json"
