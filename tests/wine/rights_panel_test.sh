#!/usr/bin/env bash
# The frame-capture fix in the Windows program's panel, under Wine, in a Wine session of its
# own: beside a copy of the program a stand-in PresentMon that says "access denied" on its
# error stream and exits. The panel's data then carries the offer (the panel shows the card
# and its button); the bridge call grant_frame_capture starts the program again elevated with
# the current user's SID (Wine runs the "runas" verb without a prompt), whose box says the
# outcome; the panel's data then says a sign-out is needed. The stand-in was started once.
#
#   rights_panel_test.sh WINE_RUN SESSION_DIR SERVER_EXE PROGRAMS_DIR
#
# Exit status 0: passed; 77: skipped (no Wine, Xvfb, curl or python3); anything else: failed.
set -uo pipefail

wine_run=$1 session=$2 server_exe=$(realpath "$3") programs=$(realpath "$4")
. "$(dirname "$0")/../support/cannot_run.sh"
for tool in wine wineserver Xvfb curl python3; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed (scripts/install-deps installs it)"
done
export ZS_WINE_TIMEOUT=90

work=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine-rights-XXXXXX")
server_pid=
events=
finish() {
  [[ -n $events ]] && kill "$events" 2>/dev/null
  [[ -n $server_pid ]] && kill -KILL "$server_pid" 2>/dev/null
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
"$wine_run" --dir "$session" reg add \
  'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
  /d "$(winpath "$programs/fake_msedge.exe")" /f </dev/null >/dev/null 2>&1 || fail "App Paths not written"

# The program with its panel page, and the stand-in PresentMon beside it.
app=$work/app
mkdir -p "$app"
cp "$server_exe" "$app/ZelvaroServer.exe"
cp -r "$(dirname "$server_exe")/static" "$app/static"
cp "$programs/fake_presentmon.exe" "$app/PresentMon.exe"
printf 'error: failed to start the trace session: Access Denied.\r\n' >"$app/PresentMon.ending"

record=$work/edge.txt
port=$(free_port)
# Under Wine 8 a program's first start of a child can hang it for good (see
# tests/windows/server_test.sh): such a start, seen as no PresentMon within 15 s, is ended and
# made again, at most twice.
for attempt in 1 2 3; do
  rm -f "$record" "$app/PresentMon.log"
  ZS_FAKE_MSEDGE_RECORD=$(winpath "$record") FPS_PORT=$port FPS_HOST=127.0.0.1 ZS_MDNS=off LANG=C \
    "$wine_run" --dir "$session" "$(winpath "$app/ZelvaroServer.exe")" </dev/null >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  wait_for 15 grep -qs '^end' "$app/PresentMon.log" && break
  [[ $attempt == 3 ]] && fail "PresentMon was not started"
  echo "start $attempt: no PresentMon within 15 s (the Wine start hang); started again"
  kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  "$wine_run" --dir "$session" --cleanup >/dev/null 2>&1
  "$wine_run" --dir "$session" --setup >/dev/null 2>&1 || fail "no Wine session"
done

wait_for 60 test -s "$record" || fail "no app window was opened"
sleep 0.3
mapfile -t args <"$record"
[[ ${args[0]} =~ ^--app=(http://127\.0\.0\.1:([0-9]+))/\?token=([0-9a-f]{64})$ ]] || fail "app argument: ${args[0]%%token=*}"
origin=${BASH_REMATCH[1]} token=${BASH_REMATCH[3]}
trade=$(curl -s --max-time 5 -X POST -H "Origin: $origin" -H "X-Panel-Token: $token" "$origin/session")
[[ $trade =~ ^\{\"key\":\"([0-9a-f]{64})\"\}$ ]] || fail "the trade did not answer the key"
key=${BASH_REMATCH[1]}

# The page itself has the card and its buttons, hidden until the data says otherwise.
curl -s --max-time 5 -H "X-Panel-Key: $key" "$origin/?key=$key" -o "$work/page.html"
grep -q 'id="btn-rights"' "$work/page.html" || fail "the page has no frame-capture button"

curl -s -N --max-time 60 -X POST -H "Origin: $origin" -H "X-Panel-Key: $key" "$origin/events" >"$work/events.txt" &
events=$!
offer='"frame_capture": {"state": "offer", "pt": {"message": '
wait_for 20 grep -qF "$offer" "$work/events.txt" || fail "no offer in the panel data: $(grep -m1 updateData "$work/events.txt" | head -c 600)"
grep -qF '"button": "Allow frame capture"' "$work/events.txt" || fail "the offer has no English button text"
echo "ok   - a denied PresentMon: the panel's data carries the offer and its button"

json='Content-Type: application/json'
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X POST -H "Origin: $origin" -H "X-Panel-Key: $key" -H "$json" \
  -d '{"method":"grant_frame_capture","args":[]}' "$origin/bridge")
[[ $code == 200 ]] || fail "grant_frame_capture answered $code"
"$wine_run" --dir "$session" "$programs/dialog_presser.exe" "Zelvaro Server" 40 </dev/null >"$work/presser.out" 2>&1
text=$(tr -d '\r' <"$work/presser.out")
[[ $text == 'text Your account was added to the group "Performance Log Users". Sign out of Windows and back in to allow frame capture.' ]] ||
  fail "the elevated instance's box: $text"
echo "ok   - the button starts the program elevated, which adds the user and says so"
wait_for 20 grep -qF '"frame_capture": {"state": "sign_out"' "$work/events.txt" || fail "no sign-out note in the panel data"
echo "ok   - the panel then says a sign-out is needed"
[[ $(grep -c '^end' "$app/PresentMon.log") == 1 ]] || fail "PresentMon starts: $(cat "$app/PresentMon.log")"
echo "ok   - the denied PresentMon was started once"
kill "$events" 2>/dev/null
events=
echo "passed"
