#!/usr/bin/env python3
"""The Windows package as a user gets it.

Checks the zip's entries against the expected set (the program, the README, the data files of
the source tree's static/ and, when built, the web front-end that the build placed beside the
program, packed as frontend/dist/), the README (CRLF line ends, the
facts it must give) and the program inside (a 64-bit GUI-subsystem executable without symbols).
Then unpacks it into a fresh folder on drive C: of the build's Wine prefix, puts a stand-in
PresentMon.exe beside the program as the README tells, and starts ZelvaroServer.exe from there
under Wine (inside the build's Wine session, through tests/wine/wine-run) with a storage folder
of its own (LOCALAPPDATA set through run_with_env.exe, as Wine ignores it from the Linux environment),
FPS_HOST=127.0.0.1 and FPS_PORT=0. The server must answer /api/server-info with its name and
version, must have found and started the PresentMon.exe of its own folder (its resource folder)
with the three PresentMon arguments, and must have opened its log in the storage folder given.
Every process is ended by its PID; the folder is removed.

Exit status 0 when every check passed, 1 otherwise, 77 when Wine is missing (cannot run here:
tests/support/cannot_run.py; under CI that fails too).
"""
import argparse
import json
import os
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import urllib.request
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cannot_run import cannot_run  # noqa: E402

PRESENTMON_ARGS = "--output_stdout --no_console_stats --v1_metrics"


class Checks:
    def __init__(self):
        self.failed = []

    def expect(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.failed.append(what)
        return ok


def expected_entries(source, top, frontend):
    entries = {f"{top}/", f"{top}/ZelvaroServer.exe", f"{top}/README.txt"}
    static = os.path.join(source, "static")
    built = frontend and os.path.isfile(os.path.join(frontend, "index.html"))
    for base, root in (("static", static if os.path.isdir(static) else None), ("frontend/dist", frontend if built else None)):
        if root is None:
            continue
        parts = base.split("/")
        for i in range(1, len(parts) + 1):
            entries.add(f"{top}/{'/'.join(parts[:i])}/")
        for dirpath, _dirnames, filenames in os.walk(root):
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            inner = base if rel == "." else f"{base}/{rel}"
            entries.add(f"{top}/{inner}/")
            for name in filenames:
                entries.add(f"{top}/{inner}/{name}")
    return entries


def pe_facts(data):
    """Machine, subsystem, COFF symbol count and section names of a PE file."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    machine, sections, _stamp, _symtab, symbols, opt_size, _flags = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    names = []
    for i in range(sections):
        raw = data[opt + opt_size + 40 * i: opt + opt_size + 40 * i + 8]
        names.append(raw.rstrip(b"\0").decode("ascii", "replace"))
    return machine, subsystem, symbols, names


def check_zip(checks, zip_path, source, version, frontend):
    top = f"ZelvaroServer-{version}-win64"
    checks.expect(os.path.basename(zip_path) == f"{top}.zip", f"zip named {top}.zip")
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        checks.expect(len(names) == len(set(names)), "no entry twice")
        expected = expected_entries(source, top, frontend)
        missing = sorted(expected - set(names))
        extra = sorted(set(names) - expected)
        checks.expect(not missing and not extra, f"entries as expected ({len(expected)}); missing {missing}, extra {extra}")
        checks.expect(z.testzip() is None, "every entry reads back with its CRC")

        readme = z.read(f"{top}/README.txt")
        lines = readme.split(b"\r\n")
        checks.expect(b"\n" not in readme.replace(b"\r\n", b"") and b"\r" not in readme.replace(b"\r\n", b""),
                      "README has CRLF line ends only")
        checks.expect(len(lines) > 20 and readme.endswith(b"\r\n"), "README is whole and ends with a line end")
        text = readme.decode("utf-8")
        for needle in (f"Zelvaro Server {version}", "PresentMon.exe", "beside ZelvaroServer.exe", "MSI Afterburner",
                       "LibreHardwareMonitor", "RTSS", "port 8000", "FPS_PORT",
                       r'reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v "Zelvaro Server"',
                       r"%LOCALAPPDATA%\ZelvaroServer"):
            checks.expect(needle in text, f"README names {needle!r}")

        exe = z.read(f"{top}/ZelvaroServer.exe")
        machine, subsystem, symbols, sections = pe_facts(exe)
        checks.expect(machine == 0x8664, "the program is x86-64")
        checks.expect(subsystem == 2, f"the program is a GUI-subsystem executable (subsystem {subsystem})")
        checks.expect(symbols == 0 and not any(s.startswith((".debug", "/")) for s in sections),
                      f"the program is stripped (symbols {symbols}, sections {sections})")
        print(f"info  ZelvaroServer.exe {len(exe)} bytes, zip {os.path.getsize(zip_path)} bytes", flush=True)
    return top


def pids_of(prefix):
    """PIDs of this user's processes whose command line starts with `prefix` (a folder only this
    test made)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if cmdline.startswith(prefix):
            found.append(int(entry))
    return found


def end_pids(pids, grace=5.0):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
        time.sleep(0.1)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def get_json(url, timeout):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return response.status, json.loads(response.read().decode("utf-8"))


