#!/usr/bin/python3
"""Presses the showing button of the given name in the application's native parts, through the accessibility
tree (AT-SPI) of the desktop's session bus, as a screen reader's user would. Exits 1 when there is none.

    press_accessible.py hollowmere-desktop "Show in folder"
"""
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

PAGES = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME}


def find(node, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if not node.get_state_set().contains(Atspi.StateType.SHOWING) or node.get_role() in PAGES:
            return None
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            return node
        for index in range(node.get_child_count()):
            found = find(node.get_child_at_index(index), name, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        pass
    return None


def main():
    wanted, name = sys.argv[1], sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or wanted not in (application.get_name() or ''):
            continue
        for window_index in range(application.get_child_count()):
            button = find(application.get_child_at_index(window_index), name)
            if button is not None:
                button.do_action(0)
                return 0
    return 1


sys.exit(main())
