#!/usr/bin/python3
"""Prints, as one JSON list, the names of the labels, buttons, dialogs and menu items that the application shows,
read from the accessibility tree (AT-SPI) of the desktop's session bus: what a screen reader would find.

    accessible_texts.py hollowmere-desktop
"""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

ROLES = {Atspi.Role.LABEL, Atspi.Role.PUSH_BUTTON, Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.MENU_ITEM}
# The web pages' own trees are the pages' business and slow to walk; the native parts sit outside them.
PAGES = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME}


def walk(node, found, depth=0):
    if node is None or depth > 40:
        return
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            return
        if node.get_role() in PAGES:
            return
        if node.get_role() in ROLES and node.get_name():
            found.append(node.get_name())
        for index in range(node.get_child_count()):
            walk(node.get_child_at_index(index), found, depth + 1)
    except gi.repository.GLib.Error:
        pass


def main():
    wanted = sys.argv[1]
    found = []
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or wanted not in (application.get_name() or ''):
            continue
        for window_index in range(application.get_child_count()):
            walk(application.get_child_at_index(window_index), found)
    print(json.dumps(found))


main()
