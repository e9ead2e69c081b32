// Starting the system's programs, finding them among the running processes,
// showing and hiding their windows, and ending stray ones.
//
// A program is named by the file name of its executable as the kernel reports
// it (the base name of /proc/<pid>/exe), e.g. "Quenta"; a program whose file
// was replaced or removed while it runs still counts under that name.
//
// Windows of other processes are reached through their window tokens
// (common/window_token.h): a window handle here is the token a program
// publishes, i.e. its process id, or -1 for none.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace mQXProcess {

// What a start reports to its caller. Callers clear it before the call, so
// that a process id of 0 afterwards means no process was started. There are
// no handles to close on Linux: hProcess and hThread stay 0.
struct ProcessInformation {
  qint32 hProcess = 0;
  qint32 hThread = 0;
  qint32 dwProcessId = 0;
  qint32 dwThreadId = 0;  // the main thread's id, which is the process id
};

// Show modes the callers pass: the started programs decide themselves whether
// their first window shows (the back-end starts hidden, the chart viewer
// shown), so the mode is not handed on.
inline constexpr qint16 SW_HIDE = 0;
inline constexpr qint16 SW_SHOWNORMAL = 1;

// Starts program with its arguments, each passed as it is (no shell, so any
// character is safe in them), in the caller's folder and environment. The new
// process inherits standard input, output and error and no other open file or
// device, and is not the caller's child: it outlives the caller and is never
// left as a zombie.
//
// Then sleeps 500 ms without processing events, and sets windowHandle to the
// new process's window token when it has published one by then, else to -1.
// A program that cannot be started leaves processInfo as it was. started, when
// given, gets the new process id before the sleep, so that the caller records
// the process before anything can end the caller.
void StartProcess(const QString& program, const QStringList& arguments, qint32& windowHandle,
                  ProcessInformation& processInfo, qint16 showMode,
                  const std::function<void(qint32)>& started = {});

// True when processId is a running process (not a zombie) whose program file
// name equals programName, ignoring case. Any process that cannot be
// inspected (gone, or another user's when not allowed) gives False.
bool IsProcessExe(qint32 processId, const QString& programName);

// Hides / shows the window of a token; tokens of 0 or less do nothing. The
// other process answers within two seconds or the command is dropped.
void HideWindow(qint32 windowHandle);
void UnhideWindow(qint32 windowHandle);

// Ends every process of this user whose program file name is exactly
// programName, case-sensitive; never this process itself, and never another
// user's. Each gets SIGTERM; one still alive after a grace of one second gets
// SIGKILL. Returns when the processes are gone or, for one that even SIGKILL
// does not end at once (stuck in the kernel), half a second later.
void KillProcessesByName(const QString& programName);

// Ends the process at once (SIGKILL) while it is this user's and runs
// programName, as a check made through a descriptor that pins the process, so
// that an id used again since is never hit. Does not wait for the end; false
// when nothing was signalled.
bool KillProcessExe(qint32 processId, const QString& programName);

// The processes that belong to one installation and run: those started from
// its program folder (the folder of their program file) whose environment,
// as it was when they started (/proc/<pid>/environ), holds its shared-memory
// prefix (ORVANE_SHM_PREFIX; unset counts as empty). A process whose
// environment cannot be read belongs to none.
struct ProcessScope {
  QString programFolder;
  QByteArray shmPrefix;
};
bool InProcessScope(qint32 processId, const ProcessScope& scope);
// KillProcessesByName limited to the processes of the scope: the strays of
// one monitor, never those of another installation, build or prefix.
void KillProcessesByName(const QString& programName, const ProcessScope& scope);

// This user's running processes of exactly programName within the scope.
QList<qint32> ProcessesInScope(const QString& programName, const ProcessScope& scope);
// The process's arguments as it was started, its program first; empty when
// they cannot be read.
QStringList ProcessArguments(qint32 processId);

// The program file name of a process, "" when it cannot be read.
QString ProcessExeName(qint32 processId);

}  // namespace mQXProcess
