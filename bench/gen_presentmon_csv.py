#!/usr/bin/env python3
"""Writes a PresentMon-style CSV stream (--output_stdout --v1_metrics) for the frame-rate
reader's benchmarks: several games and the usual desktop processes presenting at once.

usage: gen_presentmon_csv.py OUT.csv [ROWS]   (default 200000 rows, seeded: same file every run)
"""
import random
import sys

HEADER = ("Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,"
          "PresentMode,WasBatched,DwmNotified,Dropped,TimeInSeconds,msBetweenPresents,"
          "msBetweenDisplayChange,msInPresentAPI,msUntilRenderComplete,msUntilDisplayed,"
          "msUntilRenderStart,msGPUActive,msGPUVideoActive,msSinceInput,QPCTime")

# name, pid, frame time in ms, runtime, present mode, share of the rows
PROCESSES = [
    ("Cyberpunk2077.exe", 14232, 8.3, "DXGI", "Hardware: Independent Flip", 24),
    ("FortniteClient-Win64-Shipping.exe", 20816, 4.2, "DXGI", "Hardware: Independent Flip", 30),
    ("eldenring.exe", 9120, 16.7, "DXGI", "Composed: Flip", 10),
    ("RocketLeague.exe", 7744, 6.9, "D3D9", "Hardware: Legacy Flip", 8),
    ("dwm.exe", 1480, 6.9, "DXGI", "Composed: Flip", 12),
    ("chrome.exe", 11820, 16.7, "DXGI", "Composed: Flip", 6),
    ("Discord.exe", 5312, 33.3, "DXGI", "Composed: Flip", 3),
    ("msedgewebview2.exe", 6204, 16.7, "DXGI", "Composed: Flip", 3),
    ("steamwebhelper.exe", 3908, 33.3, "DXGI", "Composed: Flip", 2),
    ("obs64.exe", 12400, 16.7, "DXGI", "Composed: Flip", 2),
]


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    rng = random.Random(20251220)
    weights = [p[5] for p in PROCESSES]
    t = 12.5
    qpc = 10_000_000_000
    with open(out, "w", newline="") as f:
        f.write(HEADER + "\r\n")
        for _ in range(rows):
            name, pid, ms, runtime, mode, _share = rng.choices(PROCESSES, weights)[0]
            presents = max(0.1, rng.gauss(ms, ms * 0.08))
            dropped = rng.random() < 0.02
            display = "NA" if dropped else "%.4f" % (presents if rng.random() < 0.9 else 0.0)
            t += presents / 1000.0 / 4
            qpc += int(presents * 10000)
            f.write("%s,%d,0x0000%010X,%s,%d,%d,%d,%s,%d,%d,%d,%.6f,%.4f,%s,%.4f,%.4f,%s,%.4f,%.4f,%.4f,%s,%d\r\n" % (
                name, pid, 0x20F8A3C0000 + pid, runtime, rng.choice((0, 1)), 0, rng.choice((0, 1)), mode,
                0, 0, 1 if dropped else 0, t, presents, display, rng.uniform(0.05, 0.4),
                rng.uniform(1.0, ms), "NA" if dropped else "%.4f" % rng.uniform(ms, 2 * ms),
                rng.uniform(0.1, 1.0), rng.uniform(1.0, ms), 0.0,
                "NA" if rng.random() < 0.5 else "%.4f" % rng.uniform(5, 500), qpc))


if __name__ == "__main__":
    main()
