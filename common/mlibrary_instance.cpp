// One instance per user: the first start listens on a local socket named
// after the program in the runtime folder, a later start finds it there.
//
// Wire: the later start sends "activate\n"; the running instance restores and
// raises its main window and answers "ok\n", or "nowindow\n" when it has none.
#include "common/mlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/settings_keys.h"

namespace mLibrary {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;

QByteArray AnswerLaterStart(QWidget* window, const QByteArray& line) {
  if (line != "activate") return QByteArray();
  if (!window) return "nowindow\n";
  window->showNormal();
  window->raise();
  window->activateWindow();
  return "ok\n";
}

}  // namespace

bool ServeLocalLines(const QString& path, QObject* owner,
                     const std::function<QByteArray(const QByteArray&)>& answer) {
  QLocalServer::removeServer(path);
  auto* server = new QLocalServer(owner);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", qPrintable(path),
                 qPrintable(server->errorString()));
    delete server;
    return false;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, answer]() {
    while (QLocalSocket* peer = server->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, answer]() {
        while (peer->canReadLine()) {
          const QByteArray reply = answer(peer->readLine().trimmed());
          if (!reply.isEmpty()) peer->write(reply);
        }
      });
    }
  });
  return true;
}

QString RuntimeFolder() {
  const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!dir.isEmpty() && QDir::isAbsolutePath(dir))
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');

  // Without a runtime folder: a private folder of ours in /tmp. Anything else
  // of that name (another user's, a link, open to others) is not used.
  const QByteArray fallback = "/tmp/orvane-" + QByteArray::number(static_cast<qulonglong>(getuid()));
  if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) return QString();
  struct stat st {};
  if (::lstat(fallback.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "%s is not a private folder of this user; local sockets are off\n",
                 fallback.constData());
    return QString();
  }
  return QString::fromLocal8Bit(fallback) + QLatin1Char('/');
}

void ActivatePrevInstance(QWidget* mainWindow, const QString& programName) {
  const QString name = programName.isEmpty() ? QCoreApplication::applicationName() : programName;
  const QString folder = RuntimeFolder();
  if (folder.isEmpty() || name.isEmpty()) return;
  const QString socketPath = folder + QLatin1String(settingskeys::kInstanceSocketPrefix) + name;

  // Two starts at the same moment: the lock lets one look and listen at a time.
  QLockFile lock(socketPath + QStringLiteral(".lock"));
  lock.tryLock(5000);

  QLocalSocket probe;
  probe.connectToServer(socketPath);
  if (probe.waitForConnected(kConnectMs)) {
    probe.write("activate\n");
    probe.flush();
    QByteArray answer;
    while (!probe.canReadLine() && probe.waitForReadyRead(kAnswerMs)) {
    }
    if (probe.canReadLine()) answer = probe.readLine().trimmed();
    if (answer == "ok") {
      NoQuitPrompt = true;
      probe.disconnectFromServer();
      lock.unlock();
      if (mainWindow) mainWindow->hide();
      std::fflush(nullptr);
      std::_Exit(0);
    }
    // The other instance has no window to show, or does not answer: start as
    // usual, without taking over its name.
    return;
  }

  // Nobody listens: a name left by an instance that crashed is taken over.
  QObject* owner = mainWindow ? static_cast<QObject*>(mainWindow) : QCoreApplication::instance();
  QPointer<QWidget> window(mainWindow);
  ServeLocalLines(socketPath, owner,
                  [window](const QByteArray& line) { return AnswerLaterStart(window, line); });
}

}  // namespace mLibrary
