#!/usr/bin/python3
"""Reads and drives a running program's window over AT-SPI, as a screen-reader user would.

    atspi-ui.py tree APP                          every accessible: depth, role, name, description, states
    atspi-ui.py find APP [MATCH…]                 exit 0 when one matches (prints it), else 1
    atspi-ui.py wait APP [MATCH…] [--timeout S]   waits until one matches
    atspi-ui.py gone APP [MATCH…] [--timeout S]   waits until none matches
    atspi-ui.py press APP [MATCH…]                runs the first action (press/click/toggle) of the match
    atspi-ui.py text APP [MATCH…]                 prints the match's text (Text interface, else its name)
    atspi-ui.py focus APP [MATCH…]                gives the match the keyboard focus

MATCH: --name TEXT (exact), --name-contains TEXT, --role ROLE (e.g. "push button", "page tab"),
--description TEXT (our screens put a symbol's name there), --showing (only items on screen),
--focused (only the item with the keyboard focus), --state STATE (only items in that state, e.g.
"expanded"; repeatable), --index N (the N-th match, from 0).

APP is the program's accessible name (its display name or executable name). Needs the AT-SPI bus
(at-spi-bus-launcher) and the program started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def applications(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            yield app


def walk(node, depth=0):
    yield node, depth
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def states(node):
    try:
        state_set = node.get_state_set()
    except Exception:
        return []
    names = []
    for state in ("showing", "visible", "focused", "checked", "selected", "enabled", "sensitive", "focusable",
                  "expandable", "expanded"):
        if state_set.contains(getattr(Atspi.StateType, state.upper())):
            names.append(state)
    return names


def describe(node, depth=0):
    try:
        role = node.get_role_name()
    except Exception:
        role = "?"
    return "%s%s name=%r description=%r states=%s" % (
        "  " * depth, role, node.get_name() or "", node.get_description() or "", ",".join(states(node)))


def matches(node, args):
    try:
        name = node.get_name() or ""
        if args.name is not None and name != args.name:
            return False
        if args.name_contains is not None and args.name_contains not in name:
            return False
        if args.role is not None and node.get_role_name() != args.role:
            return False
        if args.description is not None and (node.get_description() or "") != args.description:
            return False
        if args.showing and "showing" not in states(node):
            return False
        if args.focused and "focused" not in states(node):
            return False
        if args.state and not all(state in states(node) for state in args.state):
            return False
        return True
    except Exception:
        return False


def find_all(args):
    found = []
    for app in applications(args.app):
        for node, _ in walk(app):
            if node is not app and matches(node, args):
                found.append(node)
    return found


def find(args):
    found = find_all(args)
    return found[args.index] if len(found) > args.index else None


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return text.get_text(0, text.get_character_count())
    except Exception:
        pass
    return node.get_name() or ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["tree", "find", "wait", "gone", "press", "text", "focus"])
    parser.add_argument("app")
    parser.add_argument("--name")
    parser.add_argument("--name-contains")
    parser.add_argument("--role")
    parser.add_argument("--description")
    parser.add_argument("--showing", action="store_true")
    parser.add_argument("--focused", action="store_true")
    parser.add_argument("--state", action="append", default=[])
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    if args.command == "tree":
        apps = list(applications(args.app))
        for app in apps:
            for node, depth in walk(app):
                print(describe(node, depth))
        return 0 if apps else 1

    if args.command in ("wait", "gone"):
        deadline = time.monotonic() + args.timeout
        while True:
            node = find(args)
            if args.command == "wait" and node is not None:
                print(describe(node))
                return 0
            if args.command == "gone" and node is None:
                return 0
            if time.monotonic() > deadline:
                print("atspi-ui: timed out (%s)" % args.command, file=sys.stderr)
                return 1
            time.sleep(0.1)

    node = find(args)
    if node is None:
        print("atspi-ui: nothing matches", file=sys.stderr)
        return 1
    if args.command == "find":
        print(describe(node))
        return 0
    if args.command == "text":
        print(text_of(node))
        return 0
    if args.command == "focus":
        component = node.get_component_iface()
        return 0 if component is not None and component.grab_focus() else 1
    action = node.get_action_iface()
    if action is None or action.get_n_actions() == 0:
        print("atspi-ui: the match has no action", file=sys.stderr)
        return 1
    # The press-like action when there is one (a page tab lists SetFocus first), else the first.
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    chosen = 0
    for wanted in ("Press", "press", "click", "Toggle", "toggle", "activate"):
        if wanted in names:
            chosen = names.index(wanted)
            break
    return 0 if action.do_action(chosen) else 1


if __name__ == "__main__":
    sys.exit(main())
