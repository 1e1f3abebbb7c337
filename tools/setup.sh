#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (run as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache git python3
  juce-modules-source libboost1.81-dev
  libflac-dev libvorbis-dev libogg-dev libsoxr-dev libsqlite3-dev
  zlib1g-dev libpng-dev libjpeg-dev libgif-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxtst-dev libasound2-dev libgl-dev libgl1-mesa-dri libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  xvfb xauth
  ffmpeg            # the capture tool's video encoder (libx265), run as a child process
  clang-format-19   # tools/format.sh: the style is fixed to this version's output
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
