#!/usr/bin/env bash
# The server's DNS-SD record seen by real mDNS peers. Two throw-away network namespaces joined
# by a veth pair; nothing else is in them, so no multicast leaves the machine.
#
#   A: dbus-daemon + avahi-daemon (veth only) + the server, which sees host name
#      zelvaro-ci-host resolving to 10.77.0.1 (own UTS namespace, bind-mounted hosts file)
#   B: a multicast-dns peer (checks the raw records, TXT order included), and
#      dbus-daemon + avahi-daemon + avahi-browse
#
# First the server runs with ZS_MDNS=off: it answers HTTP, and neither peer finds a record.
# Then it runs without the switch: the record as it must be, and its goodbye on SIGTERM.
#
# Usage: netns_test.sh SERVER_BINARY. Needs root. Exit 0 passed, 1 failed, 77 skipped (cannot run
# here: tests/support/cannot_run.sh).
set -uo pipefail

SERVER=${1:?usage: netns_test.sh SERVER_BINARY}
HERE=$(cd "$(dirname "$0")" && pwd)
NODE_MODULES=${MDNS_NODE_MODULES:-$HERE/../interop/node_modules}

. "$HERE/../support/cannot_run.sh"
[ "$(id -u)" = 0 ] || cannot_run "needs root to create network namespaces"
for c in ip unshare mount dbus-daemon avahi-daemon avahi-browse node timeout; do
  command -v "$c" >/dev/null || cannot_run "$c is missing (scripts/install-deps installs it)"
done
[ -d "$NODE_MODULES/multicast-dns" ] || cannot_run "multicast-dns is missing (npm ci in tests/interop)"
[ -x "$SERVER" ] || { echo "FATAL: no server binary at $SERVER"; exit 1; }

ID=$$
NSA=zsmdA-$ID NSB=zsmdB-$ID
VA=zsva$ID VB=zsvb$ID                 # interface names stay within 15 characters
IPA=10.77.0.1 IPB=10.77.0.2
CI_HOSTNAME=zelvaro-ci-host
LISTEN_PORT=8123                      # the record must still announce 8000
WORK=$(mktemp -d /tmp/zs-mdns.XXXXXX)  # short: socket paths must stay under 108 bytes

T0=$(date +%s%N)
log() { printf '[%6s ms] %s\n' $(( ($(date +%s%N) - T0) / 1000000 )) "$*"; }
PASS=0 FAIL=0
check() {
  local what=$1; shift
  if "$@"; then PASS=$((PASS + 1)); log "ok   $what"; else FAIL=$((FAIL + 1)); log "FAIL $what"; fi
}
die() { log "FATAL: $*"; FAIL=$((FAIL + 1)); exit 1; }

STARTED=() NETNS=()
teardown() {
  local rc=$? pid ns i alive
  set +e
  for pid in "${STARTED[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for i in $(seq 30); do   # avahi-daemon needs about 1 s to send its goodbyes
    alive=0
    for pid in "${STARTED[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for ns in "${NETNS[@]}"; do
    # whatever is still inside a namespace of this run was started by this run
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null || log "could not delete namespace $ns"
  done
  wait 2>/dev/null
  if [ "$FAIL" != 0 ] || [ "${KEEP:-0}" = 1 ]; then
    for f in "$WORK"/A/avahi.log "$WORK"/server-off.log "$WORK"/absent.log "$WORK"/avahi-browse-off.log \
             "$WORK"/server.log "$WORK"/browse.log "$WORK"/avahi-browse.log; do
      [ -f "$f" ] && { echo "---- $f"; tail -40 "$f"; }
    done
  fi
  rm -rf "$WORK"
  [ "$rc" = 0 ] && [ "$FAIL" != 0 ] && rc=1
  echo "$PASS passed, $FAIL failed"
  exit "$rc"
}
trap teardown EXIT
trap 'log "interrupted"; exit 130' INT TERM

