#include "platform/SessionBus.h"

#include <QByteArray>

#include <cstdlib>
#include <sys/stat.h>

namespace kelvaro {

void AvoidSessionBusAutolaunch()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        return; // the bus library finds the user's bus there by itself
    // An address of no known kind: connecting fails at once, and nothing is launched.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

} // namespace kelvaro
