#!/usr/bin/env python3
"""Keyboard and pointer input on a headless mutter, through mutter's remote desktop service on the session bus
(DBUS_SESSION_BUS_ADDRESS). The service ends a session when the program that made it leaves the bus, so this
stays running and takes one command a line on its standard input:

    move DX DY                 moves the pointer by DX, DY pixels (a large negative move parks it at 0,0)
    button BUTTON pressed|released    a pointer button by its evdev code (272 is the left button)
    key KEYSYM pressed|released       a key by its X keysym (0x68 is h, 0xffeb the left Super key)
    keys KEYSYM+|KEYSYM- ...          presses (+) and releases (-) keys back to back, as fast typing does

It prints "ready" once the session runs, then "ok" after each command the service took.
"""
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

SERVICE = 'org.gnome.Mutter.RemoteDesktop'
SESSION = 'org.gnome.Mutter.RemoteDesktop.Session'


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, parameters=None):
        return bus.call_sync(SERVICE, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE, 30000, None)

    session = call('/org/gnome/Mutter/RemoteDesktop', SERVICE, 'CreateSession').unpack()[0]
    call(session, SESSION, 'Start')
    # The service makes its virtual devices on their first use. Every desktop has a keyboard and a pointer
    # before any application starts, and GTK keeps no keyboard focus (which its launch context names to the
    # compositor when it asks for an activation token) on a seat without a keyboard: both are made now, with
    # a press and release of Shift that no window sees and a move that parks the pointer at 0,0.
    call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (0xffe1, True)))
    call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (0xffe1, False)))
    call(session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (-100000.0, -100000.0)))
    print('ready', flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'move':
            call(session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (float(words[1]), float(words[2]))))
        elif words[0] == 'button':
            call(session, SESSION, 'NotifyPointerButton', GLib.Variant('(ib)', (int(words[1]), words[2] == 'pressed')))
        elif words[0] == 'key':
            call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (int(words[1], 0), words[2] == 'pressed')))
        elif words[0] == 'keys':
            for word in words[1:]:
                call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (int(word[:-1], 0), word[-1] == '+')))
        else:
            print(f'unknown command: {line.strip()}', file=sys.stderr, flush=True)
            continue
        print('ok', flush=True)


if __name__ == '__main__':
    main()
