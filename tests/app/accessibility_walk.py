#!/usr/bin/python3
# Walks the window's accessibility tree over AT-SPI, as a screen reader does, while the window
# shows a sample iPod with one missing track: every control that is showing has a name, the
# controls a person needs are found by their role and name (the folder chooser's too), a missing
# track's cells say so, and a rescue started through the tree announces its progress as it
# changes.
import sys
import time

import pyatspi
from gi.repository import GLib

NAMED_ROLES = {
    "push button", "check box", "radio button", "combo box", "table", "text", "progress bar",
    "toggle button", "spin button", "slider", "page tab", "menu item", "list",
}
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, file=sys.stderr)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, found, depth=0):
    if node is None or depth > 40:
        return
    try:
        role, name = node.getRoleName(), node.name
    except Exception:
        return
    found.append((node, role, name))
    if role == "table":
        return  # its cells are asked for through the table itself
    for child in node:
        walk(child, found, depth + 1)


def application(name, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == name:
                    return app
        except Exception:
            pass  # the registry did not answer in time: asked again
        time.sleep(0.2)
    return None


def wait_for(app, seconds, predicate):
    """The first showing node the predicate accepts, waiting for it as the window changes."""
    deadline = time.time() + seconds
    while True:
        nodes = []
        walk(app, nodes)
        for node, role, name in nodes:
            if showing(node) and predicate(role, name, node):
                return node
        if time.time() >= deadline:
            return None
        time.sleep(0.2)


def gone(app, seconds, predicate):
    """Whether no showing node is accepted by the predicate, waiting for the window to change."""
    deadline = time.time() + seconds
    while wait_for(app, 0, predicate) is not None:
        if time.time() >= deadline:
            return False
        time.sleep(0.2)
    return True


def press(node):
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) in ("Press", "press", "click"):
            actions.doAction(i)
            return True
    return False


# A loaded machine starts the window slowly: it is waited for.
app = application("Lumenor Rescue", 180)
if app is None:
    print("the window never appeared on the accessibility bus", file=sys.stderr)
    sys.exit(1)

# The catalog is read once the iPod's volume is opened from the command line.
tracks = wait_for(app, 60, lambda role, name, node: role == "table" and name == "Tracks"
                  and node.queryTable().nRows > 0)
if tracks is None:
    fail('no table "Tracks" with rows')

nodes = []
walk(app, nodes)
for node, role, name in nodes:
    if role in NAMED_ROLES and showing(node) and not name.strip():
        fail(f"a showing {role} has no name (parent: {node.parent.getRoleName()} "
             f"{node.parent.name!r})")

wanted = [
    ("push button", "Read Catalog"),
    ("push button", "Choose iPod\u2026"),
    ("push button", "Choose Folder\u2026"),
    ("push button", "Rescue Entire Device\u2026"),
    ("text", "Search the tracks"),
    ("table", "Tracks"),
]
present = {(role, name) for node, role, name in nodes if showing(node)}
for role, name in wanted:
    if (role, name) not in present:
        fail(f"no showing {role} named {name!r}")
if not any(role == "push button" and name == "Clear the search" for node, role, name in nodes):
    fail("the search field's clear button has no name")
if not any(role == "combo box" and showing(node) and name for node, role, name in nodes):
    fail("no named combo box for the model")

# The list's columns are named, and the missing track's title says it is missing.
if tracks is not None:
    table = tracks.queryTable()
    headers = [table.getColumnHeader(c).name for c in range(table.nColumns)
               if table.getColumnHeader(c) is not None]
    if "Title" not in headers or "Artist" not in headers:
        fail(f"the list's columns are not named (headers: {headers})")
    said = set()
    for row in range(table.nRows):
        cell = table.getAccessibleAt(row, 0)
        if cell is not None and cell.description:
            said.add(cell.description)
    if "Missing on the iPod" not in said:
        fail(f"no title of the missing track says so (descriptions: {sorted(said)})")

