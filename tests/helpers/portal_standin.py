#!/usr/bin/python3
# A stand-in for the desktop's portal on a private session bus, for the
# tests: org.freedesktop.portal.Desktop with the GlobalShortcuts interface
# (CreateSession, ListShortcuts, BindShortcuts, the Activated signal and the
# session's Closed signal). It prints "bound <id>=<preferred trigger>,..."
# once a program has bound its shortcuts, and on a call of its own Press(id)
# it sends Activated for the newest session that holds that shortcut, as a
# desktop does when the user presses the key.
#
# Options, for the ways real desktops differ:
#   --kde                 shortcuts are taken from CreateSession's options
#                         ("created <ids>"), and BindShortcuts only says
#                         "settings opened" (as KDE Plasma 5.27's portal opens
#                         its shortcut settings instead of binding)
#   --close-after-bind    the first session that binds is closed by the desktop
#   --ignore-first-create the first CreateSession is never answered
#   --log FILE            print there instead of standard output (for a
#                         stand-in that the bus starts on demand)
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

args = sys.argv[1:]
KDE = "--kde" in args
CLOSE_AFTER_BIND = "--close-after-bind" in args
IGNORE_FIRST_CREATE = "--ignore-first-create" in args
out = open(args[args.index("--log") + 1], "a", buffering=1) if "--log" in args else sys.stdout


def say(text):
    print(text, file=out, flush=True)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
SHORTCUT_LIST = "a(sa{sv})"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path
        self.shortcuts = []

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        say("closed by the program")
        self.shortcuts = []


class Portal(dbus.service.Object):
    sessions = []
    creates = 0
    closed_one = False

    def request(self, sender, token, results, answer=True):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        req = Request(bus, path)
        if answer:
            GLib.timeout_add(10, lambda: req.Response(dbus.UInt32(0), results) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.creates += 1
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        if IGNORE_FIRST_CREATE and self.creates == 1:
            say("create ignored")
            return self.request(sender, options["handle_token"], {}, answer=False)
        session = Session(path)
        if KDE and "shortcuts" in options:
            session.shortcuts = [(str(i), dict(p)) for i, p in options["shortcuts"]]
            say("created " + ",".join(i for i, _ in session.shortcuts))
        self.sessions.append(session)
        return self.request(sender, options["handle_token"], {"session_handle": dbus.String(path)})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        held = next((s.shortcuts for s in self.sessions if s.path == session), [])
        listed = dbus.Array([dbus.Struct((i, dbus.Dictionary(p, signature="sv"))) for i, p in held],
                            signature="(sa{sv})")
        return self.request(sender, options["handle_token"], {"shortcuts": listed})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        if KDE:
            say("settings opened")
            return self.request(sender, options["handle_token"], {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        target = next((s for s in self.sessions if s.path == session), None)
        if target:
            target.shortcuts = [(str(i), dict(p)) for i, p in shortcuts]
        say("bound " + ",".join("%s=%s" % (i, p.get("preferred_trigger", "")) for i, p in shortcuts))
        if CLOSE_AFTER_BIND and target and not self.closed_one:
            self.closed_one = True
            GLib.timeout_add(50, lambda: self.close(target) and False)
        return self.request(sender, options["handle_token"], {"shortcuts": dbus.Array([], signature="(sa{sv})")})

    def close(self, session):
        session.shortcuts = []
        session.Closed({})
        say("session closed")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return dbus.UInt32(1)

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method("org.quilltalk.Test", in_signature="s")
    def Press(self, shortcut):
        holder = next((s for s in reversed(self.sessions) if any(i == shortcut for i, _ in s.shortcuts)), None)
        if holder:
            self.Activated(dbus.ObjectPath(holder.path), shortcut, dbus.UInt64(0), {})


Portal(bus, PATH)
say("ready")
GLib.MainLoop().run()
