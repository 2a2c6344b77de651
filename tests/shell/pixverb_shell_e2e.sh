#!/bin/sh
# Drives the built pixverb-shell against a temporary Windows directory and
# home: install, menu, invoke, uninstall; checks what was written.
set -eu
BIN="$1"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export WINDIR="$T/windows" HOME="$T/home" QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME DISPLAY WAYLAND_DISPLAY || true
fail() { echo "FAIL: $*" >&2; exit 1; }

# Before install: the host says how to register.
mkdir "$T/img"
"$BIN/make-samples" "$T/img" >/dev/null
if "$BIN/pixverb-shell" invoke 1 "$T/img/sky.bmp" 2> "$T/err"; then fail "invoke without a handler succeeded"; fi
grep -q 'not registered.*pixverb-shell install' "$T/err" || fail "no hint to register: $(cat "$T/err")"
# Registered alone: the missing settings file is named, and the run fails.
"$BIN/pixverb-shell" register
if "$BIN/pixverb-shell" invoke 1 "$T/img/sky.bmp" 2> "$T/err"; then fail "a failed run exited 0"; fi
grep -q "$WINDIR/GeneralUs.cfg is missing" "$T/err" || fail "missing settings not named: $(cat "$T/err")"
grep -q 'Произошла ошибка конвертации.' "$T/err" || fail "no run message"
grep -q "GeneralUs.cfg" "$HOME/.local/state/lumvera/pixverb.log" || fail "cause not logged"
# No display at all: the pop-up refuses at once.
if timeout 10 "$BIN/pixverb-shell" popup "$T/img/sky.bmp" 2> "$T/err"; then fail "popup without a display"; fi
grep -q 'needs a display' "$T/err" || fail "popup gave no reason"

"$BIN/pixverb-shell" install >/dev/null
grep -q '^\[HKEY_CLASSES_ROOT\\\*\\shellex\\ContextMenuHandlers\\Lumvera Shell\]' "$WINDIR/registry.reg" || fail "handler not registered"
[ -s "$WINDIR/Formats.lvs" ] || fail "Formats.lvs not seeded"
[ "$(wc -c < "$WINDIR/GeneralUs.cfg")" -eq 292 ] || fail "GeneralUs.cfg not seeded"
[ -x "$HOME/.local/share/nautilus/scripts/Обработать/Эффекты/Сепия" ] || fail "no Nautilus script tree"
grep -q 'X-KDE-MaxNumberOfUrls=69' "$HOME/.local/share/kio/servicemenus/pixverb-1.desktop" || fail "no Dolphin entry"
grep -q 'pixverb-lumvera' "$HOME/.config/Thunar/uca.xml" || fail "no Thunar action"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$HOME/.local/share/kio/servicemenus/"*.desktop || fail "Dolphin entries do not validate"
fi

"$BIN/make-samples" --set-output-format 0

# The menu of one accepted file.
"$BIN/pixverb-shell" menu "$T/img/sky.bmp" > "$T/menu.txt"
grep -q "$(printf '^Настроить Lumvera\t27$')" "$T/menu.txt" || fail "menu lacks the settings entry"
grep -q "$(printf '^    Сепия\t21$')" "$T/menu.txt" || fail "menu lacks Сепия"
[ "$(grep -c '^-$' "$T/menu.txt")" -eq 1 ] || fail "host separator missing"
[ "$(wc -l < "$T/menu.txt")" -eq 32 ] || fail "menu has $(wc -l < "$T/menu.txt") lines"

# A refused selection: nothing on stdout, the reason on stderr, exit 1.
touch "$T/img/notes.txt"
if "$BIN/pixverb-shell" menu "$T/img/notes.txt" > "$T/out" 2> "$T/err"; then fail "notes.txt got a menu"; fi
[ ! -s "$T/out" ] || fail "stdout not empty for a refused selection"
grep -q 'только с изображениями' "$T/err" || fail "no reason on stderr: $(cat "$T/err")"
# The Nautilus script as Nautilus runs it: selected paths as arguments, from the folder.
if (cd "$T/img" && "$HOME/.local/share/nautilus/scripts/Конвертировать/BMP" notes.txt 2> "$T/err"); then fail "script accepted notes.txt"; fi
grep -q 'только с изображениями' "$T/err" || fail "script gave no reason"

# Convert to BMP (as the Nautilus script does) and apply sepia.
(cd "$T/img" && "$HOME/.local/share/nautilus/scripts/Конвертировать/BMP" sky.bmp bars.bmp) 2> "$T/err" || fail "script run failed: $(cat "$T/err")"
[ ! -s "$T/err" ] || fail "a headless run printed: $(cat "$T/err")"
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

