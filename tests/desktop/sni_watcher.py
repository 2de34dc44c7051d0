#!/usr/bin/python3
"""Stub StatusNotifierWatcher on the session bus: it stands in for a tray host.

It owns org.kde.StatusNotifierWatcher, records the items that register, drops them when their
bus name goes, and says it has a host, so the indicator library exports its item over D-Bus
(and not its XEmbed fallback). Usage: sni_watcher.py [LIFETIME_SECONDS]; it ends by itself.
"""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
IFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"

items = []
node = Gio.DBusNodeInfo.new_for_xml(XML)
loop = GLib.MainLoop()
status = [0]


def on_method(conn, sender, path, iface, name, params, invocation):
    if name == "RegisterStatusNotifierItem":
        arg = params.unpack()[0]
        item = sender + arg if arg.startswith("/") else arg
        if "/" not in item:
            item += "/StatusNotifierItem"
        if item not in items:
            items.append(item)
            print("registered", item, flush=True)
            conn.emit_signal(None, PATH, IFACE, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
    invocation.return_value(None)


def on_property(conn, sender, path, iface, name):
    return {
        "RegisteredStatusNotifierItems": GLib.Variant("as", items),
        "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
        "ProtocolVersion": GLib.Variant("i", 0),
    }[name]


def on_name_owner_changed(conn, sender, path, iface, signal, params):
    name, _old, new = params.unpack()
    if new:
        return
    for item in list(items):
        if item.startswith(name + "/"):
            items.remove(item)
            print("unregistered", item, flush=True)
            conn.emit_signal(None, PATH, IFACE, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))


def on_bus(conn, name):
    conn.register_object(PATH, node.interfaces[0], on_method, on_property, None)
    conn.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                          "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_name_owner_changed)


def on_lost(conn, name):
    print("watcher name lost", flush=True)
    status[0] = 1
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, IFACE, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: print("watcher ready", flush=True), on_lost)
GLib.timeout_add_seconds(int(sys.argv[1]) if len(sys.argv) > 1 else 120, loop.quit)
loop.run()
sys.exit(status[0])
