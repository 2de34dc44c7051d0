"""A private desktop for whole-program tests of the panel and the tray.

One Session is one throw-away desktop: an X server on a free display (Xvfb -displayfd), the
openbox window manager (maximise, minimise and window activation need one), the stub
StatusNotifier watcher on the session bus, and private XDG, LOCALAPPDATA and HOME folders, so
runs in parallel never meet. The session bus itself is the private one of dbus-run-session,
which run.sh puts around the whole test.

Every process is started here and ended here, by PID, together with the descendants that were
seen while it ran (the web view's helper processes).
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APP_NAME = "Zelvaro Server"
SCREEN_W, SCREEN_H = 1280, 800
STATUS_TEXT = "Zelvaro Server: Online"
LINE = "\u2500" * 13
MENU_TEXTS = {
    "en": ("Open Panel", "Start with Windows", "Quit"),
    "pt": ("Abrir Painel", "Iniciar com Windows", "Encerrar"),
}
SECOND_INSTANCE_TEXT = ("O Zelvaro Server j\u00e1 est\u00e1 em execu\u00e7\u00e3o!\n\n"
                        "Verifique o \u00edcone na bandeja do sistema (\u00e1rea de notifica\u00e7\u00e3o).")
LANGS = {"en": "C", "pt": "pt_BR.UTF-8"}


class Failure(Exception):
    """A step of the test could not be carried out."""


def log(msg):
    print(f"[{time.monotonic() - T0:8.3f}] {msg}", flush=True)


T0 = time.monotonic()


def wait_for(what, predicate, timeout, interval=0.05):
    """Polls predicate until it returns something truthy; that value, or Failure after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def route_ip():
    """The address the route probe gives: a UDP socket connected to 8.8.8.8:80 sends nothing."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.connect(("8.8.8.8", 80))
        return s.getsockname()[0]
    except OSError:
        return "127.0.0.1"
    finally:
        s.close()


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def qr_target(ip, port):
    return f"http://{ip}:{port}/connect?ip={ip}&port={port}"


def run(cmd, timeout=10, check=False, env=None):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=timeout, env=env)
    if check and r.returncode != 0:
        raise Failure(f"{' '.join(cmd)} failed with {r.returncode}: {r.stderr.strip()}")
    return r


# ------------------------------------------------------------------ processes

def children_of(pid):
    """PIDs whose parent is pid (one level)."""
    out = []
    try:
        names = os.listdir("/proc")
    except OSError:
        return out
    for name in names:
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out.append(int(name))
    return out


def process_tree(pid):
    """pid and all its live descendants."""
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children_of(p))
    return tree


def process_name(pid):
    """The base name of the process's program (its first argument), else its kernel name."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        if argv0:
            return os.path.basename(argv0)
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    """utime + stime of pid, in clock ticks."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class Proc:
    """A process this test started, with the descendants seen while it ran."""

    def __init__(self, name, popen, log_path):
        self.name, self.popen, self.log_path = name, popen, log_path
        self.pid = popen.pid
        self.seen = set()

    def note_descendants(self):
        if self.popen.poll() is None:
            self.seen.update(p for p in process_tree(self.pid) if p != self.pid)

    def wait(self, timeout):
        """The exit status, or None when it is still running after timeout seconds."""
        self.note_descendants()
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.popen.poll() is None

    def log_text(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def end(self):
        """Ends the process and what it left of its descendants, by PID."""
        self.note_descendants()
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout=3)
        # The web view's helpers end on their own within about 2 s of the program.
        deadline = time.monotonic() + 3
        while any(alive(p) for p in self.seen) and time.monotonic() < deadline:
            time.sleep(0.05)
        for p in self.seen:
            if alive(p):
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass


# ------------------------------------------------------------------ the session

class Session:
    def __init__(self, name, keep=None):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix=f"zs-desk-{name}-")
        self.keep = os.environ.get("KEEP") == "1" if keep is None else keep
        self.procs = []
        self.display = None
        self.gdk_display = None
        self.port = free_port()
        self.ip = route_ip()
        self.bus = None
        for sub in ("run", "config", "data", "cache", "localappdata", "home", "work", "shots"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        os.chmod(os.path.join(self.dir, "run"), 0o700)

    # paths of the program's private environment
    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    @property
    def autostart_file(self):
        return self.path("config", "autostart", "zelvaro-server.desktop")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self, name, cmd, env=None, cwd=None, pass_fds=()):
        log_path = self.path(f"{name}.log")
        out = open(log_path, "w")
        popen = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 env=env if env is not None else self.base_env(), cwd=cwd,
                                 pass_fds=pass_fds, start_new_session=False)
        out.close()
        p = Proc(name, popen, log_path)
        self.procs.append(p)
        return p

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LC_", "XDG_", "WAYLAND_", "GDK_", "GTK_"))
               and k not in ("LANG", "LANGUAGE", "DISPLAY", "FPS_HOST", "FPS_PORT", "LOCALAPPDATA",
                             "HOME", "NO_AT_BRIDGE")}
        env.update({
            "HOME": self.path("home"),
            "XDG_RUNTIME_DIR": self.path("run"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CACHE_HOME": self.path("cache"),
            "LOCALAPPDATA": self.path("localappdata"),
            "LANG": "C",
            "NO_AT_BRIDGE": "1",
            "ZS_MDNS": "off",  # no service record on the machine's network
        })
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def start_x(self, size=f"{SCREEN_W}x{SCREEN_H}x24"):
        r, w = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp",
                            "-br", "-noreset"], pass_fds=(w,))
        os.close(w)
        text = b""
        deadline = time.monotonic() + 15
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                raise Failure("Xvfb did not report a display")
            chunk = os.read(r, 64)
            if not chunk:
                raise Failure("Xvfb ended before reporting a display:\n" + self.procs[-1].log_text())
            text += chunk
        os.close(r)
        self.display = ":" + text.decode().strip()
        self.gdk_display = Gdk.Display.open(self.display)
        if self.gdk_display is None:
            raise Failure(f"cannot open {self.display}")
        log(f"X server on {self.display}")

    def start_wm(self):
        self.start("openbox", ["openbox", "--sm-disable"])
        wait_for("openbox to manage the screen",
                 lambda: "window id" in run(["xprop", "-display", self.display, "-root",
                                             "_NET_SUPPORTING_WM_CHECK"]).stdout, 10)

    def start_watcher(self, lifetime=600):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        w = self.start("watcher", [sys.executable, os.path.join(HERE, "sni_watcher.py"), str(lifetime)])
        wait_for("the StatusNotifier watcher", lambda: "watcher ready" in w.log_text(), 10)
        return w

    def desktop(self, watcher=True):
        self.start_x()
        self.start_wm()
        if watcher:
            self.start_watcher()
        return self

    def app_env(self, lang="C", a11y=False, extra=None):
        env = self.base_env()
        env.update({
            "LANG": lang,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "FPS_HOST": "127.0.0.1",
            "FPS_PORT": str(self.port),
        })
        if a11y:
            env.pop("NO_AT_BRIDGE", None)
        if extra:
            env.update(extra)
        return env

    def start_app(self, app, args=(), lang="C", name="app", a11y=False, extra_env=None):
        p = self.start(name, [app, *args], env=self.app_env(lang, a11y, extra_env), cwd=self.path("work"))
        log(f"{name} started as PID {p.pid}: {' '.join([app, *args])} LANG={lang}")
        return p

    def close(self):
        for p in reversed(self.procs):
            try:
                p.end()
            except Exception as e:  # noqa: BLE001 - ending the rest matters more
                log(f"could not end {p.name} ({p.pid}): {e}")
        if self.keep:
            log(f"kept {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def dump_logs(self, names=("app", "app2", "watcher", "openbox")):
        for p in self.procs:
            if p.name in names:
                text = p.log_text()
                print(f"---- {p.name} log (last 40 lines)")
                print("\n".join(text.splitlines()[-40:]))

    # -------------------------------------------------------------- windows

    def x(self, *cmd, timeout=10):
        env = dict(os.environ, DISPLAY=self.display)
        return run(list(cmd), timeout=timeout, env=env)

    def windows_of(self, pid, visible=True):
        """X windows with _NET_WM_PID pid (only mapped ones when visible)."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
        return [int(w) for w in self.x(*args).stdout.split()]

    def window_name(self, wid):
        out = self.x("xprop", "-id", str(wid), "_NET_WM_NAME").stdout
        if "=" not in out:
            return None
        value = out.split("=", 1)[1].strip()
        return value[1:-1].encode("latin-1", "backslashreplace").decode("unicode_escape") \
            if value.startswith('"') else value

    def named_windows(self, pid, title=APP_NAME, visible=True):
        return [w for w in self.windows_of(pid, visible) if self.window_name(w) == title]

    def window_state(self, wid):
        out = self.x("xprop", "-id", str(wid), "_NET_WM_STATE").stdout
        return set(a.strip() for a in out.split("=", 1)[1].split(",")) if "=" in out else set()

    def geometry(self, wid):
        """(x, y, width, height, map state) of the window, x and y on the screen."""
        out = self.x("xwininfo", "-id", str(wid)).stdout
        info = {}
        for line in out.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]), info.get("Map State"))

    # -------------------------------------------------------------- pixels

    def grab(self, x=0, y=0, w=SCREEN_W, h=SCREEN_H):
        """A picture of the screen area as the X server holds it now (XGetImage of the root)."""
        root = self.gdk_display.get_default_screen().get_root_window()
        pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
        if pb is None:
            raise Failure("could not read the screen")
        return pb

    def screenshot(self, name, area=None):
        pb = self.grab(*area) if area else self.grab()
        path = self.path("shots", f"{name}.png")
        pb.savev(path, "png", [], [])
        return path

    @staticmethod
    def painted_fraction(pb):
        """Share of the picture's pixels that are not pure black (sampled on a coarse grid)."""
        w, h = pb.get_width(), pb.get_height()
        step = max(1, min(w, h) // 100)
        small = pb.scale_simple(max(1, w // step), max(1, h // step), GdkPixbuf.InterpType.NEAREST)
        n, stride, data = small.get_n_channels(), small.get_rowstride(), small.get_pixels()
        sw, sh = small.get_width(), small.get_height()
        painted = 0
        for y in range(sh):
            row = data[y * stride: y * stride + sw * n]
            painted += sum(1 for x in range(0, sw * n, n) if row[x] or row[x + 1] or row[x + 2])
        return painted / (sw * sh)

    @staticmethod
    def any_painted(pb):
        return bool(pb.get_pixels().strip(b"\0"))

    def decode_qr(self, path):
        """Texts of the QR codes zbarimg finds in the picture (empty when none)."""
        r = run(["zbarimg", "--nodbus", "-q", "--raw", path], timeout=20)
        return [line for line in r.stdout.splitlines() if line]

    # -------------------------------------------------------------- input

    def click(self, wid, x, y, button=1):
        self.x("xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", str(button))

    def activate(self, wid):
        self.x("xdotool", "windowactivate", "--sync", str(wid), timeout=10)

    def key(self, key):
        """A key press through XTEST, to the window that has the focus (see activate)."""
        self.x("xdotool", "key", key)

    # -------------------------------------------------------------- tray over D-Bus

    def _call(self, dest, path, iface, method, args, reply=None, timeout_ms=5000):
        return self.bus.call_sync(dest, path, iface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, timeout_ms, None)

    def tray_items(self):
        v = self._call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                       "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                             "RegisteredStatusNotifierItems")))
        return list(v.unpack()[0])

    def tray(self, timeout=15):
        """The one registered StatusNotifierItem: (service, object path, its properties)."""
        items = wait_for("a tray item to register", self.tray_items, timeout, 0.1)
        if len(items) != 1:
            raise Failure(f"expected one tray item, found {items}")
        svc, _, path = items[0].partition("/")
        path = "/" + path
        props = self._call(svc, path, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierItem",))).unpack()[0]
        return Tray(self, svc, path, props)


class Tray:
    def __init__(self, session, svc, path, props):
        self.s, self.svc, self.path, self.props = session, svc, path, props
        self.menu = props["Menu"]

    def layout(self):
        """The top-level menu items after the host's AboutToShow: [(id, properties)]."""
        self.s._call(self.svc, self.menu, "com.canonical.dbusmenu", "AboutToShow",
                     GLib.Variant("(i)", (0,)))
        rev, (root_id, root_props, children) = self.s._call(
            self.svc, self.menu, "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, []))).unpack()
        return [(cid, props) for cid, props, _ in children]

    def event(self, item_id, name="clicked", reply=True):
        """Sends a menu event as a host does. Without reply, the call is sent with no reply
        expected: an item that ends the program may end it before the reply leaves."""
        args = GLib.Variant("(isvu)", (item_id, name, GLib.Variant("i", 0), int(time.time())))
        if reply:
            self.s._call(self.svc, self.menu, "com.canonical.dbusmenu", "Event", args)
            return
        msg = Gio.DBusMessage.new_method_call(self.svc, self.menu, "com.canonical.dbusmenu", "Event")
        msg.set_body(args)
        msg.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.s.bus.send_message(msg, Gio.DBusSendMessageFlags.NONE)
        self.s.bus.flush_sync(None)

    def secondary_activate(self):
        self.s._call(self.svc, self.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                     GLib.Variant("(ii)", (0, 0)))


def menu_item(props):
    """What a test compares of one dbusmenu item."""
    return {
        "label": props.get("label", ""),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
        "type": props.get("type", "standard"),
        "toggle-type": props.get("toggle-type", ""),
        "toggle-state": props.get("toggle-state", -1),
    }
