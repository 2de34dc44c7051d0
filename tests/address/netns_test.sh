#!/usr/bin/env bash
# The address the program answers on GET /api/ip (and names on its console line) in a network
# namespace of its own where a dummy "VPN" interface holds the default route:
#
#   namespace S (server)                               namespace P (phones)
#   tun0    10.8.0.2/24  the "VPN": a tun held open by a  -
#                        stand-in VPN client; default route
#   enp1s0  192.168.77.1/24  <==== veth ====>  192.168.77.2/24
#   wlp2s0  10.20.0.1/24     <==== veth ====>  10.20.0.2/24
#
# A veth has no device behind it, so /sys/class/net shows it as virtual. The server's runs see a
# copy of their namespace's /sys/class/net bound over it (in their own mount namespace) in which
# the two veth ends have a "device" link, and wlp2s0 a "wireless" folder, as a PCI Ethernet and
# Wi-Fi adapter have; names, states, addresses and routes are the kernel's. Cases:
#   - the real view (no adapter with a device): the route probe's answer, 10.8.0.2, as before;
#   - the physical-looking view: 192.168.77.1, although the route is on tun0;
#   - enp1s0 taken down while the server runs: 10.20.0.1;
#   - config.json's preferred_address 10.20.0.1: that one; an address nobody holds: ignored.
#
# With --panel NODE PANEL_BINARY, the same namespace and view hold tests/browser/address_pick.test.mjs
# instead (the browser-hosted panel in Chromium, the X server and the program all inside it).
#
# With --wine WINE_RUN, SERVER_BINARY is the Windows program, run under Wine in a Wine session
# made inside S (its wineserver makes the sockets there). Wine shows a veth as an Ethernet
# adapter (IF_TYPE_ETHERNET_CSMACD) and the tun as another type, whatever sysfs shows, so the
# real view is used: /api/ip must answer 192.168.77.1 although the route is on tun0.
#
# With --wine WINE_RUN PLATFORM_TESTS, the adapter table of the Windows build's platform tests is
# printed and checked there as well.
#
# Usage: netns_test.sh SERVER_BINARY [--panel NODE PANEL_BINARY | --wine WINE_RUN [PLATFORM_TESTS]]. Needs root. Exit 0 passed,
# 1 failed, 77 skipped.
set -uo pipefail

SERVER=${1:?usage: netns_test.sh SERVER_BINARY}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/cannot_run.sh"
[ "$(id -u)" = 0 ] || cannot_run "needs root to create network namespaces"
for c in ip unshare mount curl timeout python3; do
  command -v "$c" >/dev/null || cannot_run "$c is missing (scripts/install-deps installs it)"
done
[ -x "$SERVER" ] || { echo "FATAL: no server binary at $SERVER"; exit 1; }
SERVER=$(readlink -f "$SERVER")
PANEL_NODE="" PANEL_BINARY="" WINE_RUN=""
WINE_TABLE=""
if [ "${2:-}" = --wine ]; then WINE_RUN=$(readlink -f "${3:?--wine WINE_RUN}"); WINE_TABLE=${4:-}; fi
if [ "${2:-}" = --panel ]; then
  PANEL_NODE=${3:?--panel NODE PANEL_BINARY}; PANEL_BINARY=$(readlink -f "${4:?--panel NODE PANEL_BINARY}")
fi

ID=$$
NSS=zsadS-$ID NSP=zsadP-$ID
PORT=8124
WORK=$(mktemp -d /tmp/zs-address.XXXXXX)

T0=$(date +%s%N)
log() { printf '[%6s ms] %s\n' $(( ($(date +%s%N) - T0) / 1000000 )) "$*"; }
PASS=0 FAIL=0
check() {
  local what=$1; shift
  if "$@"; then PASS=$((PASS + 1)); log "ok   $what"; else FAIL=$((FAIL + 1)); log "FAIL $what"; fi
}
die() { log "FATAL: $*"; FAIL=$((FAIL + 1)); exit 1; }

