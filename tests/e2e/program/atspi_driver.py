#!/usr/bin/python3
"""Drives the running program through the desktop accessibility tree (AT-SPI), as a person
would: presses buttons, chooses the controller in the selection dialog, reads the message log.

Usage: atspi_driver.py --pid PID [--timeout SECONDS] COMMAND [ARGUMENT]

Commands:
  click LABEL              press the push button or menu item labelled LABEL (letter case
                           ignored)
  menu LABEL               press the menu item labelled LABEL (letter case ignored), as a
                           screen reader does with its menu closed
  sensitive LABEL          print "yes" when the button labelled LABEL can be pressed, else "no"
  wait-text TEXT           wait until a label of the program (a dialog's text) contains TEXT
  log                      print the message log
  wait-log TEXT            wait until the message log contains TEXT, then print the log
  choose-controller NAME   wait for the "Select controller" dialog, print its rows one per line,
                           select the row NAME and press OK
  extents NAME             print "X Y WIDTH HEIGHT" of the first shown control whose name begins
                           with NAME, in screen pixels
  describe TEXT            wait until what a screen reader hears of the window contains TEXT,
                           then print it: a line "ROLE<TAB>NAME" for each slider (with
                           "<TAB>VALUE TEXT"), status bar, chart and multi-line text

Exit status: 0 done, 1 failed (the reason on standard error), 2 bad usage.
"""

import argparse
import sys
import time

try:
    import pyatspi
except ImportError as error:  # a clear reason instead of a traceback
    sys.stderr.write("atspi_driver: python3-pyatspi is missing (%s)\n" % error)
    sys.exit(1)


class Failure(Exception):
    pass


def walk(node, depth=0, limit=40):
    """Every accessible below node, node first. Dead or unreadable nodes are skipped."""
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def role(node):
    try:
        return node.getRole()
    except Exception:
        return None


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def wait_for(what, find, timeout):
    """Calls find() until it gives something or the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        found = find()
        if found is not None:
            return found
        if time.monotonic() > deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(0.1)


def app_of(args):
    return wait_for("the program (pid %d) in the accessibility tree" % args.pid,
                    lambda: find_app(args.pid), args.timeout)


def button(app, label):
    for node in walk(app):
        if (role(node) in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_MENU_ITEM)
                and name(node).lower() == label.lower()):
            return node
    return None


MENU_ITEM_ROLES = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM,
                   pyatspi.ROLE_RADIO_MENU_ITEM)


def menu_item(app, label):
    for node in walk(app):
        if role(node) in MENU_ITEM_ROLES and name(node).lower() == label.lower():
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press"):
            action.doAction(i)
            return
    if action.nActions == 0:
        raise Failure("the button %r has no action" % name(node))
    action.doAction(0)


def log_text(app):
    for node in walk(app):
        if role(node) != pyatspi.ROLE_TEXT:
            continue
        try:
            if not node.getState().contains(pyatspi.STATE_MULTI_LINE):
                continue
            text = node.queryText()
            return text.getText(0, text.characterCount)
        except Exception:
            continue
    return None


def command_click(args):
    app = app_of(args)
    node = wait_for("a button labelled %r" % args.argument,
                    lambda: button(app, args.argument), args.timeout)
    press(node)


def command_menu(args):
    app = app_of(args)
    node = wait_for("a menu item labelled %r" % args.argument,
                    lambda: menu_item(app, args.argument), args.timeout)
    press(node)


def command_sensitive(args):
    app = app_of(args)
    node = wait_for("a button labelled %r" % args.argument,
                    lambda: button(app, args.argument), args.timeout)
    print("yes" if node.getState().contains(pyatspi.STATE_SENSITIVE) else "no")


def command_log(args):
    app = app_of(args)
    text = wait_for("the message log", lambda: log_text(app), args.timeout)
    sys.stdout.write(text)


def command_wait_log(args):
    app = app_of(args)
    last = [""]

    def contains():
        text = log_text(app)
        if text is None:
            return None
        last[0] = text
        return text if args.argument in text else None

    try:
        text = wait_for("%r in the message log" % args.argument, contains, args.timeout)
    except Failure as failure:
        raise Failure("%s; the log reads:\n%s" % (failure, last[0]))
    sys.stdout.write(text)


def command_wait_text(args):
    app = app_of(args)

    def label():
        for node in walk(app):
            if role(node) == pyatspi.ROLE_LABEL and args.argument in name(node):
                return node
        return None

    wait_for("a label reading %r" % args.argument, label, args.timeout)


def list_rows(dialog):
    """The rows of the dialog's list: the cells of its table or list."""
    for node in walk(dialog):
        if role(node) in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST,
                          pyatspi.ROLE_TREE):
            rows = []
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if role(child) in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM):
                    rows.append((i, name(child)))
            return node, rows
    return None, []


