#!/usr/bin/env bash
# Fails when a library includes a header of a library above it.
# Order: platform/ below everything, then the service_engine folders in the
# order service_engine/CMakeLists.txt adds them. Inside snorvel, the
# API-neutral files stay off the OpenGL backend (snorvel/opengl/, platform/gl/);
# the OpenGL renderer registers its own factory, so nothing neutral has to
# make it. Usage: check-layers.sh [checkout]
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}

order_line=$(grep -m1 -E '^foreach\(_dir ' "$ROOT/service_engine/CMakeLists.txt" || true)
if [[ -z "$order_line" ]]; then
  echo "check-layers: no folder order in $ROOT/service_engine/CMakeLists.txt" >&2
  exit 2
fi
read -r -a ORDER <<<"$(sed -E 's/^foreach\(_dir +//; s/\).*$//' <<<"$order_line")"
declare -A RANK=()
for i in "${!ORDER[@]}"; do RANK[${ORDER[$i]}]=$i; done

failures=0
fail() {
  echo "check-layers: $1" >&2
  failures=$((failures + 1))
}

cd "$ROOT"
while IFS= read -r -d '' file; do
  rel=${file#./}
  case "$rel" in
    platform/*) layer=platform ;;
    service_engine/*/*)
      layer=${rel#service_engine/}
      layer=${layer%%/*}
      if [[ -z "${RANK[$layer]+x}" ]]; then
        fail "$rel: folder service_engine/$layer is not in service_engine/CMakeLists.txt's order"
        continue
      fi
      ;;
    *) continue ;;
  esac
  neutral_snorvel=0
  [[ "$rel" == service_engine/snorvel/* && "$rel" != service_engine/snorvel/opengl/* ]] && neutral_snorvel=1
  while IFS=: read -r line target; do
    case "$target" in
      service_engine/*/*)
        lib=${target#service_engine/}
        lib=${lib%%/*}
        if [[ "$layer" == platform ]]; then
          fail "$rel:$line: platform/ includes $target"
        elif [[ -z "${RANK[$lib]+x}" ]]; then
          fail "$rel:$line: includes $target from a folder outside the order"
        elif ((RANK[$lib] > RANK[$layer])); then
          fail "$rel:$line: $layer includes $target from $lib above it"
        fi
        ;;
      vantle_inproc/* | host/* | tools/* | tests/* | bench/*)
        fail "$rel:$line: a library includes $target"
        ;;
    esac
    if ((neutral_snorvel)) && [[ "$target" == service_engine/snorvel/opengl/* || "$target" == platform/gl/* ]]; then
      fail "$rel:$line: API-neutral snorvel includes the OpenGL backend ($target)"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
             sed -nE 's/^([0-9]+):[^"<]*["<]([^">]+)[">].*/\1:\2/p' || true)
done < <(find ./platform ./service_engine -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 2>/dev/null)

if ((failures)); then
  echo "check-layers: $failures include(s) against the layer order" >&2
  exit 1
fi
echo "check-layers: includes follow platform < ${ORDER[*]}"
