#!/usr/bin/env bash
# The cannot-run helpers of the shell, Node and Python tests (tests/support/cannot_run.*): each
# without CI and with CI=true, checked for exit status and output; the Node marker line is
# matched with the regular expression that CTest is given for it.
#
# Usage: cannot_run_test.sh NODE SKIP_REGEX. Exit 0 passed, 1 failed.
set -uo pipefail

NODE=${1:?usage: cannot_run_test.sh NODE SKIP_REGEX}
REGEX=${2:?usage: cannot_run_test.sh NODE SKIP_REGEX}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/cannot_run.sh"
[ -x "$NODE" ] || cannot_run "node is missing (scripts/install-deps installs nodejs)"
command -v python3 >/dev/null || cannot_run "python3 is missing (scripts/install-deps installs it)"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zs-cannot-run.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

FAIL=0 PASS=0
# check WHAT WANT_STATUS GOT_STATUS [PATTERN FILE] [!PATTERN FILE]...: the status, then each
# PATTERN (an extended regular expression, found in FILE; "!" in front: not found).
check() {
  local what=$1 want=$2 got=$3 ok=1
  shift 3
  [ "$got" = "$want" ] || { ok=; echo "  status $got, wanted $want"; }
  while [ $# -ge 2 ]; do
    local pattern=$1 file=$2 negate=
    shift 2
    [ "${pattern:0:1}" = "!" ] && { negate=1; pattern=${pattern:1}; }
    if grep -Eq -- "$pattern" "$file"; then
      [ -z "$negate" ] || { ok=; echo "  $file has \"$pattern\""; }
    else
      [ -n "$negate" ] || { ok=; echo "  $file lacks \"$pattern\""; }
    fi
  done
  if [ -n "$ok" ]; then PASS=$((PASS + 1)); echo "ok   $what"; else FAIL=$((FAIL + 1)); echo "FAIL $what"; fi
}

# A program run with no CI variable, or with CI set as given.
run() {  # run CI_VALUE|- OUT ERR COMMAND...
  local ci=$1 out=$2 err=$3
  shift 3
  if [ "$ci" = - ]; then
    env -u CI "$@" >"$out" 2>"$err"
  else
    env CI="$ci" "$@" >"$out" 2>"$err"
  fi
}

# ---------------------------------------------------------------- shell
o=$WORK/out e=$WORK/err
run - "$o" "$e" bash "$HERE/cannot_run.sh" "xdotool is missing"
check "shell, no CI: exit 77, the reason on stdout" 77 $? "^SKIPPED \(cannot run here\): xdotool is missing$" "$o"
run false "$o" "$e" bash "$HERE/cannot_run.sh" "xdotool is missing"
check "shell, CI=false: skipped as without CI" 77 $? "xdotool is missing" "$o"
run true "$o" "$e" bash "$HERE/cannot_run.sh" "xdotool is missing"
check "shell, CI=true: exit 1, the reason on stderr" 1 $? "xdotool is missing" "$e" "!SKIPPED" "$o"
cat >"$WORK/sourced.sh" <<EOF
. "$HERE/cannot_run.sh"
echo before
[ -n "\${REASON:-}" ] && cannot_run "\$REASON"
echo after
EOF
run - "$o" "$e" env REASON= bash "$WORK/sourced.sh"
check "shell, sourced, nothing missing: the script goes on" 0 $? "^after$" "$o"
run - "$o" "$e" env REASON="no Xvfb" bash "$WORK/sourced.sh"
check "shell, sourced, a reason: the script ends there" 77 $? "no Xvfb" "$o" "!^after$" "$o"

# ---------------------------------------------------------------- Node
# A test file with one test that needs REASON to be empty and one that fails when FAIL is set.
cat >"$WORK/fixture.test.mjs" <<EOF
import { test } from "node:test";
import { cannotRun } from "$HERE/cannot_run.mjs";
const skip = cannotRun(process.env.REASON || false);
test("needs what may be missing", { skip }, () => {});
test("may fail", () => { if (process.env.FAIL) throw new Error("a real fault"); });
EOF
node_run() {  # node_run CI_VALUE|- REASON FAIL
  run "$1" "$o" "$e" env REASON="$2" FAIL="$3" "$NODE" --test --test-reporter=spec "$WORK/fixture.test.mjs"
}
node_run - "" ""
check "Node, nothing missing: passes, no marker" 0 $? "!$REGEX" "$o"
node_run - "Chromium is missing" ""
check "Node, no CI: exit 0 and the marker CTest skips on, with the reason" 0 $? "$REGEX: Chromium is missing" "$o"
node_run - "Chromium is missing" 1
check "Node, no CI, another test failing: no marker, the file fails" 1 $? "!$REGEX" "$o" "a real fault" "$o"
node_run true "Chromium is missing" ""
check "Node, CI=true: the file fails with the reason, no marker" 1 $? "!$REGEX" "$o" "CI=true: Chromium is missing" "$o"
node_run true "" ""
check "Node, CI=true, nothing missing: passes" 0 $?

# ---------------------------------------------------------------- Python
py=(python3 -B -c "import sys; sys.path.insert(0, '$HERE'); from cannot_run import cannot_run; sys.exit(cannot_run('wine is not installed'))")
run - "$o" "$e" "${py[@]}"
check "Python, no CI: exit 77, the reason on stdout" 77 $? "^SKIPPED \(cannot run here\): wine is not installed$" "$o"
run true "$o" "$e" "${py[@]}"
check "Python, CI=true: exit 1, the reason on stderr" 1 $? "wine is not installed" "$e"

echo "$PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
