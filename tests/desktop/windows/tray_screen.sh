#!/bin/bash
# The tray of the Windows program as Wine shows it: the icon in Wine's own "Wine System Tray"
# window, its menu opened with a right click on it, and "Quit"/"Encerrar" chosen with the
# keys, after which the program ends with status 0.
#
# usage: tray_screen.sh en|pt WORK_FOLDER PROGRAM.exe [ARGS...]
#   PROGRAM.exe: the program (ZelvaroServer.exe --minimized, so that no panel opens) or
#   tray_program.exe, which runs the program's tray alone and serves the command queue the
#   same way. TRAY_ICON_WRITER (tray_program.exe, default: beside PROGRAM.exe) writes the
#   picture that the shown icon is compared with. The tray window with the open menu is kept
#   as WORK_FOLDER/tray-menu.png.
# Needs DISPLAY (an X server without a window manager, as Wine's tray window then stands
# alone) and WINEPREFIX with its wineserver started inside that X session, or ZS_WINE_SESSION
# (tests/wine/wine-run --dir DIR) to take them from; xwininfo, xdotool and ImageMagick.
# Exit: 0 passed, 1 failed, 77 skipped (cannot run here: a tool or the pt_BR locale missing;
# tests/support/cannot_run.sh).
set -u
lang=$1 work=$2 program=$3
shift 3
program_args=("$@")
. "$(dirname "$0")/../../support/cannot_run.sh"

for tool in wine xwininfo xdotool convert compare import; do
  command -v "$tool" >/dev/null || cannot_run "$tool is missing (scripts/install-deps installs it)"
done
# The build's Wine session (tests/wine/wine-run --dir DIR), when given as ZS_WINE_SESSION.
if [ -n "${ZS_WINE_SESSION:-}" ]; then
  while IFS= read -r line; do export "${line?}"; done < <($ZS_WINE_SESSION --env)
fi
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || cannot_run "DISPLAY and WINEPREFIX needed (or ZS_WINE_SESSION)"

rm -rf "$work"
mkdir -p "$work"
pid=
fail() {
  echo "FAIL: $*"
  [ -f "$work/program.raw" ] && tr -d '\r' <"$work/program.raw" | sed 's/^/  program: /' 
  if [ -n "$pid" ]; then
    WINEDEBUG=-all timeout 20 wine taskkill /f /im "$(basename "$program")" </dev/null >/dev/null 2>&1
    kill "$pid" 2>/dev/null
  fi
  exit 1
}

case $lang in
  en) export LANG=en_US.UTF-8 LC_ALL=; quit_downs=7 words=("Open Panel" "Start with Windows" "Quit") ;;
  pt)
    command -v localedef >/dev/null || cannot_run "localedef is missing (locales)"
    # Wine takes the language from the Linux locale, which must exist.
    mkdir -p "$work/locales"
    localedef -i pt_BR -f UTF-8 "$work/locales/pt_BR.UTF-8" 2>/dev/null || true
    [ -d "$work/locales/pt_BR.UTF-8" ] || cannot_run "the pt_BR locale cannot be made (locales)"
    export LOCPATH="$work/locales" LANG=pt_BR.UTF-8 LC_ALL=
    quit_downs=7 words=("Abrir Painel" "Iniciar com Windows" "Encerrar") ;;
  *) echo "usage: $0 en|pt WORK_FOLDER PROGRAM.exe [ARGS...]"; exit 2 ;;
esac

# The icon is drawn with the first usable font of arialbd.ttf, arial.ttf and
# DejaVuSans-Bold.ttf; a fresh Wine prefix has none of them. The program gets a local
# application data folder of its own for this run (its storage folder and its user fonts
# folder, where DejaVu Sans Bold is put), so the prefix itself is not changed.
winpath() { WINEDEBUG=-all timeout 30 wine winepath -w "$1" 2>/dev/null </dev/null | tr -d '\r'; }
appdata="$work/appdata"
mkdir -p "$appdata/Microsoft/Windows/Fonts"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$font" ] && cp "$font" "$appdata/Microsoft/Windows/Fonts/"
appdata_w=$(winpath "$appdata")
[ -n "$appdata_w" ] || fail "winepath gave no Windows path for $appdata"
# The picture the icon was made from, as the program draws it.
icon_writer=${TRAY_ICON_WRITER:-$(dirname "$program")/tray_program.exe}
[ -f "$icon_writer" ] || fail "no $icon_writer to draw the icon with"
# Sets variables on the Windows side (tests/support/windows/run_with_env.cpp), beside it.
run_with_env=$(dirname "$icon_writer")/run_with_env.exe
[ -f "$run_with_env" ] || fail "no $run_with_env to start the programs with"

# Runs a Windows program with that folder as LOCALAPPDATA (Wine sets the variable itself, so
# it is set inside the Windows side) and without mDNS advertisement (ZS_MDNS=off).
run_windows() {
  local exe
  exe=$(winpath "$1")
  shift
  WINEDEBUG=-all timeout 90 wine "$run_with_env" "LOCALAPPDATA=$appdata_w" ZS_MDNS=off -- "$exe" "$@"
}
run_windows "$icon_writer" --write-icon "$(winpath "$work")\\icon.png" </dev/null >/dev/null 2>&1 ||
  fail "the icon picture was not written"

