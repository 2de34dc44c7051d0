#!/usr/bin/python3
"""Prints, as JSON, the accessible objects of one process's windows: role, name and text.

Usage: a11y_texts.py PID TIMEOUT_SECONDS. Waits until the process shows up on the accessibility
bus with at least one window that holds a label, or gives up after the timeout (exit 1).
"""
import json
import sys
import time

import pyatspi


def walk(acc, depth, out):
    if acc is None or depth > 12:
        return
    try:
        role = acc.getRoleName()
        name = acc.name or ""
    except Exception:  # noqa: BLE001 - an object that went away while being read
        return
    text = ""
    try:
        t = acc.queryText()
        text = t.getText(0, t.characterCount)
    except Exception:  # noqa: BLE001 - not every object has text
        pass
    out.append({"depth": depth, "role": role, "name": name, "text": text})
    for i in range(acc.childCount):
        try:
            walk(acc.getChildAtIndex(i), depth + 1, out)
        except Exception:  # noqa: BLE001
            pass


def main():
    pid, timeout = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is None or app.get_process_id() != pid:
                    continue
            except Exception:  # noqa: BLE001
                continue
            out = []
            walk(app, 0, out)
            if any(o["role"] == "label" for o in out):
                print(json.dumps(out, ensure_ascii=True))
                return 0
        time.sleep(0.2)
    print("[]")
    return 1


sys.exit(main())
