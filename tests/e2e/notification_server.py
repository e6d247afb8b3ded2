"""A desktop's notification service for one device of the end-to-end tests: it takes the session
bus's org.freedesktop.Notifications, answers as a plain desktop does (actions, no markup), and
writes each notification it is asked to show as one JSON line to the file it was given, so a test
reads what each program put on its desktop, and when.

usage: notification_server.py LOG_FILE
"""

import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    log = open(sys.argv[1], "a", buffering=1)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    state = {"last": 0}

    def call(connection, sender, path, interface, method, parameters, invocation):
        try:
            answer(connection, path, interface, method, parameters, invocation)
        except Exception as error:  # told to the caller and written down, never the end of the service
            sys.stderr.write(f"notification service: {method} failed: {error!r}\n")
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", repr(error))

    def answer(connection, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, _icon, title, body, actions, _hints, _timeout = parameters.unpack()
            number = replaces or state["last"] + 1
            state["last"] = max(state["last"], number)
            # When it was shown: the devices share one clock, so a notice's way between them can be timed.
            log.write(json.dumps({"id": number, "app": app, "title": title, "body": body, "actions": actions,
                                  "at": time.time()}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "CloseNotification":
            (number,) = parameters.unpack()
            invocation.return_value(None)
            connection.emit_signal(None, path, interface, "NotificationClosed", GLib.Variant("(uu)", (number, 3)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "persistence"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("End-to-end test", "test", "1", "1.2")))

    def acquired(connection, _name):
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)

    def ready(_connection, _name):
        print("notification service ready", flush=True)

    def lost(_connection, _name):
        sys.stderr.write("notification service: its name is someone else's, or the bus ended\n")
        loop.quit()

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     acquired, ready, lost)
    loop.run()


if __name__ == "__main__":
    main()