export FPS_PORT=${FPS_PORT:-$((20000 + RANDOM % 20000))}
run_windows "$program" "${program_args[@]}" </dev/null >"$work/program.raw" 2>"$work/program.err" &
pid=$!

geometry=
for _ in $(seq 150); do
  geometry=$(xwininfo -root -tree 2>/dev/null | grep '"Wine System Tray"' | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1)
  [ -n "$geometry" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its icon was shown"
  sleep 0.2
done
[ -n "$geometry" ] || fail "no \"Wine System Tray\" window within 30 s"
read -r width height x y <<<"$(echo "$geometry" | tr 'x+' '  ')"
echo "Wine System Tray at ${width}x${height}+$x+$y"
# The first icon's place: 16 x 16 pixels, 2 in from the window's top-left corner. The icon is
# painted some time after the window appears, and a tray window of a program that just ended
# can still be on the screen without its icon: the picture is taken again until it shows the
# icon (at most 15 s).
convert "$work/icon.png" -filter Box -resize 16x16 "$work/icon-expected.png"
rmse=1
for _ in $(seq 30); do
  sleep 0.5
  import -window root "$work/screen.png" || fail "no screenshot"
  geometry=$(xwininfo -root -tree 2>/dev/null | grep '"Wine System Tray"' | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1)
  [ -n "$geometry" ] && read -r width height x y <<<"$(echo "$geometry" | tr 'x+' '  ')"
  convert "$work/screen.png" -crop "16x16+$((x + 2))+$((y + 2))" +repage "$work/icon-shown.png"
  # Wine scales the 64 x 64 icon down by sampling; a box-filtered reference stays within 0.2
  # (normalised RMSE); another picture or a shifted place does not.
  rmse=$(compare -metric RMSE "$work/icon-shown.png" "$work/icon-expected.png" null: 2>&1 | sed -E 's/.*\(([0-9.e-]+)\).*/\1/')
  awk -v r="$rmse" 'BEGIN { exit !(r < 0.2) }' && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its icon was shown"
done
echo "icon compared with the drawn picture: normalised RMSE $rmse"
awk -v r="$rmse" 'BEGIN { exit !(r < 0.2) }' || fail "the shown icon is not the drawn picture (RMSE $rmse)"
# The ground of the drawn icon, (10, 15, 20), is most of what is shown.
top=$(convert "$work/icon-shown.png" -format %c histogram:info:- | sort -rn | head -1)
echo "most common colour: $top"
echo "$top" | grep -q '(10,15,20)' || fail "the icon's ground colour is not the most common one"

# The menu: a right click on the icon, near its lower right corner (the menu opens there and
# leaves the icon in sight). The popup menu is a nameless window that was not there before.
nameless() { xwininfo -root -tree 2>/dev/null | grep -E '^\s+0x[0-9a-f]+ \(has no name\)' | sort; }
nameless >"$work/windows-before.txt"
xdotool mousemove $((x + 19)) $((y + 19)) click 3
menu_geometry=
for _ in $(seq 50); do
  sleep 0.2
  menu_geometry=$(nameless | comm -13 "$work/windows-before.txt" - |
    grep -oE '[0-9]{2,}x[0-9]{2,}\+[0-9]+\+[0-9]+' | head -1)
  [ -n "$menu_geometry" ] && break
done
sleep 0.5
import -window root "$work/menu.png" || fail "no screenshot of the menu"
echo "menu window: ${menu_geometry:-not found by xwininfo}"
[ -n "$menu_geometry" ] || fail "no menu window after a right click on the icon"
read -r mw mh mx my <<<"$(echo "$menu_geometry" | tr 'x+' '  ')"
# The tray window and the menu, with a margin of 8 pixels.
right=$(( (mx + mw > x + width ? mx + mw : x + width) + 8 ))
bottom=$(( (my + mh > y + height ? my + mh : y + height) + 8 ))
convert "$work/menu.png" -crop "${right}x${bottom}+0+0" +repage "$work/tray-menu.png"

# Down 7 times: Wine's menu steps through the grayed lines too, so the seventh is the last item.
for _ in $(seq "$quit_downs"); do xdotool key Down; sleep 0.05; done
xdotool key Return
status=
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not end within 10 s of ${words[2]}"
[ "$status" = 0 ] || fail "the program ended with status $status"
pid=
tr -d '\r' <"$work/program.raw" >"$work/program.out"
if [ "$(basename "$program")" = tray_program.exe ]; then
  # It prints the menu it was given and the commands the tray put on the queue.
  for word in "${words[@]}"; do grep -qF "$word" "$work/program.out" || fail "the menu has no \"$word\""; done
  grep -qx quit "$work/program.out" || fail "no \"quit\" reached the command queue"
fi
# Gone with the program: no icon is left in Wine's tray window (Wine takes up to about 2 s to
# repaint it when no window manager runs).
gone=
for _ in $(seq 25); do
  import -window root "$work/after.png"
  if ! convert "$work/after.png" -crop "16x16+$((x + 2))+$((y + 2))" +repage -format %c histogram:info:- | grep -q '(10,15,20)'; then
    gone=yes
    break
  fi
  sleep 0.2
done
[ -n "$gone" ] || fail "the icon is still shown 5 s after ${words[2]}"
echo "PASS: icon shown, menu opened, \"${words[2]}\" ended the program with status 0"
