// Orvane, the monitor: one instance per user, started as  Orvane [DEBUG].
#include <QApplication>
#include <QStringList>
#include <csignal>

#include "monitor/frm_main.h"
#include "monitor/picture_list.h"
#include "platform/end_signals.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvane"));
  // The window goes to the notification area and comes back; only the
  // orderly end stops the program.
  QApplication::setQuitOnLastWindowClosed(false);
  InitMonitorResources();

  QStringList words;
  for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);

  frmMain window;
  // The session ending (SIGHUP) and an end asked for from outside (SIGTERM,
  // Ctrl-C) close the monitor as the desktop would: no question, every
  // back-end stopped.
  platform::OnEndSignals(&window, [&window](int signo) {
    window.CloseMain(signo == SIGHUP ? frmMain::UnloadMode::AppWindows
                                     : frmMain::UnloadMode::AppTaskManager);
  });
  window.Form_Load(words.join(QLatin1Char(' ')));
  return QApplication::exec();
}
