// Orvane, the monitor: one instance per user, started as  Orvane [DEBUG].
#include <QApplication>
#include <QStringList>
#include <csignal>

#include "common/program_options.h"
#include "monitor/frm_main.h"
#include "monitor/picture_list.h"
#include "platform/end_signals.h"

namespace {

const char kUsage[] =
    "Usage: Orvane [DEBUG]\n"
    "The monitor: one instance per user. It finds the chargers' USB adapters and runs\n"
    "one back-end Quenta per charger; a second start brings the running monitor to\n"
    "the front and ends.\n"
    "  DEBUG       debug mode, passed on to every back-end it starts\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "Any other word is ignored; an unknown option of two dashes is refused.\n"
    "\n"
    "Environment:\n"
    "  XDG_CONFIG_HOME    settings: $XDG_CONFIG_HOME/Kestrivon/Orvane.ini\n"
    "  XDG_DATA_HOME      databases: $XDG_DATA_HOME/Kestrivon/Orvane/\n"
    "  XDG_RUNTIME_DIR    the single-instance and window-token sockets\n"
    "  ORVANE_SHM_PREFIX  put in front of the shared-memory map names in /dev/shm\n"
    "  ORVANE_SIM_DIR     a folder of simulated USB adapters (chargersim) in place of real ones\n"
    "  ORVANE_LOCK_DIR    where other programs' serial-port lock files are read (default /var/lock)\n"
    "  ORVANE_SERIAL_LINK_DIR  where the ports' by-id and by-path links are (default /dev/serial)\n"
    "  QT_QPA_PLATFORM    offscreen: no window can be seen\n"
    "\n"
    "Settings (Orvane.ini):\n"
    "  [Startup] LeaveAlone=<serial> <serial> ...\n"
    "      adapters the monitor never opens nor serves, separated by blanks or commas:\n"
    "      instruments on adapters of the chargers' chip type that other programs use.\n"
    "      Name every one whose program runs as another user (root, a service, a\n"
    "      container): the monitor sees such a program only by a lock, a lock file or\n"
    "      an exclusive open.\n";

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto exitCode = mProgramOptions::AnswerStandardOptions(argc, argv, QStringLiteral("Orvane"),
                                                                   QString::fromLatin1(kUsage), {},
                                                                   QString(),
                                                                   mProgramOptions::OneDash::HelpOnly))
    return *exitCode;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvane"));
  // Ties the window to the menu's orvane.desktop (the Wayland app id; under X
  // the window class "Orvane" is the application name).
  QApplication::setDesktopFileName(QStringLiteral("orvane"));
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
