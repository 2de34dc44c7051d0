#!/usr/bin/env python3
"""CPU of one nvidia-smi start against one NVML read, on Linux and under Wine in one run.

Each case runs bench/gpu_query_cost.cpp's program twice, with RUNS queries and with none, as a
child of this script, which is made a child subreaper first: every process the program starts
(nvidia-smi stand-ins, and under Wine the Wine processes they become, which Wine detaches) is
reaped here, so RUSAGE_CHILDREN holds all their CPU. Under Wine the CPU the session's wineserver
spent meanwhile (/proc/PID/stat) is added. Per query: (CPU with RUNS - CPU with none) / RUNS.
The stand-ins are those of the tests: the shell-script nvidia-smi (Linux), fake_nvidia_smi.exe
as nvidia-smi.exe (Wine), and the stand-in GPU library with two GPUs.

  gpu_query_cost.py --linux-build build/default --windows-build build/windows \
      --wine-run tests/wine/wine-run [--smi-runs 20] [--nvml-runs 2000]
"""
import argparse
import ctypes
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
TABLE = (
    "init 0\n"
    "gpu 0|NVIDIA GeForce RTX 4080|35|537919487|17171480576|55|915|120524|40\n"
    "gpu 0|NVIDIA GeForce GT 1030|3|104857600|2147483648|41|139|!3|!3\n"
)
SMI_TEXT = (
    "0, NVIDIA GeForce RTX 4080, 35, 512, 16376, 55, 915, 120.52, 40\n"
    "1, NVIDIA GeForce GT 1030, 3, 100, 2048, 41, 139, [N/A], [N/A]\n"
)


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (u.ru_utime + u.ru_stime) * 1000.0


def process_cpu_ms(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


def reap_orphans(limit_s=20.0):
    """Waits for the detached descendants (bounded); whether all were reaped."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            time.sleep(0.01)
    return False


def run_once(command, env, wineserver_pid):
    before = children_cpu()
    server_before = process_cpu_ms(wineserver_pid) if wineserver_pid else 0.0
    out = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"{command}: exit {out.returncode}: {out.stderr.strip()}")
    reaped = reap_orphans()
    server = (process_cpu_ms(wineserver_pid) - server_before) if wineserver_pid else 0.0
    line = json.loads(out.stdout.strip().splitlines()[-1])
    line["all_cpu_ms"] = children_cpu() - before + server
    line["all_reaped"] = reaped
    return line


def measure(name, command_for, runs, env, wineserver_pid):
    base = run_once(command_for(0), env, wineserver_pid)
    full = run_once(command_for(runs), env, wineserver_pid)
    return {
        "case": name,
        "runs": runs,
        "cpu_ms_per_query": round((full["all_cpu_ms"] - base["all_cpu_ms"]) / runs, 4),
        "own_cpu_ms_per_query": round(full["own_cpu_ms"] / runs, 4),
        "wall_ms_per_query": round(full["wall_ms"] / runs, 4),
        "all_reaped": base["all_reaped"] and full["all_reaped"],
    }


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--linux-build", default="build/default")
    p.add_argument("--windows-build", default="build/windows")
    p.add_argument("--wine-run", default="tests/wine/wine-run")
    p.add_argument("--smi-runs", type=int, default=20)
    p.add_argument("--nvml-runs", type=int, default=2000)
    a = p.parse_args()

    work = tempfile.mkdtemp(prefix="zs-gpu-query-")
    try:
        table = os.path.join(work, "table")
        with open(table, "w") as f:
            f.write(TABLE)
        results = []

        # Linux
        lbin = os.path.join(work, "linux-bin")
        os.mkdir(lbin)
        script = os.path.join(lbin, "nvidia-smi")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%s'\n" % SMI_TEXT)
        os.chmod(script, 0o755)
        env = dict(os.environ, ZS_FAKE_NVML_TABLE=table, PATH=lbin + ":" + os.environ.get("PATH", "/bin:/usr/bin"))
        program = os.path.abspath(os.path.join(a.linux_build, "bench", "gpu_query_cost"))
        library = os.path.abspath(os.path.join(a.linux_build, "tests", "fake_nvml.so"))
        prctl_ok = ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
        for mode, runs in (("nvidia-smi", a.smi_runs), ("nvml", a.nvml_runs)):
            results.append(measure(f"linux {mode}", lambda n, m=mode: [program, m, str(n), library], runs, env, None))

        # Windows under Wine, in the build folder's Wine session (set up before this script
        # reaps, so the session's own processes are not its children).
        wbuild = os.path.abspath(a.windows_build)
        wprogram = os.path.join(wbuild, "bench", "gpu_query_cost.exe")
        if os.path.exists(wprogram):
            wine_dir = os.path.join(wbuild, "wine")
            wine_run = os.path.abspath(a.wine_run)
            ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
            subprocess.run([wine_run, "--dir", wine_dir, "--setup"], check=True, capture_output=True, timeout=300)
            ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
            with open(os.path.join(wine_dir, "wineserver.pid")) as f:
                wineserver = int(f.read().strip())
            wbin = os.path.join(work, "windows-bin")
            os.mkdir(wbin)
            shutil.copy(os.path.join(wbuild, "tests", "fake_nvidia_smi.exe"), os.path.join(wbin, "nvidia-smi.exe"))
            wenv = dict(os.environ, ZS_FAKE_NVML_TABLE="Z:" + table, WINEPATH="Z:" + wbin, ZS_WINE_TIMEOUT="600")
            wlibrary = "Z:" + os.path.join(wbuild, "tests", "fake_nvml.dll")
            for mode, runs in (("nvidia-smi", a.smi_runs), ("nvml", a.nvml_runs)):
                results.append(measure(f"wine {mode}",
                                       lambda n, m=mode: [wine_run, "--dir", wine_dir, wprogram, m, str(n), wlibrary],
                                       runs, wenv, wineserver))
        else:
            print(f"no {wprogram}: the Wine cases are left out", file=sys.stderr)
        print(json.dumps({"subreaper": prctl_ok, "results": results}, indent=1))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
