"""Walks over the accessibility tree (AT-SPI) of the desktop's session bus, as a screen reader reads it: the one
walker the accessibility helpers beside this file share, and what they ask of each object."""
import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

# The web pages' own trees are the pages' business and slow to walk; the native parts sit outside them.
PAGES = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME}


def walk(node, visit, leave=None, depth=0, limit=60):
    """Calls visit(node) on `node` and, when it answers true, walks its children in tree order, then calls
    leave(node) if given. An object that goes away while it is read is left out with what is under it."""
    if node is None or depth > limit:
        return
    try:
        if not visit(node):
            return
        for index in range(node.get_child_count()):
            walk(node.get_child_at_index(index), visit, leave, depth + 1, limit)
        if leave is not None:
            leave(node)
    except GLib.Error:
        pass


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def application_windows(wanted):
    """The windows of the applications whose name holds `wanted`."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or wanted not in (application.get_name() or ''):
            continue
        for window_index in range(application.get_child_count()):
            yield application.get_child_at_index(window_index)


def native_parts(wanted, pick):
    """What `pick` makes of each showing object of the application's native parts (None: nothing), in tree
    order; the web pages are not looked into."""
    found = []

    def visit(node):
        if not showing(node) or node.get_role() in PAGES:
            return False
        record = pick(node)
        if record is not None:
            found.append(record)
        return True

    for window in application_windows(wanted):
        walk(window, visit, limit=40)
    return found


def text_of(node):
    """The words of an object: its text when it has some, else its children's words, else its name."""
    try:
        if 'Text' in node.get_interfaces():
            words = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            # Embedded children stand in the text as U+FFFC; their own words follow from them.
            if words and '\ufffc' not in words:
                return words
    except GLib.Error:
        pass
    parts = []
    try:
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                parts.append(text_of(child))
    except GLib.Error:
        pass
    return ''.join(parts) or (node.get_name() or '')


def focused_in(root):
    """The innermost object with the focus under `root`, the way a screen reader asks for it."""
    focused = []

    def leave(node):
        if not focused and node.get_state_set().contains(Atspi.StateType.FOCUSED):
            focused.append(node)

    walk(root, lambda node: not focused, leave)
    return focused[0] if focused else None


def read_tree(root):
    """Reads every object once, as a screen reader does when a window becomes active: the web engine builds
    its accessibility tree, and sends events from it, only once something has asked for it. Answers whether
    there is a web page in it."""
    pages = []

    def visit(node):
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            pages.append(node)
        return True

    walk(root, visit)
    return bool(pages)


def on_screen_in(root, pick):
    """What `pick` makes of each object of the web pages under `root` that is on screen (None: nothing), in
    tree order; an object picked with 'whole' set is not looked into."""
    found = []
    pages = []

    def find_pages(node):
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            pages.append(node)
            return False
        return True

    def visit(node):
        if not showing(node):
            return False
        record = pick(node)
        if record is None:
            return True
        whole = record.pop('whole', False)
        found.append(record)
        return not whole

    walk(root, find_pages)
    for page in pages:
        try:
            for index in range(page.get_child_count()):
                walk(page.get_child_at_index(index), visit)
        except GLib.Error:
            pass
    return found
