/*
 * Points the four environment variables at folders under a temporary directory. On destruction it
 * puts back their earlier values, or unsets the ones that were unset.
 */
#include "tests/support/test_env.h"

#include <QDir>
#include <cstdlib>

namespace testsupport {

namespace {
const char* const kVars[4] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                              "ORVANE_SIM_DIR"};
}

ScopedTestEnv::ScopedTestEnv() {
  const QString dirs[4] = {configHome(), dataHome(), runtimeDir(), simDir()};
  for (int i = 0; i < 4; ++i) {
    QDir().mkpath(dirs[i]);
    // Owner-only access, as the XDG base directory rules ask of a runtime folder.
    QFile::setPermissions(dirs[i], QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // had_ tells an unset variable from one set to empty, so the destructor restores whichever of
    // the two it was.
    had_[i] = qEnvironmentVariableIsSet(kVars[i]);
    saved_[i] = qgetenv(kVars[i]);
    qputenv(kVars[i], dirs[i].toLocal8Bit());
  }
}

ScopedTestEnv::~ScopedTestEnv() {
  for (int i = 0; i < 4; ++i) {
    if (had_[i])
      qputenv(kVars[i], saved_[i]);
    else
      qunsetenv(kVars[i]);
  }
}

QString BinPath(const QString& program) { return QStringLiteral(ORVANE_BIN_DIR "/") + program; }

QString SourcePath(const QString& relative) {
  return QStringLiteral(ORVANE_SOURCE_DIR "/") + relative;
}

}  // namespace testsupport
