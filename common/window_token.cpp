#include "common/window_token.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/mlibrary.h"
#include "common/settings_keys.h"

namespace mWindowToken {

namespace {

QByteArray Obey(QWidget* window, const QByteArray& command) {
  if (!window) return "error\n";
  if (command == "show") {
    window->show();
    return "ok\n";
  }
  if (command == "hide") {
    window->hide();
    return "ok\n";
  }
  return "error\n";
}

// The process of the id runs; a zombie has ended and only waits to be reaped.
bool ProcessRuns(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  // "pid (name) state ...": the name may hold blanks and parentheses.
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) != "Z";
}

bool Listening(const QByteArray& path) {
  sockaddr_un addr{};
  if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return listening;
}

}  // namespace

void RemoveStaleWindowSockets() {
  const QString folder = mLibrary::RuntimeFolder();
  if (folder.isEmpty()) return;
  const QByteArray dirPath = QFile::encodeName(folder);
  DIR* dir = ::opendir(dirPath.constData());
  if (!dir) return;
  const QByteArray prefix = settingskeys::kWindowSocketPrefix;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!name.startsWith(prefix)) continue;
    bool ok = false;
    const qint64 pid = name.mid(prefix.size()).toLongLong(&ok);
    // Only names the system gives: the prefix and a process id in digits.
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() ||
        QByteArray::number(pid) != name.mid(prefix.size()) || pid == ::getpid())
      continue;
    const QByteArray path = dirPath + name;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
      continue;
    // A socket still served belongs to a process of another process
    // namespace that shares the runtime folder, whose id means nothing here.
    if (ProcessRuns(static_cast<pid_t>(pid)) || Listening(path)) continue;
    ::unlink(path.constData());
  }
  ::closedir(dir);
}

bool IsWindowTokenServed(qint32 token) {
  return token > 0 && Listening(QFile::encodeName(WindowTokenSocketPath(token)));
}

QString WindowTokenSocketPath(qint32 token) {
  const QString folder = mLibrary::RuntimeFolder();
  if (folder.isEmpty()) return QString();
  return folder + QLatin1String(settingskeys::kWindowSocketPrefix) + QString::number(token);
}

qint32 PublishWindowToken(QWidget* mainWindow) {
  if (!mainWindow) return 0;
  const auto token = static_cast<qint32>(QCoreApplication::applicationPid());
  const QString path = WindowTokenSocketPath(token);
  if (path.isEmpty() || token <= 0) return 0;

  RemoveStaleWindowSockets();
  // A socket of this name belongs to an earlier process of the same id that
  // is gone (ids are unique among running processes).
  QPointer<QWidget> window(mainWindow);
  const bool serving = mLibrary::ServeLocalLines(
      path, mainWindow, [window](const QByteArray& line) { return Obey(window, line); });
  return serving ? token : 0;
}

bool SendWindowCommand(qint32 token, const QByteArray& command, int timeoutMs) {
  if (token <= 0) return false;
  const QString path = WindowTokenSocketPath(token);
  if (path.isEmpty()) return false;
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  socket.write(command + '\n');
  socket.flush();
  while (!socket.canReadLine()) {
    const qint64 left = deadline.remainingTime();
    if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) return false;
  }
  return socket.readLine().trimmed() == "ok";
}

bool ShowWindowByToken(qint32 token) { return SendWindowCommand(token, "show"); }

bool HideWindowByToken(qint32 token) { return SendWindowCommand(token, "hide"); }

}  // namespace mWindowToken
