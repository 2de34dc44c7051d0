# What the Debian Node 18 tests share, sourced with $src the source tree: `cannot` (the test
# cannot run here: Skipped, or failed under CI), `fail`, and Debian's Node packages fetched into
# their cache (scripts/debian-node18), with $helper the script that runs a command with them.
. "$src/tests/support/cannot_run.sh"
cannot() { cannot_run "debian_node18_test: $*"; }
fail() { echo "debian_node18_test: FAIL: $*"; exit 1; }

helper=$src/scripts/debian-node18
"$helper" fetch
rc=$?
((rc == 3)) && cannot "Debian's Node cannot be had or run here (see above)"
((rc == 0)) || fail "fetching Debian's Node packages failed (status $rc)"
