#!/usr/bin/python3
"""Prints, as one JSON list, the names of the labels, buttons, dialogs and menu items that the application shows,
read from the accessibility tree (AT-SPI) of the desktop's session bus: what a screen reader would find.

    accessible_texts.py hollowmere-desktop
"""
import json
import sys

from atspi_tree import Atspi, native_parts

ROLES = {Atspi.Role.LABEL, Atspi.Role.PUSH_BUTTON, Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.MENU_ITEM}


def named(node):
    return node.get_name() if node.get_role() in ROLES and node.get_name() else None


print(json.dumps(native_parts(sys.argv[1], named)))
