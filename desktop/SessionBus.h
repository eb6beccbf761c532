// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's session bus (D-Bus), where there is one, and none where there is
// not: libdbus and GLib, asked for a session bus that has no address, start
// one of their own (dbus-launch, a dbus-daemon, and the services it then
// starts), which outlive the program. The toolkit asks for the bus on its own
// (its accessibility bridge), so the guard comes before the application
// object is made.

// Where DBUS_SESSION_BUS_ADDRESS is unset or empty and the user has no bus
// socket at $XDG_RUNTIME_DIR/bus (the address libdbus and GLib take then),
// sets DBUS_SESSION_BUS_ADDRESS to "disabled:", so that no library starts a
// bus. Call at the start of the program, before the application object.
void KeepSessionBusFromStarting();

// Whether the session has a bus to talk to. Asks no library that would start
// one: without an address or a user bus socket, false at once.
bool SessionBusAvailable();
