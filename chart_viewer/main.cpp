// Dravik, the chart viewer: the live chart of one battery channel, started by
// the back-end as  Dravik <slot> <channel> <title>.
#include <QApplication>
#include <QStringList>

#include "chart_viewer/frm_main.h"
#include "common/program_options.h"
#include "platform/end_signals.h"

namespace {

// The text printed for -h and --help.
const char kUsage[] =
    "Usage: Dravik <slot> <channel> <title>\n"
    "The chart viewer of one battery channel; the back-end Quenta starts it when the\n"
    "chart button of a channel is clicked. It shows the channel's table of the slot's\n"
    "sample database, refreshes it every second while the back-end logs the channel,\n"
    "and ends when the back-end or the monitor asks it to. Several run side by side.\n"
    "  <slot>          the charger slot, 0 to 3\n"
    "  <channel>       the battery channel, 1 to 8\n"
    "  <title>         \"<charger model> #<charger serial>\", one argument\n"
    "  -h, --help      this text\n"
    "  -V, --version   the program's version\n"
    "It ends with a non-zero exit code when it cannot start (no chart map of the slot:\n"
    "no monitor or back-end made it, or a slot outside 0 to 3; a channel outside 1 to 8).\n"
    "\n"
    "Environment:\n"
    "  XDG_CONFIG_HOME    settings: $XDG_CONFIG_HOME/Kestrivon/Orvane.ini (window size)\n"
    "  XDG_DATA_HOME      databases: $XDG_DATA_HOME/Kestrivon/Orvane/QXLog<slot>.dat\n"
    "  ORVANE_SHM_PREFIX  put in front of the shared-memory map names in /dev/shm\n"
    "  QT_QPA_PLATFORM    offscreen: no window can be seen\n";

}  // namespace

int main(int argc, char* argv[]) {
  // The standard options are answered before QApplication exists, so help and version need no
  // display; a value means the option was handled and gives the exit code.
  if (const auto exitCode = mProgramOptions::AnswerStandardOptions(argc, argv, QStringLiteral("Dravik"),
                                                                   QString::fromLatin1(kUsage)))
    return *exitCode;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dravik"));
  // Closing the window must not leave the event loop; Form_Unload ends the process itself.
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList arguments;
  // argv[0] is skipped, and the arguments are decoded with the local 8-bit encoding.
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  dravik::frmMain window;
  // The end of the session closes the window: the viewer closes in order.
  platform::OnEndSignals(&window, [&window](int) { window.Form_Unload(); });
  // Form_Load runs before show, so a failed start ends the process before the window appears.
  window.Form_Load(arguments);
  window.show();
  return QApplication::exec();
}
