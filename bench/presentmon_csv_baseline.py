#!/usr/bin/env python3
"""The frame-rate reader's per-row work written the plain Python way (csv.DictReader, a dict of
entries, list windows), over the file of gen_presentmon_csv.py, for comparison with
BM_presentmon_ingest. Prints rows per second.

usage: presentmon_csv_baseline.py IN.csv [REPEATS]
"""
import csv
import sys
import threading
import time

BLACKLIST = {
    "<unknown>", "antigravity", "antigravity.exe", "applicationframehost.exe",
    "armourycratesvc.exe", "brave", "brave.exe", "cef.exe", "chrome", "chrome.exe", "cmd.exe",
    "code.exe", "conhost.exe", "cursor.exe", "devenv.exe", "discord", "discord.exe", "dwm",
    "dwm.exe", "electron.exe", "epicgameslauncher.exe", "explorer", "explorer.exe", "firefox",
    "firefox.exe", "gamingservices.exe", "gamingservicesnet.exe", "icue.exe", "lightingsevice.exe",
    "lockapp.exe", "logioptionsplus_agent.exe", "msedge", "msedge.exe", "msedgewebview2",
    "msedgewebview2.exe", "msiafterburner.exe", "nvapp.exe", "nvcontainer.exe",
    "nvdisplay.container.exe", "nvidia app", "nvidia app.exe", "nvidia share.exe",
    "nvidia web helper.exe", "nvsphelper64.exe", "obs32.exe", "obs64", "obs64.exe",
    "powershell.exe", "presentmon.exe", "pycharm64.exe", "razer central.exe", "rtss.exe",
    "rtsshooks64.exe", "rzsynapse.exe", "searchapp.exe", "searchhost.exe",
    "shellexperiencehost.exe", "slack.exe", "spotify", "spotify.exe",
    "startmenuexperiencehost.exe", "steam", "steam.exe", "steamwebhelper.exe",
    "systemsettings.exe", "taskmgr.exe", "telegram.exe", "textinputhost.exe", "unknown",
    "whatsapp.exe", "widget.exe", "windows terminal.exe",
    "windowsinternal.composableshell.experiences.textinput.inputapp.exe", "wt.exe",
    "zelvaroserver.exe",
}
assert len(BLACKLIST) == 75


def ingest(path):
    process_fps = {}
    lock = threading.Lock()
    rows = 0
    with open(path, newline=None) as f:
        for row in csv.DictReader(f):
            rows += 1
            try:
                app = row.get("Application", "")
                if not app or app.lower() in BLACKLIST:
                    continue
                pid = int(row.get("ProcessID", 0))
                if pid == 0:
                    continue
                display = float(row.get("msBetweenDisplayChange", 0))
                presents = float(row.get("msBetweenPresents", 0))
            except (ValueError, TypeError):
                continue
            frame_time = display if display > 0 else presents
            if frame_time <= 0:
                continue
            now = time.time()
            with lock:
                entry = process_fps.get(pid)
                if entry is None:
                    process_fps[pid] = {"name": app, "samples": [frame_time],
                                        "fps": int(1000 / frame_time), "time": now}
                    continue
                samples = entry["samples"]
                samples.append(frame_time)
                if len(samples) > 15:
                    samples.pop(0)
                ordered = sorted(samples)
                entry["fps"] = int(1000 / ordered[len(ordered) // 2])
                entry["time"] = now
    return rows, process_fps


def main():
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        rows, table = ingest(path)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("rows: %d  processes: %s" % (rows, sorted((e["name"], e["fps"]) for e in table.values())))
    print("python rows/s: %.0f" % (rows / best))


if __name__ == "__main__":
    main()
