#!/bin/sh
# Drives the built pixverb-shell against a temporary Windows directory and
# home: install, menu, invoke, uninstall; checks what was written.
set -eu
BIN="$1"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export WINDIR="$T/windows" HOME="$T/home" QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY || true
fail() { echo "FAIL: $*" >&2; exit 1; }

"$BIN/pixverb-shell" install >/dev/null
grep -q '^\[HKEY_CLASSES_ROOT\\\*\\shellex\\ContextMenuHandlers\\Lumvera Shell\]' "$WINDIR/registry.reg" || fail "handler not registered"
[ -s "$WINDIR/Formats.lvs" ] || fail "Formats.lvs not seeded"
[ "$(wc -c < "$WINDIR/GeneralUs.cfg")" -eq 292 ] || fail "GeneralUs.cfg not seeded"
[ -x "$HOME/.local/share/nautilus/scripts/Lumvera" ] || fail "no Nautilus script"
grep -q 'X-KDE-MaxNumberOfUrls=69' "$HOME/.local/share/kio/servicemenus/pixverb.desktop" || fail "no Dolphin entry"
grep -q 'pixverb-lumvera' "$HOME/.config/Thunar/uca.xml" || fail "no Thunar action"

mkdir "$T/img"
"$BIN/make-samples" "$T/img" >/dev/null
"$BIN/make-samples" --set-output-format 0

# The menu of one accepted file.
"$BIN/pixverb-shell" menu "$T/img/sky.bmp" > "$T/menu.txt"
grep -q "$(printf '^Настроить Lumvera\t27$')" "$T/menu.txt" || fail "menu lacks the settings entry"
grep -q "$(printf '^    Сепия\t21$')" "$T/menu.txt" || fail "menu lacks Сепия"
[ "$(grep -c '^-$' "$T/menu.txt")" -eq 1 ] || fail "host separator missing"
[ "$(wc -l < "$T/menu.txt")" -eq 32 ] || fail "menu has $(wc -l < "$T/menu.txt") lines"

# A refused selection: nothing on stdout, the HRESULT on stderr, exit 1.
touch "$T/img/notes.txt"
if "$BIN/pixverb-shell" menu "$T/img/notes.txt" > "$T/out" 2> "$T/err"; then fail "notes.txt got a menu"; fi
[ ! -s "$T/out" ] || fail "stdout not empty for a refused selection"
grep -q '^0x80004005$' "$T/err" || fail "no HRESULT on stderr"

# Convert to BMP and apply sepia.
"$BIN/pixverb-shell" invoke 1 "$T/img/sky.bmp" "$T/img/bars.bmp"
[ -s "$T/img/sky обработано.bmp" ] || fail "no converted sky"
[ -s "$T/img/bars обработано.bmp" ] || fail "no converted bars"
rm "$T/img/sky обработано.bmp"
"$BIN/pixverb-shell" invoke 21 "$T/img/sky.bmp" "$T/img/Фото ramp.bmp"
[ -s "$T/img/sky обработано.bmp" ] || fail "no sepia sky"
[ -s "$T/img/Фото ramp обработано.bmp" ] || fail "no sepia ramp"

# JPEG and PNG conversions, and blur and sharpening written as PNG.
"$BIN/pixverb-shell" invoke 2 "$T/img/bars.bmp"
[ "$(head -c 3 "$T/img/bars обработано.jpg" | od -An -tx1 | tr -d ' ')" = "ffd8ff" ] || fail "no JPEG written"
"$BIN/pixverb-shell" invoke 4 "$T/img/bars.bmp"
[ "$(head -c 4 "$T/img/bars обработано.png" | od -An -tx1 | tr -d ' ')" = "89504e47" ] || fail "no PNG written"
"$BIN/make-samples" --set-output-format 3
for offset in 22 16; do
  rm -f "$T/img/sky обработано.png"
  "$BIN/pixverb-shell" invoke $offset "$T/img/sky.bmp" 2> "$T/err"
  [ -s "$T/img/sky обработано.png" ] || fail "effect $offset wrote nothing: $(cat "$T/err")"
done

# JPEG 2000: a code stream is written, and it is itself a source.
"$BIN/pixverb-shell" invoke 3 "$T/img/bars.bmp"
[ "$(head -c 4 "$T/img/bars обработано.j2k" | od -An -tx1 | tr -d ' ')" = "ff4fff51" ] || fail "no JPEG 2000 written"
"$BIN/pixverb-shell" invoke 4 "$T/img/bars обработано.j2k"
[ -s "$T/img/bars обработано обработано.png" ] || fail "JPEG 2000 source not converted"

"$BIN/pixverb-shell" uninstall >/dev/null
if grep -q 'Lumvera Shell\]' "$WINDIR/registry.reg"; then fail "still registered"; fi
[ ! -e "$HOME/.local/share/nautilus/scripts/Lumvera" ] || fail "Nautilus script left"
echo "pixverb-shell end to end: ok"
