// Quenta, the charger back-end: one process per charger slot, started by the
// monitor as  Quenta <slot> <adapter serial> [DEBUG [DEBUGFW]].
#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "backend/frm_main.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
  const char c = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// The desktop's end of the session (SIGTERM, SIGHUP, Ctrl-C) unloads the
// window, which shuts the back-end down in order; the signal only wakes the
// event loop, the shutdown runs there.
void UnloadOnSignals(frmMain& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window]() {
    char c;
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
    window.Form_Unload();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quenta"));
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList words;
  for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);

  frmMain window;
  UnloadOnSignals(window);
  window.Form_Load(words.join(QLatin1Char(' ')));
  return QApplication::exec();
}
