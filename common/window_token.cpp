#include "common/window_token.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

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

}  // namespace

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
