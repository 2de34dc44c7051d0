#!/usr/bin/env bash
# Runs one whole-program desktop case (desktop_test.py) inside a private session bus.
#
# Usage: run.sh CASE PROGRAM. Exit 0 passed, 1 failed, 77 skipped (cannot run here: no X server
# tools, no Python with GObject introspection, or a program built without the panel;
# tests/support/cannot_run.sh).
set -uo pipefail

CASE=${1:?usage: run.sh CASE PROGRAM}
APP=${2:?usage: run.sh CASE PROGRAM}
HERE=$(cd "$(dirname "$0")" && pwd)

. "$HERE/../support/cannot_run.sh"
for c in Xvfb openbox xdotool xprop xwininfo wmctrl zbarimg dbus-run-session timeout; do
  command -v "$c" >/dev/null || cannot_run "$c is missing (scripts/install-deps installs it)"
done
# Debian's python3 carries the GObject bindings; a python3 of another origin first on PATH may not.
PY=
for p in /usr/bin/python3 "$(command -v python3)"; do
  [ -x "$p" ] && "$p" -c 'import gi; gi.require_version("Gdk", "3.0"); from gi.repository import Gdk, Gio' \
    2>/dev/null && { PY=$p; break; }
done
[ -n "$PY" ] || cannot_run "no python3 with GObject introspection (python3-gi, gir1.2-gtk-3.0)"
if [ "$CASE" = second-instance ]; then
  "$PY" -c 'import pyatspi' 2>/dev/null || cannot_run "python3-pyatspi is missing"
fi
[ -x "$APP" ] || { echo "FATAL: no program at $APP"; exit 1; }
# A program built without the panel runs headless whatever the display; nothing to test here.
if ! ldd "$APP" 2>/dev/null | grep -q 'libwebkit2gtk-4\.1'; then
  cannot_run "$APP is built without the desktop panel (no WebKitGTK)"
fi

export PYTHONDONTWRITEBYTECODE=1   # nothing written into the source tree
# dbus-run-session ends the bus, and what it started, when the case ends. Services the bus starts
# (the accessibility bus) take its environment: a runtime folder of this run's own keeps their
# sockets apart from those of cases running beside it.
RUNTIME=$(mktemp -d /tmp/zs-desk-bus.XXXXXX)
chmod 700 "$RUNTIME"
XDG_RUNTIME_DIR=$RUNTIME timeout -k 5 "${ZS_CASE_TIMEOUT:-110}" \
  dbus-run-session -- "$PY" "$HERE/desktop_test.py" "$CASE" "$APP" \
  2> >(grep -v 'Failed to set fd limit' >&2)
rc=$?
rm -rf "$RUNTIME"
exit $rc
