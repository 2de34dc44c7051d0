#!/usr/bin/env bash
# The Windows program's panel under Wine, in a Wine session of its own: with a stand-in Edge
# (fake_msedge.exe, which writes down its arguments) registered under the current user's
# "App Paths", the program opens the app window on its loopback address; that address serves
# the page, the event stream and the bridge to a client on the Unix side (loopback is shared
# with Wine), and refuses requests without the key or from another origin; quit ends it with 0.
# The address carries a one-time token, which the page's first load trades for the key.
#
#   browser_panel_test.sh WINE_RUN SESSION_DIR SERVER_EXE PROGRAMS_DIR
#
# Exit status 0: passed; 77: skipped (cannot run here: no Wine,
# Xvfb, curl or python3; tests/support/cannot_run.sh); anything else: failed.
set -uo pipefail

wine_run=$1 session=$2 server_exe=$(realpath "$3") programs=$(realpath "$4")
. "$(dirname "$0")/../support/cannot_run.sh"
for tool in wine wineserver Xvfb curl python3; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed (scripts/install-deps installs it)"
done
export ZS_WINE_TIMEOUT=90

work=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine-panel-XXXXXX")
server_pid=
finish() {
  [[ -n $server_pid ]] && kill -KILL "$server_pid" 2>/dev/null
  # The program under Wine is no Unix child of wine-run: ending the session ends it.
  "$wine_run" --dir "$session" --cleanup >/dev/null 2>&1
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*"
  [[ -f $work/server.out ]] && { echo "--- program output"; cat "$work/server.out" "$work/server.err"; }
  exit 1
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$wine_run" --dir "$session" --setup || fail "no Wine session"
prefix=$("$wine_run" --dir "$session" --env | sed -n 's/^WINEPREFIX=//p')
config=$prefix/drive_c/users/$(id -un)/AppData/Local/ZelvaroServer/config.json

"$wine_run" --dir "$session" reg add \
  'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
  /d "$(winpath "$programs/fake_msedge.exe")" /f </dev/null >/dev/null 2>&1 || fail "App Paths not written"

record=$work/edge.txt
port=$(free_port)
ZS_FAKE_MSEDGE_RECORD=$(winpath "$record") FPS_PORT=$port FPS_HOST=127.0.0.1 ZS_MDNS=off \
  "$wine_run" --dir "$session" "$(winpath "$server_exe")" </dev/null >"$work/server.out" 2>"$work/server.err" &
server_pid=$!

# The app window it asked for.
wait_for 60 test -s "$record" || fail "no app window was opened"
sleep 0.3
mapfile -t args <"$record"
[[ ${#args[@]} -eq 2 ]] || fail "Edge got ${#args[@]} arguments"
[[ ${args[0]} =~ ^--app=(http://127\.0\.0\.1:([0-9]+))/\?token=([0-9a-f]{64})$ ]] || fail "app argument: ${args[0]%%token=*}"
origin=${BASH_REMATCH[1]} panel_port=${BASH_REMATCH[2]} token=${BASH_REMATCH[3]}
[[ ${args[1]} == --window-size=850,600 ]] || fail "window size argument: ${args[1]}"
[[ $panel_port != "$port" ]] || fail "the panel shares the public port"
echo "ok   - Edge opened with --app=$origin/?token=<64 hex digits> --window-size=850,600"

status() { curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$@"; }

# The page, then the trade of the token for the key, as the page's first load makes it.
curl -s --max-time 5 "$origin/?token=$token" -o "$work/page.html" || fail "the page does not answer"
grep -q '<title>Zelvaro Server</title>' "$work/page.html" || fail "not the panel page"
grep -q 'X-Panel-Key' "$work/page.html" || fail "the page has no loopback transport"
echo "ok   - the recorded address serves the panel page"
trade=$(curl -s --max-time 5 -X POST -H "Origin: $origin" -H "X-Panel-Token: $token" "$origin/session")
[[ $trade =~ ^\{\"key\":\"([0-9a-f]{64})\"\}$ ]] || fail "the trade did not answer the key"
key=${BASH_REMATCH[1]}
[[ $key != "$token" ]] || fail "the key is the token"
[[ $(status -X POST -H "Origin: $origin" -H "X-Panel-Token: $token" "$origin/session") == 403 ]] \
  || fail "a second trade of the token not refused"
[[ $(status "$origin/?token=$token") == 403 ]] || fail "a load with the spent token not refused"
echo "ok   - the token is traded once for the key, then refused"

# The event stream: the host's facts, then (the page just connected) the settings and the data.
curl -s -N --max-time 6 -X POST -H "Origin: $origin" -H "X-Panel-Key: $key" "$origin/events" >"$work/events.txt" &
events=$!
log=$(dirname "$config")/server_debug.log
no_qr() { grep -q 'Update error: QR code: this build has no QR encoder' "$log" 2>/dev/null; }
wait_for 5 bash -c "grep -q 'if(window.updateData)' '$work/events.txt' || grep -q 'this build has no QR encoder' '$log'"
sleep 0.5
kill "$events" 2>/dev/null; wait "$events" 2>/dev/null
grep -q '^event: host$' "$work/events.txt" || fail "no host event: $(head -c 300 "$work/events.txt")"
grep -q '"unavailable":\["window_minimize","window_maximize","window_resize","window_drag"\]' "$work/events.txt" \
  || fail "the host event does not list the unavailable calls"
grep -q '^data: if(window.loadSettings) window.loadSettings(' "$work/events.txt" || fail "no settings for the new page"
if no_qr; then
  # The panel data carries the QR picture; a build without the encoder logs each update instead.
  echo "note - this build has no QR encoder: no panel data is sent (\"Update error\" is logged)"
else
  grep -q '^data: if(window.updateData) window.updateData({"ip": ' "$work/events.txt" || fail "no data for the new page"
fi
echo "ok   - the event stream brings the host's facts, the settings and the data"

# Refusals.
json='Content-Type: application/json'
[[ $(status "$origin/") == 403 ]] || fail "page without key not refused"
[[ $(status -X POST -H "Origin: $origin" -H "$json" -d '{"method":"quit_app"}' "$origin/bridge") == 403 ]] \
  || fail "bridge call without key not refused"
[[ $(status -X POST -H "Origin: http://foreign.test" -H "X-Panel-Key: $key" -H "$json" -d '{"method":"quit_app"}' \
  "$origin/bridge") == 403 ]] || fail "bridge call from another origin not refused"
[[ $(status -X POST -H "Host: foreign.test:$panel_port" -H "Origin: $origin" -H "X-Panel-Key: $key" -H "$json" \
  -d '{"method":"quit_app"}' "$origin/bridge") == 403 ]] || fail "bridge call for another host not refused"
kill -0 "$server_pid" 2>/dev/null || fail "the program ended on a refused call"
echo "ok   - no key, another origin, another host: refused"

# A bridge call: the setting reaches the settings file.
[[ $(status -X POST -H "Origin: $origin" -H "X-Panel-Key: $key" -H "$json" \
  -d '{"method":"toggle_setting","args":["smoothing",true]}' "$origin/bridge") == 200 ]] || fail "toggle refused"
wait_for 10 grep -q '"fps_smoothing": true' "$config" || fail "fps_smoothing not in $config"
echo "ok   - a toggle reaches config.json"

# Quit.
status -X POST -H "Origin: $origin" -H "X-Panel-Key: $key" -H "$json" -d '{"method":"quit_app"}' "$origin/bridge" >/dev/null
wait_for 20 bash -c "! kill -0 $server_pid 2>/dev/null" || fail "the program did not end on quit"
wait "$server_pid"
code=$?
server_pid=
[[ $code == 0 ]] || fail "exit status $code after quit"
echo "ok   - quit ends the program with status 0"
echo "passed"
