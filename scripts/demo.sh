#!/bin/sh
# Sets up, builds and installs pixverb into a local prefix, seeds a demo
# Windows directory, makes a few sample images and runs two menu commands
# on them through pixverb-shell, as a file manager would.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

ROOT="$PWD/demo"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$ROOT/prefix" >/dev/null

# Everything the demo writes stays under demo/.
export WINDIR="$ROOT/windows"
export XDG_DATA_HOME="$ROOT/xdg-data" XDG_CONFIG_HOME="$ROOT/xdg-config"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
SHELL_HOST="$ROOT/prefix/bin/pixverb-shell"

rm -rf "$ROOT/images" && mkdir -p "$ROOT/images"
"$SHELL_HOST" install
./build/bin/make-samples "$ROOT/images"

echo
echo "== Menu for sky.bmp"
"$SHELL_HOST" menu "$ROOT/images/sky.bmp"

echo
echo "== Конвертировать > BMP on all samples"
"$SHELL_HOST" invoke 1 "$ROOT/images/sky.bmp" "$ROOT/images/bars.bmp" "$ROOT/images/Фото ramp.bmp"
mkdir -p "$ROOT/images/converted"
mv "$ROOT/images/"*" обработано.bmp" "$ROOT/images/converted/"

echo "== Конвертировать > PNG on sky.bmp"
"$SHELL_HOST" invoke 4 "$ROOT/images/sky.bmp"
mv "$ROOT/images/sky обработано.png" "$ROOT/images/converted/"

echo "== Эффекты > Сепия on all samples (written as JPEG, the settings' default format)"
"$SHELL_HOST" invoke 21 "$ROOT/images/sky.bmp" "$ROOT/images/bars.bmp" "$ROOT/images/Фото ramp.bmp"

echo
echo "== Written:"
ls -l "$ROOT/images" "$ROOT/images/converted"