def run_unpacked(checks, args, top):
    prefix_dir = os.path.join(args.wine_dir, "prefix")
    token = f"zs-package-{os.getpid()}-{secrets.token_hex(4)}"
    root = os.path.join(prefix_dir, "drive_c", token)
    win_root = f"C:\\{token}"
    win_program_dir = f"{win_root}\\{top}"
    program_dir = os.path.join(root, top)
    os.makedirs(root)

    def end_program(process):
        """The program and its PresentMon child, by PID (their command lines start with the
        folder this test made), then `process` (the wine-run started here), by its own PID."""
        end_pids(pids_of(win_root + "\\"))
        if process is None:
            return
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(5)

    server = None
    lines = []
    try:
        with zipfile.ZipFile(args.zip) as z:
            z.extractall(root)
        shutil.copyfile(args.presentmon, os.path.join(program_dir, "PresentMon.exe"))

        env = dict(os.environ, FPS_HOST="127.0.0.1", FPS_PORT="0", ZS_MDNS="off", ZS_WINE_TIMEOUT="90")
        # Wine sets LOCALAPPDATA itself; run_with_env sets it on the Windows side, and ZS_MDNS
        # there too (no service record on the machine's network).
        command = [args.env_launcher, f"LOCALAPPDATA={win_root}\\appdata", "ZS_MDNS=off", "--",
                   f"{win_program_dir}\\ZelvaroServer.exe", "--minimized"]
        stderr = open(os.path.join(root, "wine-stderr.txt"), "wb")

        def start():
            """Starts the program; returns its Popen, its output lines and the URL it listens
            on (None when it printed no listening line within 60 s)."""
            process = subprocess.Popen([args.wine_run, "--dir", args.wine_dir, *command],
                                       cwd=program_dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=stderr, start_new_session=True)
            output = []
            listening = threading.Event()

            def read_output():
                for raw in process.stdout:
                    output.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                    if output[-1].startswith("Server listening on"):
                        listening.set()

            threading.Thread(target=read_output, daemon=True).start()
            listening.wait(60)
            found = next((re.match(r"Server listening on 127\.0\.0\.1:(\d+)$", l) for l in output
                          if l.startswith("Server listening on")), None)
            return process, output, (f"http://127.0.0.1:{found.group(1)}" if found else None)

        def server_info(url, seconds):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                try:
                    status, body = get_json(url + "/api/server-info", 2)
                    if status == 200:
                        return body
                except OSError:
                    time.sleep(0.2)
            return None

        # Under Wine 8 the program's first start of its PresentMon child (a fork of the Wine
        # process) can hang for good when a signal reaches the forking thread while another
        # thread loads a library (seen with winex11.so and dnsapi.so): the whole process then
        # stops answering. That is Wine's, not the program's (Windows does not fork), so such a
        # start, seen as no answer within a few seconds, is ended and made again (at most
        # twice), and said in the output.
        info = None
        for attempt in range(1, 4):
            server, lines, url = start()
            if not checks.expect(url is not None, "the GUI program's standard output reaches the pipe it was given "
                                                  f"(\"Server listening on\"); output {lines}"):
                return
            info = server_info(url, 8 if attempt < 3 else 20)
            if info is not None or attempt == 3:
                break
            print(f"info  start {attempt}: no answer within 8 s, the Wine start hang; started again", flush=True)
            end_program(server)
        checks.expect(info is not None and info.get("name") == "Zelvaro Server" and info.get("version") == args.version,
                      f"/api/server-info answers with the name and version ({info})")

        marker = os.path.join(program_dir, "presentmon_started.txt")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not os.path.exists(marker):
            time.sleep(0.2)
        started = open(marker, encoding="utf-8").read().strip() if os.path.exists(marker) else ""
        checks.expect(started.startswith(f'"{win_program_dir}\\PresentMon.exe"') or
                      started.startswith(f"{win_program_dir}\\PresentMon.exe"),
                      f"PresentMon.exe of the program's own folder was started ({started!r})")
        checks.expect(started.endswith(PRESENTMON_ARGS), f"with the arguments {PRESENTMON_ARGS!r}")
        checks.expect(not any("PresentMon executable not found" in l for l in lines), "no PresentMon-missing line")

        log = os.path.join(root, "appdata", "ZelvaroServer", "server_debug.log")
        checks.expect(os.path.isfile(log), "the log is opened in the storage folder given through LOCALAPPDATA")

        if os.path.isdir(os.path.join(program_dir, "frontend", "dist")):
            try:
                with urllib.request.urlopen(url + "/", timeout=5) as response:
                    ok = response.status == 200
            except OSError:
                ok = False
            checks.expect(ok, "the web front-end beside the program is served at /")
    finally:
        end_program(server)
        leftover = pids_of(win_root + "\\")
        checks.expect(not leftover, f"no process of the package left ({leftover})")
        if checks.failed:
            print("program output:\n  " + "\n  ".join(lines), flush=True)
            # What the program and Wine wrote besides, for a failure that shows only in CI.
            for name, path in (("program log", os.path.join(root, "appdata", "ZelvaroServer", "server_debug.log")),
                               ("Wine's stderr", os.path.join(root, "wine-stderr.txt"))):
                try:
                    with open(path, "rb") as f:
                        text = f.read()[-20000:].decode("utf-8", "replace")
                except OSError:
                    continue
                print(f"{name}:\n  " + "\n  ".join(text.splitlines()), flush=True)
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--wine-dir", required=True)
    parser.add_argument("--presentmon", required=True, help="the stand-in PresentMon.exe")
    parser.add_argument("--env-launcher", required=True,
                        help="run_with_env.exe, which sets LOCALAPPDATA for the program")
    parser.add_argument("--frontend", help="the built web front-end beside the program (a folder with index.html)")
    args = parser.parse_args()
    if shutil.which("wine") is None:
        return cannot_run("wine is not installed (scripts/install-deps installs it)")

    checks = Checks()
    top = check_zip(checks, args.zip, args.source, args.version, args.frontend)
    run_unpacked(checks, args, top)
    if checks.failed:
        print(f"{len(checks.failed)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
