#!/usr/bin/env bash
# The web front-end builds and its tests pass with Debian 12's own Node 18 and npm 9, whatever
# Node the machine has: a scratch copy of frontend/ gets `npm ci --engine-strict` from Debian's
# npm under Debian's node (scripts/debian-node18; every locked package must say it supports this
# Node), then `npm run build` (tsc, vite build) and the Vitest run. The page it builds must name
# only assets it has, and be the one the build folder holds, file for file.
#
#   debian_node18_test.sh SOURCE_DIR SCRATCH_DIR [BUILT_DIST]
#
# Where it cannot run (no Debian 12 package lists, no namespace, a shared library missing) it
# exits 77 with the reason, or fails with it when CI is "true".
set -uo pipefail
src=$1 scratch=$2 built=${3:-}

. "$src/tests/support/debian_node18.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
for entry in "$src"/frontend/* "$src"/frontend/.[!.]*; do
  [[ -e $entry ]] || continue
  case ${entry##*/} in node_modules | dist) ;; *) cp -R "$entry" "$scratch/" ;; esac
done

# Inside the namespace: the node and npm on PATH must be Debian's (a Node under /usr/local or
# elsewhere on PATH would stand in front of them).
steps='
  cd "$1"
  node=$(command -v node); npm=$(command -v npm)
  echo "node: $node $(node --version), npm: $npm $(npm --version)"
  [[ $node == /usr/bin/node && $(node --version) == v18.* ]] || { echo "not Debian 12 node 18"; exit 1; }
  [[ $(readlink -f "$npm") == /usr/share/nodejs/npm/bin/npm-cli.js && $(npm --version) == 9.* ]] || { echo "not Debian 12 npm 9"; exit 1; }
  npm ci --no-audit --no-fund --engine-strict
  npm run build
  node node_modules/vitest/vitest.mjs run
'
# (status 3 is the helper's own "cannot"; the steps' failures all come out as 1)
"$helper" run env -u NODE_OPTIONS -u NODE_PATH PATH=/usr/bin:/bin \
  bash -c 'bash -euo pipefail -c "$1" steps "$2" || exit 1' run "$steps" "$scratch"
rc=$?
((rc == 3)) && cannot "no mount namespace with an overlay here (see above)"
((rc == 0)) || fail "the front-end did not build or pass its tests with Debian's Node (status $rc)"

dist=$scratch/dist
[[ -f $dist/index.html ]] || fail "no index.html in $dist"
js=$(find "$dist/assets" -name '*.js' | wc -l)
css=$(find "$dist/assets" -name '*.css' | wc -l)
((js > 0 && css > 0)) || fail "the build has $js script(s) and $css style sheet(s) in assets/"
# Every asset the page names is there.
refs=$(grep -o -E '(src|href)="\./assets/[^"]+"' "$dist/index.html" | sed -E 's/^[a-z]+="\.\///; s/"$//')
[[ -n $refs ]] || fail "index.html names no asset"
for ref in $refs; do
  [[ -s $dist/$ref ]] || fail "index.html names $ref, which the build does not have"
done
echo "built: index.html and $(find "$dist/assets" -type f | wc -l) assets ($(echo $refs))"

if [[ -n $built ]]; then
  [[ -f $built/index.html ]] || fail "the build folder's front-end ($built) is not built"
  if ! diff -r "$built" "$dist"; then
    fail "Debian's Node built another page than the build folder's ($built)"
  fi
  echo "the same page as $built"
fi
echo "debian_node18_test: passed"
