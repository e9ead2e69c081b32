// Each test gets folders of its own: settings, data, runtime sockets and the
// simulated adapters never meet those of another test or of the user.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class ScopedTestEnv {
 public:
  ScopedTestEnv();
  ~ScopedTestEnv();
  ScopedTestEnv(const ScopedTestEnv&) = delete;
  ScopedTestEnv& operator=(const ScopedTestEnv&) = delete;

  QString root() const { return dir_.path(); }
  QString configHome() const { return root() + "/config"; }
  QString dataHome() const { return root() + "/data"; }
  QString runtimeDir() const { return root() + "/runtime"; }
  QString simDir() const { return root() + "/sim"; }

 private:
  QTemporaryDir dir_;
  QByteArray saved_[4];
  bool had_[4] = {};
};

// Full path of a program built by this project (chargersim, Quenta, ...).
QString BinPath(const QString& program);
// Full path of a file below the source tree.
QString SourcePath(const QString& relative);

}  // namespace testsupport
