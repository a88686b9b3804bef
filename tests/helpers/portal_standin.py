#!/usr/bin/python3
# A stand-in for the desktop's portal on a private session bus, for the
# tests: org.freedesktop.portal.Desktop with the GlobalShortcuts interface
# (CreateSession, BindShortcuts, the Activated signal). It prints
# "bound <id>=<preferred trigger>,..." once a program has bound its
# shortcuts, and on a call of its own Press(id) it sends Activated for the
# session that bound them, as a desktop does when the user presses the key.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    session = None

    def request(self, sender, token, results):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        req = Request(bus, path)
        GLib.timeout_add(10, lambda: req.Response(dbus.UInt32(0), results) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        return self.request(sender, options["handle_token"], {"session_handle": dbus.String(self.session)})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        print("bound " + ",".join("%s=%s" % (i, p.get("preferred_trigger", "")) for i, p in shortcuts), flush=True)
        return self.request(sender, options["handle_token"], {"shortcuts": dbus.Array([], signature="(sa{sv})")})

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return dbus.UInt32(1)

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method("org.quilltalk.Test", in_signature="s")
    def Press(self, shortcut):
        self.Activated(dbus.ObjectPath(self.session), shortcut, dbus.UInt64(0), {})


Portal(bus, PATH)
print("ready", flush=True)
GLib.MainLoop().run()
