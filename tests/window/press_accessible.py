#!/usr/bin/python3
"""Presses the showing button of the given name in the application's native parts, through the accessibility
tree (AT-SPI) of the desktop's session bus, as a screen reader's user would. Exits 1 when there is none.

    press_accessible.py hollowmere-desktop "Show in folder"
"""
import sys

from atspi_tree import Atspi, native_parts


def main():
    wanted, name = sys.argv[1], sys.argv[2]
    buttons = native_parts(wanted, lambda node: node if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name else None)
    if not buttons:
        return 1
    buttons[0].do_action(0)
    return 0


sys.exit(main())
