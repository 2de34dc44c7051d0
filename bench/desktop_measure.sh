#!/usr/bin/env bash
# Measurements of the desktop panel (desktop_measure.py), inside a private session bus.
# Usage: bench/desktop_measure.sh PROGRAM {paint [RUNS]|rss|cpu [SECONDS]|soak [SECONDS]|shots OUTDIR}
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1   # nothing written into the source tree
[ -x "$PY" ] || PY=$(command -v python3)
exec dbus-run-session -- "$PY" "$HERE/desktop_measure.py" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
