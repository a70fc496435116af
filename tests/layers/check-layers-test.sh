#!/usr/bin/env bash
# scripts/check-layers.sh on tiny trees: a clean one passes, each kind of
# violation fails and names the file.
set -euo pipefail
CHECK=$1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
status=0

# tree <name>: a clean checkout with three libraries and the platform.
tree() {
  local t=$TMP/$1
  mkdir -p "$t/platform/os" "$t/service_engine/core" "$t/service_engine/pictures" \
           "$t/service_engine/snorvel/opengl" "$t/service_engine/snorvel/net"
  echo 'foreach(_dir core pictures snorvel)' >"$t/service_engine/CMakeLists.txt"
  echo '#include <vector>' >"$t/platform/os/Os.h"
  echo '#include "platform/os/Os.h"' >"$t/service_engine/core/Results.h"
  printf '#include "service_engine/core/Results.h"\n' >"$t/service_engine/pictures/Image.h"
  printf '#include "service_engine/pictures/Image.h"\n#include "service_engine/snorvel/net/Net.h"\n' \
    >"$t/service_engine/snorvel/Renderer.cpp"
  echo '#include "service_engine/snorvel/Renderer.h"' >"$t/service_engine/snorvel/net/Net.h"
  printf '#include "platform/gl/GLApi.h"\n#include "service_engine/snorvel/Renderer.h"\n' \
    >"$t/service_engine/snorvel/opengl/OpenGLRenderer.cpp"
  echo "$t"
}

# expect <pass|fail> <name> <text the failure names>
expect() {
  local want=$1 name=$2 text=${3:-}
  local out rc=0
  out=$(bash "$CHECK" "$TMP/$name" 2>&1) || rc=$?
  if [[ $want == pass && $rc -ne 0 ]]; then
    echo "FAIL $name: expected a pass, got: $out"; status=1
  elif [[ $want == fail && $rc -ne 1 ]]; then
    echo "FAIL $name: expected a violation (rc 1), got rc $rc: $out"; status=1
  elif [[ -n $text && $out != *"$text"* ]]; then
    echo "FAIL $name: output does not name $text: $out"; status=1
  else
    echo "ok   $name"
  fi
}

tree clean >/dev/null
expect pass clean

t=$(tree upward)
echo '#include "service_engine/snorvel/Renderer.h"' >>"$t/service_engine/pictures/Image.h"
expect fail upward "service_engine/pictures/Image.h:2"

t=$(tree platform_up)
echo '#include "service_engine/core/Results.h"' >>"$t/platform/os/Os.h"
expect fail platform_up "platform/os/Os.h:2"

t=$(tree neutral_gl)
echo '#include "service_engine/snorvel/opengl/OpenGLRenderer.h"' >>"$t/service_engine/snorvel/net/Net.h"
expect fail neutral_gl "service_engine/snorvel/net/Net.h:2"

t=$(tree neutral_platform_gl)
echo '  #  include <platform/gl/GLApi.h>' >"$t/service_engine/snorvel/Mesh.h"
expect fail neutral_platform_gl "service_engine/snorvel/Mesh.h:1"

t=$(tree unplaced)
mkdir -p "$t/service_engine/video"
echo '#include "service_engine/core/Results.h"' >"$t/service_engine/video/Decoder.h"
expect fail unplaced "service_engine/video"

t=$(tree library_includes_host)
echo '#include "vantle_inproc/Api.h"' >>"$t/service_engine/core/Results.h"
expect fail library_includes_host "service_engine/core/Results.h:2"

exit $status
