#!/usr/bin/env python3
"""A small StatusNotifierWatcher and a client of the item, for the Linux e2e run.

usage: tray_watcher.py watch <log>         owns org.kde.StatusNotifierWatcher on the session
                                           bus; logs "ready", each registration
                                           ("registered <service>") and each NewIcon /
                                           NewToolTip / LayoutUpdated signal of an item
       tray_watcher.py show <service>      "status=<Status> tooltip=<text> icon=<hash of the
                                           pixmaps> orange=<n> red=<n>" (pixels of the largest)
       tray_watcher.py menu <service>      the menu's items: "<id> <label> <toggle-type>=<state>"
       tray_watcher.py click <service> <id>   the menu's Event(id, "clicked")
       tray_watcher.py activate <service>  the item's Activate (a left click)
The bus is DBUS_SESSION_BUS_ADDRESS's.
"""
import hashlib
import sys

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def watch(log_path):
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = open(log_path, "a", buffering=1)

    class Watcher(dbus.service.Object):
        @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            log.write("registered %s\n" % service)

        @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

    for signal in ("NewIcon", "NewToolTip", "NewStatus"):
        bus.add_signal_receiver(lambda *a, s=signal: log.write("signal %s\n" % s), signal_name=signal,
                                dbus_interface=ITEM)
    bus.add_signal_receiver(lambda *a: log.write("signal LayoutUpdated\n"), signal_name="LayoutUpdated",
                            dbus_interface=MENU)
    name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
    Watcher(name, "/StatusNotifierWatcher")
    log.write("ready\n")
    GLib.MainLoop().run()


def item(service):
    return dbus.SessionBus().get_object(service, "/StatusNotifierItem")


def show(service):
    props = dbus.Interface(item(service), "org.freedesktop.DBus.Properties")
    status = props.Get(ITEM, "Status")
    tooltip = props.Get(ITEM, "ToolTip")
    pixmaps = props.Get(ITEM, "IconPixmap")
    digest = hashlib.sha256()
    for w, h, data in pixmaps:
        digest.update(bytes([w, h]) + bytes(data))
    w, h, data = max(pixmaps, key=lambda p: p[0])
    data = bytes(data)
    orange = red = 0
    for i in range(0, len(data), 4):  # ARGB
        a, r, g, b = data[i:i + 4]
        if a < 200:
            continue
        if r > 120 and 55 < g < 150 and 2 * b < g and r - g > 60:
            orange += 1
        elif r > 150 and g < 60 and abs(g - b) < 15:
            red += 1
    print("status=%s tooltip=%s icon=%s orange=%d red=%d" % (status, tooltip[3], digest.hexdigest()[:16], orange, red))


def menu(service):
    layout = dbus.Interface(dbus.SessionBus().get_object(service, "/MenuBar"), MENU).GetLayout(0, -1, [])
    for child in layout[1][2]:
        cid, props, _ = child
        if props.get("type") == "separator":
            print("%d -" % cid)
            continue
        toggle = ""
        if "toggle-type" in props:
            toggle = " %s=%d" % (props["toggle-type"], props.get("toggle-state", 0))
        print("%d %s%s" % (cid, props.get("label", ""), toggle))


def click(service, item_id):
    m = dbus.Interface(dbus.SessionBus().get_object(service, "/MenuBar"), MENU)
    m.Event(int(item_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))


def activate(service):
    dbus.Interface(item(service), ITEM).Activate(0, 0)


if __name__ == "__main__":
    commands = {"watch": watch, "show": show, "menu": menu, "click": click, "activate": activate}
    if len(sys.argv) < 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
