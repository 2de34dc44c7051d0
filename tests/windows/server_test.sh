#!/usr/bin/env bash
# The Windows build of the whole program under Wine, in a Wine session of its own (its own
# prefix, X server and wineserver, so the named mutex and the Run key of other tests' servers
# are not in the way):
#
#   server_test.sh CASE WINE_RUN SESSION_DIR SERVER_EXE PROGRAMS_DIR
#
#   second-instance  a second start shows the Portuguese message box (found, read and answered
#                    by dialog_presser.exe), then exits 0; the first keeps serving
#   presentmon       PresentMon.exe in the resource folder is started with the reader's three
#                    arguments and ends when the server is killed (the job object)
#   port-in-use      a port another program holds: the server thread fails with a readable
#                    "Address already in use" in server_debug.log and a plain line on stderr
#                    ("Port N is already in use — set FPS_PORT ..."); the process itself runs on
#   storage          the storage folder: %LOCALAPPDATA%\ZelvaroServer, with LOCALAPPDATA set
#                    through run_with_env.exe; the profile folder when it is unset
#
# Every program is started through WINE_RUN (a timeout on every wine call) and ended by its
# process id. Exit status 0: passed; 77: skipped (cannot run here: no Wine, Xvfb
# or curl; tests/support/cannot_run.sh); anything else: failed.
set -uo pipefail

case_name=$1 wine_run=$2 session=$3 server_exe=$4 programs=$5
. "$(dirname "$0")/../support/cannot_run.sh"
for tool in wine wineserver Xvfb curl; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed (scripts/install-deps installs it)"
done
export ZS_WINE_TIMEOUT=60

work=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine-server-XXXXXX")
tag=$(basename "$work")  # in the command line of every program this script starts, in Unix or Windows form

# The processes whose command line holds `fragment` (a folder name unique to this run). Programs
# that a Windows program starts are no Unix children of it under Wine, so they are found so.
pids_with() {
  local fragment=$1 f pid
  for f in /proc/[0-9]*/cmdline; do
    pid=${f#/proc/}
    pid=${pid%/cmdline}
    [[ $pid == "$$" ]] && continue
    if { tr '\0' ' ' <"$f"; } 2>/dev/null | grep -qF -- "$fragment"; then echo "$pid"; fi
  done
}

# Whether process `pid` has ended: no such process, or one that only waits to be collected.
gone() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' /proc/"$1"/stat 2>/dev/null)
  [[ -z $state || $state == Z ]]
}

# Kills the processes started for `fragment` and waits (at most 10 s) until they are gone.
end_with() {
  local pids pid
  pids=$(pids_with "$1")
  [[ -z $pids ]] && return 0
  kill -KILL $pids 2>/dev/null || true
  for pid in $pids; do wait_for 10 gone "$pid" || true; done
  wait 2>/dev/null || true
}

