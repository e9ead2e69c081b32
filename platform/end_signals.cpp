/*
 * Carries SIGTERM, SIGHUP and SIGINT into the Qt event loop: the signal handler writes the signal
 * number as one byte to a socket pair, and a socket notifier on the read end calls the handler.
 */
#include "platform/end_signals.h"

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
  const char c = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

bool OnEndSignals(QObject* context, std::function<void(int)> handler) {
  if (signalPipe[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
    return false;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [handler]() {
    char c = 0;
    // The byte is read back as unsigned char so the signal number stays positive.
    if (::read(signalPipe[0], &c, 1) == 1) handler(static_cast<unsigned char>(c));
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted elsewhere resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
  return true;
}

}  // namespace platform
