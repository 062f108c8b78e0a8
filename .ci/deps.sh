#!/usr/bin/env bash
# Everything a fresh Debian 12 machine lacks for building and testing (clang and its runtime
# with libFuzzer only for the fuzz targets). A re-run is a quick no-op.
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
PKGS="cmake ninja-build g++ pkg-config libsdl2-dev libgl-dev libgl1-mesa-dri libegl-dev xvfb xauth
      libcurl4-openssl-dev libmpg123-dev libmp3lame-dev libgtest-dev libgmock-dev
      clang libclang-rt-14-dev"
missing=$(dpkg-query -W -f='${Package} ${Status}\n' $PKGS 2>/dev/null | grep -v "install ok installed" | cut -d' ' -f1 || true)
for p in $PKGS; do dpkg-query -W "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$(echo $missing)" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $PKGS
fi
