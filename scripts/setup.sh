#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent:
# packages already present are skipped, so a warm machine costs nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcpp-httplib-dev libboost-dev libboost-system-dev
  libnng-dev libjsmn-dev libspdlog-dev libfmt-dev libutfcpp-dev
  libssl-dev libcurl4-openssl-dev uuid-dev libhidapi-dev
  libfreetype-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  libx265-dev libffmpeg-nvenc-dev ffmpeg
  libsnappy-dev libfreeimage-dev libturbojpeg0-dev libsdl2-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri mesa-utils
  libx11-dev libxrandr-dev libxss-dev libxi-dev libxtst-dev xvfb x11-xserver-utils xauth
  libgtk-3-dev libayatana-appindicator3-dev dbus-daemon
  curl jq
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