def command_choose_controller(args):
    app = app_of(args)

    def dialog():
        for node in walk(app, limit=3):
            # GTK shows the toolkit's dialogs as frames in the tree.
            if role(node) in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME) and \
                    name(node) == "Select controller":
                return node
        return None

    box = wait_for('the "Select controller" dialog', dialog, args.timeout)
    table, rows = wait_for("the rows of the controller list",
                           lambda: (lambda t, r: (t, r) if t is not None else None)(
                               *list_rows(box)), args.timeout)
    for _, text in rows:
        print(text)
    # A row reads the device's name, followed by what tells it apart ("name — firmware …").
    chosen = [i for i, text in rows
              if text == args.argument or text.startswith(args.argument + " \u2014 ")]
    if not chosen:
        raise Failure("no row reads %r" % args.argument)
    selection = table.querySelection()
    # Selecting a row that is already selected reports failure; what counts is the outcome.
    selection.selectChild(chosen[0])

    row_text = rows[[i for i, _ in rows].index(chosen[0])][1]

    def selected():
        names = [name(selection.getSelectedChild(i)) for i in range(selection.nSelectedChildren)]
        return True if names == [row_text] else None

    wait_for("the row %r to be selected" % row_text, selected, args.timeout)
    ok = wait_for("the OK button", lambda: button(box, "OK"), args.timeout)
    press(ok)


def value_text(node):
    """The text a screen reader reads as a slider's value (AT-SPI's Value.Text)."""
    try:
        from gi.repository import Atspi
        return Atspi.Value.get_text(node) or ""
    except Exception as error:
        return "(no value text: %s)" % error


def described(app):
    lines = []
    for node in walk(app):
        kind = role(node)
        if kind == pyatspi.ROLE_SLIDER:
            lines.append("slider\t%s\t%s" % (name(node), value_text(node)))
        elif kind == pyatspi.ROLE_STATUS_BAR:
            lines.append("status bar\t%s" % name(node))
        elif kind == pyatspi.ROLE_CHART:
            lines.append("chart\t%s" % name(node))
        elif kind == pyatspi.ROLE_TEXT:
            try:
                if node.getState().contains(pyatspi.STATE_MULTI_LINE):
                    lines.append("log\t%s" % name(node))
            except Exception:
                pass
    return "".join(line + "\n" for line in lines)


def command_describe(args):
    app = app_of(args)
    last = [""]

    def contains():
        text = described(app)
        last[0] = text
        return text if args.argument in text else None

    try:
        text = wait_for("%r in what a screen reader hears" % args.argument, contains, args.timeout)
    except Failure as failure:
        raise Failure("%s; it hears:\n%s" % (failure, last[0]))
    sys.stdout.write(text)


def command_extents(args):
    app = app_of(args)

    def found():
        for node in walk(app):
            if name(node).startswith(args.argument):
                try:
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                except Exception:
                    continue
                if box.width > 0 and box.height > 0:
                    return box
        return None

    box = wait_for("a shown control named %r" % args.argument, found, args.timeout)
    sys.stdout.write("%d %d %d %d\n" % (box.x, box.y, box.width, box.height))


COMMANDS = {
    "extents": command_extents,
    "click": command_click,
    "menu": command_menu,
    "sensitive": command_sensitive,
    "log": command_log,
    "wait-log": command_wait_log,
    "wait-text": command_wait_text,
    "choose-controller": command_choose_controller,
    "describe": command_describe,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("command", choices=sorted(COMMANDS))
    parser.add_argument("argument", nargs="?")
    args = parser.parse_args()
    if args.command != "log" and args.argument is None:
        parser.error("%s needs an argument" % args.command)
    try:
        COMMANDS[args.command](args)
    except Failure as failure:
        sys.stderr.write("atspi_driver: %s\n" % failure)
        return 1
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
