#!/usr/bin/python3
"""Sends COUNT Activate calls (a left click at 10, 10) to the StatusNotifierItem
of the bus name SERVICE, one after the other without waiting for any answer,
as a program on the same desktop could. Prints "sent" once all are on the bus.

    sni_click_flood.py SERVICE COUNT
"""

import sys

import dbus
import dbus.lowlevel


def main():
    service, count = sys.argv[1], int(sys.argv[2])
    bus = dbus.SessionBus()
    for _ in range(count):
        call = dbus.lowlevel.MethodCallMessage(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                               "Activate")
        call.append(dbus.Int32(10), dbus.Int32(10))
        bus.send_message(call)
    bus.flush()
    print("sent", flush=True)


if __name__ == "__main__":
    main()
