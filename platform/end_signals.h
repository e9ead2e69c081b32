// The end of the desktop session and an end asked for from outside, as
// signals: SIGHUP (session ends), SIGTERM (a process ends us), SIGINT (Ctrl-C).
// A Windows program hears these as the closing of its main window.
//
// The signal handler only writes to a socket pair; the handler given here
// runs later from the event loop, where any work is safe.
#pragma once

#include <functional>

class QObject;

namespace platform {

// Calls handler(signal number) from the event loop of context's thread for
// each SIGHUP, SIGTERM or SIGINT; the watch ends with context. One
// installation per process. False when the socket pair cannot be made.
bool OnEndSignals(QObject* context, std::function<void(int)> handler);

}  // namespace platform
