#!/usr/bin/python3
"""Whole-program tests of the desktop panel, the tray and the second-instance message.

Usage: desktop_test.py CASE PROGRAM, run by run.sh inside a private session bus.
Cases: panel, minimized, tray-en, tray-pt, second-instance, port-in-use, server-restart. Exit 0 passed, 1 failed.
"""
import json
import os
import signal
import subprocess
import sys
import time
import traceback

from desktop_session import (APP_NAME, HERE, LANGS, LINE, MENU_TEXTS, SCREEN_H, SCREEN_W,
                             SECOND_INSTANCE_TEXT, STATUS_TEXT, Failure, Session, log, menu_item,
                             qr_target, wait_for)

PASS, FAIL = [], []


def check(what, ok, detail=""):
    (PASS if ok else FAIL).append(what)
    log(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
    return ok


def main_window(s, app, timeout=20):
    """The program's visible window titled "Zelvaro Server"."""
    wins = wait_for("a visible window titled " + APP_NAME, lambda: s.named_windows(app.pid), timeout, 0.1)
    if len(wins) != 1:
        raise Failure(f"expected one window titled {APP_NAME!r}, found {wins}")
    return wins[0]


def is_maximised(s, wid):
    state = s.window_state(wid)
    x, y, w, h, _ = s.geometry(wid)
    return ("_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state
            and (x, y, w, h) == (0, 0, SCREEN_W, SCREEN_H))


def window_picture(s, wid):
    x, y, w, h, _ = s.geometry(wid)
    return s.grab(x, y, w, h), (x, y, w, h)


def decoded_qr(s, wid, name):
    pb, _ = window_picture(s, wid)
    path = s.path("shots", f"{name}.png")
    pb.savev(path, "png", [], [])
    return s.decode_qr(path)


def wait_exit(app, timeout):
    """(status, seconds) of the program's end, measured from now; status None if it runs on."""
    t = time.monotonic()
    status = app.wait(timeout)
    return status, time.monotonic() - t


# ------------------------------------------------------------------ finding the quit button

def quit_button(s, wid):
    """Centre (window coordinates) of the right-most control in the page's top bar.

    The page keeps its window buttons in the top bar at the right, quit last. The bar's own
    colour is the commonest one of its strip; the button is the right-most cluster of columns
    that hold other colours (a run of four plain columns ends a cluster).
    """
    pb, (_, _, w, h) = window_picture(s, wid)
    n, stride, data = pb.get_n_channels(), pb.get_rowstride(), pb.get_pixels()
    bar_h = min(TOP_BAR_HEIGHT, h)

    def px(x, y):
        o = y * stride + x * n
        return data[o], data[o + 1], data[o + 2]

    counts = {}
    for y in range(2, bar_h - 2):
        for x in range(0, w, 3):
            c = px(x, y)
            counts[c] = counts.get(c, 0) + 1
    bg = max(counts, key=counts.get)

    def ink_rows(x):
        return [y for y in range(2, bar_h - 2) if sum(abs(a - b) for a, b in zip(px(x, y), bg)) > 60]

    right = left = None
    plain = 0
    for x in range(w - 2, w // 2, -1):   # the outermost column may be a border line
        rows = ink_rows(x)
        if rows and len(rows) < bar_h - 6:
            if right is None:
                right = x
            left, plain = x, 0
        elif right is not None:
            plain += 1
            if plain >= 4:
                break
    if right is None:
        raise Failure("no control found at the right of the top bar")
    ys = [y for x in range(left, right + 1) for y in ink_rows(x)]
    return (left + right) // 2, (min(ys) + max(ys)) // 2


TOP_BAR_HEIGHT = int(os.environ.get("ZS_TOP_BAR_HEIGHT", "40"))


# ------------------------------------------------------------------ cases

def case_panel(app_path):
    with Session("panel") as s:
        try:
            s.desktop()
            t0 = time.monotonic()
            app = s.start_app(app_path)
            wid = main_window(s, app)
            log(f"window 0x{wid:x} mapped {time.monotonic() - t0:.2f} s after start")
            check("window titled \"Zelvaro Server\"", s.window_name(wid) == APP_NAME, s.window_name(wid))
            check("window undecorated at 850x600 or maximised",
                  s.geometry(wid)[2:4] in ((850, 600), (SCREEN_W, SCREEN_H)), str(s.geometry(wid)))
            try:
                wait_for("the window to be maximised", lambda: is_maximised(s, wid), 10, 0.1)
                check("window maximised after start", True)
            except Failure as e:
                check("window maximised after start", False,
                      f"{e}; state {sorted(s.window_state(wid))} geometry {s.geometry(wid)}")
            target = qr_target(s.ip, s.port)
            try:
                codes = wait_for("the QR code to decode", lambda: decoded_qr(s, wid, "panel-qr"), 10, 0.3)
            except Failure:
                codes = decoded_qr(s, wid, "panel-qr")
            check(f"screenshot's QR decodes to {target}", codes == [target], repr(codes))
            # The start-up size is 850x600 and the minimum 360x200: un-maximised it goes back to
            # the first, and a smaller size asked of it stops at the second.
            s.x("wmctrl", "-i", "-r", hex(wid), "-b", "remove,maximized_vert,maximized_horz")
            try:
                wait_for("850x600", lambda: s.geometry(wid)[2:4] == (850, 600), 5, 0.1)
                check("un-maximised, the window is 850x600", True)
            except Failure:
                check("un-maximised, the window is 850x600", False, str(s.geometry(wid)))
            s.x("xdotool", "windowsize", str(wid), "300", "150")
            try:
                wait_for("360x200", lambda: s.geometry(wid)[2:4] == (360, 200), 5, 0.1)
                check("asked for 300x150, the window stops at its minimum 360x200", True)
            except Failure:
                check("asked for 300x150, the window stops at its minimum 360x200", False, str(s.geometry(wid)))
            s.x("xdotool", "windowsize", str(wid), "850", "600")
            wait_for("850x600 again", lambda: s.geometry(wid)[2:4] == (850, 600), 5, 0.1)
            time.sleep(0.5)   # the page's layout at that size
            bx, by = quit_button(s, wid)
            log(f"quit button at ({bx}, {by}) in the window")
            t_click = time.monotonic()
            s.click(wid, bx, by)
            status = app.wait(max(0.0, 1.0 - (time.monotonic() - t_click)))
            took = time.monotonic() - t_click
            if status is None:
                status = app.wait(4.0)
                took = time.monotonic() - t_click
            check("quit button ends the program with status 0", status == 0, f"status {status}")
            check(f"... within 1 s (took {took:.3f} s)", status is not None and took <= 1.0)
        finally:
            if FAIL:
                s.dump_logs()


def case_minimized(app_path):
    with Session("minimized") as s:
        try:
            s.desktop()
            t0 = time.monotonic()
            app = s.start_app(app_path, ["--minimized"])
            tray = s.tray()
            # The routine maximises at about 0.5 s and sends panel data from about 1.5 s on;
            # none of it may map the window.
            seen_visible = []
            while time.monotonic() - t0 < 4.0:
                seen_visible += s.windows_of(app.pid)
                time.sleep(0.1)
            check("\"--minimized\" starts with no visible window", not seen_visible, str(seen_visible))
            check("program runs while hidden", app.running())
            ids = {m["label"]: cid for cid, m in ((c, menu_item(p)) for c, p in tray.layout())}
            t_show = time.monotonic()
            tray.event(ids[MENU_TEXTS["en"][0]])
            wid = main_window(s, app, timeout=5)
            t_map = time.monotonic()
            # The first frames after mapping: the page must show the live data at once, from
            # the updates it got while hidden, without waiting for the next one.
            first = None
            frames = 0
            while time.monotonic() - t_map < 2.0:
                pb, _ = window_picture(s, wid)
                frames += 1
                if s.painted_fraction(pb) > 0.5:
                    first = (pb, time.monotonic() - t_map)
                    break
                time.sleep(0.01)
            if check("page painted after \"Open Panel\"", first is not None, f"{frames} black frames"):
                pb, after = first
                path = s.path("shots", "first-frame.png")
                pb.savev(path, "png", [], [])
                codes = s.decode_qr(path)
                log(f"shown {t_map - t_show:.3f} s after the click, painted {after:.3f} s after mapping")
                check("first painted frame already shows the QR code", codes == [qr_target(s.ip, s.port)],
                      repr(codes))
            try:
                wait_for("the window restored to 850x600",
                         lambda: s.geometry(wid)[2:4] == (850, 600)
                         and "_NET_WM_STATE_MAXIMIZED_VERT" not in s.window_state(wid), 3, 0.1)
                check("\"show\" restores the window to 850x600", True)
            except Failure:
                check("\"show\" restores the window to 850x600", False,
                      f"geometry {s.geometry(wid)} state {sorted(s.window_state(wid))}")
            tray.event(ids[MENU_TEXTS["en"][2]], reply=False)
            status, _ = wait_exit(app, 3)
            check("tray Quit ends the program with status 0", status == 0, f"status {status}")
        finally:
            if FAIL:
                s.dump_logs()


def case_tray(app_path, lang):
    open_text, start_text, quit_text = MENU_TEXTS[lang]
    with Session(f"tray-{lang}") as s:
        try:
            s.desktop()
            app = s.start_app(app_path, ["--minimized"], lang=LANGS[lang])
            tray = s.tray()
            check("tray title is \"Zelvaro Server\"", tray.props.get("Title") == APP_NAME,
                  repr(tray.props.get("Title")))
            layout = tray.layout()
            items = [menu_item(p) for _, p in layout]
            ids = [cid for cid, _ in layout]
            check("menu has seven items", len(items) == 7, json.dumps(items, ensure_ascii=False))
            expected = [(STATUS_TEXT, False, ""), (LINE, False, ""), (open_text, True, ""),
                        (LINE, False, ""), (start_text, True, "checkmark"), (LINE, False, ""),
                        (quit_text, True, "")]
            got = [(m["label"], m["enabled"], m["toggle-type"]) for m in items]
            check(f"labels, enabled flags and the check item ({lang})", got == expected,
                  f"\n  got      {got}\n  expected {expected}")
            check("all items visible, none a native separator",
                  all(m["visible"] and m["type"] == "standard" for m in items))
            if len(items) != 7:
                return

            def check_state():
                return menu_item(tray.layout()[4][1])["toggle-state"]

            def state_becomes(value, what):
                try:
                    wait_for(what, lambda: check_state() == value, 2, 0.1)
                    return True
                except Failure:
                    return False

            check("check item off without an autostart entry", check_state() == 0, str(check_state()))
            for disabled in (0, 1):
                tray.event(ids[disabled])
            time.sleep(0.5)
            check("clicks on disabled items do nothing",
                  app.running() and not s.windows_of(app.pid) and not os.path.exists(s.autostart_file))

            tray.event(ids[4])
            try:
                wait_for("the autostart entry", lambda: os.path.exists(s.autostart_file), 3)
                entry = open(s.autostart_file).read()
            except Failure:
                entry = ""
            check("check item writes the autostart entry", bool(entry))
            check("... which starts this program", os.path.realpath(app_path) in entry
                  or app_path in entry, entry)
            check("... and the check follows it", state_becomes(1, "check on"), str(check_state()))
            tray.event(ids[4])
            try:
                wait_for("the autostart entry to go", lambda: not os.path.exists(s.autostart_file), 3)
                removed = True
            except Failure:
                removed = False
            check("check item again removes the entry", removed)
            check("... and the check follows it", state_becomes(0, "check off"), str(check_state()))
            os.makedirs(os.path.dirname(s.autostart_file), exist_ok=True)
            with open(s.autostart_file, "w") as f:
                f.write(entry or "[Desktop Entry]\nType=Application\nName=Zelvaro Server\nExec=true\n")
            check("entry written from outside shows as checked on the next refresh",
                  state_becomes(1, "check on"), str(check_state()))
            os.remove(s.autostart_file)
            check("entry removed from outside shows as unchecked", state_becomes(0, "check off"),
                  str(check_state()))

            if lang == "en":
                tray.event(ids[2])
                how = "\"Open Panel\""
            else:
                tray.secondary_activate()   # the icon's activation runs item 3
                how = "the icon's secondary activation"
            try:
                wid = main_window(s, app, timeout=3)
                check(f"{how} shows the hidden window", bool(wid))
            except Failure as e:
                check(f"{how} shows the hidden window", False, str(e))
            tray.event(ids[6], reply=False)
            status, took = wait_exit(app, 3)
            check(f"\"{quit_text}\" ends the program with status 0 ({took:.3f} s)", status == 0,
                  f"status {status}")
        finally:
            if FAIL:
                s.dump_logs()


def case_second_instance(app_path):
    with Session("second") as s:
        try:
            s.desktop()
            first = s.start_app(app_path, ["--minimized"])
            s.tray()   # the first instance is up and holds the lock
            second = s.start_app(app_path, [], name="app2", a11y=True)
            try:
                dialog = wait_for("the second instance's window",
                                  lambda: s.windows_of(second.pid), 15, 0.1)
            except Failure as e:
                check("second instance shows a window", False, str(e))
                return
            check("second instance shows one window", len(dialog) == 1, str(dialog))
            wid = dialog[0]
            check("its title is \"Zelvaro Server\"", s.window_name(wid) == APP_NAME, repr(s.window_name(wid)))
            env = dict(os.environ, DISPLAY=s.display)
            r = subprocess.run([sys.executable, os.path.join(HERE, "a11y_texts.py"), str(second.pid), "15"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30, env=env)
            objects = json.loads(r.stdout or "[]")
            labels = [o["text"] or o["name"] for o in objects if o["role"] == "label" and (o["text"] or o["name"])]
            roles = sorted(set(o["role"] for o in objects))
            check("the dialog is an alert", "alert" in roles, str(roles))
            check("it says the server is already running",
                  SECOND_INSTANCE_TEXT in labels or "\n\n".join(labels) == SECOND_INSTANCE_TEXT,
                  repr(labels))
            check("it offers an OK button", any(o["role"] == "push button" and
                                                o["name"].replace("_", "").lower() == "ok" for o in objects),
                  repr([o["name"] for o in objects if o["role"] == "push button"]))
            check("no second tray icon", len(s.tray_items()) == 1, str(s.tray_items()))
            time.sleep(0.5)
            check("the second instance waits for the dialog", second.running())
            s.activate(wid)
            s.key("Return")
            status, took = wait_exit(second, 3)
            check(f"closing the dialog ends it with status 0 ({took:.3f} s)", status == 0, f"status {status}")
            check("the first instance runs on", first.running())
        finally:
            if FAIL:
                s.dump_logs(("app", "app2", "watcher"))


def red_pixels(pb):
    """How many pixels of the picture are the red of a stopped server (#ef4444, within 30)."""
    n, stride, data = pb.get_n_channels(), pb.get_rowstride(), pb.get_pixels()
    count = 0
    for y in range(pb.get_height()):
        row = data[y * stride: y * stride + pb.get_width() * n]
        for x in range(0, len(row), n):
            if abs(row[x] - 0xef) + abs(row[x + 1] - 0x44) + abs(row[x + 2] - 0x44) <= 30:
                count += 1
    return count


def case_port_in_use(app_path):
    """The program's port held by this test: the reason on stderr, in the tray's status line and
    in the panel (a red card and status dot that the running case never shows)."""
    import socket
    with Session("port-in-use") as s:
        holder = socket.socket()
        try:
            holder.bind(("127.0.0.1", s.port))
            holder.listen(1)
            s.desktop()
            app = s.start_app(app_path)
            reason = f"Port {s.port} is already in use \u2014 set FPS_PORT to use another port"
            try:
                wait_for("the reason on stderr", lambda: reason in app.log_text().splitlines(), 15, 0.1)
                check("stderr says why", True)
            except Failure:
                check("stderr says why", False, repr(app.log_text()[-500:]))
            wid = main_window(s, app)
            try:
                wait_for("the red card", lambda: red_pixels(window_picture(s, wid)[0]) > 500, 10, 0.3)
                found = True
            except Failure:
                found = False
            pb, _ = window_picture(s, wid)
            shot = s.path("shots", "panel-port-in-use.png")
            pb.savev(shot, "png", [], [])
            log(f"screenshot: {shot}")
            check("the panel shows the stopped server in red", found, f"{red_pixels(pb)} red pixels")
            tray = s.tray()
            # dbusmenu labels double an underscore that is no mnemonic.
            status = menu_item(tray.layout()[0][1])["label"].replace("__", "_")
            check("the tray's status line says why", status == f"{APP_NAME}: {reason}", repr(status))
            check("the program runs on", app.running())
            log_file = s.path("localappdata", "ZelvaroServer", "server_debug.log")
            text = open(log_file, errors="replace").read() if os.path.exists(log_file) else ""
            check("the log keeps its line",
                  f"Server Thread Failed: bind(127.0.0.1:{s.port}): Address already in use" in text, text[-300:])
        finally:
            holder.close()
            if FAIL:
                s.dump_logs()


def case_server_restart(app_path):
    """The server thread stopped by an error (the program's fault switch, ZS_SERVER_FAULT_FILE):
    while it is down the tray's status line says "Server stopped" with the reason and the panel
    shows the red card; once it serves again both are as before."""
    with Session("server-restart") as s:
        fault = s.path("work", "fault")
        try:
            s.desktop()
            app = s.start_app(app_path, extra_env={"ZS_SERVER_FAULT_FILE": fault})
            wid = main_window(s, app)
            tray = s.tray()

            def status_line():
                # dbusmenu labels double an underscore that is no mnemonic.
                return menu_item(tray.layout()[0][1])["label"].replace("__", "_")

            wait_for("the server to listen", lambda: "listening on" in app.log_text(), 15, 0.1)
            check("the tray says Online while it serves", status_line() == STATUS_TEXT, repr(status_line()))
            check("no red card while it serves", red_pixels(window_picture(s, wid)[0]) < 100)

            with open(fault, "w") as f:
                f.write("on\n")
            stopped = f"{APP_NAME}: Server stopped: fault switch: {fault} exists \u2014 starting it again"
            try:
                wait_for("the tray's stopped line", lambda: status_line() == stopped, 5, 0.05)
                check("the tray's status line says the server stopped", True)
            except Failure:
                check("the tray's status line says the server stopped", False, repr(status_line()))
            try:
                wait_for("the red card", lambda: red_pixels(window_picture(s, wid)[0]) > 500, 5, 0.2)
                found = True
            except Failure:
                found = False
            pb, _ = window_picture(s, wid)
            shot = s.path("shots", "panel-server-stopped.png")
            pb.savev(shot, "png", [], [])
            log(f"screenshot: {shot}")
            check("the panel shows the stopped server in red", found, f"{red_pixels(pb)} red pixels")
            # Down across a failed start (a wait of 1 s, then 2 s): never "Online" meanwhile.
            lines = set()
            end = time.monotonic() + 2.5
            while time.monotonic() < end:
                lines.add(status_line())
                time.sleep(0.1)
            check("never Online while it is down", STATUS_TEXT not in lines, repr(lines))

            os.remove(fault)
            try:
                wait_for("Online again", lambda: status_line() == STATUS_TEXT, 10, 0.1)
                check("the tray says Online once it serves again", True)
            except Failure:
                check("the tray says Online once it serves again", False, repr(status_line()))
            try:
                wait_for("the card to go", lambda: red_pixels(window_picture(s, wid)[0]) < 100, 5, 0.2)
                gone = True
            except Failure:
                gone = False
            pb, _ = window_picture(s, wid)
            shot = s.path("shots", "panel-server-restarted.png")
            pb.savev(shot, "png", [], [])
            log(f"screenshot: {shot}")
            check("the panel's red card is gone once it serves again", gone, f"{red_pixels(pb)} red pixels")
            log_file = s.path("localappdata", "ZelvaroServer", "server_debug.log")
            text = open(log_file, errors="replace").read() if os.path.exists(log_file) else ""
            check("the log says it failed, waited and started again",
                  "Server Thread Failed: fault switch:" in text
                  and "Server Thread Restarting in 1 s (failure 1 of 5 in a row)" in text
                  and "Server Thread Restarted: listening on 127.0.0.1:" in text, text[-600:])
            check("the program runs on", app.running())
        finally:
            if os.path.exists(fault):
                os.remove(fault)
            if FAIL:
                s.dump_logs()


CASES = {
    "panel": case_panel,
    "minimized": case_minimized,
    "tray-en": lambda app: case_tray(app, "en"),
    "tray-pt": lambda app: case_tray(app, "pt"),
    "second-instance": case_second_instance,
    "port-in-use": case_port_in_use,
    "server-restart": case_server_restart,
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        print(f"usage: desktop_test.py {{{'|'.join(CASES)}}} PROGRAM")
        return 2
    case, app = sys.argv[1], os.path.abspath(sys.argv[2])

    def overdue(signum, frame):
        raise Failure("the case ran over its time")

    signal.signal(signal.SIGALRM, overdue)
    signal.signal(signal.SIGTERM, lambda *a: (_ for _ in ()).throw(Failure("terminated")))
    signal.alarm(int(os.environ.get("ZS_CASE_SECONDS", "100")))
    try:
        CASES[case](app)
    except Failure as e:
        check("case ran to its end", False, str(e))
    except Exception:  # noqa: BLE001 - a fault in the test is a failure too
        check("case ran to its end", False, traceback.format_exc())
    finally:
        signal.alarm(0)
    log(f"{len(PASS)} passed, {len(FAIL)} failed")
    return 0 if PASS and not FAIL else 1


if __name__ == "__main__":
    sys.exit(main())
