#!/usr/bin/env bash
# A save of the custom names file and of the settings file, traced with strace: the system calls
# the program makes for each must be, in this order,
#   openat(<file>.tmp, O_CREAT|O_EXCL|O_NOFOLLOW ...) = T      the temporary file made anew
#   fsync(T)  before  close(T)                                  its content on the disk
#   rename(<file>.tmp, <file>)                                  then put in place
#   openat(<folder>, O_DIRECTORY ...) = D, fsync(D)             and the new name on the disk
# A power cut cannot be made here; the calls that guard against one can be seen.
#
#   durable_save_test.sh READERS_TESTS SHELL_TESTS
# Exit status 77 (skipped) when strace cannot trace here (no ptrace in this container).
set -euo pipefail

readers_tests=$1
shell_tests=$2

if ! command -v strace >/dev/null; then
  echo "cannot run here: strace is not installed (scripts/install-deps installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! strace -f -o "$work/probe" true 2>"$work/probe.err"; then
  echo "cannot run here: strace cannot trace: $(cat "$work/probe.err")"
  exit 77
fi

# check TRACE NAME: the order above for the temporary file NAME.tmp and NAME.
check() {
  local trace=$1 name=$2
  awk -v tmp="$name.tmp\"" -v file="$name\"" -v shown="$name.tmp" '
    function fail(why) { print "FAIL (" FILENAME "): " why; bad = 1; exit 1 }
    # strace -f lines: PID SYSCALL(ARGS) = RESULT
    $2 ~ /^openat\(/ && index($0, "/" tmp) && /O_CREAT/ {
      if (!/O_EXCL/ || !/O_NOFOLLOW/) fail("temporary file opened without O_EXCL|O_NOFOLLOW: " $0)
      split($0, r, "= "); fd = r[2] + 0; pid = $1; step = 1; next
    }
    step == 1 && $1 == pid && $2 ~ ("^(fsync|fdatasync)\\(" fd "[,)]") { step = 2; next }
    step == 1 && $1 == pid && $2 ~ ("^close\\(" fd "\\)") { fail("temporary file closed before it was flushed") }
    step == 2 && $1 == pid && $2 ~ ("^close\\(" fd "\\)") { step = 3; next }
    step == 3 && $1 == pid && $2 ~ /^rename(at2?)?\(/ && index($0, "/" tmp) && index($0, "/" file) { step = 4; next }
    step == 4 && $1 == pid && $2 ~ /^openat\(/ && /O_DIRECTORY/ { split($0, r, "= "); dfd = r[2] + 0; step = 5; next }
    step == 5 && $1 == pid && $2 ~ ("^(fsync|fdatasync)\\(" dfd "\\)") { step = 6; exit 0 }
    END {
      if (bad) exit 1
      names[0] = "the temporary file opened"; names[1] = "its fsync"; names[2] = "its close"
      names[3] = "the rename"; names[4] = "the folder opened"; names[5] = "the folder fsync"
      if (step < 6) { print "FAIL (" FILENAME "): missing " names[step] " for " shown; exit 1 }
      print "ok: " shown " made exclusively, flushed, renamed, folder flushed"
    }' "$trace"
}

trace_calls=openat,open,fsync,fdatasync,close,rename,renameat,renameat2
strace -f -qq -e trace=$trace_calls -o "$work/names" \
  "$readers_tests" --gtest_filter=custom_names.missing_file_gives_no_names_and_first_save_creates_it
check "$work/names" custom_game_names.json
strace -f -qq -e trace=$trace_calls -o "$work/settings" \
  "$shell_tests" --gtest_filter=settings_file.save_writes_whole_record_without_line_break
check "$work/settings" config.json
