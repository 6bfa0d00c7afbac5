#!/usr/bin/python3
"""What a screen reader finds of a running application over AT-SPI.

Usage: atspi_tree.py APPLICATION SECONDS

Waits up to SECONDS for the application (by its accessible name) to show its
combo boxes, then prints one JSON object: every combo box, push button and
radio button with its name, its role and the names of the objects that label
it (relation "labelled-by"). Exits 1 when the application did not appear.
The session bus is the one in DBUS_SESSION_BUS_ADDRESS."""
import json
import sys
import time

import pyatspi

WANTED = {
    pyatspi.ROLE_COMBO_BOX: "combo box",
    pyatspi.ROLE_PUSH_BUTTON: "push button",
    pyatspi.ROLE_RADIO_BUTTON: "radio button",
}


def labelled_by(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def collect(acc, found, depth=0):
    if depth > 12:
        return
    role = acc.getRole()
    if role in WANTED:
        found.append({"role": WANTED[role], "name": acc.name, "labelledBy": labelled_by(acc)})
        if role == pyatspi.ROLE_COMBO_BOX:
            return  # its entries are no controls of their own
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            collect(child, found, depth + 1)


def find(application):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == application:
            found = []
            collect(app, found)
            if any(c["role"] == "combo box" for c in found):
                return found
    return None


def main():
    application, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = find(application)
        except Exception:  # the application may still be registering
            found = None
        if found is not None:
            print(json.dumps({"controls": found}, ensure_ascii=False))
            return 0
        if time.monotonic() > deadline:
            print("atspi_tree: %s did not appear" % application, file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