# GIF and PCX conversions; the GIF then serves as a source.
"$BIN/pixverb-shell" invoke 5 "$T/img/bars.bmp"
[ "$(head -c 6 "$T/img/bars обработано.gif")" = "GIF89a" ] || fail "no GIF written"
"$BIN/pixverb-shell" invoke 7 "$T/img/bars.bmp"
[ "$(head -c 1 "$T/img/bars обработано.pcx" | od -An -tx1 | tr -d ' ')" = "0a" ] || fail "no PCX written"
"$BIN/pixverb-shell" invoke 4 "$T/img/bars обработано.gif"
[ -s "$T/img/bars обработано обработано.png" ] || fail "GIF source not converted"
# Convert ▸ TIFF with each compression of the settings program, and a TIFF source back to BMP.
for c in 0 1 7 5 4; do
  rm -f "$T/img/sky обработано.tif"
  "$BIN/make-samples" --set-tiff-compression $c
  "$BIN/pixverb-shell" invoke 6 "$T/img/sky.bmp" 2> "$T/err"
  [ "$(head -c 4 "$T/img/sky обработано.tif" | od -An -tx1 | tr -d ' ')" = "49492a00" ] || fail "no TIFF for compression $c: $(cat "$T/err")"
done
mv "$T/img/sky обработано.tif" "$T/img/sky2.tif"
"$BIN/pixverb-shell" invoke 1 "$T/img/sky2.tif" 2> "$T/err"
[ -s "$T/img/sky2 обработано.bmp" ] || fail "TIFF source not converted: $(cat "$T/err")"
# A failed run exits non-zero.
printf 'BM broken' > "$T/img/broken.bmp"
if "$BIN/pixverb-shell" invoke 1 "$T/img/broken.bmp" 2> "$T/err"; then fail "a failed run exited 0"; fi
grep -q "broken.bmp" "$T/err" || fail "cause not on stderr"
# Thumbnails (360 wide by the factory settings, PNG by the record): the
# dialog starts by itself, writes and closes, and the host returns.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
rm -f "$T/img/sky обработано.png"
timeout 60 "$BIN/pixverb-shell" invoke 18 "$T/img/sky.bmp" "$T/img/bars обработано.jpg" 2> "$T/err" || fail "thumbnails: $(cat "$T/err")"
[ "$(png_size "$T/img/sky обработано.png")" = "360x225" ] || fail "sky thumbnail $(png_size "$T/img/sky обработано.png")"
[ "$(png_size "$T/img/bars обработано обработано.png")" = "360x180" ] || fail "bars thumbnail"
# JPEG 2000: a code stream is written, and it is itself a source.
"$BIN/pixverb-shell" invoke 3 "$T/img/bars.bmp"
[ "$(head -c 4 "$T/img/bars обработано.j2k" | od -An -tx1 | tr -d ' ')" = "ff4fff51" ] || fail "no JPEG 2000 written"
rm -f "$T/img/bars обработано обработано.png"
"$BIN/pixverb-shell" invoke 4 "$T/img/bars обработано.j2k"
[ -s "$T/img/bars обработано обработано.png" ] || fail "JPEG 2000 source not converted"

"$BIN/pixverb-shell" uninstall >/dev/null
if grep -q 'Lumvera Shell\]' "$WINDIR/registry.reg"; then fail "still registered"; fi
[ -z "$(ls -A "$HOME/.local/share/nautilus/scripts")" ] || fail "Nautilus scripts left"
[ -z "$(ls -A "$HOME/.local/share/kio/servicemenus")" ] || fail "Dolphin entries left"
if grep -q pixverb "$HOME/.config/Thunar/uca.xml"; then fail "Thunar action left"; fi
echo "pixverb-shell end to end: ok"

# "Настроить Lumvera" starts the installed settings program in the Windows
# directory. Its test hook (LUMVERA_AUTOTEST) chooses PNG, presses "ОК" and
# reports; the next "Сепия" then writes a PNG.
"$BIN/pixverb-shell" register >/dev/null
"$BIN/make-samples" --set-output-format 1
printf 'SaveFormas=3\n' > "$T/lumvera.script"
rm -f "$T/img/sky обработано.png"
LUMVERA_AUTOTEST="$T/lumvera.script" "$BIN/pixverb-shell" invoke 27 "$T/img/sky.bmp"
i=0
while [ ! -s "$T/lumvera.script.out" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$T/lumvera.script.out" ] || fail "Lumvera did not run"
grep -qx "cwd=$(cd "$WINDIR" && pwd -P)" "$T/lumvera.script.out" || fail "Lumvera ran in $(head -1 "$T/lumvera.script.out")"
grep -qx 'saved=1' "$T/lumvera.script.out" || fail "Lumvera did not save"
[ "$(od -An -tu1 -j28 -N1 "$WINDIR/GeneralUs.cfg" | tr -d ' ')" = 3 ] || fail "PNG not chosen"
"$BIN/pixverb-shell" invoke 21 "$T/img/sky.bmp"
[ "$(head -c 4 "$T/img/sky обработано.png" | od -An -tx1 | tr -d ' ')" = "89504e47" ] || fail "Сепия wrote no PNG"
"$BIN/pixverb-shell" unregister >/dev/null
echo "Lumvera end to end: ok"
