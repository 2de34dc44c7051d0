#!/usr/bin/python3
"""Measurements of the desktop panel (not tests): start-up paint, memory, CPU, a soak, screenshots.

Run through desktop_measure.sh, which puts a private session bus around it. Each mode starts its
own X server, openbox and stub tray host (the harness of tests/desktop), and the real program
with the test environment (WEBKIT_DISABLE_COMPOSITING_MODE=1, NO_AT_BRIDGE=1, FPS_HOST=127.0.0.1).

Modes:
  paint [RUNS]          start to the first non-black pixel of the panel on the X server (XGetImage
                        of the root, polled every 2 ms), and to the first frame with half of an
                        850x600 window painted; RUNS runs (default 5)
  rss                   RSS and PSS of the program and of its web view helpers, 10 s after start:
                        shown (maximised after start), hidden ("--minimized", never shown), and
                        shown then hidden by the page's hide button
  cpu [SECONDS]         CPU of the whole process tree over SECONDS (default 60): headless (no
                        display) and the three panel states of rss; the X server's CPU beside it.
                        Nothing in the program posts the queue's "hide" (the tray posts "show" and
                        "quit", the page's hide button calls window_hide), so the state "hidden,
                        no updates" cannot be reached from outside and is not measured
  soak [SECONDS]        the panel shown for SECONDS (default 600) with its 1 Hz updates; RSS of the
                        tree every 30 s
  shots OUTDIR          screenshots of the panel maximised, at 850x600 and at 360x200
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from desktop_session import (SCREEN_H, SCREEN_W, Failure, Session, cpu_ticks, log,  # noqa: E402
                             process_name, process_tree, pss_kib, qr_target, rss_kib, wait_for)

TICK = os.sysconf("SC_CLK_TCK")


def main_window(s, app, timeout=20):
    return wait_for("the panel window", lambda: s.named_windows(app.pid), timeout, 0.05)[0]


def tree_memory(pid):
    """[(pid, name, rss KiB, pss KiB)] of the program and its descendants."""
    return [(p, process_name(p), rss_kib(p), pss_kib(p)) for p in process_tree(pid)]


def print_memory(title, rows):
    print(f"  {title}:")
    for p, name, rss, pss in rows:
        print(f"    {name:<22} pid {p:<7} RSS {rss / 1024:7.1f} MiB   PSS {pss / 1024:7.1f} MiB")
    print(f"    {'total':<22} {'':11} RSS {sum(r[2] for r in rows) / 1024:7.1f} MiB   "
          f"PSS {sum(r[3] for r in rows) / 1024:7.1f} MiB")


def mode_paint(app_path, runs=5):
    results = []
    for i in range(runs):
        with Session(f"paint{i}") as s:
            s.desktop()
            if s.any_painted(s.grab()):
                raise Failure("the screen is not black before the start")
            area = 850 * 600
            t0 = time.monotonic()
            app = s.start_app(app_path)
            first = half = None
            while time.monotonic() - t0 < 20 and half is None:
                pb = s.grab()
                now = time.monotonic() - t0
                if first is None and s.any_painted(pb):
                    first = now
                if first is not None and s.painted_fraction(pb) * SCREEN_W * SCREEN_H >= area / 2:
                    half = now
                time.sleep(0.002)
            wid = main_window(s, app)
            results.append((first, half))
            log(f"run {i + 1}: first non-black pixel {first * 1000:.0f} ms, half of 850x600 painted "
                f"{half * 1000:.0f} ms (window 0x{wid:x})")
    print("start to first paint (ms):", ", ".join(f"{f * 1000:.0f}" for f, _ in results))
    print("start to half-painted panel (ms):", ", ".join(f"{h * 1000:.0f}" for _, h in results))


# The page's window buttons fill its 40 px top bar at the right, 46 px each: minimise,
# maximise, hide, quit (static/desktop/index.html, at window sizes above 420x300).
BAR_H, BUTTON_W = 40, 46
BUTTONS = ("minimize", "maximize", "hide", "quit")


def click_page_button(s, wid, name):
    w = s.geometry(wid)[2]
    s.click(wid, w - BUTTON_W * (len(BUTTONS) - BUTTONS.index(name)) + BUTTON_W // 2, BAR_H // 2)


def start_variant(s, app_path, variant):
    """Starts the program shown, hidden from the start, or shown and then hidden by the page."""
    app = s.start_app(app_path, ["--minimized"] if variant == "minimized" else [])
    s.tray()
    if variant == "page-hide":
        wid = main_window(s, app)
        time.sleep(3)
        click_page_button(s, wid, "hide")
        wait_for("the page's hide button to hide the window", lambda: not s.windows_of(app.pid), 5)
    return app


VARIANTS = (
    ("shown", "shown (maximised after start)"),
    ("minimized", "hidden (--minimized, never shown)"),
    ("page-hide", "hidden by the page's hide button (window_hide: updates go on)"),
)


def mode_rss(app_path):
    for variant, title in VARIANTS:
        with Session("rss") as s:
            s.desktop()
            app = start_variant(s, app_path, variant)
            time.sleep(10)
            print_memory(title, tree_memory(app.pid))


def cpu_run(app_path, title, seconds, variant=None):
    with Session("cpu") as s:
        if variant:
            s.desktop()
            app = start_variant(s, app_path, variant)
        else:
            s.start_watcher()
            app = s.start("app", [app_path], env={k: v for k, v in s.app_env().items() if k != "DISPLAY"},
                          cwd=s.path("work"))
        time.sleep(5)   # past start-up, the first paint and the start-up maximise
        tree = process_tree(app.pid)
        xvfb = next((p.pid for p in s.procs if p.name == "xvfb"), None)
        before = {p: cpu_ticks(p) for p in tree}
        x_before = cpu_ticks(xvfb) if xvfb else 0
        t = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t
        tree_after = process_tree(app.pid)
        used = sum(cpu_ticks(p) - before.get(p, 0) for p in tree_after) / TICK
        x_used = ((cpu_ticks(xvfb) - x_before) / TICK) if xvfb else 0.0
        per = ", ".join(f"{process_name(p)} {(cpu_ticks(p) - before.get(p, 0)) / TICK:.2f} s" for p in tree_after)
        print(f"  {title}: {used:.2f} s CPU in {elapsed:.1f} s = {100 * used / elapsed:.2f} % of one core"
              f" ({len(tree_after)} processes: {per}); X server {100 * x_used / elapsed:.2f} %")


def mode_cpu(app_path, seconds=60):
    print(f"CPU of the program's process tree over {seconds} s, 5 s after start:")
    cpu_run(app_path, "headless (no display)", seconds)
    for variant, title in VARIANTS:
        cpu_run(app_path, title, seconds, variant)


def mode_soak(app_path, seconds=600):
    with Session("soak") as s:
        s.desktop()
        app = s.start_app(app_path)
        main_window(s, app)
        time.sleep(10)
        samples = []
        t0 = time.monotonic()
        while True:
            rows = tree_memory(app.pid)
            total = sum(r[2] for r in rows)
            samples.append((time.monotonic() - t0, total, rows))
            log(f"soak {samples[-1][0]:6.0f} s: tree RSS {total / 1024:.1f} MiB "
                + ", ".join(f"{n} {r / 1024:.1f}" for _, n, r, _ in rows))
            if time.monotonic() - t0 >= seconds or not app.running():
                break
            time.sleep(min(30, max(0.0, seconds - (time.monotonic() - t0))))
        wid = main_window(s, app)
        codes = s.decode_qr(s.screenshot("soak-end"))
        print(f"soak of {samples[-1][0]:.0f} s with the panel shown (1 Hz updates):")
        print_memory("start", samples[0][2])
        print_memory("end", samples[-1][2])
        print(f"  tree RSS start {samples[0][1] / 1024:.1f} MiB, end {samples[-1][1] / 1024:.1f} MiB, "
              f"max {max(x[1] for x in samples) / 1024:.1f} MiB; program alive {app.running()}; "
              f"QR at the end {'decodes' if codes == [qr_target(s.ip, s.port)] else repr(codes)} "
              f"(window 0x{wid:x})")


def port_free(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        sock.close()


def mode_shots(app_path, outdir):
    os.makedirs(outdir, exist_ok=True)
    with Session("shots") as s:
        s.port = 8000 if port_free(8000) else s.port   # the default port reads best in pictures
        s.desktop()
        app = s.start_app(app_path)
        wid = main_window(s, app)
        target = qr_target(s.ip, s.port)

        def settle(what, size):
            wait_for(f"the window at {size}", lambda: s.geometry(wid)[2:4] == size, 10, 0.1)
            time.sleep(2.5)   # two panel updates and the repaint
            x, y, w, h, _ = s.geometry(wid)
            path = os.path.join(outdir, what)
            s.grab(x, y, w, h).savev(path, "png", [], [])
            codes = s.decode_qr(path)
            log(f"{path}: {w}x{h}, QR {'decodes' if codes == [target] else repr(codes)}")

        settle("panel-maximised.png", (SCREEN_W, SCREEN_H))
        s.x("wmctrl", "-i", "-r", hex(wid), "-b", "remove,maximized_vert,maximized_horz")
        settle("panel-850x600.png", (850, 600))
        s.x("xdotool", "windowsize", str(wid), "360", "200")
        settle("panel-360x200.png", (360, 200))


def main():
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    app_path, mode, rest = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    modes = {
        "paint": lambda: mode_paint(app_path, int(rest[0]) if rest else 5),
        "rss": lambda: mode_rss(app_path),
        "cpu": lambda: mode_cpu(app_path, int(rest[0]) if rest else 60),
        "soak": lambda: mode_soak(app_path, int(rest[0]) if rest else 600),
        "shots": lambda: mode_shots(app_path, rest[0] if rest else "docs"),
    }
    if mode not in modes:
        print(__doc__)
        return 2
    modes[mode]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
