// The desktop's session bus, which nothing of Kelvaro needs.
#pragma once

namespace kelvaro {

// Where no session bus is known (neither DBUS_SESSION_BUS_ADDRESS nor the user's bus socket in
// XDG_RUNTIME_DIR), asking for one makes the bus library start a bus of its own (dbus-launch and
// dbus-daemon), which outlives the program. Qt asks only for its accessibility bridge, which
// would find no screen reader on such a bus anyway: say there is none, before the application
// object exists.
void AvoidSessionBusAutolaunch();

} // namespace kelvaro