STARTED=() NETNS=()
ROOT_LINKS=$(ip -o link show | awk -F': ' '{print $2}' | sort | tr '\n' ' ')
teardown() {
  local rc=$? pid ns i alive
  set +e
  for pid in "${STARTED[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for i in $(seq 30); do
    alive=0
    for pid in "${STARTED[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for ns in "${NETNS[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null || log "could not delete namespace $ns"
  done
  wait 2>/dev/null
  if [ "$(ip -o link show | awk -F': ' '{print $2}' | sort | tr '\n' ' ')" != "$ROOT_LINKS" ]; then
    log "FAIL the root namespace's links changed"; FAIL=$((FAIL + 1))
  fi
  if [ "$FAIL" != 0 ] || [ "${KEEP:-0}" = 1 ]; then
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "---- $f"; tail -20 "$f"; }; done
  fi
  rm -rf "$WORK"
  [ "$rc" = 0 ] && [ "$FAIL" != 0 ] && rc=1
  echo "$PASS passed, $FAIL failed"
  exit "$rc"
}
trap teardown EXIT
trap 'log "interrupted"; exit 130' INT TERM

# ---------------------------------------------------------------- namespaces
for ns in "$NSS" "$NSP"; do
  if ! ip netns add "$ns" 2>"$WORK/netns.err"; then
    if [ ${#NETNS[@]} = 0 ]; then
      why=$(cat "$WORK/netns.err" 2>/dev/null)
      trap - EXIT; rm -rf "$WORK"
      cannot_run "cannot create network namespaces: $why"
    fi
    die "ip netns add $ns"
  fi
  NETNS+=("$ns")
done
# every interface is made inside the namespaces, so none appears in the root one
ip link add enp1s0 netns "$NSS" type veth peer name lan0 netns "$NSP" || die "veth pair 1"
ip link add wlp2s0 netns "$NSS" type veth peer name lan1 netns "$NSP" || die "veth pair 2"
ip -n "$NSS" tuntap add tun0 mode tun || die "tun interface"
ip -n "$NSS" addr add 192.168.77.1/24 dev enp1s0
ip -n "$NSS" addr add 10.20.0.1/24 dev wlp2s0
ip -n "$NSS" addr add 10.8.0.2/24 dev tun0
ip -n "$NSP" addr add 192.168.77.2/24 dev lan0
ip -n "$NSP" addr add 10.20.0.2/24 dev lan1
for ns in "$NSS" "$NSP"; do ip -n "$ns" link set lo up; done
for dev in enp1s0 wlp2s0 tun0; do ip -n "$NSS" link set "$dev" up; done
# A VPN client holds its tun open, which gives it its carrier: up and running, as a live VPN is.
ip netns exec "$NSS" timeout -s KILL 120 python3 -c '
import fcntl, struct, sys, time
fd = open("/dev/net/tun", "r+b", buffering=0)
fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", b"tun0", 0x0001 | 0x1000))  # TUNSETIFF, IFF_TUN|IFF_NO_PI
print("attached", flush=True)
time.sleep(110)' > "$WORK/vpn.log" 2>&1 &
STARTED+=($!)
for i in $(seq 50); do grep -q attached "$WORK/vpn.log" && break; sleep 0.1; done
check "tun0 is up with its carrier (the stand-in VPN client holds it)" \
  bash -c 'ip -n "$1" link show tun0 | grep -q "LOWER_UP"' _ "$NSS"
for dev in lan0 lan1; do ip -n "$NSP" link set "$dev" up; done
for dev in enp1s0 wlp2s0; do   # their carriers come up a moment after the links (the link watch)
  for i in $(seq 50); do ip -n "$NSS" link show "$dev" | grep -q "LOWER_UP.*state UP" && break; sleep 0.1; done
done
check "enp1s0 and wlp2s0 are up with their carriers" \
  bash -c 'for d in enp1s0 wlp2s0; do ip -n "$1" link show $d | grep -q "LOWER_UP.*state UP" || exit 1; done' _ "$NSS"
ip -n "$NSS" route add default dev tun0 || die "default route on tun0"
check "the route to 8.8.8.8 leaves through tun0 from 10.8.0.2" \
  bash -c 'ip -n "$1" route get 8.8.8.8 | grep -q "dev tun0 src 10.8.0.2"' _ "$NSS"

# The namespace's /sys/class/net copied, with a device behind the two veth ends.
SYSNET=$WORK/sysnet
ip netns exec "$NSS" sh -c '
  for d in /sys/class/net/*; do
    n=${d##*/}; mkdir -p "$1/$n"
    for f in type operstate flags address; do [ -f "$d/$f" ] && cat "$d/$f" > "$1/$n/$f"; done
    [ -e "$d/tun_flags" ] && cat "$d/tun_flags" > "$1/$n/tun_flags"
    [ -d "$d/bridge" ] && mkdir "$1/$n/bridge"
    if [ -e "$d/device" ]; then ln -s "$(readlink "$d/device")" "$1/$n/device"; fi
  done; true' sh "$SYSNET" || die "copy of /sys/class/net"
ln -s ../../../devices/pci0000:00/0000:00:1c.0/0000:01:00.0 "$SYSNET/enp1s0/device"
ln -s ../../../devices/pci0000:00/0000:00:1c.1/0000:02:00.0 "$SYSNET/wlp2s0/device"
mkdir "$SYSNET/wlp2s0/wireless"
check "the copy holds lo, enp1s0, wlp2s0 and tun0 and nothing else" \
  test "$(ls "$SYSNET" | sort | tr '\n' ' ')" = "enp1s0 lo tun0 wlp2s0 "

# ---------------------------------------------------------------- the server in S
APPDATA=$WORK/appdata
mkdir -p "$APPDATA/ZelvaroServer" "$WORK/run"; chmod 700 "$WORK/run"
# start_server LOG VIEW: VIEW "real" keeps the namespace's own /sys/class/net, "physical" binds
# the copy over it. exec all the way down, so that $! is the server's chain.
start_server() {
  local out=$1 view=$2
  ( cd "$WORK" && exec env -u DISPLAY -u WAYLAND_DISPLAY ZS_MDNS=off HOME="$WORK" LOCALAPPDATA="$APPDATA" \
      XDG_RUNTIME_DIR="$WORK/run" FPS_HOST=0.0.0.0 FPS_PORT=$PORT ASAN_OPTIONS=detect_leaks=0 \
      ip netns exec "$NSS" unshare -m --propagation private sh -c \
      'if [ "$1" = physical ]; then mount --bind "$2" /sys/class/net || exit 9; fi; shift 2; exec "$@"' \
      sh "$view" "$SYSNET" timeout -s KILL 60 "$SERVER" > "$WORK/$out" 2>&1 ) &
  SERVER_PID=$!; STARTED+=($SERVER_PID)
}
stop_server() {
  kill -TERM "$SERVER_PID" 2>/dev/null
  for i in $(seq 100); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.05; done
  wait "$SERVER_PID" 2>/dev/null
}
# api_ip: the body of GET /api/ip asked from the phones' side, or "" within 20 s.
api_ip() {
  local i body
  for i in $(seq 100); do
    body=$(ip netns exec "$NSP" curl -s --max-time 2 "http://192.168.77.1:$PORT/api/ip") && { echo "$body"; return; }
    kill -0 "$SERVER_PID" 2>/dev/null || break   # the server has ended
    sleep 0.2
  done
  echo ""
}
console_line() { grep -m1 -E '^(Dashboard: open|Server address:)' "$WORK/$1"; }

if [ -n "$PANEL_NODE" ]; then
  # The panel test inside S with the physical-looking view; its own X server, program and Chromium.
  ( cd "$HERE/../browser" && exec env ZS_ADDRESS_NETNS=1 ZS_BROWSER_PANEL_BINARY="$PANEL_BINARY" \
      ip netns exec "$NSS" unshare -m --propagation private sh -c \
      'mount --bind "$1" /sys/class/net || exit 9; shift; exec "$@"' \
      sh "$SYSNET" timeout -s KILL 110 "$PANEL_NODE" --test --test-reporter=spec address_pick.test.mjs \
      > "$WORK/panel.log" 2>&1 ) &
  PANEL_PID=$!; STARTED+=($PANEL_PID)
  wait "$PANEL_PID"; prc=$?
  cat "$WORK/panel.log"
  if grep -q "SKIPPED (cannot run here)" "$WORK/panel.log" && [ "$prc" = 0 ]; then exit 77; fi
  check "the panel's address choice in Chromium (node exit $prc)" test "$prc" = 0
  exit 0
fi

if [ -n "$WINE_RUN" ]; then
  WINE_DIR=$WORK/wine
  ( cd "$WORK" && exec env -u DISPLAY -u WAYLAND_DISPLAY ZS_MDNS=off FPS_HOST=0.0.0.0 FPS_PORT=$PORT \
      ZS_WINE_TIMEOUT=100 ZS_WINE_LINGER=5 ip netns exec "$NSS" "$WINE_RUN" --dir "$WINE_DIR" "$SERVER" \
      > "$WORK/wine.log" 2>&1 ) &
  SERVER_PID=$!; STARTED+=($SERVER_PID)
  body=""
  for i in $(seq 600); do   # a fresh Wine prefix is made first
    body=$(ip netns exec "$NSP" curl -s --max-time 2 "http://192.168.77.1:$PORT/api/ip") && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.2
  done
  check "Windows program under Wine: /api/ip answers enp1s0's 192.168.77.1 ($body)" test "$body" = '{"ip":"192.168.77.1"}'
  if [ -n "$WINE_TABLE" ]; then   # the adapter table as the Windows build sees it there
    ip netns exec "$NSS" env ZS_WINE_TIMEOUT=60 "$WINE_RUN" --dir "$WINE_DIR" "$WINE_TABLE" \
      --gtest_filter='network_adapters_windows.*' > "$WORK/table.log" 2>&1
    trc=$?
    grep '^adapter ' "$WORK/table.log"
    check "the Windows table there: tun0 not ethernet or wifi, both veths ethernet (status $trc)" bash -c '
      grep -q "^adapter \"enp1s0\" ethernet up 192.168.77.1" "$1" && grep -q "^adapter \"wlp2s0\" ethernet up 10.20.0.1" "$1" &&
      grep "^adapter \"tun0\"" "$1" | grep -vqE " (ethernet|wifi) "' _ "$WORK/table.log"
  fi
  kill -TERM "$SERVER_PID" 2>/dev/null
  "$WINE_RUN" --dir "$WINE_DIR" --cleanup > /dev/null 2>&1
  exit 0
fi

# 1. the namespace as it is: no adapter has a device behind it, so the route answer stays.
start_server real.log real
check "real view: /api/ip answers the route probe's 10.8.0.2" test "$(api_ip)" = '{"ip":"10.8.0.2"}'
stop_server

# 2. physical-looking adapters: the Ethernet one, although the default route is on tun0.
start_server physical.log physical
check "physical view: /api/ip answers enp1s0's 192.168.77.1" test "$(api_ip)" = '{"ip":"192.168.77.1"}'
check "the console line names http://192.168.77.1:$PORT/ ($(console_line physical.log))" \
  bash -c 'grep -qF "http://192.168.77.1:$2/ from a phone" "$1"' _ "$WORK/physical.log" "$PORT"
# 3. enp1s0 down while it runs: the Wi-Fi one, asked through the other link.
ip -n "$NSS" link set enp1s0 down
body=$(ip netns exec "$NSP" curl -s --max-time 2 "http://10.20.0.1:$PORT/api/ip")
check "enp1s0 down: /api/ip answers wlp2s0's 10.20.0.1 ($body)" test "$body" = '{"ip":"10.20.0.1"}'
ip -n "$NSS" link set enp1s0 up
# The carrier (IFF_RUNNING) comes back a moment later (the kernel's link watch): wait for it.
for i in $(seq 50); do ip -n "$NSS" link show enp1s0 | grep -q "LOWER_UP.*state UP" && break; sleep 0.1; done
check "enp1s0 is up again with its carrier" bash -c 'ip -n "$1" link show enp1s0 | grep -q "LOWER_UP.*state UP"' _ "$NSS"
stop_server

# 4. the user's pick in config.json wins while an adapter holds it; other keys are untouched.
printf '{"start_minimized": false, "preferred_address": "10.20.0.1", "language": "pt"}' \
  > "$APPDATA/ZelvaroServer/config.json"
start_server preferred.log physical
check "preferred_address 10.20.0.1: /api/ip answers it" test "$(api_ip)" = '{"ip":"10.20.0.1"}'
stop_server
check "config.json kept as it was" grep -q '"preferred_address": "10.20.0.1", "language": "pt"' \
  "$APPDATA/ZelvaroServer/config.json"
printf '{"preferred_address": "192.168.99.9"}' > "$APPDATA/ZelvaroServer/config.json"
start_server gone.log physical
body=$(api_ip)
check "preferred_address that no adapter holds: /api/ip answers 192.168.77.1 ($body)" \
  test "$body" = '{"ip":"192.168.77.1"}'
stop_server
exit 0
