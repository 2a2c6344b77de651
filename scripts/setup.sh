#!/bin/sh
# Installs every Debian package the project needs to build, test and
# benchmark. Idempotent; runs as root or through sudo.
set -eu

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

PACKAGES="
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  imagemagick graphicsmagick libvips-tools libtiff-tools pngcheck libopenjp2-tools
  libjpeg-turbo-progs libimage-exiftool-perl time
  xdg-utils python3 bc hyperfine clang-format
  python3-pil desktop-file-utils qt6-wayland
  clang libclang-rt-14-dev
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $missing
fi
