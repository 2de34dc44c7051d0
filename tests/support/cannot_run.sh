#!/usr/bin/env bash
# A test that cannot run here for a missing tool, right or package ends through cannot_run:
#
#   . "$(dirname "$0")/../support/cannot_run.sh"
#   command -v Xvfb >/dev/null || cannot_run "Xvfb is missing (scripts/install-deps installs it)"
#
# Under CI (CI=true) that fails the run: the reason on stderr and exit status 1. Elsewhere the
# test is skipped: the reason on stdout and exit status 77, which CTest reports as Skipped
# (SKIP_RETURN_CODE 77). Run as a program (bash cannot_run.sh REASON...), it does the same; CMake
# registers it so for a test whose prerequisites were missing when the build was configured.
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED (cannot run here, and CI=true): $*" >&2
    exit 1
  fi
  echo "SKIPPED (cannot run here): $*"
  exit 77
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  cannot_run "${*:-no reason given}"
fi