# ---------------------------------------------------------------- namespaces
for ns in "$NSA" "$NSB"; do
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
# both ends are made inside the namespaces, so they never appear in the root one
ip link add "$VA" netns "$NSA" type veth peer name "$VB" netns "$NSB" || die "veth pair"
ip -n "$NSA" addr add $IPA/24 dev "$VA"
ip -n "$NSB" addr add $IPB/24 dev "$VB"
for ns in "$NSA" "$NSB"; do ip -n "$ns" link set lo up; done
ip -n "$NSA" link set "$VA" multicast on up
ip -n "$NSB" link set "$VB" multicast on up
ip -n "$NSA" route add 224.0.0.0/4 dev "$VA"
ip -n "$NSB" route add 224.0.0.0/4 dev "$VB"
for pair in "$NSA:$VA" "$NSB:$VB"; do   # nothing but lo and the veth before mDNS starts
  ns=${pair%%:*} want=${pair#*:}
  have=$(ip -n "$ns" -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
  [ "$have" = "$(printf '%s\n' lo "$want" | sort | tr '\n' ' ')" ] || die "namespace $ns holds: $have"
done

# ---------------------------------------------------------------- daemons
start_daemons() {   # start_daemons NS VETH TAG AVAHI_HOSTNAME
  local ns=$1 veth=$2 d=$WORK/$3 i
  mkdir -p "$d"
  cat > "$d/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$d/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat > "$d/avahi.conf" <<CONF
[server]
host-name=$4
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$veth
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
[rlimits]
CONF
  ip netns exec "$ns" dbus-daemon --config-file="$d/bus.conf" --nofork --nopidfile > "$d/dbus.log" 2>&1 &
  STARTED+=($!)
  for i in $(seq 50); do [ -S "$d/bus.sock" ] && break; sleep 0.05; done
  [ -S "$d/bus.sock" ] || die "dbus-daemon in $ns did not start"
  # a private /run in the mount namespace that "ip netns exec" makes: avahi-daemon's fixed
  # pid and socket paths stay off the host's /run
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/bus.sock ip netns exec "$ns" sh -c \
    'mount -t tmpfs -o size=1m,mode=755 zs-mdns-run /run && exec avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits --no-proc-title' \
    sh "$d/avahi.conf" > "$d/avahi.log" 2>&1 &
  STARTED+=($!)
}
wait_daemon() {
  local i
  for i in $(seq 100); do grep -q 'Server startup complete' "$WORK/$1/avahi.log" && return 0; sleep 0.05; done
  die "avahi-daemon $1 did not start"
}
start_daemons "$NSA" "$VA" A ci-ns-a
start_daemons "$NSB" "$VB" B ci-ns-b
wait_daemon A
wait_daemon B
check "avahi-daemon A joined mDNS only on $VA" \
  test "$(grep -o 'Joining mDNS multicast group on interface [^ ]*' "$WORK/A/avahi.log" | awk '{print $7}' | sort -u)" = "$VA.IPv4"

# ---------------------------------------------------------------- the peer in B
cat > "$WORK/browse.js" <<'JS'
// node browse.js IFACE_IP EXPECT_ADDR TIMEOUT_S GOODBYE_S: queries PTR, SRV, TXT and A on the
// wire, checks them, prints READY, then waits for the goodbye (PTR with TTL 0).
'use strict';
const [IFACE, EXPECT_ADDR, TIMEOUT_S, GOODBYE_S] = process.argv.slice(2);
const TYPE = '_fps-monitor._tcp.local';
const INSTANCE = 'Zelvaro Server._fps-monitor._tcp.local';
const t0 = Date.now();
const log = (...m) => console.log(`${String(Date.now() - t0).padStart(6)} ms `, ...m);
const lc = (s) => String(s).toLowerCase();
// bind 0.0.0.0: bound to the unicast address, the socket would receive no multicast
const mdns = require('multicast-dns')({ interface: IFACE, bind: '0.0.0.0', loopback: false });
const seen = { ptr: null, srv: null, txt: null, a: [] };
let phase = 'browse', failed = 0, done = false;
function record(r) {
  if (r.type === 'PTR' && lc(r.name) === lc(TYPE) && lc(r.data) === lc(INSTANCE)) {
    if (r.ttl === 0 && phase === 'goodbye') { log('goodbye seen (PTR ttl 0)'); finish(true); }
    if (r.ttl > 0) seen.ptr = r;
  } else if (r.type === 'SRV' && lc(r.name) === lc(INSTANCE) && r.ttl > 0) seen.srv = r;
  else if (r.type === 'TXT' && lc(r.name) === lc(INSTANCE) && r.ttl > 0) seen.txt = r;
  else if (r.type === 'A' && seen.srv && lc(r.name) === lc(seen.srv.data.target) && r.ttl > 0) {
    if (!seen.a.includes(r.data)) seen.a.push(r.data);
  }
}
mdns.on('response', (res) => {
  const all = [...(res.answers || []), ...(res.additionals || [])];
  for (const r of all) record(r);
  for (const r of all) if (r.type === 'A') record(r);   // A may come before SRV in a packet
  if (phase === 'browse' && seen.ptr && seen.srv && seen.txt && seen.a.length) check();
});
function ask() {
  if (phase !== 'browse') return;
  const q = [{ name: TYPE, type: 'PTR' }];
  if (seen.ptr) q.push({ name: INSTANCE, type: 'SRV' }, { name: INSTANCE, type: 'TXT' });
  if (seen.srv) q.push({ name: seen.srv.data.target, type: 'A' });
  mdns.query(q);
}
function expect(name, ok, got) { log(`${ok ? 'ok  ' : 'FAIL'} ${name}: ${JSON.stringify(got)}`); if (!ok) failed++; }
function check() {
  phase = 'checked';
  const txt = seen.txt.data.map((b) => b.toString());
  expect('PTR -> instance (exact case)', seen.ptr.data === INSTANCE, seen.ptr.data);
  expect('SRV port 8000', seen.srv.data.port === 8000, seen.srv.data.port);
  expect('SRV target in .local', lc(seen.srv.data.target).endsWith('.local'), seen.srv.data.target);
  expect('TXT strings in wire order', JSON.stringify(txt) === JSON.stringify(['path=/', 'version=2.1.2']), txt);
  expect('exactly one A for the target', seen.a.length === 1, seen.a);
  expect('A is the host name address', seen.a[0] === EXPECT_ADDR, seen.a[0]);
  if (failed) return finish(false);
  phase = 'goodbye';
  console.log('READY');
  setTimeout(() => { log('no goodbye seen'); finish(false); }, Number(GOODBYE_S) * 1000);
}
function finish(ok) {
  if (done) return; done = true;
  log(ok ? 'RESULT PASS' : 'RESULT FAIL');
  mdns.destroy(); process.exit(ok ? 0 : 1);
}
mdns.on('ready', () => { log('READY-SOCKET on', IFACE); ask(); });
mdns.on('error', (e) => { log('socket error', e.message); finish(false); });
setInterval(ask, 1000);
setTimeout(() => { if (phase === 'browse') { log('timeout', JSON.stringify({ ptr: !!seen.ptr, srv: !!seen.srv, txt: !!seen.txt, a: seen.a })); finish(false); } }, Number(TIMEOUT_S) * 1000);
JS
cat > "$WORK/absent.js" <<'JS'
// node absent.js IFACE_IP SECONDS: asks for PTR _fps-monitor._tcp.local every 0.5 s; prints
// SEEN and exits 1 at the first answer that names the instance, else NONE after SECONDS.
'use strict';
const [IFACE, SECONDS] = process.argv.slice(2);
const TYPE = '_fps-monitor._tcp.local';
const mdns = require('multicast-dns')({ interface: IFACE, bind: '0.0.0.0', loopback: false });
mdns.on('response', (res) => {
  for (const r of [...(res.answers || []), ...(res.additionals || [])]) {
    if (r.type === 'PTR' && r.name.toLowerCase() === TYPE && r.ttl > 0) {
      console.log('SEEN', r.data); mdns.destroy(); process.exit(1);
    }
  }
});
mdns.on('ready', () => mdns.query([{ name: TYPE, type: 'PTR' }]));
mdns.on('error', (e) => { console.log('socket error', e.message); process.exit(2); });
setInterval(() => mdns.query([{ name: TYPE, type: 'PTR' }]), 500);
setTimeout(() => { console.log('NONE'); mdns.destroy(); process.exit(0); }, Number(SECONDS) * 1000);
JS
cat > "$WORK/http.js" <<'JS'
// node http.js HOST PORT: exit 0 when GET /api/server-info answers 200 with the server's name
// within 3 s.
const req = require('http').get({ host: process.argv[2], port: Number(process.argv[3]), path: '/api/server-info', timeout: 3000 }, (res) => {
  let body = '';
  res.on('data', (c) => { body += c; });
  res.on('end', () => process.exit(res.statusCode === 200 && body.includes('"Zelvaro Server"') ? 0 : 1));
});
req.on('timeout', () => req.destroy());
req.on('error', () => process.exit(1));
setTimeout(() => process.exit(1), 3500);
JS
cat > "$WORK/connect.js" <<'JS'
// node connect.js HOST PORT: exit 0 when a TCP connection opens within 3 s.
const s = require('net').connect(Number(process.argv[3]), process.argv[2], () => { s.destroy(); process.exit(0); });
s.on('error', () => process.exit(1));
setTimeout(() => process.exit(1), 3000);
JS
# ---------------------------------------------------------------- the server in A
mkdir -p "$WORK/home/appdata" "$WORK/run"; chmod 700 "$WORK/run"
printf '127.0.0.1 localhost\n%s %s\n' "$IPA" "$CI_HOSTNAME" > "$WORK/hosts"
# start_server LOG [VAR=VALUE...]: the server in A with its host name and hosts file, and the
# variables given (ZS_MDNS taken from nothing else); its chain's PID in SERVER_PID. exec all the
# way down, so that $! is the server's chain and SIGTERM reaches the server.
start_server() {
  local out=$1; shift
  ( cd "$WORK/home" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u ZS_MDNS "$@" \
      DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/A/bus.sock" \
      HOME="$WORK/home" LOCALAPPDATA="$WORK/home/appdata" XDG_RUNTIME_DIR="$WORK/run" \
      FPS_HOST=0.0.0.0 FPS_PORT=$LISTEN_PORT ASAN_OPTIONS=detect_leaks=0 \
      ip netns exec "$NSA" unshare --uts sh -c \
      'mount --bind "$1" /etc/hosts && hostname "$2" && shift 2 && exec "$@"' \
      sh "$WORK/hosts" "$CI_HOSTNAME" timeout -s KILL 60 "$SERVER" > "$WORK/$out" 2>&1 ) &
  SERVER_PID=$!; STARTED+=($SERVER_PID)
}
stop_server() {   # SIGTERM; the server's exit status in SERVER_STATUS
  kill -TERM "$SERVER_PID" 2>/dev/null
  for i in $(seq 100); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.05; done
  wait "$SERVER_PID"; SERVER_STATUS=$?
}

# ---------------------------------------------------------------- ZS_MDNS=off: no record
start_server server-off.log ZS_MDNS=off
answered=no
for i in $(seq 100); do
  ip netns exec "$NSB" node "$WORK/http.js" $IPA $LISTEN_PORT && { answered=yes; break; }
  sleep 0.1
done
check "with ZS_MDNS=off the server answers HTTP from B" test "$answered" = yes
# Registration goes out right after the server listens and is answered in about a second: the
# peer asks for 3 s after the first HTTP answer, avahi-browse dumps what daemon B learnt.
ip netns exec "$NSB" timeout -s KILL 10 env NODE_PATH="$NODE_MODULES" \
  node "$WORK/absent.js" $IPB 3 > "$WORK/absent.log" 2>&1
arc=$?
check "with ZS_MDNS=off the multicast-dns peer finds no record ($(head -1 "$WORK/absent.log"))" test "$arc" = 0
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/B/bus.sock ip netns exec "$NSB" \
  timeout -s KILL 15 avahi-browse -r -t -p _fps-monitor._tcp > "$WORK/avahi-browse-off.log" 2>&1
check "with ZS_MDNS=off avahi-browse in B lists no service" \
  bash -c '! grep -q "^[+=];" "$1"' _ "$WORK/avahi-browse-off.log"
stop_server
check "with ZS_MDNS=off the server exited with status 0 after SIGTERM (status $SERVER_STATUS)" \
  test "$SERVER_STATUS" = 0

# ---------------------------------------------------------------- without the switch: the record
# The peer starts first, so that it also hears the announcements.
ip netns exec "$NSB" timeout -s KILL 40 env NODE_PATH="$NODE_MODULES" \
  node "$WORK/browse.js" $IPB $IPA 15 10 > "$WORK/browse.log" 2>&1 &
BROWSER=$!; STARTED+=($BROWSER)
for i in $(seq 100); do grep -q -e READY-SOCKET -e RESULT "$WORK/browse.log" && break; sleep 0.05; done

start_server server.log

for i in $(seq 300); do grep -q -e '^READY$' -e RESULT "$WORK/browse.log" && break; sleep 0.05; done
check "multicast-dns peer: type, instance, port 8000, TXT path=/ version=2.1.2, A $IPA" \
  grep -qx READY "$WORK/browse.log"
check "server listens on FPS_PORT $LISTEN_PORT" \
  ip netns exec "$NSB" node "$WORK/connect.js" $IPA $LISTEN_PORT

DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/B/bus.sock ip netns exec "$NSB" \
  timeout -s KILL 15 avahi-browse -r -t -p _fps-monitor._tcp > "$WORK/avahi-browse.log" 2>&1
line=$(grep '^=;' "$WORK/avahi-browse.log" | head -1)
# =;iface;proto;name;type;domain;host;address;port;txt (TXT in reverse wire order: as a set)
IFS=';' read -r _ _ _ b_name b_type b_dom b_host b_addr b_port b_txt <<< "$line"
check "avahi-browse: 'Zelvaro Server' of _fps-monitor._tcp in local" \
  test "$b_name|$b_type|$b_dom" = 'Zelvaro\032Server|_fps-monitor._tcp|local'
check "avahi-browse: resolves to $IPA port 8000 on a .local host" \
  test "${b_host##*.}|$b_addr|$b_port" = "local|$IPA|8000"
check "avahi-browse: TXT holds path=/ and version=2.1.2" \
  bash -c '[[ "$1" == *"\"path=/\""* && "$1" == *"\"version=2.1.2\""* ]]' _ "$b_txt"

# ---------------------------------------------------------------- orderly stop: goodbye
kill -TERM "$SERVER_PID" 2>/dev/null
wait "$BROWSER"; brc=$?
check "peer saw the goodbye after SIGTERM to the server" test "$brc" = 0
stop_server
check "server exited with status 0 after SIGTERM (status $SERVER_STATUS)" test "$SERVER_STATUS" = 0
exit 0
