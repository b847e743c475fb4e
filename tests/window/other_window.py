#!/usr/bin/python3
"""Another application's window on the test's display, for moments when the person switches away from the
application and back: a GTK window titled "Notes" with one button, "Write", which has the focus. Prints
"shown" once the window is mapped; ends when its standard input closes.

    other_window.py
"""
import sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title='Notes')
    window.set_default_size(320, 120)
    button = Gtk.Button(label='Write')
    window.add(button)
    window.connect('map-event', lambda *_: print('shown', flush=True))
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *_: Gtk.main_quit() or False)
    window.show_all()
    button.grab_focus()
    Gtk.main()


if __name__ == '__main__':
    main()
