#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the running program's windows as a screen reader does, over AT-SPI.

The main window, the Setup dialog, the About box and the new-mail alert: in
each, every control that takes the focus and every button must have a name.
The main window reads in the order the screen shows it, its panels named
"Server" and "Status"; its buttons carry their hints and keys, the Setup
fields their column and row. Get Mail is pressed through its accessible action, and the
check it starts shows the alert, whose countdown says what it means once a
second. Exit, pressed the same way, ends the program. The Setup dialog's
start-at-login box, toggled by the reader, writes and removes the autostart
entry.

    accessible_tree.py  (in the program's session, with the program running)
Exits with 0 when all holds, 1 otherwise; says what it saw either way.
"""
import os
import re
import sys
import time

import pyatspi
from gi.repository import GLib

APPLICATION = "tarvil"
BUTTONS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
           pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX}
COUNTDOWN = re.compile(r"^Closes in (\d+) seconds?$")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def wait_for(find, seconds, what):
    """The first thing find() returns within the time, else None."""
    end = time.monotonic() + seconds
    while True:
        try:
            found = find()
        except Exception:  # an object that went away while it was looked at
            found = None
        if found is not None or time.monotonic() > end:
            check(found is not None, "not seen within %d s: %s" % (seconds, what))
            return found
        time.sleep(0.2)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APPLICATION:
            return app
    return None


def window(name):
    app = application()
    if app is None:
        return None
    for top in app:
        if top is not None and top.name == name and top.getState().contains(pyatspi.STATE_SHOWING):
            return top
    return None


def gone(name):
    return True if window(name) is None else None


def walk(node, path=()):
    yield node, path
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, path + ("%s '%s'" % (child.getRoleName(), child.name),))


def nameless(top):
    """Every control that takes the focus, and every button, without a name."""
    found = []
    for node, path in walk(top):
        focusable = node.getState().contains(pyatspi.STATE_FOCUSABLE)
        if (focusable or node.getRole() in BUTTONS) and not node.name.strip():
            found.append(" > ".join(path) or top.name)
    return found


def read_window(name):
    top = wait_for(lambda: window(name), 30, "the window " + name)
    if top is None:
        return None
    for node, path in walk(top):
        print("  " * len(path) + "%s '%s'" % (node.getRoleName(), node.name))
    missing = nameless(top)
    check(not missing, "%s: without a name: %s" % (name, "; ".join(missing)))
    return top


def named(top, name):
    for node, _ in walk(top):
        if node.name == name:
            return node
    check(False, "%s: nothing named %r" % (top.name, name))
    return None


def press(node, name="Press"):
    """Presses the control through its action of that name (else its first);
    the call must be answered at once, whatever window the press opens."""
    if node is None:
        return
    try:
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index(name) if name in names else 0)
    except GLib.Error as error:
        check(False, "pressing %r: %s" % (node.name, error))


def autostart_entry():
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
    return os.path.join(config, "autostart", "org.tarvil.Tarvil.desktop")


def main():
    top = read_window("Tarvil")
    if top is None:
        return
    check(top.getRole() == pyatspi.ROLE_FRAME, "the main window reads as %s" % top.getRoleName())
    keys = {"Get Mail": "Alt+G", "Setup": "Alt+S", "Exit": "Alt+X", "About": "Alt+A"}
    buttons = {n.name: n for n, _ in walk(top) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON}
    check(set(buttons) == set(keys), "the main window's buttons: %s" % sorted(buttons))
    for name, key in keys.items():
        if name in buttons:
            binding = buttons[name].queryAction().getKeyBinding(0)
            check(binding == key, "%s has the key %r" % (name, binding))
            check(not buttons[name].getState().contains(pyatspi.STATE_FOCUSABLE), name + " is in the Tab order")
    panels = [n for n, _ in walk(top) if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    check(len(panels) == 2, "%d status panels" % len(panels))
    # Read in the order the screen shows: the server panel above the
    # buttons, the buttons from left to right, the status panel below.
    order = [(top.getChildAtIndex(i).getRoleName(), top.getChildAtIndex(i).name) for i in range(top.childCount)]
    check(order == [("status bar", "Server"), ("push button", "Get Mail"), ("push button", "Setup"),
                    ("push button", "Exit"), ("push button", "About"), ("status bar", "Status")],
          "the main window reads %s" % order)
    check(all(top.getChildAtIndex(i).getIndexInParent() == i for i in range(top.childCount)),
          "the main window's children do not know their places")

    if set(buttons) != set(keys):
        return
    press(buttons["Setup"])
    setup = read_window("Setup")
    if setup is not None:
        fields = ["Check interval in minutes", "Sound file", "Yes", "Choose Sound...", "OK", "Cancel",
                  "Start Tarvil when I log in"]
        for row in (1, 2, 3):
            fields += ["POP3 Server %d" % row, "User Name %d" % row, "Password %d" % row, "Security %d" % row]
        for name in fields:
            named(setup, name)
        # The reader's toggle writes and removes the autostart entry, as a
        # click does.
        box = named(setup, "Start Tarvil when I log in")
        if box is not None:
            for checked in (True, False):
                press(box, "Toggle")
                wait_for(lambda: True if box.getState().contains(pyatspi.STATE_CHECKED) == checked and
                         os.path.exists(autostart_entry()) == checked else None, 10,
                         "the box %s and the autostart entry %s" %
                         (("checked", "written") if checked else ("clear", "removed")))
        press(named(setup, "Cancel"))
        wait_for(lambda: gone("Setup"), 10, "the Setup dialog closed by Cancel")

    press(buttons["About"])
    about = read_window("About")
    if about is not None:
        named(about, "Help text")
        press(named(about, "OK"))
        wait_for(lambda: gone("About"), 10, "the About box closed by OK")

    # Get Mail, pressed by name, checks the mailbox of 3 messages; the
    # status panel, named "Status" whatever it shows, tells each step as a
    # change of its text (heard once the reader listens, below).
    steps = []

    def on_text(event):
        if event.source.getRole() == pyatspi.ROLE_STATUS_BAR:
            steps.append((event.source.name, event.any_data))

    pyatspi.Registry.registerEventListener(on_text, "object:text-changed:insert")
    press(buttons["Get Mail"])
    alert = read_window("Information")
    if alert is not None:
        texts = [n.name for n, _ in walk(alert)]
        check(any(re.match(r"^alice@\S+ has 3 new message\(s\)$", t) for t in texts), "the alert says %s" % texts)
        check(any(COUNTDOWN.match(t) for t in texts), "no countdown that says what it means: %s" % texts)
        # Once a second, and no more: the countdown's name changes, heard
        # over 4 seconds (a loaded machine may delay a step, never add one).
        heard = []

        def on_name(event):
            match = COUNTDOWN.match(event.source.name or "")
            if match:
                heard.append(int(match.group(1)))

        pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
        GLib.timeout_add(4000, lambda: pyatspi.Registry.stop())
        pyatspi.Registry.start()
        pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
        pyatspi.Registry.deregisterEventListener(on_text, "object:text-changed:insert")
        print("countdown heard: %s" % heard, flush=True)
        print("status heard: %s" % steps, flush=True)
        check(("Status", "Logging In...") in steps, "the status panel's steps: %s" % steps)
        check(any(name == "Server" and text for name, text in steps), "the server panel's steps: %s" % steps)
        check(2 <= len(heard) <= 5, "the countdown was heard %d times in 4 s: %s" % (len(heard), heard))
        check(all(b == a - 1 for a, b in zip(heard, heard[1:])), "the countdown went %s" % heard)
        press(named(alert, "OK"))
        wait_for(lambda: gone("Information"), 10, "the alert closed by OK")

    press(buttons["Exit"])
    wait_for(lambda: True if application() is None else None, 15, "the program ended by Exit")


if __name__ == "__main__":
    main()
    print("%d failures" % len(failures), flush=True)
    sys.exit(1 if failures else 0)
