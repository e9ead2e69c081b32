// Quenta, the charger back-end: one process per charger slot, started by the
// monitor as  Quenta <slot> <adapter serial> [DEBUG [DEBUGFW]].
#include <QApplication>
#include <QStringList>

#include "backend/frm_main.h"
#include "platform/end_signals.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quenta"));
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList words;
  for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);

  frmMain window;
  // The end of the session unloads the window: the shutdown runs in order.
  platform::OnEndSignals(&window, [&window](int) { window.Form_Unload(); });
  window.Form_Load(words.join(QLatin1Char(' ')));
  return QApplication::exec();
}
