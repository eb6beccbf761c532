#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints what the running program's windows show, as a screen reader reads
them over AT-SPI: a line "WINDOW<TAB>name" for each window on screen, then a
line "TEXT<TAB>text" for each thing in it that has a name or a text.

    window_texts.py            all windows
    window_texts.py --press WINDOW BUTTON
                               presses the button of that name in the window

Exits with 0, or 1 when the program or the button is not there.
"""
import sys

import pyatspi

APPLICATION = "tarvil"


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APPLICATION:
            return app
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def texts(node):
    found = []
    if node.name:
        found.append(node.name)
    try:
        text = node.queryText()
        content = text.getText(0, text.characterCount)
        if content and content != node.name:
            found.append(content)
    except NotImplementedError:
        pass
    return found


def windows(app):
    for top in app:
        if top is not None and top.getState().contains(pyatspi.STATE_SHOWING):
            yield top


def main():
    app = application()
    if app is None:
        print("no program named " + APPLICATION)
        return 1
    if len(sys.argv) == 4 and sys.argv[1] == "--press":
        for top in windows(app):
            if top.name != sys.argv[2]:
                continue
            for node in walk(top):
                if node.name == sys.argv[3] and node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                    action = node.queryAction()
                    action.doAction(0)
                    return 0
        print("no button %r in a window %r" % (sys.argv[3], sys.argv[2]))
        return 1
    for top in windows(app):
        print("WINDOW\t" + top.name.replace("\n", " "))
        for node in walk(top):
            for text in texts(node):
                print("TEXT\t" + text.replace("\n", " "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