finish() {
  end_with "$tag"
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Windows form of a Unix path (drive Z: is the Unix root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# run_bg NAME [VAR=VALUE...] PROGRAM ARGS...: starts PROGRAM through wine-run in the background
# with the variables set (Wine hands them to the program) and ZS_MDNS=off (no service record on
# the machine's network), its output in $work/NAME.out; the PID of the call in $last_pid.
run_bg() {
  local name=$1 vars=(ZS_MDNS=off)
  shift
  while [[ ${1:-} == *=* ]]; do vars+=("$1"); shift; done
  env "${vars[@]}" "$wine_run" --dir "$session" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  last_pid=$!
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds; false on time out.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

listening() { grep -q "^Server listening on " "$work/$1.out" 2>/dev/null; }
answers() { curl -s --max-time 2 "http://127.0.0.1:$1/api/server-info" | grep -q '"name":"Zelvaro Server"'; }

# A port nobody listens on (the system's choice, released again at once).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A copy of the server in a folder of its own, which is then its resource folder.
copy_server() {
  mkdir -p "$work/$1"
  cp "$server_exe" "$work/$1/ZelvaroServer.exe"
  echo "$work/$1/ZelvaroServer.exe"
}

"$wine_run" --dir "$session" --setup || fail "no Wine session"
prefix=$("$wine_run" --dir "$session" --env | sed -n 's/^WINEPREFIX=//p')
[[ -n $prefix ]] || prefix=${WINEPREFIX:-}
user_folder=$prefix/drive_c/users/$(id -un)

case $case_name in
  second-instance)
    port=$(free_port)
    server=$(copy_server first)
    run_bg first FPS_PORT="$port" FPS_HOST=127.0.0.1 "$server"
    first=$last_pid
    wait_for 30 listening first || fail "the first instance did not start: $(cat "$work/first.out")"
    wait_for 10 answers "$port" || fail "the first instance does not answer on $port"

    run_bg second FPS_PORT="$port" FPS_HOST=127.0.0.1 "$server"
    second=$last_pid
    "$wine_run" --dir "$session" "$programs/dialog_presser.exe" "Zelvaro Server" 30 \
      </dev/null >"$work/presser.out" 2>"$work/presser.err"
    presser=$?
    [[ $presser == 0 ]] || fail "dialog_presser exit $presser: $(tr -d '\r' <"$work/presser.out")"
    expected=$'text O Zelvaro Server já está em execução!\n\nVerifique o ícone na bandeja do sistema (área de notificação).'
    [[ $(tr -d '\r' <"$work/presser.out") == "$expected" ]] || fail "box text: $(cat "$work/presser.out")"

    wait_for 20 gone "$second" || fail "the second instance did not end"
    wait "$second"
    status=$?
    [[ $status == 0 ]] || fail "the second instance ended with $status"
    ! listening second || fail "the second instance started a server"
    kill -0 "$first" 2>/dev/null || fail "the first instance ended"
    answers "$port" || fail "the first instance stopped answering"
    ;;

  presentmon)
    port=$(free_port)
    server=$(copy_server pm)
    cp "$programs/fake_presentmon.exe" "$work/pm/PresentMon.exe"
    # Under Wine 8 a program's first start of a child can hang it for good (the fork racing a
    # library load in another thread; Windows does not fork): such a start, seen as no
    # PresentMon within 10 s, is ended and made again, at most twice.
    for attempt in 1 2 3; do
      rm -f "$work/pm/PresentMon.log"
      run_bg pm FPS_PORT="$port" FPS_HOST=127.0.0.1 "$server"
      pm=$last_pid
      limit=10
      [[ $attempt == 3 ]] && limit=30
      wait_for "$limit" grep -qs '^end$' "$work/pm/PresentMon.log" && break
      [[ $attempt == 3 ]] && fail "PresentMon was not started: $(cat "$work/pm.out")"
      echo "start $attempt: no PresentMon within 10 s (the Wine start hang); started again"
      end_with "$tag\\pm\\"
      wait "$pm" 2>/dev/null || true
    done
    [[ $(grep -v '^pid ' "$work/pm/PresentMon.log") == $'arg --output_stdout\narg --no_console_stats\narg --v1_metrics\nend' ]] ||
      fail "PresentMon's arguments: $(cat "$work/pm/PresentMon.log")"
    child=$(pids_with "$tag\\pm\\PresentMon.exe")
    [[ $(wc -w <<<"$child") == 1 ]] || fail "not one PresentMon process: '$child'"
    # wine-run ends in `timeout wine`, whose child is the Windows program itself.
    server_pid=$(cat /proc/"$pm"/task/*/children 2>/dev/null)
    [[ $(wc -w <<<"$server_pid") == 1 ]] || fail "not one server process: '$server_pid'"

    # The server is killed outright: no code of its own runs, the job's last handle closes.
    kill -KILL "$server_pid"
    wait_for 20 gone "$child" || fail "PresentMon outlived the server"
    ;;

  grant)
    # The elevated instance of the frame-capture fix refuses every command line but one
    # argument --grant-frame-capture=S-1-5-21-a-b-c-d: a box says so, the exit status is 2,
    # and nothing else happens (no server, no storage folder, no settings, no log).
    server=$(copy_server grant)
    good=S-1-5-21-3623811015-3361044348-30300820-1013
    storage=$user_folder/AppData/Local/ZelvaroServer
    rm -rf "$storage" "$user_folder/ZelvaroServer"
    port=$(free_port)
    cases=("--grant-frame-capture" "--grant-frame-capture=" "--grant-frame-capture=S-1-5-32-559"
           "--grant-frame-capture=S-1-5-21-1-2-3" "--grant-frame-capture=S-1-5-21-1-2-3-4294967296"
           "--grant-frame-capture=S-1-5-21-01-2-3-4" "--grant-frame-capture=$good --minimized"
           "--grant-frame-capture=$good|--minimized" "--minimized|--grant-frame-capture=$good"
           "--grant-frame-capture|$good")
    for line in "${cases[@]}"; do
      IFS='|' read -r -a argv <<<"$line"
      run_bg grant FPS_PORT="$port" FPS_HOST=127.0.0.1 "$server" "${argv[@]}"
      pid=$last_pid
      "$wine_run" --dir "$session" "$programs/dialog_presser.exe" "Zelvaro Server" 30 \
        </dev/null >"$work/presser.out" 2>"$work/presser.err"
      presser=$?
      # 3: a box with another text than the second-instance one, which is what is expected here.
      [[ $presser == 3 ]] || fail "[$line] dialog_presser exit $presser: $(tr -d '\r' <"$work/presser.out")"
      text=$(tr -d '\r' <"$work/presser.out")
      [[ $text == "text Invalid permission request; nothing was changed." ||
         $text == "text Pedido de permissão inválido; nada foi alterado." ]] || fail "[$line] box text: $text"
      wait_for 20 gone "$pid" || fail "[$line] the instance did not end"
      wait "$pid"
      status=$?
      [[ $status == 2 ]] || fail "[$line] exit status $status"
      ! listening grant || fail "[$line] a server was started"
      [[ ! -e $storage && ! -e $user_folder/ZelvaroServer ]] || fail "[$line] a storage folder was made"
      [[ $(ls "$work/grant") == ZelvaroServer.exe ]] || fail "[$line] files beside the program: $(ls "$work/grant")"
      echo "ok   - refused: $line"
    done

    # The accepted form reaches the real calls: the group's name looked up from S-1-5-32-559
    # (Wine names it in English) and the group call (a stub under Wine, which answers success).
    run_bg grant FPS_PORT="$port" FPS_HOST=127.0.0.1 "$server" "--grant-frame-capture=$good"
    pid=$last_pid
    "$wine_run" --dir "$session" "$programs/dialog_presser.exe" "Zelvaro Server" 30 \
      </dev/null >"$work/presser.out" 2>"$work/presser.err"
    text=$(tr -d '\r' <"$work/presser.out")
    [[ $text == 'text Your account was added to the group "Performance Log Users". Sign out of Windows and back in to allow frame capture.' ||
       $text == 'text Sua conta foi adicionada ao grupo "Performance Log Users". Saia da sessão do Windows e entre de novo para liberar a captura de quadros.' ]] ||
      fail "accepted: box text: $text"
    wait_for 20 gone "$pid" || fail "accepted: the instance did not end"
    wait "$pid"
    status=$?
    [[ $status == 0 ]] || fail "accepted: exit status $status"
    ! listening grant || fail "accepted: a server was started"
    [[ ! -e $storage && ! -e $user_folder/ZelvaroServer ]] || fail "accepted: a storage folder was made"
    [[ $(ls "$work/grant") == ZelvaroServer.exe ]] || fail "accepted: files beside the program: $(ls "$work/grant")"
    echo "ok   - accepted: the group call was made and its outcome shown"
    ;;

  port-in-use)
    # A copy in this run's folder, so that it is ended with the rest of the run.
    mkdir -p "$work/holder"
    cp "$programs/port_holder.exe" "$work/holder/"
    run_bg holder "$work/holder/port_holder.exe" 0.0.0.0 0 60
    wait_for 30 grep -qs '^ready ' "$work/holder.out" || fail "port_holder: $(cat "$work/holder.out")"
    port=$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$work/holder.out")
    server=$(copy_server busy)
    storage=$work/busy/appdata
    mkdir -p "$storage"
    # Wine sets LOCALAPPDATA itself; run_with_env sets it for the one program.
    run_bg busy "$programs/run_with_env.exe" "LOCALAPPDATA=$(winpath "$storage")" "FPS_PORT=$port" ZS_MDNS=off -- \
      "$(winpath "$server")"
    busy=$last_pid
    log=$storage/ZelvaroServer/server_debug.log
    wait_for 30 grep -qs 'Server Thread Failed' "$log" || fail "no failure logged: $(cat "$log" "$work/busy.out" 2>&1)"
    line=$(grep 'Server Thread Failed' "$log" | tr -d '\r')
    [[ $line == *" - ERROR - Server Thread Failed: bind(0.0.0.0:$port): Address already in use" ]] ||
      fail "logged: $line"
    ! grep -q 'Unknown error' "$log" || fail "unreadable error text: $(cat "$log")"
    # Standard error (the program's, handed on by run_with_env) says why in a plain line.
    reason="Port $port is already in use — set FPS_PORT to use another port"
    has_line() { tr -d '\r' <"$work/busy.err" | grep -qxF -- "$reason"; }
    wait_for 10 has_line ||
      fail "stderr: $(cat "$work/busy.err")"
    sleep 1
    kill -0 "$busy" 2>/dev/null || fail "the program ended with its server thread"
    ;;

  storage)
    port=$(free_port)
    server=$(copy_server store)
    # Set: the folder goes under the given base.
    base=$work/store/local
    mkdir -p "$base"
    run_bg set "$programs/run_with_env.exe" "LOCALAPPDATA=$(winpath "$base")" "FPS_PORT=$port" ZS_MDNS=off -- \
      "$(winpath "$server")"
    wait_for 30 test -f "$base/ZelvaroServer/server_debug.log" || fail "nothing under LOCALAPPDATA: $(ls -R "$base")"
    end_with "$tag"

    # Unset: the profile folder is the base.
    rm -rf "$user_folder/ZelvaroServer"
    run_bg unset "$programs/run_with_env.exe" "LOCALAPPDATA=" "FPS_PORT=$port" ZS_MDNS=off -- "$(winpath "$server")"
    wait_for 30 test -f "$user_folder/ZelvaroServer/server_debug.log" ||
      fail "nothing in the profile folder $user_folder: $(cat "$work/unset.out")"
    end_with "$tag"
    rm -rf "$user_folder/ZelvaroServer"

    # As Wine starts it: the user's local application data.
    rm -rf "$user_folder/AppData/Local/ZelvaroServer"
    run_bg plain FPS_PORT="$port" "$server"
    wait_for 30 test -f "$user_folder/AppData/Local/ZelvaroServer/server_debug.log" ||
      fail "nothing in $user_folder/AppData/Local: $(cat "$work/plain.out")"
    end_with "$tag"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2 ;;
esac
echo "PASS: $case_name"
