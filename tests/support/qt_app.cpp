/*
 * Returns the QApplication already running if there is one; otherwise it makes one, once, from
 * static arguments that outlive it.
 */
#include "tests/support/qt_app.h"

#include <QApplication>

namespace testsupport {

QApplication* EnsureQApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "orvane-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

}  // namespace testsupport
