#!/usr/bin/python3
"""Prints, one JSON object per line as they happen, what a screen reader hears from the desktop's accessibility
bus (AT-SPI): objects added to live regions, and the objects that take the focus.

    accessible_events.py

  {"event": "ready"}                                      once listening, with the page's tree read once
  {"event": "read"}                                       the tree read again, after a line "read" on standard input
  {"event": "focused", "role": …, "name": …, "states": […], "description": …}
                                                          the object that has the focus, after a line "focused"
  {"event": "live", "live": "assertive", "text": "…"}     an object added inside a live region
  {"event": "focus", "role": "push button", "name": "…", "states": ["focusable", …], "description": "…"}
  {"event": "name", "role": "push button", "name": "…"}   an object's name changed
  {"event": "shown", "role": "notification", "text": "…"} a notification or alert came up, with its words
  {"event": "focusables", "objects": [{"role": …, "name": …}]}
                                                          the page's focusable objects on screen, after "focusables"
  {"event": "items", "objects": [{"role": "list item", "text": "…"}]}
                                                          the page's list items on screen with their words, after "items"
"""
import json
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_tree import focused_in, on_screen_in, read_tree, text_of  # noqa: E402


def say(record):
    sys.stdout.write(json.dumps(record) + '\n')
    sys.stdout.flush()


def attributes_of(node):
    try:
        return node.get_attributes() or {}
    except gi.repository.GLib.Error:
        return {}


def on_children_changed(event):
    if not event.type.endswith(':add'):
        return
    child = event.any_data
    if child is None:
        return
    live = attributes_of(child).get('container-live') or attributes_of(event.source).get('container-live')
    if not live or live == 'off':
        return
    say({'event': 'live', 'live': live, 'text': text_of(child)})


def on_showing(event):
    """Notifications and alerts are read out when they come up, wherever the focus is."""
    if event.detail1 != 1:
        return
    try:
        if event.source.get_role() in (Atspi.Role.NOTIFICATION, Atspi.Role.ALERT):
            say({'event': 'shown', 'role': event.source.get_role_name(), 'text': text_of(event.source)})
    except gi.repository.GLib.Error:
        pass


def describe(node, event):
    states = node.get_state_set()
    return {
            'event': event,
            'role': node.get_role_name(),
            'name': node.get_name() or '',
            'description': node.get_description() or '',
            'states': [Atspi.StateType(value).value_nick for value in range(Atspi.StateType.LAST_DEFINED)
                       if states.contains(Atspi.StateType(value))],
    }


def on_name(event):
    try:
        say({'event': 'name', 'role': event.source.get_role_name(), 'name': event.source.get_name() or ''})
    except gi.repository.GLib.Error:
        pass


def on_focus(event):
    if event.detail1 != 1:
        return
    try:
        say(describe(event.source, 'focus'))
    except gi.repository.GLib.Error:
        pass


def focusable(node):
    """An object the keyboard can reach, by role and name."""
    if not node.get_state_set().contains(Atspi.StateType.FOCUSABLE):
        return None
    return {'role': node.get_role_name(), 'name': node.get_name() or ''}


def list_item(node):
    """A list item with the words a screen reader says for it, its children's included."""
    if node.get_role() != Atspi.Role.LIST_ITEM:
        return None
    return {'role': node.get_role_name(), 'text': text_of(node), 'whole': True}


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        Atspi.event_quit()
        return False
    if line.strip() == 'read':
        read_tree(Atspi.get_desktop(0))
        say({'event': 'read'})
    elif line.strip() == 'focused':
        desktop = Atspi.get_desktop(0)
        # The web engine does not tell the bus about every state it changes, so nothing cached is trusted.
        desktop.clear_cache()
        node = focused_in(desktop)
        say(describe(node, 'focused') if node is not None else {'event': 'focused', 'role': None})
    elif line.strip() == 'focusables':
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()
        say({'event': 'focusables', 'objects': on_screen_in(desktop, focusable)})
    elif line.strip() == 'items':
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()
        say({'event': 'items', 'objects': on_screen_in(desktop, list_item)})
    return True


def main():
    listeners = [
        (Atspi.EventListener.new(on_children_changed), 'object:children-changed'),
        (Atspi.EventListener.new(on_focus), 'object:state-changed:focused'),
        (Atspi.EventListener.new(on_focus), 'focus:'),
        # As a screen reader does: the names it keeps are brought up to date by these.
        (Atspi.EventListener.new(on_name), 'object:property-change:accessible-name'),
        (Atspi.EventListener.new(on_showing), 'object:state-changed:showing'),
    ]
    for listener, kind in listeners:
        listener.register(kind)
    deadline = time.monotonic() + 60
    while not read_tree(Atspi.get_desktop(0)):
        if time.monotonic() > deadline:
            sys.exit('no web page on the accessibility bus')
        time.sleep(0.2)
    say({'event': 'ready'})
    # A screen reader reads what a new screen shows; the test says when, so the objects are known to the bus.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    Atspi.event_main()


main()
