// The window handle a program publishes for another process to show or hide
// its main window (the back-end's BackEndHwnd in the monitor-link record).
//
// One process cannot show another's window on Linux, so the handle is a
// token: the process id, never 0. It names a local socket in the runtime
// folder, "<runtime>/orvane-window-<pid>", on which the process obeys:
//
//   "show\n"  shows the main window           answer "ok\n"
//   "hide\n"  hides it                        answer "ok\n"
//   anything else                             answer "error\n"
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

namespace mWindowToken {

// Serves show and hide for mainWindow (the server lives as long as the
// window) and returns the token to publish; 0 when the socket cannot be made.
qint32 PublishWindowToken(QWidget* mainWindow);

// Socket path of a token; "" without a runtime folder.
QString WindowTokenSocketPath(qint32 token);
// Something accepts connections on the token's socket now.
bool IsWindowTokenServed(qint32 token);

// Removes the window sockets of this user's runtime folder that a process
// ended by a signal left behind: those whose process is gone and on which
// nothing listens. A live process's socket is never removed. Every program
// of the system does this when it starts.
void RemoveStaleWindowSockets();

// Sends a command to the process of the token and waits (blocking, at most
// timeoutMs) for its answer. True when the process answered "ok". A token of
// 0 or less does nothing and gives False. The process must be another one:
// a process that sends to itself waits out the time-out.
bool SendWindowCommand(qint32 token, const QByteArray& command, int timeoutMs = 2000);
bool ShowWindowByToken(qint32 token);
bool HideWindowByToken(qint32 token);

}  // namespace mWindowToken