# The folder chooser: each of its controls is named and found, and Cancel closes it.
choose = wait_for(app, 10, lambda role, name, node: role == "push button"
                  and name == "Choose Folder\u2026")
if choose is None or not press(choose):
    fail("Choose Folder\u2026 could not be pressed")
else:
    chooser = wait_for(app, 60, lambda role, name, node: role == "dialog"
                       and name == "Choose Folder")
    if chooser is None:
        fail("no dialog named Choose Folder")
    else:
        inside = []
        walk(chooser, inside)
        for node, role, name in inside:
            if role in NAMED_ROLES and showing(node) and not name.strip():
                fail(f"a showing {role} of the chooser has no name")
        shown = {(role, name) for node, role, name in inside if showing(node)}
        for role, name in [("text", "Location"), ("push button", "Enclosing Folder"),
                           ("push button", "New Folder\u2026"), ("list", "Places"),
                           ("list", "Folders"), ("push button", "Choose Folder"),
                           ("push button", "Cancel")]:
            if (role, name) not in shown:
                fail(f"the chooser has no showing {role} named {name!r}")
        cancel = next((node for node, role, name in inside
                       if role == "push button" and name == "Cancel"), None)
        if cancel is None or not press(cancel):
            fail("the chooser's Cancel could not be pressed")
        elif not gone(app, 30, lambda role, name, node: role == "dialog"
                      and name == "Choose Folder"):
            fail("the chooser did not close on Cancel")

# A rescue started through the tree: its progress is announced as it changes, and its receipt
# is read out. The window hears of a new listener on its own time: it is known to be listening
# once it has told of a change typed into the search field.
search = wait_for(app, 10, lambda role, name, node: role == "text" and name == "Search the tracks")
announced = []
typed = []


def heard(event):
    try:
        role = event.source.getRoleName()
        if role == "progress bar" and event.type.startswith(
                ("object:property-change:accessible-value", "object:value-changed")):
            announced.append(event.source.queryValue().currentValue)
        elif role == "text" and event.type.startswith("object:text-changed"):
            typed.append(event.type)
    except Exception:
        pass


for kind in ("object:property-change:accessible-value", "object:value-changed",
             "object:text-changed"):
    pyatspi.Registry.registerEventListener(heard, kind)

state = {"step": "type", "until": time.time() + 120}


def step():
    if time.time() > state["until"]:
        fail(f"gave up at step {state['step']}")
        pyatspi.Registry.stop()
        return False
    if state["step"] == "type":
        if search is None:
            fail("no search field to type into")
            pyatspi.Registry.stop()
            return False
        state["tries"] = state.get("tries", 0) + 1
        search.queryEditableText().setTextContents("a" if state["tries"] % 2 == 1 else "")
        state["step"] = "typed"
    elif state["step"] == "typed":
        if not typed:
            state["step"] = "type"  # not heard yet: change it again
            return True
        search.queryEditableText().setTextContents("")
        for label, seconds in (("Rescue Entire Device\u2026", 10), ("Rescue", 30)):
            button = wait_for(app, seconds, lambda role, name, node: role == "push button"
                              and name == label)
            if button is None or not press(button):
                fail(f"{label} could not be pressed")
                pyatspi.Registry.stop()
                return False
        # From here the tree is not walked until the copy has been heard: events that arrive
        # while a walk waits on the window are lost.
        state["step"] = "copying"
        state["heard"] = 0
    elif state["step"] == "copying":
        # The copy has been heard and has gone quiet.
        if announced and len(announced) == state["heard"]:
            pyatspi.Registry.stop()
            return False
        state["heard"] = len(announced)
    return True


GLib.timeout_add(200, step)
pyatspi.Registry.start()
if not announced:
    fail("the progress of the copy was never announced")
else:
    print(f"progress announced {len(announced)} times, last at {announced[-1]}")
if wait_for(app, 120, lambda role, name, node: role == "label" and name == "Rescue complete") is None:
    fail("no receipt titled Rescue complete")

sys.exit(1 if failures else 0)
