#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, on the session bus it is started on.

    settings-portal.py SCHEME

Owns org.freedesktop.portal.Desktop and serves /org/freedesktop/portal/desktop with the
org.freedesktop.portal.Settings interface (Read, ReadAll, the SettingChanged signal), holding one
setting: org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light), SCHEME at start.
A test changes it as the desktop would, with the signal, through the extra method
SetColorScheme(u) of the interface org.freedesktop.portal.Settings.Test on the same path:
    dbus-send --session --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
        org.freedesktop.portal.Settings.Test.SetColorScheme uint32:1
Prints "ready" once it owns the name; runs until it is stopped.
"""
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings.Test">
    <method name="SetColorScheme">
      <arg type="u" name="scheme" direction="in"/>
    </method>
  </interface>
</node>
"""

scheme = int(sys.argv[1])
connection = None


def call(conn, sender, path, interface, method, params, invocation):
    global scheme
    if method == "Read":
        namespace, key = params.unpack()
        if (namespace, key) == ("org.freedesktop.appearance", "color-scheme"):
            # The portal answers a variant inside the variant.
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", scheme)),)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
    elif method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", (
            {"org.freedesktop.appearance": {"color-scheme": GLib.Variant("u", scheme)}},)))
    elif method == "SetColorScheme":
        (scheme,) = params.unpack()
        conn.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                         GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                GLib.Variant("u", scheme))))
        invocation.return_value(None)


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 1)


def acquired(conn, name):
    print("ready", flush=True)


def bus_acquired(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        conn.register_object(PATH, interface, call, get_property, None)


def lost(conn, name):
    print("could not own %s" % name, file=sys.stderr, flush=True)
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 bus_acquired, acquired, lost)
loop = GLib.MainLoop()
loop.run()
