#!/usr/bin/env bash
# The Node test suites run with Debian 12's own Node 18 and npm 9, whatever Node the machine has
# (scripts/debian-node18): scratch copies of tests/interop and tests/browser get `npm ci
# --engine-strict` from Debian's npm (every locked package must say it supports this Node), then
# Debian's node runs, from those copies, one file of each kind against the real programs:
#   interop/client.test.mjs      socket.io-client 4 against the test server
#   interop/eio3.test.mjs        socket.io-client 2 (the v3 wire)
#   browser/dashboard.test.mjs   playwright-core, Debian's Chromium and the built front-end
# Each must pass with nothing skipped. The environment gives the programs, as for those tests.
#
#   debian_node18_test.sh SOURCE_DIR SCRATCH_DIR
#
# Where it cannot run (no Debian 12 package lists, no namespace, a shared library missing, a
# suite that skips for a missing program or right) it exits 77 with the reason, or fails with it
# when CI is "true".
set -uo pipefail
src=$1 scratch=$2

. "$src/tests/support/debian_node18.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
for suite in interop browser; do
  mkdir "$scratch/$suite"
  for entry in "$src/tests/$suite"/*; do
    case ${entry##*/} in node_modules | *.sh) ;; *) cp -R "$entry" "$scratch/$suite/" ;; esac
  done
done
# The suites' shared modules (tests/support/*.mjs), where their imports find them.
mkdir "$scratch/support"
cp "$src"/tests/support/*.mjs "$scratch/support/"

steps='
  node=$(command -v node); npm=$(command -v npm)
  echo "node: $node $(node --version), npm: $npm $(npm --version)"
  [[ $node == /usr/bin/node && $(node --version) == v18.* ]] || { echo "not Debian 12 node 18"; exit 1; }
  [[ $(readlink -f "$npm") == /usr/share/nodejs/npm/bin/npm-cli.js && $(npm --version) == 9.* ]] || { echo "not Debian 12 npm 9"; exit 1; }
  for suite in interop browser; do
    (cd "$1/$suite" && npm ci --no-audit --no-fund --engine-strict)
  done
  for file in interop/client.test.mjs interop/eio3.test.mjs browser/dashboard.test.mjs; do
    echo "== $file"
    (cd "$1/${file%%/*}" && node --test --test-reporter=spec "${file#*/}") 2>&1 | tee "$1/${file//\//_}.log"
  done
'
# (status 3 is the helper's own "cannot"; the steps' failures all come out as 1)
"$helper" run env -u NODE_OPTIONS -u NODE_PATH PATH=/usr/bin:/bin \
  bash -c 'bash -euo pipefail -c "$1" steps "$2" || exit 1' run "$steps" "$scratch"
rc=$?
((rc == 3)) && cannot "no mount namespace with an overlay here (see above)"
((rc == 0)) || fail "a suite did not install or pass with Debian's Node (status $rc)"

for log in "$scratch"/*.test.mjs.log; do
  name=${log##*/}; name=${name%.log}; name=${name/_//}
  grep -q -E '^ℹ pass [1-9]' "$log" || fail "$name passed no test"
  if ! grep -q -E '^ℹ skipped 0$' "$log"; then
    cannot "$name skipped tests: $(grep -E '# ' "$log" | grep -E '^ *﹣' | head -3 | tr '\n' ' ')"
  fi
done
echo "debian_node18_test: passed"
