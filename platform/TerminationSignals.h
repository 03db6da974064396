// SIGTERM, SIGHUP and SIGINT are heard in the event loop, so the program can close its window
// the ordinary way (its runs stopped, its folder cleared) instead of dying mid-run.
#pragma once

#include <QObject>

#include <functional>

namespace kelvaro {

// Calls onSignal from the event loop at each of those signals. Once per program; the
// application object must exist.
void HandleTerminationSignals(QObject* context, std::function<void(int signal)> onSignal);

} // namespace kelvaro
