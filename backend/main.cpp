// Quenta, the charger back-end: one process per charger slot, started by the
// monitor as  Quenta -- <slot> <adapter serial> [DEBUG].
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "backend/backend_rules.h"
#include "backend/frm_main.h"
#include "charger_logging/logging_status.h"
#include "common/pending_charges.h"
#include "common/ui_services.h"
#include "common/program_options.h"
#include "platform/end_signals.h"

namespace {

const char kUsage[] =
    "Usage: Quenta [<options>] [--] <slot> <adapter serial> [DEBUG [DEBUGFW]]\n"
    "       Quenta [<options>] --serial=<adapter serial> <slot> [DEBUG [DEBUGFW]]\n"
    "The charger back-end of one charger slot; the monitor Orvane starts it\n"
    "(as Quenta -- <slot> <adapter serial>).\n"
    "  <slot>            the charger slot, 0 to 3\n"
    "  <adapter serial>  the serial number of the slot's USB adapter, one argument\n"
    "                    even with blanks inside (quote it in a shell)\n"
    "  DEBUG             debug mode: debug rows in the grids, debug tables in the sample database\n"
    "  DEBUGFW           shows the window at start (typed by hand, after DEBUG)\n"
    "  --                every argument after it is one of the words above, never an\n"
    "                    option: a serial that begins with \"-\" goes there\n"
    "  --serial=<serial> the adapter serial, whatever it begins with\n"
    "  -h, --help        this text\n"
    "  -V, --version     the program's version\n"
    "It ends with a non-zero exit code when it cannot start (no monitor: the slot's\n"
    "shared-memory maps are missing, or a slot outside 0 to 3).\n"
    "\n"
    "Environment:\n"
    "  XDG_CONFIG_HOME    settings: $XDG_CONFIG_HOME/Kestrivon/Orvane.ini\n"
    "  XDG_DATA_HOME      databases: $XDG_DATA_HOME/Kestrivon/Orvane/\n"
    "  XDG_RUNTIME_DIR    the window-token sockets the monitor shows the window through\n"
    "  ORVANE_SHM_PREFIX  put in front of the shared-memory map names in /dev/shm\n"
    "  ORVANE_SIM_DIR     a folder of simulated USB adapters (chargersim) in place of real ones\n"
    "  ORVANE_LOCK_DIR    where other programs' serial-port lock files are read (default /var/lock)\n"
    "  QT_QPA_PLATFORM    offscreen: no window can be seen\n";

}  // namespace

int main(int argc, char* argv[]) {
  // The words after "--" and the serial of --serial= are taken out first:
  // neither the standard options nor Qt's (-h, -reverse) ever see them.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const BackendArguments split = SplitBackendArguments(arguments);
  std::vector<char*> optionArgv{argv[0]};
  for (const int i : split.options) optionArgv.push_back(argv[i + 1]);
  optionArgv.push_back(nullptr);
  int optionArgc = static_cast<int>(optionArgv.size()) - 1;

  if (const auto exitCode = mProgramOptions::AnswerStandardOptions(
          optionArgc, optionArgv.data(), QStringLiteral("Quenta"), QString::fromLatin1(kUsage)))
    return *exitCode;

  // QApplication takes its own options out of what it is given.
  QApplication app(optionArgc, optionArgv.data());
  QApplication::setApplicationName(QStringLiteral("Quenta"));
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList left;
  for (int i = 1; i < optionArgc; ++i) left << QString::fromLocal8Bit(optionArgv[static_cast<size_t>(i)]);
  const QStringList words = BackendWords(split, left);

  frmMain window;
  // Failures of the sample writes, of the charge records and of what waits on
  // this PC for the fleet: told once per fault on the status bar and stderr.
  // The boxes of the other database steps hold nothing up: the poll goes on
  // while one is open.
  mDBOperations::SetLogStatusHook([&window](const QString& text) { window.WriteStatusMsg(text); });
  mDBOperations::SetPendingNote([](const QString& target, bool ok, const localdb::DbError& error) {
    mDBOperations::NoteSampleWrite(target, ok, error, QStringLiteral("Waiting charges"));
  });
  localdb::SetErrorSink([](const QString& message) {
    // The steps after a file failed to open fail on its closed table: the
    // opening's box tells the fault; they go to stderr only.
    if (message.contains(localdb::kClosedText))
      std::fprintf(stderr, "[%s] %s\n", qPrintable(mUi::ProgramTitle()), qPrintable(message));
    else
      mUi::ShowModeless(message);
  });
  // The end of the session unloads the window: the shutdown runs in order.
  platform::OnEndSignals(&window, [&window](int) { window.Form_Unload(); });
  window.Form_Load(words);
  return QApplication::exec();
}
