#!/usr/bin/python3
"""The desktop's notifications (org.freedesktop.Notifications) for tests, as
GNOME Shell and KDE Plasma serve them: each notice a program sends is printed
as one line, "notify SUMMARY|BODY", for the test to wait on. It prints "ready"
once it has its name."""

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    count = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.count += 1
        print("notify %s|%s" % (summary, body.replace("\n", " ")), flush=True)
        return dbus.UInt32(self.count)

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "quilltalk tests", "1", "1.2")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
Notifications(bus, "/org/freedesktop/Notifications")
name = dbus.service.BusName(NAME, bus)
print("ready", flush=True)
GLib.MainLoop().run()
